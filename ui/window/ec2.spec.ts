import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import { launchInstances } from "../e2e/ec2Peer";
import { openAwsTool } from "./aws";
import { saveInFileDialog, useDisplay } from "./native";
import { click, find } from "./page";
import { windowSuite } from "./suite";
import { screenshot } from "./windowApp";

const suite = windowSuite({ aws: true, dir: "ec2" });

test("EC2 exports the shown instances to a file chosen in the native save dialog", async () => {
  const uid = `x${Date.now().toString(36)}`;
  const [web, db] = [`web-${uid}`, `db-${uid}`];
  const ids = launchInstances(suite.aws.peers, [web, db], [db]);
  suite.app = await suite.aws.start();
  useDisplay(suite.app.display);
  const b = suite.app.browser;
  await openAwsTool(b, "ec2");
  const box = await find(b, {
    role: "textbox",
    name: "Names, IDs, IPs or DNS names",
  });
  await box.setValue(uid);
  await b.keys("Enter");
  await find(b, { role: "row", name: web });
  await find(b, { role: "row", name: db });

  // A folder outside the home: a path the user picks is written wherever it is.
  const target = join(suite.dir, `instances ${uid}.csv`);
  await click(b, { role: "button", name: "CSV", exact: true });
  await saveInFileDialog("Save file", target);
  await expect
    .poll(() => existsSync(target) && readFileSync(target, "utf8"), {
      timeout: 30_000,
    })
    .toMatch(/\n.*\n/);
  const [header, ...lines] = readFileSync(target, "utf8").trimEnd().split("\n");
  expect(header).toMatch(/^Name,Instance ID,State,Type,AZ,/);
  expect(lines.sort()).toEqual([
    expect.stringContaining(`${db},${ids[db]},stopped,`),
    expect.stringContaining(`${web},${ids[web]},running,`),
  ]);
  await screenshot(b, "ec2-exported");
});
