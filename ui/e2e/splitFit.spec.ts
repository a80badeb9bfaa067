import type { Page } from "@playwright/test";
import { boto, expect, openAwsTool, routeApp, test } from "./awsApp";
import { clippedTexts } from "./clipped";
import { launchInstances } from "./ec2Peer";
import { visibleNamesIn, wholeLinesIn } from "./shownText";
import { wholeRowsIn } from "./wholeRows";

// At 1024×700 both panes of a split screen stay usable: three whole rows of the list, three
// whole lines of the detail, a detail title shown whole, and list names that a cut still
// tells apart (Issue60).

test.use({ viewport: { width: 1024, height: 700 } });

const rowsOf = async (page: Page, grid: string) =>
  (await page.evaluate(wholeRowsIn, grid))[0]?.whole ?? 0;
const linesOf = (page: Page, label: string) =>
  page.evaluate(wholeLinesIn, label);

// A picture of the screen, kept with the test's results for a person to look at.
const shot = (page: Page, name: string) =>
  page.screenshot({ path: test.info().outputPath(`${name}.png`) });

// The visible names in the grid labelled `grid`, titled as `titled`, which must differ
// wherever the names do.
async function expectTellable(page: Page, grid: string, titled: RegExp) {
  const seen = await page.evaluate(visibleNamesIn, [grid, titled.source] as [
    string,
    string,
  ]);
  expect(seen).toHaveLength(4);
  expect(new Set(seen).size, `visible names: ${seen.join(" | ")}`).toBe(4);
}

// Names that share a long start and differ only at their end.
const alike = (uid: string) =>
  ["node", "admin", "fargate", "karpenter"].map(
    (w) => `${uid}-platform-eks-payments-cluster-${w}-role`,
  );

test("EC2: the list, the open instance's detail and its whole name, Issue60", async ({
  page,
  aws,
}) => {
  const uid = `e${Date.now().toString(36)}`;
  const names = alike(uid);
  const ids = launchInstances(aws, names);
  await openAwsTool(page, aws, "ec2");
  const grid = page.getByRole("grid", { name: "Instances" });
  await grid.getByRole("button", { name: ids[names[0]] }).click();
  await expect(page.getByRole("tabpanel", { name: "Overview" })).toBeVisible();
  await shot(page, "ec2");
  await expect.poll(() => rowsOf(page, "Instances")).toBeGreaterThanOrEqual(3);
  await expect.poll(() => linesOf(page, "Overview")).toBeGreaterThanOrEqual(3);
  const title = page.getByRole("heading", { name: names[0], exact: true });
  await expect(title).toBeInViewport({ ratio: 1 });
  expect(await clippedTexts(title)).toEqual([]);
  await expectTellable(page, "Instances", new RegExp(`^${uid}`));
});

test("IAM: role names are told apart beside the empty detail, and the picked role's name is whole, Issue60", async ({
  page,
  aws,
}) => {
  const uid = `i${Date.now().toString(36)}`;
  const names = alike(uid);
  boto(
    aws,
    `
trust = json.dumps({"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Principal": {"Service": "ec2.amazonaws.com"}, "Action": "sts:AssumeRole"}]})
for name in ${JSON.stringify(names)}:
    client("iam").create_role(RoleName=name, AssumeRolePolicyDocument=trust)
`,
  );
  await openAwsTool(page, aws, "iam");
  await page
    .getByRole("searchbox", { name: /Search name, ARN, path/ })
    .fill(uid);
  const grid = page.getByRole("grid", { name: "Roles" });
  await expect(
    grid.getByRole("row").filter({ hasText: names[3] }),
  ).toBeVisible();
  await shot(page, "iam-none");
  await expectTellable(page, "Roles", new RegExp(`:role/${uid}`));

  await grid.getByRole("row").filter({ hasText: names[1] }).click();
  await expect(page.getByText("Trust relationship").first()).toBeVisible();
  await shot(page, "iam-role");
  const title = page.getByRole("heading", { name: names[1], exact: true });
  await expect(title).toBeInViewport({ ratio: 1 });
  expect(await clippedTexts(title)).toEqual([]);
  await expect.poll(() => rowsOf(page, "Roles")).toBeGreaterThanOrEqual(3);
  await expectTellable(page, "Roles", new RegExp(`:role/${uid}`));
  await expect
    .poll(() => linesOf(page, `${names[1]} details`))
    .toBeGreaterThanOrEqual(3);
});

test("SQS: the queue detail's title is the whole queue name, Issue60", async ({
  page,
  aws,
}) => {
  const name = `q${Date.now().toString(36)}-payments-settlement-reconciliation-events-eu-west`;
  boto(aws, `client("sqs").create_queue(QueueName="${name}")`);
  await openAwsTool(page, aws, "sqs");
  await page.getByRole("button", { name: `Open ${name}`, exact: true }).click();
  await expect(page.getByRole("tab", { name: /Overview/ })).toBeVisible();
  await shot(page, "sqs");
  const title = page.getByRole("heading", { name, exact: true });
  await expect(title).toBeInViewport({ ratio: 1 });
  expect(await clippedTexts(title)).toEqual([]);
  await expect.poll(() => linesOf(page, "Overview")).toBeGreaterThanOrEqual(3);
});

test("EC2 Instances Info: the catalogue and the compare pane both stay usable, Issue60", async ({
  page,
  aws,
}) => {
  await routeApp(page, aws.bridge);
  await page.goto(aws.bridge.url);
  await page.evaluate(() =>
    window.dispatchEvent(
      new CustomEvent("stratodesk:open-tool", {
        detail: { id: "aws-pricing" },
      }),
    ),
  );
  const grid = page.getByRole("grid", { name: "EC2 instance types" });
  await expect(grid.getByRole("row").nth(3)).toBeAttached({ timeout: 30_000 });
  await shot(page, "pricing");
  await expect
    .poll(() => rowsOf(page, "EC2 instance types"))
    .toBeGreaterThanOrEqual(3);
  // The compare pane below keeps room for three lines: here its whole two-line hint.
  const compared = page.getByRole("grid", { name: "Compared types" });
  await expect(compared.getByText(/to compare specs/)).toBeInViewport({
    ratio: 1,
  });
  await expect
    .poll(() => linesOf(page, "Compared types"))
    .toBeGreaterThanOrEqual(2);
});
