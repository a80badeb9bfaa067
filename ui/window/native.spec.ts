import {
  chmodSync,
  existsSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import { homeShown } from "./page";
import type { WindowApp } from "./windowApp";
import { screenshot, startWindow } from "./windowApp";

// What only the window does: native script dialogs, links handed to the system, file drops.
let app: WindowApp;
let handler = "";

test.beforeAll(async () => {
  // A stand-in for the desktop's URL handler: it records what it was asked to open.
  handler = mkdtempSync(join(tmpdir(), "nebrix-xdg-open-"));
  writeFileSync(
    join(handler, "xdg-open"),
    `#!/bin/sh\nprintf '%s\\n' "$@" >> "${handler}/opened"\n`,
  );
  chmodSync(join(handler, "xdg-open"), 0o755);
  app = await startWindow({
    env: { PATH: `${handler}:${process.env.PATH ?? ""}` },
  });
  await homeShown(app.browser);
});

test.afterAll(async () => {
  await app.stop();
  rmSync(handler, { recursive: true, force: true });
});

async function alertShown(b: WindowApp["browser"]) {
  await b.waitUntil(async () => {
    try {
      await b.getAlertText();
      return true;
    } catch {
      return false;
    }
  });
}

test("alert and confirm are native dialogs the automation session answers", async () => {
  const b = app.browser;
  await b.execute(() => {
    const w = window as unknown as Record<string, unknown>;
    setTimeout(() => {
      w.confirmed = window.confirm("Delete 3 volumes?");
    }, 0);
  });
  await alertShown(b);
  expect(await b.getAlertText()).toBe("Delete 3 volumes?");
  await b.acceptAlert();
  await b.waitUntil(async () =>
    b.execute(
      () => (window as unknown as Record<string, unknown>).confirmed === true,
    ),
  );

  await b.execute(() => {
    const w = window as unknown as Record<string, unknown>;
    setTimeout(() => {
      w.declined = window.confirm("Really?");
    }, 0);
  });
  await alertShown(b);
  await b.dismissAlert();
  await b.waitUntil(async () =>
    b.execute(
      () => (window as unknown as Record<string, unknown>).declined === false,
    ),
  );

  await b.execute(() => setTimeout(() => window.alert("Saved."), 0));
  await alertShown(b);
  expect(await b.getAlertText()).toBe("Saved.");
  await b.acceptAlert();
  await homeShown(b);
});

test("a link to another origin goes to the system handler and the page stays", async () => {
  const b = app.browser;
  await b.execute(() => {
    const a = document.createElement("a");
    a.href = "https://docs.example.com/guide?x=1";
    a.target = "_blank";
    a.textContent = "guide";
    a.id = "outside-link";
    document.body.appendChild(a);
  });
  await (await b.$("#outside-link")).click();
  const opened = join(handler, "opened");
  await expect
    .poll(() => (existsSync(opened) ? readFileSync(opened, "utf8") : ""))
    .toBe("https://docs.example.com/guide?x=1\n");
  expect(await b.getUrl()).toBe("nebrix://localhost/");
  expect(await b.getWindowHandles()).toHaveLength(1);
  // A scheme the system handler is not for is not handed on.
  await b.execute(() => {
    window.open("file:///etc/passwd", "_blank");
  });
  await new Promise((r) => setTimeout(r, 500));
  expect(readFileSync(opened, "utf8")).toBe(
    "https://docs.example.com/guide?x=1\n",
  );
  await b.execute(() => document.getElementById("outside-link")?.remove());
});

test("a file dropped on the page does not replace it", async () => {
  const b = app.browser;
  // A drop outside the page's drop zones makes WebKit load the file's URL in the view, as a
  // navigation the page did not start; WebDriver's Navigate To is one of those too.
  await b.setTimeout({ pageLoad: 2_000 });
  await b.url("file:///etc/hostname").catch(() => undefined);
  await b.setTimeout({ pageLoad: 30_000 });
  await b.execute(() => {
    window.location.href = "file:///etc/hostname";
  });
  await new Promise((r) => setTimeout(r, 1000));
  expect(await b.getUrl()).toBe("nebrix://localhost/");
  await homeShown(b);
  await screenshot(b, "after-file-navigation");
});
