// Exec to the home page's first contentful paint: the product's window (the `make run` build)
// against a bare WebKitGTK window (Debian's PyGObject bindings loading a one-heading page,
// Python's start included), side by side in one run, each with a fresh HOME and a used one.
// The bare window is measured twice: on its own, and as WebKitWebDriver's browser under the
// same automation session as ours (the only way to read our paint), so that session's share
// shows. Also the first opening of a few tools (request to screen shown, broken down), at once
// after the home page shows and once the page has settled, and the headless door's exec to its
// address line. Figures are printed as one JSON line and tables.
import { spawn } from "node:child_process";
import {
  chmodSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { brotliCompressSync } from "node:zlib";
import { homeShown } from "../../ui/window/page";
import { test } from "../../ui/window/runner";
import type { Browser } from "../../ui/window/windowApp";
import { startWindow } from "../../ui/window/windowApp";

const REPS = Number(process.env.NEBRIX_BENCH_REPS ?? 5);
const ROOT = new URL("../..", import.meta.url).pathname;
const BIN =
  process.env.NEBRIX_STARTUP_BIN ?? join(ROOT, "build/dev/src/nebrix");
const BARE = join(ROOT, "bench/window/bare_view.py");
// Tools opened for the first time after the home page painted: a static page, and the two
// largest screens.
const TOOLS = ["kubectl-cheat-sheet", "s3-file-manager", "eks-viewer"];

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2
    ? s[(s.length - 1) / 2]
    : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function homeEnv(home: string): Record<string, string> {
  return {
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
  };
}

// Records the moment of exec (bash's clock, no fork) beside the window's state, then becomes
// the binary.
function wrapper(dir: string): string {
  const path = join(dir, "exec-stamp");
  writeFileSync(
    path,
    '#!/bin/bash\necho "$EPOCHREALTIME" > "$NEBRIX_WINDOW_STATE/exec"\nexec "$NEBRIX_STARTUP_REAL" "$@"\n',
  );
  chmodSync(path, 0o700);
  return path;
}

// One opening of a tool, from the open request (ms after it): "Loading…" committed, the
// screen's code fetched (the files the page's loader asks for ahead of the import, first asked
// to last loaded; WebKit keeps no resource timing for the page's own scheme), its own content
// committed to the page and painted (the frame after), the back-end calls made meanwhile (first
// asked to last answered), and the longest wait between two frames (the main thread busy).
interface Opening {
  shown: number;
  fallback: number | null;
  chunks: { count: number; start: number | null; end: number | null };
  committed: number;
  calls: { count: number; start: number | null; end: number | null };
  longestFrame: number;
}

interface Ours {
  fcp: number; // exec to first contentful paint, ms
  navigation: number; // exec to the page's time origin, ms
  tools: Record<string, Opening>;
  // The same screens opened again (their code loaded): what rendering them costs.
  again: Record<string, Opening>;
  // When the tools were opened once the page settled: ms after the first contentful paint.
  settled?: number;
}

// Waits until the page draws its frames steadily (a second without one over 50 ms; WebKit is
// still busy drawing for a while after the first paint), as a user's first click would come.
async function settle(b: Browser): Promise<number> {
  return (await b.executeAsync((done: (ms: number) => void) => {
    const fcp = performance.getEntriesByName("first-contentful-paint")[0];
    const t0 = performance.now();
    let last = t0;
    let steadySince = t0;
    const tick = (now: number) => {
      if (now - last > 50) steadySince = now;
      last = now;
      if (now - steadySince >= 1000 || now - t0 > 10_000)
        done(now - (fcp?.startTime ?? 0));
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  })) as number;
}

// Runs in the page: opens `tool` and reports the opening's timeline.
function openAndTime(tool: string, done: (o: Opening) => void) {
  const t0 = performance.now();
  const at = () => performance.now() - t0;
  const main = document.querySelector("main");
  const isShown = () =>
    main !== null &&
    !main.querySelector('[aria-label="Search utilities"]') &&
    !(main.textContent ?? "").includes("Loading…");
  let fallback: number | null = null;
  let committed: number | null = null;
  const seen = new MutationObserver(() => {
    if (fallback === null && (main?.textContent ?? "").includes("Loading…"))
      fallback = at();
    if (committed === null && isShown()) committed = at();
  });
  if (main)
    seen.observe(main, { childList: true, subtree: true, characterData: true });
  // The loader adds a preload link per file of the screen's code, all at once, and imports once
  // all loaded; the first such batch after the request is the screen's (later ones are the
  // page's warm-up of other screens).
  const files: { start: number; end: number | null }[] = [];
  const links = new MutationObserver((records) => {
    if (files.length > 0 || committed !== null) return;
    for (const r of records)
      for (const n of r.addedNodes)
        if (n instanceof HTMLLinkElement && /preload/.test(n.rel)) {
          const file = { start: at(), end: null as number | null };
          files.push(file);
          const end = () => (file.end = at());
          n.addEventListener("load", end);
          n.addEventListener("error", end);
        }
  });
  links.observe(document.head, { childList: true });
  const calls: { start: number; end: number | null }[] = [];
  const pageFetch = window.fetch;
  window.fetch = (input, init) => {
    const url = input instanceof Request ? input.url : String(input);
    if (!url.startsWith("nebrix-ipc:")) return pageFetch(input, init);
    const call = { start: at(), end: null as number | null };
    calls.push(call);
    return pageFetch(input, init).finally(() => (call.end = at()));
  };
  const span = (xs: { start: number; end: number | null }[]) => ({
    count: xs.length,
    start: xs.length ? Math.min(...xs.map((x) => x.start)) : null,
    end: xs.length ? Math.max(...xs.map((x) => x.end ?? Infinity)) : null,
  });
  let last = t0;
  let longestFrame = 0;
  const report = () => {
    seen.disconnect();
    links.disconnect();
    window.fetch = pageFetch;
    done({
      shown: at(),
      fallback,
      chunks: span(files),
      committed: committed ?? at(),
      calls: span(calls),
      longestFrame,
    });
  };
  const check = (now: number) => {
    longestFrame = Math.max(longestFrame, now - last);
    last = now;
    if (isShown()) {
      if (committed === null) committed = at();
      requestAnimationFrame(report);
    } else requestAnimationFrame(check);
  };
  window.dispatchEvent(
    new CustomEvent("stratodesk:open-tool", { detail: { id: tool } }),
  );
  requestAnimationFrame(check);
}

async function runOurs(
  stamp: string,
  home: string,
  // Open the tools at once after the home page shows, once the page has settled, or not.
  tools: "at once" | "settled" | null,
): Promise<Ours> {
  const app = await startWindow({
    bin: stamp,
    home,
    env: { NEBRIX_STARTUP_REAL: BIN },
  });
  try {
    const b = app.browser;
    await homeShown(b);
    const exec = Number(readFileSync(join(app.state, "exec"), "utf8")) * 1000;
    const paint = (await b.execute(() => {
      const p = performance.getEntriesByName("first-contentful-paint")[0];
      return p ? [performance.timeOrigin, p.startTime] : null;
    })) as [number, number] | null;
    if (!paint) throw new Error("the page recorded no first contentful paint");
    const out: Ours = {
      fcp: paint[0] + paint[1] - exec,
      navigation: paint[0] - exec,
      tools: {},
      again: {},
    };
    if (!tools) return out;
    await b.setTimeout({ script: 60_000 });
    if (tools === "settled") out.settled = await settle(b);
    // From the open request to the first frame with the screen's own content: its code is
    // loaded (no "Loading…") and the home page is gone. Each opens from the one before.
    for (const id of TOOLS)
      out.tools[id] = (await b.executeAsync(openAndTime, id)) as Opening;
    for (const id of TOOLS)
      out.again[id] = (await b.executeAsync(openAndTime, id)) as Opening;
    return out;
  } finally {
    await app.stop();
  }
}

// The bare window as the driver's browser, under the same automation session as ours: exec to
// its paint, read the same way (through the driver, once the page shows its heading).
async function runBareDriven(stamp: string, home: string): Promise<number> {
  const app = await startWindow({
    bin: stamp,
    home,
    args: [BARE, "--automation"],
    env: { NEBRIX_STARTUP_REAL: "/usr/bin/python3" },
  });
  try {
    const b = app.browser;
    let paint: number | null = null;
    await b.waitUntil(
      async () => {
        paint = (await b.execute(() => {
          const p = performance.getEntriesByName("first-contentful-paint")[0];
          return p && document.querySelector("h1")
            ? performance.timeOrigin + p.startTime
            : null;
        })) as number | null;
        return paint !== null;
      },
      { timeout: 30_000, timeoutMsg: "the bare page recorded no paint" },
    );
    const exec = Number(readFileSync(join(app.state, "exec"), "utf8")) * 1000;
    return (paint as unknown as number) - exec;
  } finally {
    await app.stop();
  }
}

async function runBare(home: string): Promise<number> {
  return new Promise((resolve, reject) => {
    const child = spawn(
      "xvfb-run",
      [
        "-a",
        "-s",
        "-screen 0 1280x900x24",
        "bash",
        "-c",
        `echo "exec $EPOCHREALTIME" >&2; exec /usr/bin/python3 '${BARE}'`,
      ],
      {
        env: { ...process.env, ...homeEnv(home) },
        stdio: ["ignore", "pipe", "pipe"],
      },
    );
    let out = "";
    let err = "";
    child.stdout.on("data", (c: Buffer) => (out += c.toString()));
    child.stderr.on("data", (c: Buffer) => (err += c.toString()));
    child.on("exit", (code) => {
      const fcp = /fcp (\d+(\.\d+)?)/.exec(out);
      const exec = /exec (\d+\.\d+)/.exec(err);
      if (code !== 0 || !fcp || !exec) {
        reject(new Error(`bare view failed (${code}): ${out}\n${err}`));
        return;
      }
      resolve(Number(fcp[1]) - Number(exec[1]) * 1000);
    });
  });
}

// Exec of `--serve` to its address line on stdout.
async function runServe(stamp: string, home: string): Promise<number> {
  const state = mkdtempSync(join(tmpdir(), "nebrix-bench-serve-"));
  return new Promise((resolve, reject) => {
    const child = spawn(stamp, ["--serve"], {
      env: {
        ...process.env,
        ...homeEnv(home),
        NEBRIX_WINDOW_STATE: state,
        NEBRIX_STARTUP_REAL: BIN,
        DISPLAY: "",
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    child.stdout.on("data", (c: Buffer) => {
      const now = performance.timeOrigin + performance.now();
      out += c.toString();
      if (/browser bridge: http/.test(out)) {
        const exec = Number(readFileSync(join(state, "exec"), "utf8")) * 1000;
        child.kill("SIGTERM");
        rmSync(state, { recursive: true, force: true });
        resolve(now - exec);
      }
    });
    child.on("exit", (code) => {
      if (!/browser bridge: http/.test(out))
        reject(new Error(`--serve exited ${code}: ${out}`));
    });
  });
}

// The scripts and styles index.html loads before the page can run: the first bundle.
function firstBundle(): { raw: number; brotli: number; files: string[] } {
  const dist = join(ROOT, "ui/dist");
  const html = readFileSync(join(dist, "index.html"), "utf8");
  const files = [
    ...html.matchAll(/(?:src|href)="\.\/(assets\/[^"]+\.(?:js|css))"/g),
  ].map((m) => m[1]);
  let raw = 0;
  let brotli = 0;
  for (const f of files) {
    const body = readFileSync(join(dist, f));
    raw += body.length;
    brotli += brotliCompressSync(body).length;
  }
  return { raw, brotli, files };
}

test("exec to first contentful paint, ours against a bare WebKitGTK window", async () => {
  test.setTimeout(1_800_000);
  statSync(BIN);
  const dir = mkdtempSync(join(tmpdir(), "nebrix-bench-startup-"));
  const stamp = wrapper(dir);
  const usedOurs = mkdtempSync(join(dir, "used-ours-"));
  const usedBare = mkdtempSync(join(dir, "used-bare-"));
  const usedDriven = mkdtempSync(join(dir, "used-driven-"));
  const fresh = () => mkdtempSync(join(dir, "fresh-"));
  const figures = {
    ours: { fresh: [] as Ours[], used: [] as Ours[], settled: [] as Ours[] },
    bare: { fresh: [] as number[], used: [] as number[] },
    driven: { fresh: [] as number[], used: [] as number[] },
    serve: [] as number[],
  };
  try {
    // The first runs warm the page cache and make the used homes; they are not counted.
    await runOurs(stamp, usedOurs, null);
    await runBare(usedBare);
    await runBareDriven(stamp, usedDriven);
    await runServe(stamp, fresh());
    for (let i = 0; i < REPS; i++) {
      figures.ours.fresh.push(await runOurs(stamp, fresh(), "at once"));
      figures.ours.settled.push(await runOurs(stamp, fresh(), "settled"));
      figures.bare.fresh.push(await runBare(fresh()));
      figures.driven.fresh.push(await runBareDriven(stamp, fresh()));
      figures.ours.used.push(await runOurs(stamp, usedOurs, null));
      figures.bare.used.push(await runBare(usedBare));
      figures.driven.used.push(await runBareDriven(stamp, usedDriven));
      figures.serve.push(await runServe(stamp, fresh()));
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  const bundle = firstBundle();
  const oursFresh = median(figures.ours.fresh.map((o) => o.fcp));
  const oursUsed = median(figures.ours.used.map((o) => o.fcp));
  const bareFresh = median(figures.bare.fresh);
  const bareUsed = median(figures.bare.used);
  const drivenFresh = median(figures.driven.fresh);
  const drivenUsed = median(figures.driven.used);
  const ms = (v: number | null) => (v === null ? "-" : `${v.toFixed(0)} ms`);
  // The median of one field of a tool's openings in the fresh runs.
  // The median of one field of a tool's openings over a set of fresh runs.
  type Which = "tools" | "again";
  const opening = (
    runs: Ours[],
    which: Which,
    tool: string,
    field: (o: Opening) => number | null,
  ) => {
    const xs = runs
      .map((o) => field(o[which][tool]))
      .filter((v): v is number => v !== null);
    return xs.length ? median(xs) : null;
  };
  // Files and calls: the most any run saw.
  const most = (
    runs: Ours[],
    which: Which,
    t: string,
    n: (o: Opening) => number,
  ) => Math.max(...runs.map((o) => n(o[which][t])));
  const openingRow = (runs: Ours[], which: Which, t: string, label: string) =>
    `| ${label} ${t} | ${[
      (o: Opening) => o.shown,
      (o: Opening) => o.fallback,
      (o: Opening) => o.chunks.end,
      (o: Opening) => o.committed,
      (o: Opening) => o.calls.start,
      (o: Opening) => o.calls.end,
      (o: Opening) => o.longestFrame,
    ]
      .map((f) => ms(opening(runs, which, t, f)))
      .join(
        " | ",
      )} | ${most(runs, which, t, (o) => o.chunks.count)} / ${most(runs, which, t, (o) => o.calls.count)} |`;
  console.log(JSON.stringify({ figures, bundle }));
  console.log(
    [
      `| figure (median of ${REPS}) | ours | bare WebKitGTK | ours / bare | bare, driven | ours / bare, driven |`,
      "|---|---|---|---|---|---|",
      `| exec to first contentful paint, fresh HOME | ${ms(oursFresh)} | ${ms(bareFresh)} | ${(oursFresh / bareFresh).toFixed(2)} | ${ms(drivenFresh)} | ${(oursFresh / drivenFresh).toFixed(2)} |`,
      `| exec to first contentful paint, used HOME | ${ms(oursUsed)} | ${ms(bareUsed)} | ${(oursUsed / bareUsed).toFixed(2)} | ${ms(drivenUsed)} | ${(oursUsed / drivenUsed).toFixed(2)} |`,
      `| exec to the page's navigation start, fresh / used | ${ms(median(figures.ours.fresh.map((o) => o.navigation)))} / ${ms(median(figures.ours.used.map((o) => o.navigation)))} | | | | |`,
      `| navigation start to first contentful paint, fresh / used | ${ms(median(figures.ours.fresh.map((o) => o.fcp - o.navigation)))} / ${ms(median(figures.ours.used.map((o) => o.fcp - o.navigation)))} | | | | |`,
      `| --serve, exec to the address line | ${ms(median(figures.serve))} | | | | |`,
      `| first bundle (${bundle.files.join(", ")}) | ${(bundle.raw / 1024).toFixed(1)} KiB, ${(bundle.brotli / 1024).toFixed(1)} KiB brotli | | | | |`,
      "",
      `| opening (fresh HOME, median of ${REPS}), ms after the request | screen shown | "Loading…" | code fetched | screen committed | first call | calls answered | longest frame | files / calls |`,
      "|---|---|---|---|---|---|---|---|---|",
      ...TOOLS.map((t) =>
        openingRow(
          figures.ours.fresh,
          "tools",
          t,
          "first opening, at once, of",
        ),
      ),
      ...TOOLS.map((t) =>
        openingRow(
          figures.ours.settled,
          "tools",
          t,
          `first opening, settled (${ms(median(figures.ours.settled.map((o) => o.settled ?? 0)))} after the paint), of`,
        ),
      ),
      ...TOOLS.map((t) =>
        openingRow(figures.ours.fresh, "again", t, "second opening of"),
      ),
    ].join("\n"),
  );
});
