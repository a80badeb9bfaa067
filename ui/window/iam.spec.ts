import { test } from "@playwright/test";
import { boto, openAwsTool } from "./aws";
import { click, fill, find } from "./page";
import { windowSuite } from "./suite";
import { screenshot } from "./windowApp";

const suite = windowSuite({ aws: true });

test("the IAM browser shows a role's trust and policies, and goes from a user to its group", async () => {
  const uid = `w${Date.now().toString(36)}`;
  boto(
    suite.aws.peers,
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
  suite.app = await suite.aws.start();
  const b = suite.app.browser;
  await openAwsTool(b, "iam");
  await find(b, { role: "tab", name: "Roles" }, 30_000);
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
