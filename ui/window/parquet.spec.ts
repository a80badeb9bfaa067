import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "@playwright/test";
import { seedBucket } from "../e2e/s3App";
import type { AwsWindow } from "./aws";
import { openS3Preview, startAwsPeers } from "./aws";
import { useDisplay } from "./native";
import { find } from "./page";
import type { Browser, WindowApp } from "./windowApp";
import { screenshot } from "./windowApp";

const PEERS = fileURLToPath(new URL("../../tests/peers/node", import.meta.url));

let aws: AwsWindow;
let app: WindowApp | undefined;
let dir = "";

test.beforeAll(async () => {
  aws = await startAwsPeers();
  dir = mkdtempSync(join(tmpdir(), "nebrix-window-parquet-"));
});
test.afterEach(async () => {
  if (app && test.info().status !== test.info().expectedStatus) {
    await screenshot(app.browser, "failed").catch(() => undefined);
  }
});
test.afterAll(async () => {
  await app?.stop();
  await aws.stop();
  rmSync(dir, { recursive: true, force: true });
});

async function waitFor(b: Browser, label: string, text: string) {
  const el = await find(b, { role: `[aria-label="${label}"]` }, 30_000);
  await b.waitUntil(async () => (await el.getText()).includes(text), {
    timeout: 30_000,
    timeoutMsg: `${label} never read "${text}"`,
  });
}

test("a Parquet object opens in the viewer by range reads and filters in the back end", async () => {
  const source = join(dir, "sales.parquet");
  const sql = join(dir, "q.sql");
  writeFileSync(
    sql,
    `COPY (SELECT i::BIGINT AS id, CASE WHEN i % 10 = 0 THEN 'Lima' ELSE 'Oslo' END AS city ` +
      `FROM range(0, 5000) t(i) ORDER BY i) TO '${source}' (FORMAT PARQUET, ROW_GROUP_SIZE 2048)`,
  );
  execFileSync("node", [join(PEERS, "duckdb_query.mjs"), sql]);
  const bucket = `window-pq-${Date.now().toString(36)}`;
  seedBucket(aws.peers, bucket, { "data/sales.parquet": { path: source } });
  app = await aws.start();
  useDisplay(app.display);
  const b = app.browser;
  await openS3Preview(b, bucket, "data/sales.parquet");
  await waitFor(b, "Summary", "read-only");
  await find(b, { role: "cell", name: "Lima", exact: true }, 30_000);
  await screenshot(b, "parquet-opened");
  const search = await find(b, { role: "textbox", name: "Quick search" });
  await search.setValue("Lima");
  await b.keys("Enter");
  await waitFor(b, "Filter status", "500 matches");
  await waitFor(b, "Summary", "500 rows");
  await screenshot(b, "parquet-filtered");
});
