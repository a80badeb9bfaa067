import { expect, test } from "@playwright/test";
import { cutBesideRoom } from "../e2e/clipped";
import type { KubeFixture } from "../e2e/kubeFixture";
import { startKubeFixture } from "../e2e/kubeFixture";
import { listFitObjects, SHORT_INGRESS } from "../e2e/listFitObjects";
import { SECTION_OBJECTS } from "../e2e/sectionObjects";
import { boto, openAwsTool } from "./aws";
import { openFixtureCluster, openSection } from "./kube";
import { listed, SHOWN, WALK } from "./listWalk";
import { openBucket } from "./s3";
import { click, fill, find, homeShown, openTool } from "./page";
import { windowSuite } from "./suite";
import type { Browser } from "./windowApp";
import { screenshot, startWindow } from "./windowApp";

// In the window at 1440×900, every list screen, filled with the fixtures' longest values, cuts
// no text while its table has room to show it: free width in the rows, or a column wider than
// its own texts.

const suite = windowSuite({ aws: true });
let fixture: KubeFixture;

test.beforeAll(async () => {
  fixture = await startKubeFixture([...listFitObjects(), ...SECTION_OBJECTS]);
});
test.afterAll(async () => {
  await fixture?.stop();
});

// The tables in view that cut a text beside room, once their widths settle (they are measured
// after a render); noted softly, so that one walk reports every screen.
async function expectNoCutBesideRoom(b: Browser, screen: string) {
  let seen: string[] = [];
  await b
    .waitUntil(
      async () => {
        seen = (await b.execute(cutBesideRoom)) as string[];
        return seen.length === 0;
      },
      { timeout: 8_000 },
    )
    .catch(() => undefined);
  expect.soft(seen, screen).toEqual([]);
}

test("at 1440×900 no Kubernetes list cuts a value beside free room", async () => {
  // One walk over some thirty screens, each given time to settle.
  test.setTimeout(600_000);
  suite.app = await startWindow({ env: { KUBECONFIG: fixture.kubeconfig } });
  const b = suite.app.browser;
  await b.setWindowSize(1440, 900);
  await openFixtureCluster(b);
  for (const [section, items] of WALK) {
    await openSection(b, section);
    for (const item of items.length === 0 ? [""] : items) {
      if (item) await click(b, { role: "button", name: item, exact: true });
      const screen = item ? `${section} › ${item}` : section;
      if (SHOWN[item])
        await find(b, { role: "text", name: SHOWN[item] }, 30_000);
      await listed(b, item && item !== "Overview" ? item : undefined);
      await expectNoCutBesideRoom(b, screen);
    }
  }
  await openSection(b, "Networking");
  await click(b, { role: "button", name: "Ingresses", exact: true });
  await find(b, { role: "text", name: SHORT_INGRESS, exact: true });
  await screenshot(b, "list-room-ingresses");
});

test("at 1440×900 no AWS list cuts a value beside free room", async () => {
  test.setTimeout(600_000);
  const uid = `r${Date.now().toString(36)}`;
  const long = `${uid}-payments-settlement-reconciliation-worker`;
  boto(
    suite.aws.peers,
    `
ec2 = client("ec2")
def named(kind, name):
    return [{"ResourceType": kind, "Tags": [{"Key": "Name", "Value": name}]}]
image = ec2.describe_images(Owners=["amazon"])["Images"][0]["ImageId"]
ec2.run_instances(ImageId=image, MinCount=1, MaxCount=1, InstanceType="m5.2xlarge",
    Placement={"AvailabilityZone": "us-east-1a"}, TagSpecifications=named("instance", "${long}"))
ec2.create_volume(AvailabilityZone="us-east-1a", Size=500, VolumeType="gp3", TagSpecifications=named("volume", "${long}"))
s3 = client("s3")
s3.create_bucket(Bucket="${uid}-analytics-exports-eu-archive")
s3.put_object(Bucket="${uid}-analytics-exports-eu-archive", Key="reports/2026/december/settlement-summary-final.parquet", Body=b"PAR1")
sqs = client("sqs")
url = sqs.create_queue(QueueName="${long}-dead-letter")["QueueUrl"]
sqs.send_message(QueueUrl=url, MessageBody="order 1042 shipped to Lima, two parcels")
iam = client("iam")
doc = json.dumps({"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": "s3:GetObject", "Resource": "*"}]})
trust = json.dumps({"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Principal": {"Service": "ec2.amazonaws.com"}, "Action": "sts:AssumeRole"}]})
iam.create_role(RoleName="${long}", Path="/service-role/payments/", Description="reconciles the settlement files", AssumeRolePolicyDocument=trust)
iam.create_policy(PolicyName="${long}-read", PolicyDocument=doc)
iam.create_group(GroupName="${long}-operators")
iam.create_user(UserName="${long}-ci")
`,
  );
  // A fresh window per tool, each signed in as a user starts it.
  let b: Browser = undefined as unknown as Browser;
  const start = async (tool: string) => {
    await suite.app?.stop();
    suite.app = await suite.aws.start();
    b = suite.app.browser;
    await b.setWindowSize(1440, 900);
    await openAwsTool(b, tool);
  };

  await start("ec2");
  const search = await find(b, {
    role: "textbox",
    name: "Names, IDs, IPs or DNS names",
  });
  await search.setValue(uid);
  await b.keys("Enter");
  await find(b, { role: "row", name: long }, 30_000);
  await expectNoCutBesideRoom(b, "EC2 instances");
  await screenshot(b, "list-room-ec2");

  await start("ebs-viewer");
  await find(b, { role: "row", name: long }, 30_000);
  await expectNoCutBesideRoom(b, "EBS volumes");

  await start("s3-file-manager");
  const bucket = `${uid}-analytics-exports-eu-archive`;
  await find(b, { role: "text", name: bucket, exact: true }, 30_000);
  await expectNoCutBesideRoom(b, "S3 buckets");
  await openBucket(b, bucket);
  await click(b, { role: "button", name: "reports", exact: true });
  await click(b, { role: "button", name: "2026", exact: true });
  await click(b, { role: "button", name: "december", exact: true });
  await find(b, { role: "row", name: "settlement-summary-final.parquet" });
  await expectNoCutBesideRoom(b, "S3 objects");

  await start("sqs");
  const queues = await find(b, {
    role: "textbox",
    name: "Queue names, DLQs, functions",
  });
  await queues.setValue(uid);
  await b.keys("Enter");
  await find(b, { role: "row", name: long }, 30_000);
  await expectNoCutBesideRoom(b, "SQS queues");
  await click(b, {
    role: "button",
    name: `Open ${long}-dead-letter`,
    exact: true,
  });
  await click(b, { role: "tab", name: "Messages" });
  await click(b, { role: "button", name: "Poll", exact: true });
  await find(b, { role: "text", name: "order 1042" }, 30_000);
  await expectNoCutBesideRoom(b, "SQS polled messages");

  await start("iam");
  for (const tab of ["Roles", "Users", "Groups", "Policies"]) {
    await click(b, { role: "tab", name: tab });
    await fill(b, { role: "textbox", name: "Search name, ARN, path" }, uid);
    await find(b, { role: "row", name: long }, 30_000);
    await expectNoCutBesideRoom(b, `IAM ${tab}`);
  }
  await screenshot(b, "list-room-iam");

  await suite.app?.stop();
  suite.app = await startWindow();
  b = suite.app.browser;
  await b.setWindowSize(1440, 900);
  await homeShown(b);
  await openTool(b, "iam-actions");
  await find(b, { role: "text", name: " services · " }, 30_000);
  await fill(b, { role: "textbox", name: "Search actions" }, "ec2:Describe");
  await listed(b);
  await expectNoCutBesideRoom(b, "IAM actions");
  await screenshot(b, "list-room-iam-actions");
});
