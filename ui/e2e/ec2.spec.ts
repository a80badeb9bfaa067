import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import type { AwsPeers } from "./awsApp";
import { boto, expect, openAwsTool, test } from "./awsApp";
import { launchInstances as launch } from "./ec2Peer";
import { clippedTexts } from "./clipped";
import { watchErrors } from "./pageErrors";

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
  const errors = watchErrors(page);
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
  // The arrow keys move along the tabs.
  await page.keyboard.press("ArrowLeft");
  await expect(page.getByRole("tab", { name: "Network" })).toHaveAttribute(
    "aria-selected",
    "true",
  );
  await expect(page.getByRole("tab", { name: "Network" })).toBeFocused();
  await expect(page.getByText("Addressing", { exact: true })).toBeVisible();
  await page.getByRole("tab", { name: "Storage" }).click();
  await expect(page.getByText("/dev/sda1 · root")).toBeVisible();
  await expect(page.getByText("8 GiB")).toBeVisible();
  await page.getByRole("tab", { name: "Console output" }).click();
  await expect(page.getByText("Serial console output (latest)")).toBeVisible();
  await expect(page.locator("pre")).toContainText("Linux");

  // Another region: the shown instance goes, the keywords stay.
  await page.getByRole("combobox", { name: "Region" }).click();
  await page.getByRole("option", { name: /^us-west-2/ }).click();
  await expect(
    page.getByText("Click an instance name above to see its details."),
  ).toBeVisible();
  await expect(
    page.getByText("Nothing matches the current filter."),
  ).toBeVisible();
  await page.getByRole("button", { name: "Clear filters" }).click();
  await expect(page.getByText("No instances in us-west-2.")).toBeVisible();
  expect(errors).toEqual([]);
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
  const errors = watchErrors(page);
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
  expect(errors).toEqual([]);
});

test("hibernates instead of stopping an instance configured for it, from its details", async ({
  page,
  aws,
}) => {
  const name = `h-${Date.now().toString(36)}`;
  const ids = launch(aws, [name], [], true);
  await openAwsTool(page, aws, "ec2");
  await filterBy(page, name);
  await rowOf(page, name).getByRole("button", { name: ids[name] }).click();
  await page.getByRole("button", { name: "Stop", exact: true }).click();
  await page
    .getByRole("dialog", { name: "Stop 1 instance?" })
    .getByRole("button", { name: "Hibernate instead" })
    .click();
  const dialog = page.getByRole("dialog", { name: "Hibernate 1 instance?" });
  await dialog.getByRole("button", { name: "Hibernate 1" }).click();
  await expect(dialog).toBeHidden();
  await expect
    .poll(() => states(aws, [ids[name]])[ids[name]])
    .toMatch(/^(stopping|stopped)$/);
});

// Compute Optimizer is not in moto: its calls go to the fixture server, which must listen before
// the back end starts (auto worker fixtures are set up first).
interface AdvicePeer {
  url: string;
  stop: () => void;
}

const withAdvice = test.extend<object, { advice: AdvicePeer }>({
  advice: [
    // eslint-disable-next-line no-empty-pattern
    async ({}, use) => {
      const script = fileURLToPath(
        new URL("../../tests/peers/ec2_fixture.py", import.meta.url),
      );
      const child = spawn("python3", [script], {
        stdio: ["pipe", "pipe", "inherit"],
      });
      const port = await new Promise<string>((resolve, reject) => {
        let out = "";
        child.once("exit", () =>
          reject(new Error("the EC2 fixture exited before listening")),
        );
        child.stdout.on("data", (chunk: Buffer) => {
          out += chunk.toString();
          const match = /PORT (\d+)/.exec(out);
          if (match) resolve(match[1]);
        });
      });
      const url = `http://127.0.0.1:${port}`;
      process.env.AWS_ENDPOINT_URL_COMPUTE_OPTIMIZER = url;
      await use({ url, stop: () => child.stdin.end() });
      delete process.env.AWS_ENDPOINT_URL_COMPUTE_OPTIMIZER;
      child.stdin.end();
    },
    { scope: "worker", auto: true },
  ],
});

withAdvice(
  "shows Compute Optimizer advice in the grid, the chips and the optimisation tab",
  async ({ page, aws, advice }) => {
    const uid = `o${Date.now().toString(36)}`;
    const big = `big-${uid}`;
    const fit = `fit-${uid}`;
    const ids = launch(aws, [big, fit]);
    const recommendation = {
      instanceArn: `arn:aws:ec2:us-east-1:123456789012:instance/${ids[big]}`,
      finding: "OVER_PROVISIONED",
      findingReasonCodes: ["CPUOverprovisioned", "MemoryOverprovisioned"],
      currentInstanceType: "t3.micro",
      lookBackPeriodInDays: 14,
      utilizationMetrics: [
        { name: "CPU", statistic: "MAXIMUM", value: 12.345 },
      ],
      recommendationOptions: [
        {
          rank: 1,
          instanceType: "t3.nano",
          performanceRisk: 1,
          migrationEffort: "VeryLow",
          platformDifferences: [],
          projectedUtilizationMetrics: [],
          savingsOpportunity: {
            savingsOpportunityPercentage: 30,
            estimatedMonthlySavings: { currency: "USD", value: 12.5 },
          },
        },
      ],
    };
    const set = await fetch(`${advice.url}/_fixture/state`, {
      method: "POST",
      body: JSON.stringify({ recommendations: [recommendation] }),
    });
    expect(set.ok).toBe(true);
    await openAwsTool(page, aws, "ec2");
    await filterBy(page, uid);
    await expect(rowOf(page, big).getByText("Over-provisioned")).toBeVisible();
    await expect(rowOf(page, fit)).toBeVisible();

    const over = page.getByRole("button", { name: /^Over-provisioned/ });
    await expect(over).toHaveAttribute(
      "title",
      "Compute Optimizer: larger than needed",
    );
    await over.click();
    await expect(rowOf(page, fit)).toHaveCount(0);
    await expect(rowOf(page, big)).toBeVisible();

    await rowOf(page, big).getByRole("button", { name: ids[big] }).click();
    await page.getByRole("tab", { name: "Optimization" }).click();
    await expect(page.getByText("Option 1: t3.nano")).toBeVisible();
    await expect(page.getByText("12.50 USD (30 %)")).toBeVisible();
    await expect(
      page.getByText("CPUOverprovisioned, MemoryOverprovisioned"),
    ).toBeVisible();
    await expect(page.getByText("CPU (maximum)")).toBeVisible();
    await expect(page.getByText("14 days")).toBeVisible();
  },
);

test("at 1440×900 the list's headers and the details' labels are not cut", async ({
  page,
  aws,
}) => {
  await page.setViewportSize({ width: 1440, height: 900 });
  const uid = `w${Date.now().toString(36)}`;
  const parked = `parked-${uid}`;
  const ids = launch(aws, [parked], [parked]);
  await openAwsTool(page, aws, "ec2");
  await filterBy(page, uid);
  await expect(rowOf(page, parked)).toBeVisible();
  const grid = page.getByRole("grid", { name: "Instances" });
  expect(
    await clippedTexts(grid.locator("[role=columnheader] button > span")),
  ).toEqual([]);
  expect(
    await page
      .getByRole("combobox", { name: "Auto-refresh" })
      .evaluate((el) => el.scrollHeight <= el.clientHeight),
  ).toBe(true);

  await rowOf(page, parked).getByRole("button", { name: ids[parked] }).click();
  // A stopped instance's state carries its reason, a long value beside a short label.
  const state = page.locator("dl > div").filter({
    has: page.locator("dt", { hasText: /^State$/ }),
  });
  await expect(state.locator("dd")).toContainText("stopped");
  expect(await clippedTexts(page.locator("dt > span"))).toEqual([]);
});
