import { spawn } from "node:child_process";
import type { ChildProcess } from "node:child_process";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
} from "node:fs";
import { createServer } from "node:net";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "@playwright/test";
import { remote } from "webdriverio";

export type Browser = WebdriverIO.Browser;

// Screenshots of every step, beside the other test artefacts of the build.
export const ARTIFACTS =
  process.env.NEBRIX_WINDOW_ARTIFACTS ??
  fileURLToPath(new URL("../../build/test/artifacts/window", import.meta.url));
const LAUNCH = fileURLToPath(new URL("./launch.sh", import.meta.url));
// A new Xvfb per window that picks its own free display, so parallel windows never collide.
const WITH_XVFB = fileURLToPath(
  new URL("../../scripts/with-xvfb", import.meta.url),
);

export interface WindowApp {
  browser: Browser;
  home: string;
  // The application's pid (the wrapper's child), and the folder the wrapper reports in.
  pid: number;
  state: string;
  // The window's own X display, for driving its native dialogs.
  display: { DISPLAY: string; XAUTHORITY: string };
  // Closes the window as a user would (WebDriver's Close Window) and waits for the exit status.
  close: () => Promise<number>;
  // Ends the session and the driver whatever state the window is in.
  stop: () => Promise<void>;
  // What the driver and the application wrote so far (for a failing test's report).
  output: () => string;
}

export interface StartOptions {
  // An existing private home (to start the window again on the same data); new one otherwise.
  home?: string;
  env?: Record<string, string>;
  // Without `--automation`, to show WebDriver cannot attach.
  args?: string[];
  connectionRetryTimeout?: number;
  // Another binary than NEBRIX_BIN (the test host).
  bin?: string;
}

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as AddressInfo;
      server.close(() => resolve(port));
    });
  });
}

async function waitFor<T>(
  what: string,
  probe: () => T | undefined | Promise<T | undefined>,
  timeoutMs = 60_000,
): Promise<T> {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Pids of live processes whose environment carries `marker` (the driver, the wrapper, the
// application and WebKit's own processes all inherit it).
export function processesWith(marker: string): number[] {
  const found: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const env = readFileSync(`/proc/${entry}/environ`, "latin1");
      const stat = readFileSync(`/proc/${entry}/stat`, "latin1");
      // A zombie has exited; only its parent's reaping is left.
      if (/^\d+ \(.*\) Z /.test(stat)) continue;
      if (env.split("\0").includes(marker)) found.push(Number(entry));
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return found;
}

// Starts WebKitWebDriver on a free port and a session whose browser is our binary, with a
// private HOME and XDG folders. The window loads the embedded page by itself.
export async function startWindow(
  options: StartOptions = {},
): Promise<WindowApp> {
  const bin = options.bin ?? process.env.NEBRIX_BIN;
  if (!bin) throw new Error("NEBRIX_BIN is not set");
  const home = options.home ?? mkdtempSync(join(tmpdir(), "nebrix-window-"));
  const state = mkdtempSync(join(tmpdir(), "nebrix-window-state-"));
  const marker = `NEBRIX_WINDOW_STATE=${state}`;
  const port = await freePort();
  let driverLog = "";
  // Each window gets its own X server, so keys typed into one window's native dialogs never
  // land in another test's window. The screen is wider than the window, so a test can widen
  // the window to 1440 px.
  const driver: ChildProcess = spawn(
    "timeout",
    [
      "-k",
      "5",
      "900",
      WITH_XVFB,
      "-s",
      "-screen 0 1440x900x24",
      "WebKitWebDriver",
      `--port=${port}`,
    ],
    {
      env: {
        ...process.env,
        ...options.env,
        NEBRIX_BIN: bin,
        UBSAN_OPTIONS: "print_stacktrace=1",
        NEBRIX_WINDOW_STATE: state,
        HOME: home,
        XDG_DATA_HOME: join(home, "data"),
        XDG_CONFIG_HOME: join(home, "config"),
        XDG_CACHE_HOME: join(home, "cache"),
        SHELL: options.env?.SHELL ?? "/bin/sh",
      },
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  driver.stdout?.on("data", (c: Buffer) => (driverLog += c.toString()));
  driver.stderr?.on("data", (c: Buffer) => (driverLog += c.toString()));
  const driverGone = async () => {
    if (driver.exitCode === null && driver.signalCode === null) {
      const exited = new Promise((r) => driver.once("exit", r));
      driver.kill("SIGTERM");
      await exited;
    }
  };
  await waitFor("the driver's port", async () => {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/status`);
      return r.ok ? true : undefined;
    } catch {
      return undefined;
    }
  });
  let browser: Browser;
  try {
    browser = await remote({
      hostname: "127.0.0.1",
      port,
      logLevel: "error",
      connectionRetryCount: 0,
      connectionRetryTimeout: options.connectionRetryTimeout ?? 60_000,
      // waitUntil's budget (5 s unless set): generous, since the machine may be busy.
      waitforTimeout: 30_000,
      capabilities: {
        "wdio:enforceWebDriverClassic": true,
        "webkitgtk:browserOptions": {
          binary: LAUNCH,
          args: options.args ?? ["--automation"],
        },
      } as WebdriverIO.Capabilities,
    });
  } catch (error) {
    await driverGone();
    rmSync(state, { recursive: true, force: true });
    if (!options.home) rmSync(home, { recursive: true, force: true });
    throw new Error(`${String(error)}\ndriver:\n${driverLog}`, {
      cause: error,
    });
  }
  // The Chromium suite's viewport; the window has no window manager to maximise it here.
  await browser.setWindowSize(1280, 900).catch(() => undefined);
  const pid = Number(readFileSync(join(state, "pid"), "utf8"));
  const appEnv = readFileSync(`/proc/${pid}/environ`, "latin1").split("\0");
  const fromApp = (name: string) =>
    appEnv.find((v) => v.startsWith(`${name}=`))?.slice(name.length + 1) ?? "";
  const display = {
    DISPLAY: fromApp("DISPLAY"),
    XAUTHORITY: fromApp("XAUTHORITY"),
  };
  let closed: number | undefined;
  const app: WindowApp = {
    browser,
    home,
    pid,
    state,
    display,
    output: () => driverLog,
    close: async () => {
      await browser.closeWindow().catch(() => undefined);
      closed = await waitFor(
        "the application's exit",
        () => {
          const file = join(state, "status");
          return existsSync(file)
            ? Number(readFileSync(file, "utf8"))
            : undefined;
        },
        60_000,
      );
      await browser.deleteSession().catch(() => undefined);
      return closed;
    },
    stop: async () => {
      if (closed === undefined) {
        await browser.deleteSession().catch(() => undefined);
      }
      await driverGone();
      // WebKit's helpers leave with the application; anything still carrying the marker would
      // outlive the test.
      for (const left of processesWith(marker)) {
        try {
          process.kill(left, "SIGKILL");
        } catch {
          // Already gone.
        }
      }
      // A killed helper writes its caches under the home until it has gone, so the folders are
      // removed only once nothing carrying the marker is left.
      await waitFor(
        "WebKit's helpers to leave",
        () => (processesWith(marker).length === 0 ? true : undefined),
        30_000,
      );
      rmSync(state, { recursive: true, force: true });
      if (!options.home) rmSync(home, { recursive: true, force: true });
    },
  };
  return app;
}

// A fresh private home for a test that starts the window more than once.
export function makeHome(): string {
  return mkdtempSync(join(tmpdir(), "nebrix-window-"));
}

// Keeps a PNG of the window for the step, named after the test file and the step.
export async function screenshot(browser: Browser, step: string) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const file = basename(test.info().file).replace(/\.spec\.ts$/, "");
  const name = `${file}-${step.replace(/[^a-z0-9]+/gi, "-")}.png`;
  await browser.saveScreenshot(join(ARTIFACTS, name));
}
