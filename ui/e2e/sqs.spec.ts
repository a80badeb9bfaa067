import type { Page } from "@playwright/test";
import type { AwsPeers } from "./awsApp";
import { boto, expect, openAwsTool, test } from "./awsApp";
import { clippedTexts } from "./clipped";
import { watchErrors } from "./pageErrors";

// Makes `<uid>-orders` (redrive to `<uid>-dlq` after 3 receives, two messages) and `<uid>-dlq`
// (one failed message); answers the queue URLs by short name.
function seed(aws: AwsPeers, uid: string): Record<string, string> {
  const out = boto(
    aws,
    `
sqs = client("sqs")
dlq = sqs.create_queue(QueueName="${uid}-dlq", Attributes={"MessageRetentionPeriod": "1209600"})["QueueUrl"]
arn = sqs.get_queue_attributes(QueueUrl=dlq, AttributeNames=["QueueArn"])["Attributes"]["QueueArn"]
orders = sqs.create_queue(QueueName="${uid}-orders", Attributes={"RedrivePolicy": json.dumps({"deadLetterTargetArn": arn, "maxReceiveCount": 3})})["QueueUrl"]
sqs.send_message(QueueUrl=orders, MessageBody=json.dumps({"order": 1}), MessageAttributes={"kind": {"DataType": "String", "StringValue": "new"}})
sqs.send_message(QueueUrl=orders, MessageBody="<b>not markup</b>")
sqs.send_message(QueueUrl=dlq, MessageBody="failed once")
print(json.dumps({"orders": orders, "dlq": dlq}))
`,
  );
  return JSON.parse(out) as Record<string, string>;
}

function count(aws: AwsPeers, url: string): number {
  return Number(
    boto(
      aws,
      `
a = client("sqs").get_queue_attributes(QueueUrl="${url}", AttributeNames=["ApproximateNumberOfMessages", "ApproximateNumberOfMessagesNotVisible"])["Attributes"]
print(int(a["ApproximateNumberOfMessages"]) + int(a["ApproximateNumberOfMessagesNotVisible"]))
`,
    ).trim(),
  );
}

// The row whose name link is `name` (a dead-letter queue's row also names its sources).
const rowOf = (page: Page, name: string) =>
  page.getByRole("row").filter({
    has: page.getByRole("button", { name: `Open ${name}`, exact: true }),
  });

async function filterBy(page: Page, keyword: string) {
  const box = page.getByRole("textbox", {
    name: "Queue names, DLQs, functions",
  });
  await box.fill(keyword);
  await box.press("Enter");
}

test("lists queues with their dead-letter links and findings, and opens one", async ({
  page,
  aws,
}) => {
  const uid = `q${Date.now().toString(36)}`;
  seed(aws, uid);
  const errors = watchErrors(page);
  await openAwsTool(page, aws, "sqs");
  await filterBy(page, uid);
  await expect(rowOf(page, `${uid}-orders`)).toBeVisible({ timeout: 30_000 });
  await expect(
    rowOf(page, `${uid}-orders`).getByText("after 3 receives"),
  ).toBeVisible();
  await expect(rowOf(page, `${uid}-dlq`).getByText("Is a DLQ")).toBeVisible();
  await expect(
    rowOf(page, `${uid}-dlq`).getByText("DLQ has messages"),
  ).toBeVisible();

  // The health filter keeps only queues that need action.
  await page.getByRole("button", { name: /^need action/ }).click();
  await expect(rowOf(page, `${uid}-dlq`)).toBeVisible();
  await expect(rowOf(page, `${uid}-orders`)).toHaveCount(0);
  await page.getByRole("button", { name: /^need action/ }).click();

  await rowOf(page, `${uid}-dlq`)
    .getByRole("button", { name: `Open ${uid}-dlq`, exact: true })
    .click();
  await expect(page.getByRole("tab", { name: /Overview/ })).toBeVisible();
  await expect(
    page.getByText(
      /message\(s\) in this dead-letter queue: they failed processing in/,
    ),
  ).toBeVisible();
  await expect(
    page.getByRole("button", { name: "Redrive" }).first(),
  ).toBeVisible();
  await page.getByRole("button", { name: "Queues", exact: true }).click();
  await expect(rowOf(page, `${uid}-orders`)).toBeVisible();
  expect(errors).toEqual([]);
});

test("polls, deletes one message after typing DeleteIt, sends, changes a setting and purges", async ({
  page,
  aws,
}) => {
  const uid = `w${Date.now().toString(36)}`;
  const urls = seed(aws, uid);
  const errors = watchErrors(page);
  await openAwsTool(page, aws, "sqs");
  await filterBy(page, uid);
  await rowOf(page, `${uid}-orders`)
    .getByRole("button", { name: `Open ${uid}-orders`, exact: true })
    .click();
  await page.getByRole("tab", { name: /^Messages/ }).click();

  await page.getByRole("textbox", { name: /Poll for/ }).fill("1");
  await page.getByRole("button", { name: "Poll", exact: true }).click();
  await expect(
    page.getByRole("status").filter({ hasText: "Last poll: 2 message(s)." }),
  ).toBeVisible({ timeout: 30_000 });
  // A body is shown as text, never as markup.
  await expect(page.getByText("<b>not markup</b>").first()).toBeVisible();
  await expect(page.locator("b", { hasText: "not markup" })).toHaveCount(0);

  const markupRow = page
    .getByRole("row")
    .filter({ hasText: "<b>not markup</b>" });
  await markupRow.getByRole("checkbox").check();
  await page
    .getByRole("button", { name: "Delete", exact: true })
    .first()
    .click();
  const confirm = page.getByRole("dialog", { name: /^Delete 1 message from/ });
  await expect(
    confirm.getByRole("button", { name: "Delete 1" }),
  ).toBeDisabled();
  await confirm.getByRole("textbox").fill("deleteit");
  await expect(
    confirm.getByRole("button", { name: "Delete 1" }),
  ).toBeDisabled();
  await confirm.getByRole("textbox").fill(" DeleteIt ");
  await confirm.getByRole("button", { name: "Delete 1" }).click();
  await expect(confirm).toBeHidden();
  await expect(markupRow).toHaveCount(0);
  await expect.poll(() => count(aws, urls.orders)).toBe(1);

  // Send a message with an attribute.
  await page.getByRole("button", { name: "Send", exact: true }).click();
  const send = page.getByRole("dialog", { name: "Send message" });
  await send.getByRole("button", { name: "Sample" }).click();
  await expect(send.getByText("JSON", { exact: true })).toBeVisible();
  await send.getByRole("button", { name: "Send", exact: true }).click();
  await expect(send.getByText("Latest")).toBeVisible();
  await expect(send.getByRole("button", { name: "Send again" })).toBeVisible();
  await send.getByRole("button", { name: "Close" }).first().click();
  await expect.poll(() => count(aws, urls.orders)).toBe(2);

  // Change the visibility timeout.
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const settings = page.getByRole("dialog", { name: "Queue settings" });
  const visibility = settings.getByRole("textbox").first();
  await visibility.fill("45");
  await expect(
    settings.getByRole("button", { name: "Apply 1 change" }),
  ).toBeEnabled();
  await settings.getByRole("button", { name: "Apply 1 change" }).click();
  await expect(settings).toBeHidden();
  await expect
    .poll(() =>
      boto(
        aws,
        `print(client("sqs").get_queue_attributes(QueueUrl="${urls.orders}", AttributeNames=["VisibilityTimeout"])["Attributes"]["VisibilityTimeout"])`,
      ).trim(),
    )
    .toBe("45");

  // Purge after typing the phrase.
  await page.getByRole("button", { name: "Purge", exact: true }).click();
  const purge = page.getByRole("dialog", { name: /Purge queue/ });
  await purge.getByRole("textbox").fill("PurgeIt");
  await purge.getByRole("button", { name: "Purge", exact: true }).click();
  await expect(purge).toBeHidden();
  await expect.poll(() => count(aws, urls.orders)).toBe(0);
  await expect(
    page.getByText("Nothing polled yet.", { exact: false }),
  ).toBeVisible();
  expect(errors).toEqual([]);
});

test("at 1440×900 the queue list's headers and the Messages tab's controls are not cut or wrapped", async ({
  page,
  aws,
}) => {
  await page.setViewportSize({ width: 1440, height: 900 });
  const uid = `f${Date.now().toString(36)}`;
  seed(aws, uid);
  await openAwsTool(page, aws, "sqs");
  await filterBy(page, uid);
  await expect(rowOf(page, `${uid}-orders`)).toBeVisible({ timeout: 20_000 });
  const headers = page
    .getByRole("grid", { name: "Queues" })
    .locator("[role=columnheader] button > span");
  await expect(headers.filter({ hasText: "Retention" })).toBeVisible();
  expect(await clippedTexts(headers)).toEqual([]);

  await rowOf(page, `${uid}-orders`)
    .getByRole("button", { name: `Open ${uid}-orders`, exact: true })
    .click();
  await page.getByRole("tab", { name: /^Messages/ }).click();
  // One line each: as high as the box beside the label.
  for (const name of [/^Max/, /^Poll for/, /^Hide for/]) {
    const box = page.getByRole("textbox", { name });
    const label = page.locator("label").filter({ has: box });
    const [l, b] = await Promise.all([label.boundingBox(), box.boundingBox()]);
    expect(l!.height, String(name)).toBeLessThanOrEqual(b!.height + 1);
  }
  const counts = page.getByRole("combobox", { name: "Counts auto-refresh" });
  await counts.click();
  await page.getByRole("option", { name: /^Auto-refresh: 15 s/ }).click();
  await expect(counts).toContainText("Auto-refresh: 15 s");
  expect(
    await counts.evaluate((el) => el.scrollHeight <= el.clientHeight),
  ).toBe(true);
});
