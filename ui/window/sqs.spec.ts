import { expect, test } from "@playwright/test";
import type { AwsWindow } from "./aws";
import { boto, openAwsTool, startAwsPeers } from "./aws";
import { click, find, waitText } from "./page";
import type { WindowApp } from "./windowApp";
import { screenshot } from "./windowApp";

test.describe.configure({ mode: "serial" });

let aws: AwsWindow;
let app: WindowApp | undefined;

test.beforeAll(async () => {
  aws = await startAwsPeers();
});
test.afterEach(async () => {
  await app?.stop();
  app = undefined;
});
test.afterAll(async () => {
  await aws.stop();
});

test("the SQS explorer lists a queue, opens it and polls its messages", async () => {
  const uid = `s${Date.now().toString(36)}`;
  const url = boto(
    aws.peers,
    `
sqs = client("sqs")
u = sqs.create_queue(QueueName="${uid}-jobs")["QueueUrl"]
for i in range(2):
    sqs.send_message(QueueUrl=u, MessageBody=f"job {i}")
print(u)
`,
  ).trim();
  app = await aws.start();
  const b = app.browser;
  await openAwsTool(b, "sqs");
  const box = await find(b, {
    role: "textbox",
    name: "Queue names, DLQs, functions",
  });
  await box.setValue(uid);
  await b.keys("Enter");
  await click(b, { role: "button", name: `Open ${uid}-jobs`, exact: true });
  await find(b, { role: "tab", name: "Overview" });
  await screenshot(b, "sqs-overview");
  await click(b, { role: "tab", name: "Messages" });
  await click(b, { role: "button", name: "Poll", exact: true });
  await waitText(b, "Last poll: 2 message(s).", 30_000);
  await screenshot(b, "sqs-polled");
  const inFlight = boto(
    aws.peers,
    `print(client("sqs").get_queue_attributes(QueueUrl="${url}", AttributeNames=["ApproximateNumberOfMessagesNotVisible"])["Attributes"]["ApproximateNumberOfMessagesNotVisible"])`,
  ).trim();
  expect(inFlight).toBe("2");
});
