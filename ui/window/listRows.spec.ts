import { expect, test } from "@playwright/test";
import type { KubeFixture } from "../e2e/kubeFixture";
import { startKubeFixture } from "../e2e/kubeFixture";
import { listFitObjects } from "../e2e/listFitObjects";
import { SECTION_OBJECTS } from "../e2e/sectionObjects";
import type { RowsShown } from "../e2e/wholeRows";
import { wholeRowsIn } from "../e2e/wholeRows";
import { boto, openAwsTool } from "./aws";
import { openFixtureCluster, openSection } from "./kube";
import { visibleNamesIn, wholeLinesIn } from "../e2e/shownText";
import { listed, SHOWN, WALK } from "./listWalk";
import { openBucket } from "./s3";
import { click, fill, find, homeShown, openTool } from "./page";
import { windowSuite } from "./suite";
import type { Browser } from "./windowApp";
import { screenshot, startWindow } from "./windowApp";

// In the window at 1024×700, the size of a small laptop or half a screen, every list screen
// shows at least three whole rows when it holds three: a wrapping toolbar or the detail pane
// grows the screen's list pane instead of covering its rows.

const suite = windowSuite({ aws: true });
let fixture: KubeFixture;

test.beforeAll(async () => {
  fixture = await startKubeFixture([...listFitObjects(), ...SECTION_OBJECTS]);
});
test.afterAll(async () => {
  await fixture?.stop();
});

const WANTED = 3;

// The rows shown whole in the table labelled `label` (the list with most rows without one),
// once the screen settles; noted softly, so that one walk reports every screen. A screen with
// no such table fails: a blank screen shows no rows.
async function expectRowsShown(b: Browser, screen: string, label?: string) {
  let seen: RowsShown | undefined;
  const enough = (s: RowsShown | undefined) =>
    s !== undefined && s.holds > 0 && s.whole >= Math.min(WANTED, s.holds);
  await b
    .waitUntil(
      async () => {
        const all = (await b.execute(
          wholeRowsIn,
          label ?? null,
        )) as RowsShown[];
        seen = all.sort((x, y) => y.holds - x.holds)[0];
        return enough(seen);
      },
      { timeout: 10_000 },
    )
    .catch(() => undefined);
  expect.soft(seen, `${screen}: a list in view`).toBeDefined();
  if (seen)
    expect
      .soft(seen.whole, `${screen}: whole rows of ${seen.holds}`)
      .toBeGreaterThanOrEqual(Math.min(WANTED, seen.holds));
}

// The detail pane labelled `label` shows three whole lines, and a heading with the whole
// `title`, not cut and inside the window (Issue60). Noted softly, like the rows.
async function expectDetailShown(
  b: Browser,
  screen: string,
  label: string,
  title: string,
) {
  let lines = 0;
  await b
    .waitUntil(
      async () =>
        (lines = (await b.execute(wholeLinesIn, label)) as number) >= 3,
      { timeout: 10_000 },
    )
    .catch(() => undefined);
  expect
    .soft(lines, `${screen}: whole lines of its detail`)
    .toBeGreaterThanOrEqual(3);
  const cut = await b.execute((name: string) => {
    const headings = Array.from(
      document.querySelectorAll("h1,h2,h3,[role=heading]"),
    ).filter((h) => h.textContent?.trim() === name);
    // No such heading at all is no pass.
    return headings.length === 0
      ? null
      : headings.some(
          (h) =>
            h.scrollWidth > h.clientWidth + 1 ||
            h.getBoundingClientRect().right > window.innerWidth,
        );
  }, title);
  expect.soft(cut, `${screen}: title "${title}" cut`).toBe(false);
}

// The names titled as `titled` in the grid `grid` look different wherever they differ: four
// look-alikes sharing a long start (Issue60).
async function expectTellable(
  b: Browser,
  screen: string,
  grid: string,
  titled: string,
) {
  const seen = (await b.execute(visibleNamesIn, [grid, titled])) as string[];
  expect.soft(seen.length, `${screen}: look-alike names in view`).toBe(4);
  expect
    .soft(new Set(seen).size, `${screen}: visible names ${seen.join(" | ")}`)
    .toBe(seen.length);
}

test("at 1024×700 every Kubernetes list shows three whole rows", async () => {
  test.setTimeout(600_000);
  suite.app = await startWindow({ env: { KUBECONFIG: fixture.kubeconfig } });
  const b = suite.app.browser;
  await b.setWindowSize(1024, 700);
  await openFixtureCluster(b);
  for (const [section, items] of WALK) {
    await openSection(b, section);
    for (const item of items.length === 0 ? [""] : items) {
      if (item) await click(b, { role: "button", name: item, exact: true });
      const screen = item ? `${section} › ${item}` : section;
      if (SHOWN[item])
        await find(b, { role: "text", name: SHOWN[item] }, 30_000);
      const label = item && item !== "Overview" ? item : undefined;
      await listed(b, label);
      await expectRowsShown(b, screen, label);
    }
  }
  await openSection(b, "Workloads");
  await click(b, { role: "button", name: "Pods", exact: true });
  await screenshot(b, "list-rows-pods");
});

test("at 1024×700 every AWS list shows three whole rows", async () => {
  test.setTimeout(600_000);
  const uid = `w${Date.now().toString(36)}`;
  // Four of each, long names, so that every toolbar and count is as wide as it gets.
  const queue = `${uid}-payments-settlement-reconciliation-events-eu-west`;
  const shownId = boto(
    suite.aws.peers,
    `
ec2 = client("ec2")
def named(kind, name):
    return [{"ResourceType": kind, "Tags": [{"Key": "Name", "Value": name}]}]
image = ec2.describe_images(Owners=["amazon"])["Images"][0]["ImageId"]
s3 = client("s3")
sqs = client("sqs")
iam = client("iam")
trust = json.dumps({"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Principal": {"Service": "ec2.amazonaws.com"}, "Action": "sts:AssumeRole"}]})
doc = json.dumps({"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": "s3:GetObject", "Resource": "*"}]})
bucket = "${uid}-shop-analytics-exports"
s3.create_bucket(Bucket=bucket)
shown = None
for i in range(4):
    name = f"${uid}-{i}-payments-settlement-worker"
    run = ec2.run_instances(ImageId=image, MinCount=1, MaxCount=1, InstanceType="t3.micro",
        Placement={"AvailabilityZone": "us-east-1a"}, TagSpecifications=named("instance", name))
    shown = shown or run["Instances"][0]["InstanceId"]
    ec2.create_volume(AvailabilityZone="us-east-1a", Size=8, VolumeType="gp3", TagSpecifications=named("volume", name))
    s3.create_bucket(Bucket=f"${uid}-{i}-bucket")
    s3.put_object(Bucket=bucket, Key=f"reports/summary-{i}.csv", Body=b"a,b\\n1,2\\n")
    sqs.create_queue(QueueName=name)
    iam.create_role(RoleName=name, AssumeRolePolicyDocument=trust)
    iam.create_user(UserName=name)
    iam.create_group(GroupName=name)
    iam.create_policy(PolicyName=name, PolicyDocument=doc)
for w in ["node", "admin", "fargate", "karpenter"]:
    iam.create_role(RoleName=f"${uid}-platform-eks-payments-cluster-{w}-role", AssumeRolePolicyDocument=trust)
sqs.create_queue(QueueName="${queue}")
print(shown)
`,
  ).trim();
  let b: Browser = undefined as unknown as Browser;
  const start = async (tool: string) => {
    await suite.app?.stop();
    suite.app = await suite.aws.start();
    b = suite.app.browser;
    await b.setWindowSize(1024, 700);
    await openAwsTool(b, tool);
  };
  const first = `${uid}-0-payments-settlement-worker`;

  await start("ec2");
  await find(b, { role: "row", name: first }, 30_000);
  await expectRowsShown(b, "EC2 instances", "Instances");
  // The count beside the title reads 4, not "…": the wrapping toolbar takes no pixel of it.
  const titleCut = await b.execute(() => {
    const titles = Array.from(document.querySelectorAll("span")).filter((s) =>
      /^Instances\s*\d/.test(s.textContent ?? ""),
    );
    // No title at all is no pass.
    return titles.length === 0
      ? null
      : titles.some((s) => s.scrollWidth > s.clientWidth);
  });
  expect.soft(titleCut, "EC2 title and count cut").toBe(false);
  await screenshot(b, "list-rows-ec2");
  await click(b, { role: "button", name: shownId, exact: true });
  // The click scrolled the row to the middle of the list; a person reads it from the top.
  await b.execute(() => {
    const grid = document.querySelector(
      '[role="grid"][aria-label="Instances"]',
    );
    for (const el of [grid, ...Array.from(grid?.querySelectorAll("*") ?? [])])
      if (el && el.scrollTop > 0) el.scrollTop = 0;
  });
  await expectRowsShown(b, "EC2 with an instance open", "Instances");
  await expectDetailShown(b, "EC2 instance", "Overview", first);
  await screenshot(b, "list-rows-ec2-detail");

  await start("ebs-viewer");
  await find(b, { role: "row", name: first }, 30_000);
  await expectRowsShown(b, "EBS volumes");
  await screenshot(b, "list-rows-ebs");

  await start("s3-file-manager");
  const bucket = `${uid}-shop-analytics-exports`;
  await find(b, { role: "text", name: bucket, exact: true }, 30_000);
  await expectRowsShown(b, "S3 buckets");
  await openBucket(b, bucket);
  await click(b, { role: "button", name: "reports", exact: true });
  await find(b, { role: "row", name: "summary-3.csv" }, 30_000);
  await expectRowsShown(b, "S3 objects", "Objects");
  await screenshot(b, "list-rows-s3-objects");

  await start("sqs");
  await find(b, { role: "row", name: first }, 30_000);
  await expectRowsShown(b, "SQS queues");
  await click(b, { role: "button", name: `Open ${queue}`, exact: true });
  await expectDetailShown(b, "SQS queue", "Overview", queue);
  await screenshot(b, "list-rows-sqs-detail");

  await start("iam");
  for (const tab of ["Roles", "Users", "Groups", "Policies"]) {
    await click(b, { role: "tab", name: tab });
    await fill(b, { role: "textbox", name: "Search name, ARN, path" }, uid);
    await find(b, { role: "row", name: first }, 30_000);
    await expectRowsShown(b, `IAM ${tab}`);
  }
  await screenshot(b, "list-rows-iam");
  await click(b, { role: "tab", name: "Roles" });
  const alike = `${uid}-platform-eks-payments-cluster-admin-role`;
  await find(b, { role: "row", name: alike }, 30_000);
  await expectTellable(b, "IAM roles", "Roles", `:role/${uid}-platform`);
  await click(b, { role: "row", name: alike });
  await expectRowsShown(b, "IAM roles with one open", "Roles");
  await expectDetailShown(b, "IAM role", `${alike} details`, alike);
  await expectTellable(
    b,
    "IAM roles with one open",
    "Roles",
    `:role/${uid}-platform`,
  );
  await screenshot(b, "list-rows-iam-role");

  // The catalogue needs no account: the tool opens as it is.
  await suite.app?.stop();
  suite.app = await suite.aws.start();
  b = suite.app.browser;
  await b.setWindowSize(1024, 700);
  await homeShown(b);
  await openTool(b, "aws-pricing");
  await find(b, { role: "button", name: "c5a.large", exact: true }, 60_000);
  await expectRowsShown(b, "EC2 Instances Info", "EC2 instance types");
  // The compare pane below keeps its room: here its whole two-line hint.
  let hint = 0;
  await b
    .waitUntil(
      async () =>
        (hint = (await b.execute(wholeLinesIn, "Compared types")) as number) >=
        2,
      { timeout: 10_000 },
    )
    .catch(() => undefined);
  expect
    .soft(hint, "EC2 Instances Info: whole lines of the compare pane")
    .toBeGreaterThanOrEqual(2);
  await screenshot(b, "list-rows-pricing");
});
