import {
  mkdirSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, test } from "@playwright/test";
import { startBridge } from "../e2e/bridge";
import {
  bodyText,
  click,
  fill,
  find,
  findAll,
  homeShown,
  invoke,
  waitText,
} from "./page";
import type { Outcome } from "./page";
import { makeHome, processesWith, screenshot, startWindow } from "./windowApp";

test("home and search work in the window, with no failed call on the way", async () => {
  const app = await startWindow();
  try {
    const b = app.browser;
    await homeShown(b);
    await waitText(b, "Kubernetes (8)");
    await screenshot(b, "home");
    // The first thing a broken transport showed was a toast naming an unknown command.
    expect(await bodyText(b)).not.toMatch(/not found|cannot be saved/i);
    expect(await b.getTitle()).toBe("NEBRIX");

    await fill(
      b,
      { role: "textbox", name: "Search utilities", within: { role: "main" } },
      "route53",
    );
    await find(b, {
      role: "group",
      name: "AWS Route53 DNS",
      within: { role: "main" },
    });
    await b.waitUntil(
      async () =>
        (await findAll(b, { role: "group", within: { role: "main" } }))
          .length === 1,
    );
    await screenshot(b, "search");
  } finally {
    await app.stop();
  }
});

test("pinning and the theme are kept after the window restarts, and it closes cleanly", async () => {
  const home = makeHome();
  try {
    const first = await startWindow({ home });
    let theme: string | null = null;
    try {
      const b = first.browser;
      await homeShown(b);
      await click(b, {
        role: "button",
        name: "Pin to side menu",
        within: { role: "group", name: "AWS EC2 Explorer" },
      });
      await find(b, {
        role: "button",
        name: "AWS EC2 Explorer",
        exact: true,
        within: { role: "list", name: "Pinned" },
      });
      await click(b, { role: "button", name: "Toggle theme" });
      theme = await b.execute(() =>
        window.localStorage.getItem("stratodesk-theme"),
      );
      expect(theme === "dark" || theme === "light").toBe(true);
      await screenshot(b, "pinned-and-themed");
      // Close Window, as the user's close button: the process ends by itself with status 0.
      expect(await first.close()).toBe(0);
      const left = () => processesWith(`NEBRIX_WINDOW_APP=${first.state}`);
      await expect.poll(left, { timeout: 30_000 }).toEqual([]);
    } finally {
      await first.stop();
    }

    const again = await startWindow({ home });
    try {
      const b = again.browser;
      await homeShown(b);
      await find(b, {
        role: "button",
        name: "AWS EC2 Explorer",
        exact: true,
        within: { role: "list", name: "Pinned" },
      });
      const kept = await b.execute(() =>
        document.documentElement.classList.contains(
          window.localStorage.getItem("stratodesk-theme") ?? "-",
        ),
      );
      expect(kept).toBe(true);
      expect(
        await b.execute(() => window.localStorage.getItem("stratodesk-theme")),
      ).toBe(theme);
      await screenshot(b, "after-restart");
    } finally {
      await again.stop();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

test("WebDriver cannot attach to a window started without --automation", async () => {
  const started = Date.now();
  await expect(
    startWindow({ args: [], connectionRetryTimeout: 10_000 }),
  ).rejects.toThrow();
  expect(Date.now() - started).toBeLessThan(60_000);
});

// Every application command the page's code names, as it appears in an `invoke("…")` call.
function pageCommands(): string[] {
  const root = fileURLToPath(new URL("..", import.meta.url));
  const names = new Set<string>();
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir)) {
      const path = join(dir, entry);
      if (statSync(path).isDirectory()) {
        walk(path);
      } else if (/\.tsx?$/.test(entry) && !/\.test\.tsx?$/.test(entry)) {
        const text = readFileSync(path, "utf8");
        for (const m of text.matchAll(
          /invoke(?:<[^()]*?>)?\(\s*"([a-z0-9_]+)"/g,
        )) {
          names.add(m[1]);
        }
      }
    }
  };
  for (const dir of [
    "lib",
    "shell",
    "aws",
    "kubernetes",
    "data",
    "cloudflare",
    "devtools",
    "webtools",
  ]) {
    try {
      walk(join(root, dir));
    } catch {
      // A section this build does not have.
    }
  }
  return [...names].sort();
}

// Over the bridge, as its own transport sends it: POST /ipc/<name> with the run's token.
async function overBridge(
  origin: string,
  token: string,
  path: string,
  args: unknown,
): Promise<Outcome> {
  const r = await fetch(`${origin}${path}`, {
    method: "POST",
    headers: {
      Authorization: `Bearer ${token}`,
      "Content-Type": "application/json",
    },
    body: JSON.stringify(args),
  });
  if (r.ok && r.headers.get("Content-Type") === "application/octet-stream") {
    return { ok: { raw: Buffer.from(await r.arrayBuffer()).toString("hex") } };
  }
  const text = await r.text();
  if (!r.ok) return { err: JSON.parse(text) as string };
  return { ok: text === "" ? null : JSON.parse(text) };
}

const RAW = Buffer.from([0x3c, 0x00, 0xff, 0x7b, 0x0a]);

// Answers differ between the two runs only in what each run made (keys, ids, times), so they
// are compared by shape: the same keys and value types, and errors word for word.
function shape(value: unknown): unknown {
  if (value !== null && typeof value === "object" && "raw" in value)
    return value;
  if (Array.isArray(value)) return value.length === 0 ? [] : ["…"];
  if (value !== null && typeof value === "object") {
    return Object.fromEntries(
      Object.entries(value)
        .sort(([a], [b]) => a.localeCompare(b))
        .map(([k, v]) => [k, shape(v)]),
    );
  }
  return value === null ? "null" : typeof value;
}

test("every command the page sends answers in the window as over the bridge", async () => {
  const commands = pageCommands();
  expect(commands).toContain("secure_store_status");
  const [app, bridge] = await Promise.all([startWindow(), startBridge()]);
  // A raw answer: bytes that are not text, in each door's own home.
  for (const home of [app.home, bridge.home]) {
    mkdirSync(join(home, "Downloads"), { recursive: true });
    writeFileSync(join(home, "Downloads", "raw.bin"), RAW);
  }
  try {
    const b = app.browser;
    await homeShown(b);
    const calls: [string, Record<string, unknown>][] = [
      ...commands.map((c): [string, Record<string, unknown>] => [c, {}]),
      ["kv_set", { options: { namespace: "w", key: "k", value: "é ✓" } }],
      ["kv_get", { options: { namespace: "w", key: "k" } }],
      ["no_such_command", {}],
      ["plugin:app|version", {}],
      ["plugin:fs|exists", { path: "~/no-such-file" }],
      ["plugin:shell|execute", {}],
      ["plugin:fs|read_file", { path: "~/Downloads/raw.bin" }],
      [
        "plugin:http|fetch",
        { clientConfig: { method: "GET", url: "http://example.com/" } },
      ],
    ];
    const differ: string[] = [];
    for (const [name, args] of calls) {
      const win = await invoke(b, name, args);
      const plugin = /^plugin:([^|]+)\|(.+)$/.exec(name);
      const path = plugin
        ? `/plugin/${plugin[1]}/${plugin[2]}`
        : `/ipc/${name}`;
      const web = await overBridge(bridge.origin, bridge.token, path, args);
      // Each door runs with its own private home.
      const a =
        "err" in win
          ? { err: win.err.replaceAll(app.home, "~") }
          : { ok: shape(win.ok) };
      const w =
        "err" in web
          ? { err: web.err.replaceAll(bridge.home, "~") }
          : { ok: shape(web.ok) };
      if (JSON.stringify(a) !== JSON.stringify(w)) {
        differ.push(
          `${name}: window ${JSON.stringify(a)} / bridge ${JSON.stringify(w)}`,
        );
      }
    }
    expect(differ).toEqual([]);
    await screenshot(b, "after-every-command");
  } finally {
    await Promise.all([app.stop(), bridge.stop()]);
  }
});
