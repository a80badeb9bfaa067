import { clippedTexts } from "./clipped";
import { boto, expect, openBucket, seedBucket, test } from "./s3App";
import { openAwsTool } from "./awsApp";

// Texts beside free room in panes and titles are shown whole: a long bucket name in the
// path row, and role names while the detail pane beside them has nothing to show.

test.use({ viewport: { width: 1440, height: 900 } });

test("a long bucket name is whole in the path row, Issue56", async ({
  page,
  aws,
}) => {
  const bucket = `shop-analytics-exports-${Date.now().toString(36)}-eu-archive`;
  seedBucket(aws, bucket, { "a.csv": "a\n1\n" });
  await openBucket(page, aws, bucket);
  const title = page
    .getByRole("navigation", { name: "Folder path" })
    .getByRole("button", { name: bucket, exact: true });
  await expect(title).toBeVisible();
  expect(await clippedTexts(title)).toEqual([]);
});

test("role names are whole while no role is picked, at 1024×700 too, Issue56", async ({
  page,
  aws,
}) => {
  // The narrowest window that shows the list beside its detail.
  await page.setViewportSize({ width: 1024, height: 700 });
  const uid = `p${Date.now().toString(36)}`;
  const name = `${uid}-payments-settlement-reconciliation-worker-eu`;
  boto(
    aws,
    `
trust = json.dumps({"Version": "2012-10-17", "Statement": []})
client("iam").create_role(RoleName="${name}", Path="/service-role/payments/", AssumeRolePolicyDocument=trust)
`,
  );
  await openAwsTool(page, aws, "iam");
  await page
    .getByRole("searchbox", { name: /Search name, ARN, path/ })
    .fill(uid);
  // Whole inside the list's box, not cut by its edge beside the empty pane.
  const text = page
    .getByRole("grid", { name: "Roles" })
    .getByText(name, { exact: true });
  await expect(text).toBeInViewport({ ratio: 1 });
  expect(await clippedTexts(text)).toEqual([]);
});
