import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import type { AwsPeers } from "./awsApp";
import { boto, expect, openAwsTool, test } from "./awsApp";

// Launches one instance per name in moto (us-east-1) and stops those listed; answers name -> id.
function launch(
  aws: AwsPeers,
  names: string[],
  stopped: string[] = [],
): Record<string, string> {
  const out = boto(
    aws,
    `
ec2 = client("ec2")
image = ec2.describe_images(Owners=["amazon"])["Images"][0]["ImageId"]
ids = {}
for name in ${JSON.stringify(names)}:
    r = ec2.run_instances(ImageId=image, MinCount=1, MaxCount=1, InstanceType="t3.micro",
        TagSpecifications=[{"ResourceType": "instance", "Tags": [{"Key": "Name", "Value": name}, {"Key": "team", "Value": "a,b"}]}])
    ids[name] = r["Instances"][0]["InstanceId"]
stop = [ids[n] for n in ${JSON.stringify(stopped)}]
if stop:
    ec2.stop_instances(InstanceIds=stop)
print(json.dumps(ids))
`,
  );
  return JSON.parse(out) as Record<string, string>;
}

function states(aws: AwsPeers, ids: string[]): Record<string, string> {
  const out = boto(
    aws,
    `
r = client("ec2").describe_instances(InstanceIds=${JSON.stringify(ids)})
print(json.dumps({i["InstanceId"]: i["State"]["Name"] for res in r["Reservations"] for i in res["Instances"]}))
`,
  );
  return JSON.parse(out) as Record<string, string>;
}

const rowOf = (page: Page, name: string) =>
  page.getByRole("row").filter({ hasText: name });

async function filterBy(page: Page, keyword: string) {
  const box = page.getByRole("textbox", {
    name: "Names, IDs, IPs or DNS names (ip-10-0-1-5 works)",
  });
  await box.fill(keyword);
  await box.press("Enter");
}

test("lists instances with their states, filters, stars and exports the shown rows", async ({
  page,
  aws,
}) => {
  const uid = `t${Date.now().toString(36)}`;
  const web = `web-${uid}`;
  const db = `db-${uid}`;
  const ids = launch(aws, [web, db], [db]);
  await openAwsTool(page, aws, "ec2");

  await filterBy(page, uid);
  await expect(rowOf(page, web)).toBeVisible();
  await expect(
    rowOf(page, web).getByText("running", { exact: true }),
  ).toBeVisible();
  await expect(
    rowOf(page, db).getByText("stopped", { exact: true }),
  ).toBeVisible();
  await expect(
    rowOf(page, web).getByRole("button", { name: ids[web] }),
  ).toBeVisible();

  // A second keyword narrows nothing (either may match); removing the first leaves one row.
  await filterBy(page, web);
  await page.getByRole("button", { name: `Remove filter ${uid}` }).click();
  await expect(rowOf(page, web)).toBeVisible();
  await expect(rowOf(page, db)).toHaveCount(0);
  await expect(
    page.getByRole("button", { name: "Clear 1 filter" }),
  ).toBeVisible();

  // Compute Optimizer is not in moto: its chips have no count and say why.
  const over = page.getByRole("button", { name: /^Over-provisioned/ });
  await expect(over).toBeDisabled();
  await expect(over).toHaveAttribute(
    "title",
    /Compute Optimizer is not available for this account or region/,
  );

  // Star it.
  await rowOf(page, web)
    .getByRole("button", { name: "Add to favorites" })
    .click();
  await expect(
    rowOf(page, web).getByRole("button", { name: "Edit favorite" }),
  ).toBeVisible();

  // Export: over the bridge the page asks for the path itself.
  // The window's file scope takes ~/Downloads.
  mkdirSync(join(aws.bridge.home, "Downloads"), { recursive: true });
  const file = join(aws.bridge.home, "Downloads", `ec2-${uid}.csv`);
  await page.getByRole("button", { name: "CSV", exact: true }).click();
  const prompt = page.getByRole("dialog", { name: "Save file" });
  await prompt.getByRole("textbox", { name: "File path" }).fill(file);
  await prompt.getByRole("button", { name: "Choose" }).click();
  await expect(prompt).toBeHidden();
  await expect
    .poll(
      () =>
        existsSync(file) &&
        readFileSync(file, "utf8").trimEnd().split("\n").length,
    )
    .toBe(2);
  const [header, line] = readFileSync(file, "utf8").trimEnd().split("\n");
  expect(header).toMatch(/^Name,Instance ID,State,Type,AZ,/);
  expect(line).toContain(`${web},${ids[web]},running,t3.micro,`);
  expect(line).toContain('"Name=' + web + '; team=a,b"');

  // Details: the optimisation tab shows the failure, the rest works.
  await rowOf(page, web).getByRole("button", { name: ids[web] }).click();
  await expect(
    page.getByRole("button", { name: "Favorite", exact: true }),
  ).toBeVisible();
  await page.getByRole("tab", { name: "Optimization" }).click();
  await expect(
    page.getByText(/^Compute Optimizer is not available: /),
  ).toBeVisible();
  await page.getByRole("tab", { name: "Network" }).click();
  await expect(page.getByText("Addressing", { exact: true })).toBeVisible();
});

test("stops exactly the confirmed instance and lists the stopped one as skipped", async ({
  page,
  aws,
}) => {
  const uid = `s${Date.now().toString(36)}`;
  const a = `a-${uid}`;
  const b = `b-${uid}`;
  const c = `c-${uid}`;
  const ids = launch(aws, [a, b, c], [c]);
  await openAwsTool(page, aws, "ec2");
  await filterBy(page, uid);
  await expect(rowOf(page, b)).toBeVisible();

  await page.getByRole("checkbox", { name: `Select ${a}` }).check();
  await page.getByRole("checkbox", { name: `Select ${c}` }).check();
  await expect(page.getByText("2 selected")).toBeVisible();
  await page.getByRole("button", { name: "Stop", exact: true }).first().click();

  const dialog = page.getByRole("dialog", { name: "Stop 1 instance?" });
  await expect(dialog.getByText(`${ids[a]} · running`)).toBeVisible();
  await expect(
    dialog.getByText(`Skipped (wrong state): ${c} (stopped)`),
  ).toBeVisible();
  await dialog.getByRole("button", { name: "Stop 1" }).click();
  await expect(dialog).toBeHidden();

  await expect
    .poll(() => states(aws, [ids[a]])[ids[a]])
    .toMatch(/^(stopping|stopped)$/);
  const after = states(aws, [ids[b], ids[c]]);
  expect(after[ids[b]]).toBe("running");
  expect(after[ids[c]]).toBe("stopped");
  await expect(page.getByText("2 selected")).toHaveCount(0);
  await expect(rowOf(page, a).getByText(/^(stopping|stopped)$/)).toBeVisible();
});
