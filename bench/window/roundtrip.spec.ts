// Round trips of the page's own transport in the native window and over the loopback bridge
// (Chromium), same binary, same run. Figures are printed as one JSON line per door and a table.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBridge } from "../../ui/e2e/bridge";
import { chromium, test } from "../../ui/window/runner";
import { startWindow } from "../../ui/window/windowApp";

const SMALL_CALLS = 10_000;
const CSV_ROWS = 4_096;
const CSV_REPS = 200;
const RAW_BYTES = 8 * 1024 * 1024;
const RAW_REPS = 10;
const CHANNEL_MESSAGES = 10_000;

interface Figures {
  smallP50: number;
  smallP99: number;
  csvP50: number;
  rawP50: number;
  channelMs: number;
  channelRate: number;
  channelDelivered: number;
  longestBlockMs: number;
}

// Runs in the page, under whichever transport it loaded with.
async function measure(opts: {
  small: number;
  csvPath: string;
  csvReps: number;
  rawBytes: number;
  rawReps: number;
  messages: number;
}): Promise<Figures> {
  type Ipc = {
    invoke: <T>(n: string, a?: unknown) => Promise<T>;
    Channel: new (h: (m: unknown) => void) => { close: () => void };
  };
  const ipc = (window as unknown as { __nebrixIpc: Ipc }).__nebrixIpc;
  const pct = (xs: number[], p: number) => {
    const s = [...xs].sort((a, b) => a - b);
    return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
  };
  const kv = { namespace: "bench", key: "small" };
  await ipc.invoke("kv_set", { options: { ...kv, value: "x" } });
  const small: number[] = [];
  for (let i = 0; i < opts.small; i++) {
    const t = performance.now();
    await ipc.invoke("kv_get", { options: kv });
    small.push(performance.now() - t);
  }
  const file = await ipc.invoke<{ id: string; columns: { index: number }[] }>(
    "csv_open",
    { source: { kind: "local", path: opts.csvPath } },
  );
  const columns = file.columns.map((c) => c.index);
  const csv: number[] = [];
  for (let i = 0; i < opts.csvReps; i++) {
    const t = performance.now();
    await ipc.invoke("csv_read_window", {
      id: file.id,
      start: (i * 512) % 3584,
      limit: 512,
      columns,
    });
    csv.push(performance.now() - t);
  }
  await ipc.invoke("csv_close", { id: file.id }).catch(() => undefined);
  const body = new Uint8Array(opts.rawBytes);
  for (let i = 0; i < body.length; i += 4096) body[i] = i & 0xff;
  const raw: number[] = [];
  for (let i = 0; i < opts.rawReps; i++) {
    const t = performance.now();
    const back = await ipc.invoke<ArrayBuffer>("test_bytes", body);
    if (back.byteLength < opts.rawBytes) throw new Error("short raw answer");
    raw.push(performance.now() - t);
  }
  // The channel burst, with the longest stretch the main thread could not run a timer.
  let delivered = 0;
  let longest = 0;
  let ticking = true;
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (ticking) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  const start = performance.now();
  let allIn: () => void = () => undefined;
  const done = new Promise<void>((r) => (allIn = r));
  const channel = new ipc.Channel(() => {
    if (++delivered === opts.messages) allIn();
  });
  await ipc.invoke("test_channel", { onEvent: channel, count: opts.messages });
  await Promise.race([done, new Promise((r) => setTimeout(r, 30_000))]);
  const channelMs = performance.now() - start;
  ticking = false;
  channel.close();
  return {
    smallP50: pct(small, 50),
    smallP99: pct(small, 99),
    csvP50: pct(csv, 50),
    rawP50: pct(raw, 50),
    channelMs,
    channelRate: (delivered / channelMs) * 1000,
    channelDelivered: delivered,
    longestBlockMs: longest,
  };
}

test("window and bridge round trips", async () => {
  const dir = mkdtempSync(join(tmpdir(), "nebrix-bench-window-"));
  const csvPath = join(dir, "rows.csv");
  const lines = ["id,name,amount,flag,note"];
  for (let i = 0; i < CSV_ROWS; i++) {
    lines.push(
      `${i},name ${i},${(i * 1.25).toFixed(2)},${i % 2 === 0},"note, ${i}"`,
    );
  }
  writeFileSync(csvPath, lines.join("\n") + "\n");
  const opts = {
    small: SMALL_CALLS,
    csvPath,
    csvReps: CSV_REPS,
    rawBytes: RAW_BYTES,
    rawReps: RAW_REPS,
    messages: CHANNEL_MESSAGES,
  };
  const results: Record<string, Figures> = {};

  const app = await startWindow({ connectionRetryTimeout: 600_000 });
  try {
    const b = app.browser;
    await b.waitUntil(() => b.execute(() => "__nebrixIpc" in window));
    await b.setTimeout({ script: 600_000 });
    // measure() goes in as source: the page has no module of the suite.
    const got = (await b.executeAsync(
      `const done = arguments[arguments.length - 1];
       (${measure.toString()})(arguments[0]).then(done, (e) => done({ error: String(e) }));`,
      opts,
    )) as unknown as Figures | { error: string };
    if ("error" in got) throw new Error(got.error);
    results.window = got;
  } finally {
    await app.stop();
  }

  const bridge = await startBridge();
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_BIN ?? "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  });
  try {
    const page = await browser.newPage();
    await page.goto(bridge.url);
    await page.waitForFunction(() => "__nebrixIpc" in window);
    results.bridge = await page.evaluate(measure, opts);
  } finally {
    await browser.close();
    await bridge.stop();
    rmSync(dir, { recursive: true, force: true });
  }

  const row = (label: string, key: keyof Figures, digits = 3) =>
    `| ${label} | ${results.window[key].toFixed(digits)} | ${results.bridge[key].toFixed(digits)} | ${(results.bridge[key] / results.window[key]).toFixed(2)} |`;
  console.log(JSON.stringify(results));
  console.log(
    [
      "| figure | window | bridge | bridge / window |",
      "|---|---|---|---|",
      row(`${SMALL_CALLS} small calls, p50 ms`, "smallP50"),
      row(`${SMALL_CALLS} small calls, p99 ms`, "smallP99"),
      row("512-row CSV window, p50 ms", "csvP50"),
      row("8 MiB raw body both ways, p50 ms", "rawP50", 1),
      row(
        `${CHANNEL_MESSAGES} channel messages, ms to the last`,
        "channelMs",
        1,
      ),
      row("channel messages per s", "channelRate", 0),
      row(
        "longest main-thread block during the burst, ms",
        "longestBlockMs",
        1,
      ),
    ].join("\n"),
  );
});
