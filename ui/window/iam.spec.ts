import { test } from "@playwright/test";
import type { AwsWindow } from "./aws";
import { boto, openAwsTool, startAwsPeers } from "./aws";
import { click, fill, find } from "./page";
import type { WindowApp } from "./windowApp";
import { screenshot } from "./windowApp";

let aws: AwsWindow;
let app: WindowApp | undefined;

test.beforeAll(async () => {
  aws = await startAwsPeers();
});
test.afterEach(async () => {
  if (app && test.info().status !== test.info().expectedStatus) {
    await screenshot(app.browser, "failed").catch(() => undefined);
  }
  await app?.stop();
  app = undefined;
});
test.afterAll(async () => {
  await aws.stop();
});

test("the IAM browser shows a role's trust and policies, and goes from a user to its group", async () => {
  const uid = `w${Date.now().toString(36)}`;
  boto(
    aws.peers,
    `
iam = client("iam")
doc = lambda action: json.dumps({"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": action, "Resource": "*"}]})
trust = json.dumps({"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Principal": {"Service": "ec2.amazonaws.com"}, "Action": "sts:AssumeRole"}]})
policy = iam.create_policy(PolicyName="app-${uid}", PolicyDocument=doc("s3:GetObject"))["Policy"]["Arn"]
iam.create_role(RoleName="app-${uid}", Description="the app", AssumeRolePolicyDocument=trust)
iam.attach_role_policy(RoleName="app-${uid}", PolicyArn=policy)
iam.put_role_policy(RoleName="app-${uid}", PolicyName="role-inline", PolicyDocument=doc("sqs:*"))
iam.create_group(GroupName="devs-${uid}")
iam.create_user(UserName="alice-${uid}")
iam.add_user_to_group(GroupName="devs-${uid}", UserName="alice-${uid}")
iam.create_access_key(UserName="alice-${uid}")
`,
  );
  app = await aws.start();
  const b = app.browser;
  await openAwsTool(b, "iam");
  await find(b, { role: "tab", name: "Roles" }, 20_000);
  await fill(
    b,
    { role: "textbox", name: "Search name, ARN, path, description" },
    uid,
  );
  const roles = { role: "table", name: "Roles" } as const;
  await click(b, { role: "row", name: `app-${uid}`, within: roles });
  await find(b, {
    role: "text",
    name: "the app",
    exact: true,
    within: { role: "region", name: "Summary" },
  });
  await find(b, {
    role: "text",
    name: '"ec2.amazonaws.com"',
    within: { role: "region", name: "Trust relationship" },
  });
  await find(b, {
    role: "text",
    name: '"sqs:*"',
    within: { role: "region", name: "role-inline" },
  });
  await find(b, {
    role: "button",
    name: `app-${uid}`,
    within: { role: "region", name: "Permissions policies" },
  });
  await screenshot(b, "iam-role");

  await click(b, { role: "tab", name: "Users" });
  await fill(
    b,
    { role: "textbox", name: "Search name, ARN, path, user ID" },
    uid,
  );
  await click(b, {
    role: "row",
    name: `alice-${uid}`,
    within: { role: "table", name: "Users" },
  });
  await find(b, {
    role: "text",
    name: "Active",
    within: { role: "region", name: "Access keys" },
  });
  await click(b, {
    role: "button",
    name: `devs-${uid}`,
    within: { role: "region", name: "Groups" },
  });
  await find(b, {
    role: "button",
    name: `alice-${uid}`,
    within: { role: "region", name: "Members" },
  });
  await screenshot(b, "iam-group");
});
