import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import type { AwsPeers } from "./awsApp";
import { boto, expect, openAwsTool, test } from "./awsApp";
import { watchErrors } from "./pageErrors";

// One account in moto, made through IAM's own API: a service-linked role, a role with a
// boundary, tags and a managed and an inline policy, users with keys and a group, and a local
// policy with two versions.
function seed(aws: AwsPeers, uid: string) {
  boto(
    aws,
    `
iam = client("iam")
uid = ${JSON.stringify(uid)}
doc = lambda action: json.dumps({"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": action, "Resource": "*"}]})
trust = lambda principal: json.dumps({"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Principal": principal, "Action": "sts:AssumeRole"}]})
policy = iam.create_policy(PolicyName=f"app-{uid}", PolicyDocument=doc("s3:GetObject"), Description="app access")["Policy"]["Arn"]
iam.create_policy_version(PolicyArn=policy, PolicyDocument=doc("s3:PutObject"), SetAsDefault=True)
boundary = iam.create_policy(PolicyName=f"boundary-{uid}", PolicyDocument=doc("*"))["Policy"]["Arn"]
iam.create_policy(PolicyName=f"unused-{uid}", PolicyDocument=doc("ec2:*"))
iam.create_role(RoleName=f"AWSServiceRoleForE2e{uid}", Path="/aws-service-role/e2e.amazonaws.com/",
    AssumeRolePolicyDocument=trust({"Service": "e2e.amazonaws.com"}))
iam.create_role(RoleName=f"app-{uid}", Description="the app", MaxSessionDuration=5400,
    PermissionsBoundary=boundary, AssumeRolePolicyDocument=trust({"Service": "ec2.amazonaws.com"}),
    Tags=[{"Key": "team", "Value": "core"}])
iam.attach_role_policy(RoleName=f"app-{uid}", PolicyArn=policy)
iam.put_role_policy(RoleName=f"app-{uid}", PolicyName="role-inline", PolicyDocument=doc("sqs:*"))
iam.create_group(GroupName=f"devs-{uid}")
iam.attach_group_policy(GroupName=f"devs-{uid}", PolicyArn=policy)
iam.create_user(UserName=f"alice-{uid}")
iam.create_user(UserName=f"bob-{uid}")
iam.add_user_to_group(GroupName=f"devs-{uid}", UserName=f"alice-{uid}")
key = iam.create_access_key(UserName=f"alice-{uid}")["AccessKey"]["AccessKeyId"]
print(json.dumps({"key": key, "policy": policy}))
`,
  );
}

const row = (page: Page, grid: string, name: string) =>
  page
    .getByRole("grid", { name: grid })
    .getByRole("row")
    .filter({ hasText: name });

test("browses roles, users, groups and policies with their details, filters and export", async ({
  page,
  aws,
}) => {
  const uid = `e${Date.now().toString(36)}`;
  seed(aws, uid);
  const errors = watchErrors(page);
  await openAwsTool(page, aws, "iam");

  // Roles: the list, a quick filter and the pane with its trust card and policies.
  await expect(
    page.getByRole("tab", { name: "Roles", selected: true }),
  ).toBeVisible();
  await page
    .getByRole("searchbox", { name: /Search name, ARN, path, description/ })
    .fill(uid);
  await expect(row(page, "Roles", `app-${uid}`)).toBeVisible();
  await expect(row(page, "Roles", `AWSServiceRoleForE2e${uid}`)).toContainText(
    "service-linked",
  );
  await page.getByRole("button", { name: /Hide service-linked/ }).click();
  await expect(row(page, "Roles", `AWSServiceRoleForE2e${uid}`)).toHaveCount(0);
  await expect(page.getByText("1 / ", { exact: false }).first()).toBeVisible();
  await expect(row(page, "Roles", `app-${uid}`)).toContainText("Never");

  await row(page, "Roles", `app-${uid}`).click();
  const summary = page.getByRole("region", { name: "Summary" });
  await expect(summary.getByText("the app")).toBeVisible();
  await expect(summary.getByText("1.5 h")).toBeVisible();
  await expect(
    summary.getByRole("button", { name: `boundary-${uid}` }),
  ).toBeVisible();
  const trustCard = page.getByRole("region", { name: "Trust relationship" });
  await expect(trustCard.getByText('"ec2.amazonaws.com"')).toBeVisible();
  const permissions = page.getByRole("region", {
    name: "Permissions policies",
  });
  await expect(
    permissions.getByRole("button", { name: /role-inline/ }),
  ).toBeVisible();
  await expect(
    permissions.getByRole("button", { name: new RegExp(`app-${uid}`) }),
  ).toBeVisible();
  const inline = page.getByRole("region", { name: "role-inline" });
  await expect(inline.getByText('"sqs:*"')).toBeVisible();
  await expect(inline.getByRole("button", { name: "Validate" })).toBeVisible();
  const managed = page.getByRole("region", { name: `app-${uid}` });
  await expect(managed.getByRole("button", { name: "Policy" })).toBeVisible();
  await expect(managed.getByRole("button", { name: "Validate" })).toHaveCount(
    0,
  );
  await expect(
    page.getByRole("region", { name: "Tags" }).getByText("core"),
  ).toBeVisible();

  // Export: over the bridge the page asks for the path itself.
  mkdirSync(join(aws.bridge.home, "Downloads"), { recursive: true });
  const file = join(aws.bridge.home, "Downloads", `iam-roles-${uid}.csv`);
  await page.getByRole("button", { name: "CSV", exact: true }).click();
  const prompt = page.getByRole("dialog", { name: "Save file" });
  await expect(prompt.getByRole("textbox", { name: "File path" })).toHaveValue(
    /iam-viewer-roles-\d{12}-\d{8}-\d{6}\.csv$/,
  );
  await prompt.getByRole("textbox", { name: "File path" }).fill(file);
  await prompt.getByRole("button", { name: "Choose" }).click();
  await expect
    .poll(() => existsSync(file) && readFileSync(file, "utf8"))
    .toBeTruthy();
  const lines = readFileSync(file, "utf8").split("\n");
  expect(lines[0]).toBe(
    "Role,Trusted entities,Last used,Created,ARN,Path,Description",
  );
  expect(lines).toHaveLength(2);
  expect(lines[1]).toMatch(
    new RegExp(
      `^app-${uid},ec2.amazonaws.com,,.*Z,arn:aws:iam::\\d{12}:role/app-${uid},/,the app$`,
    ),
  );

  // Refresh reads the lists again: a role made meanwhile shows up.
  boto(
    aws,
    `client("iam").create_role(RoleName="late-${uid}", AssumeRolePolicyDocument=json.dumps({"Version": "2012-10-17", "Statement": []}))`,
  );
  await expect(row(page, "Roles", `late-${uid}`)).toHaveCount(0);
  await page.getByRole("button", { name: "Refresh" }).click();
  await expect(row(page, "Roles", `late-${uid}`)).toBeVisible();

  // Users: the report's last use, keys and the group chip that opens the group.
  await page.getByRole("tab", { name: "Users" }).click();
  await page
    .getByRole("searchbox", { name: /Search name, ARN, path, user ID/ })
    .fill(uid);
  await expect(row(page, "Users", `alice-${uid}`)).toContainText("Never");
  await expect(row(page, "Users", `bob-${uid}`)).toContainText("No keys");
  await row(page, "Users", `alice-${uid}`).click();
  await expect(
    page.getByRole("region", { name: "Access keys" }).getByText("Active"),
  ).toBeVisible();
  await page
    .getByRole("region", { name: "Groups" })
    .getByRole("button", { name: `devs-${uid}` })
    .click();

  // Groups: opened on the group, with its member.
  await expect(
    page.getByRole("tab", { name: "Groups", selected: true }),
  ).toBeVisible();
  await expect(
    page
      .getByRole("region", { name: "Members" })
      .getByRole("button", { name: `alice-${uid}` }),
  ).toBeVisible();

  // Policies: the Unattached filter, then the pane with versions and its users.
  await page.getByRole("tab", { name: "Policies" }).click();
  await page
    .getByRole("searchbox", { name: /Search name, ARN, path…/ })
    .fill(uid);
  await expect(row(page, "Policies", `app-${uid}`)).toBeVisible();
  await page.getByRole("button", { name: /Unattached/ }).click();
  await expect(row(page, "Policies", `app-${uid}`)).toHaveCount(0);
  await expect(row(page, "Policies", `unused-${uid}`)).toBeVisible();
  await page.getByRole("button", { name: /Unattached/ }).click();
  // Arrow Down with nothing selected takes the first row; the header sorts.
  const grid = page.getByRole("grid", { name: "Policies" });
  await grid.focus();
  await page.keyboard.press("ArrowDown");
  await expect(row(page, "Policies", `app-${uid}`)).toHaveAttribute(
    "aria-selected",
    "true",
  );
  await page.keyboard.press("ArrowDown");
  await expect(row(page, "Policies", `boundary-${uid}`)).toHaveAttribute(
    "aria-selected",
    "true",
  );
  await page
    .getByRole("columnheader", { name: "Policy" })
    .getByRole("button")
    .click();
  await expect(grid.getByRole("row").first()).toContainText(`unused-${uid}`);
  await page
    .getByRole("columnheader", { name: "Policy" })
    .getByRole("button")
    .click();
  await expect(grid.getByRole("row").first()).toContainText(`app-${uid}`);
  await row(page, "Policies", `app-${uid}`).click();
  const document = page.getByRole("region", { name: "Policy document" });
  await expect(document.getByText('"s3:PutObject"')).toBeVisible();
  await expect(
    document.getByRole("combobox", { name: "Policy version" }),
  ).toBeVisible();
  const usedBy = page.getByRole("region", { name: "Used by" });
  await expect(
    usedBy.getByRole("button", { name: `app-${uid}` }),
  ).toBeVisible();
  await expect(
    usedBy.getByRole("button", { name: `devs-${uid}` }),
  ).toBeVisible();

  // Validate hands the document over and asks the shell for the IAM actions tool.
  await page.evaluate(() => {
    window.addEventListener("stratodesk:open-tool", (e) => {
      (window as unknown as { opened: unknown }).opened = (
        e as CustomEvent
      ).detail;
    });
  });
  await document.getByRole("button", { name: "Validate" }).click();
  expect(
    await page.evaluate(
      () => (window as unknown as { opened: unknown }).opened,
    ),
  ).toEqual({
    id: "iam-actions",
  });
  await expect(
    page.getByRole("heading", { level: 1, name: "AWS IAM Actions" }),
  ).toBeVisible();
  expect(errors).toEqual([]);
});
