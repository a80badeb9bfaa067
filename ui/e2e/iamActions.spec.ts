import { boto, expect, openAwsTool, test } from "./awsApp";
import {
  codeText,
  openIamActions,
  policyEditor,
  policySelection,
  policyText,
} from "./iamActionsApp";
import { watchErrors } from "./pageErrors";

test("searches and collects actions, builds a policy with located findings and renders a role", async ({
  page,
  aws,
}) => {
  const errors = watchErrors(page);
  await openIamActions(page, aws.bridge);
  await expect(
    page.getByText(
      /^Catalog \d{4}-\d{2}-\d{2} · \d+ services · [\d,]+ actions$/,
    ),
  ).toBeVisible();

  // Search, pick two actions, see them previewed sorted and add them to the policy.
  await page
    .getByRole("textbox", { name: "Search actions" })
    .fill("s3:GetObject");
  const list = page.getByRole("list", { name: "Action list" });
  await expect(list.locator('[data-key="s3:GetObject"]')).toBeVisible();
  await list
    .getByRole("checkbox", { name: "Collect s3:GetObject", exact: true })
    .check();
  await page
    .getByRole("textbox", { name: "Search actions" })
    .fill("ec2:RunInstances");
  await list
    .getByRole("checkbox", { name: "Collect ec2:RunInstances", exact: true })
    .check();
  const preview = page.getByTestId("policy-preview");
  await expect
    .poll(() => codeText(preview))
    .toContain('"ec2:RunInstances",\n        "s3:GetObject"');
  // Details of the current action come from the service's resource types.
  await list
    .locator('[data-key="ec2:RunInstances"]')
    .getByText("ec2:RunInstances")
    .click();
  await expect(
    page
      .getByRole("region", { name: "Preview and details" })
      .getByText("Resource types"),
  ).toBeVisible();
  await page.getByRole("button", { name: "Add to policy" }).click();

  const editor = policyEditor(page);
  await expect.poll(() => policyText(page)).toMatch(/"s3:GetObject"/);
  const findings = page.getByRole("region", { name: "Findings" });
  await expect(
    findings.locator('[data-code="ACTION_HAS_NO_MATCHING_RESOURCE"]'),
  ).toHaveCount(0);
  await expect(findings.getByText("No issues found.")).toBeVisible();

  // Broken text: the reader's finding with its place, and Add to policy asks before replacing.
  await editor.fill('{"Version": "2012-10-17", "Statement": [');
  await expect(findings.locator('[data-code="JSON_SYNTAX"]')).toContainText(
    "EOF while parsing a list at line 1",
  );
  await page.getByRole("tab", { name: "Actions" }).click();
  await page
    .getByRole("textbox", { name: "Search actions" })
    .fill("iam:PassRole");
  await list
    .getByRole("checkbox", { name: "Collect iam:PassRole", exact: true })
    .check();
  await page.getByRole("button", { name: "Add to policy" }).click();
  await expect(page.getByRole("alert")).toContainText("not a JSON object");
  await page.getByRole("button", { name: "Keep my text" }).click();
  expect(await policyText(page)).toBe(
    '{"Version": "2012-10-17", "Statement": [',
  );
  await editor.fill(
    '{"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"iam:PassRole","Resource":"*"}]}',
  );
  await expect(
    findings.locator('[data-code="PASS_ROLE_WITH_WILDCARD_RESOURCE"]'),
  ).toBeVisible();
  await findings
    .locator('[data-code="PASS_ROLE_WITH_WILDCARD_RESOURCE"]')
    .click();
  expect((await policySelection(page))[0]).toBeGreaterThan(30);

  // Role builder: the rendered texts, a managed policy, issues for a bad name, and an export.
  await page.getByRole("tab", { name: "Role builder" }).click();
  const outputs = page.getByTestId("role-output");
  await expect
    .poll(() => codeText(outputs))
    .toContain('"Service": "lambda.amazonaws.com"');
  await page.getByRole("tab", { name: "Terraform" }).click();
  await expect
    .poll(() => codeText(outputs))
    .toContain('resource "aws_iam_role" "my_app_role" {');
  await page.getByRole("tab", { name: "AWS CLI" }).click();
  await expect
    .poll(() => codeText(outputs))
    .toContain("--role-name 'my-app-role'");
  await page.getByRole("button", { name: "Next" }).click();
  await page
    .getByRole("textbox", { name: "Search AWS managed policies" })
    .fill("AdministratorAccess");
  await page
    .getByRole("list", { name: "Managed policies" })
    .getByRole("checkbox", { name: "Attach AdministratorAccess", exact: true })
    .check();
  await expect
    .poll(() => codeText(outputs))
    .toContain(
      "aws iam attach-role-policy --role-name 'my-app-role' --policy-arn 'arn:aws:iam::aws:policy/AdministratorAccess'",
    );
  await page.getByRole("button", { name: "Next" }).click();
  await page.getByLabel("Role name").fill("bad name");
  await page.getByRole("button", { name: "Next" }).click();
  await expect(page.getByRole("list", { name: "Role issues" })).toContainText(
    "Role name must be 1-64 characters",
  );
  await page.getByRole("button", { name: "Save", exact: true }).click();
  const prompt = page.getByRole("dialog", { name: "Save file" });
  await expect(prompt.getByRole("textbox", { name: "File path" })).toHaveValue(
    /iam-actions-role-bad-name-cli-\d{8}-\d{6}\.sh$/,
  );
  expect(errors).toEqual([]);
});

test("Validate in the IAM browser opens the policy in the editor", async ({
  page,
  aws,
}) => {
  const uid = `v${Date.now().toString(36)}`;
  boto(
    aws,
    `
iam = client("iam")
trust = json.dumps({"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Principal": {"Service": "ec2.amazonaws.com"}, "Action": "sts:AssumeRole"}]})
iam.create_role(RoleName="handover-${uid}", AssumeRolePolicyDocument=trust)
iam.put_role_policy(RoleName="handover-${uid}", PolicyName="inline-${uid}",
    PolicyDocument=json.dumps({"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": "sqs:SendMessage", "Resource": "*"}]}))
`,
  );
  await openAwsTool(page, aws, "iam");
  await page
    .getByRole("searchbox", { name: /Search name, ARN, path, description/ })
    .fill(uid);
  await page
    .getByRole("grid", { name: "Roles" })
    .getByRole("row")
    .filter({ hasText: `handover-${uid}` })
    .click();
  await page
    .getByRole("region", { name: `inline-${uid}` })
    .getByRole("button", { name: "Validate" })
    .click();
  await expect(
    page.getByRole("heading", { level: 1, name: "AWS IAM Actions" }),
  ).toBeVisible();
  await expect(
    page.getByRole("tab", { name: "Policy builder", selected: true }),
  ).toBeVisible();
  await expect.poll(() => policyText(page)).toMatch(/sqs:SendMessage/);
  await expect(page.getByRole("combobox", { name: "Policy type" })).toHaveValue(
    "identity",
  );
});

test("the policy builder's samples, statement cards, action picker, ARN builder and conditions edit the one text", async ({
  page,
  aws,
}) => {
  const errors = watchErrors(page);
  await openIamActions(page, aws.bridge);
  await page.getByRole("tab", { name: "Policy builder" }).click();
  const editor = policyEditor(page);
  const policy = async () =>
    JSON.parse(await policyText(page)) as {
      Version: string;
      Statement: Record<string, unknown>[];
    };

  // Samples follow the policy type; choosing one replaces the text.
  await page
    .getByRole("combobox", { name: "Policy type" })
    .selectOption("resource");
  const samples = page.getByRole("combobox", { name: "Samples" });
  await expect(samples.locator("option").first()).toHaveText(
    "8 samples for this type…",
  );
  await samples.selectOption({ label: "S3 bucket: enforce TLS" });
  await expect(samples).toHaveValue("");
  expect((await policy()).Statement[0]).toMatchObject({
    Sid: "DenyInsecureTransport",
    Principal: "*",
  });

  // A new identity policy, built in the cards.
  await page
    .getByRole("combobox", { name: "Policy type" })
    .selectOption("identity");
  await page.getByRole("button", { name: "New", exact: true }).click();
  const card = page.getByRole("article", { name: "Statement 1" });
  const picker = card.getByRole("textbox", { name: "Add action" });
  await picker.fill("s3:GetObj");
  await expect(
    card
      .getByRole("listbox", { name: "Action suggestions" })
      .getByRole("option", { name: /^s3:GetObject\b/ }),
  ).toBeVisible();
  await picker.fill("s3:Get*");
  await picker.press("Enter");
  await picker.fill("s3:GetObject");
  await expect(
    card.getByRole("option", { name: /^s3:GetObject\b/ }).first(),
  ).toBeVisible();
  await picker.press("Enter");
  await expect
    .poll(async () => (await policy()).Statement[0].Action)
    .toEqual(["s3:Get*", "s3:GetObject"]);

  // The ARN builder from the action's resource type, with Partition filled in.
  await card.getByRole("button", { name: "s3:object" }).click();
  const builder = card.getByRole("group", { name: "ARN builder" });
  await builder.getByRole("textbox", { name: "BucketName" }).fill("logs");
  await expect(builder.getByTestId("built-arn")).toHaveText(
    "arn:aws:s3:::logs/*",
  );
  await builder.getByRole("button", { name: "Add" }).click();
  await expect
    .poll(async () => (await policy()).Statement[0].Resource)
    .toBe("arn:aws:s3:::logs/*");

  // A condition row writes nothing until it has a key; two values become a list.
  await card.getByRole("button", { name: "Add condition" }).click();
  const row = card.getByRole("group", { name: "Condition 1" });
  await row.getByRole("textbox", { name: "Condition values" }).fill("1, 2");
  expect((await policy()).Statement[0].Condition).toBeUndefined();
  await row
    .getByRole("combobox", { name: "Condition key" })
    .fill("aws:SourceAccount");
  await expect
    .poll(async () => (await policy()).Statement[0].Condition)
    .toEqual({ StringEquals: { "aws:SourceAccount": ["1", "2"] } });

  // Deny, a second statement and removing chips.
  await card.getByRole("radio", { name: "Deny" }).click();
  await page.getByRole("button", { name: "Add statement" }).click();
  await card
    .getByRole("list", { name: "Actions" })
    .getByRole("button", { name: "Remove s3:Get*" })
    .click();
  await expect
    .poll(async () => (await policy()).Statement)
    .toEqual([
      {
        Effect: "Deny",
        Action: "s3:GetObject",
        Resource: "arn:aws:s3:::logs/*",
        Condition: { StringEquals: { "aws:SourceAccount": ["1", "2"] } },
      },
      { Effect: "Allow", Action: [], Resource: "*" },
    ]);
  await card.getByRole("button", { name: "Collapse statement" }).click();
  await expect(card.getByTestId("statement-summary")).toHaveText(
    "Deny · 1 action · 1 resource",
  );

  // Broken text disables only the builder; Format refuses it with a toast.
  await editor.fill("{");
  await expect(
    page.getByText("The policy is not valid JSON yet.", { exact: false }),
  ).toBeVisible();
  await page.getByRole("button", { name: "Format" }).click();
  await expect(page.getByText("Fix the JSON errors first.")).toBeVisible();
  expect(await policyText(page)).toBe("{");
  expect(errors).toEqual([]);
});

test("the role wizard renders every trust kind, browses managed policies and names its exports", async ({
  page,
  aws,
}) => {
  const errors = watchErrors(page);
  await openIamActions(page, aws.bridge);
  await page.getByRole("tab", { name: "Role builder" }).click();
  const outputs = page.getByTestId("role-output");
  const step = (name: string) =>
    page
      .getByRole("navigation", { name: "Wizard steps" })
      .getByRole("button", { name: new RegExp(`${name}$`) });
  const kinds = page.getByRole("radiogroup", { name: "Trusted entity" });
  const kind = (name: string) =>
    kinds.getByRole("radio", { name: new RegExp(`^${name}`) });

  // Account fields start empty again after a round trip through another kind.
  await kind("AWS account").click();
  const accounts = page.getByRole("textbox", {
    name: "Account IDs or principal ARNs",
  });
  await accounts.fill("111122223333\n\n444455556666");
  await expect
    .poll(() => codeText(outputs))
    .toContain("arn:aws:iam::444455556666:root");
  await kind("AWS service").click();
  await kind("AWS account").click();
  await expect(accounts).toHaveValue("");

  await kind("GitHub Actions").click();
  await page.getByLabel("AWS account ID").fill("123456789012");
  await page.getByLabel("Repository").fill("my-org/my-repo");
  await expect
    .poll(() => codeText(outputs))
    .toContain(
      '"token.actions.githubusercontent.com:sub": "repo:my-org/my-repo:ref:refs/heads/main"',
    );

  // A pasted issuer address keeps only what follows its last /id/.
  await kind("EKS IRSA").click();
  const oidc = page.getByLabel("Cluster OIDC ID");
  await oidc.fill(
    "https://oidc.eks.us-east-1.amazonaws.com/id/EXAMPLED539D4633E53DE1B71EXAMPLE",
  );
  await expect(oidc).toHaveValue("EXAMPLED539D4633E53DE1B71EXAMPLE");
  await page.getByLabel("Service account").fill("my-app");
  await expect
    .poll(() => codeText(outputs))
    .toContain("system:serviceaccount:default:my-app");

  await kind("SAML 2.0").click();
  await page.getByLabel("SAML provider name").fill("Okta");
  await expect.poll(() => codeText(outputs)).toContain("saml-provider/Okta");
  await expect
    .poll(() => codeText(outputs))
    .toContain("sts:AssumeRoleWithSAML");

  // Permissions: the snapshot list, service-linked policies and the preview.
  await step("Permissions").click();
  const list = page.getByRole("list", { name: "Managed policies" });
  await expect(list.getByRole("listitem").first()).toBeVisible();
  await expect(page.getByTestId("managed-shown")).toHaveText(
    /^Showing 300 of [\d,]+ - refine the search to see more\.$/,
  );
  const search = page.getByRole("textbox", {
    name: "Search AWS managed policies",
  });
  await page.getByRole("checkbox", { name: "Service-linked" }).check();
  await search.fill("AWSSupportServiceRolePolicy");
  const linked = list
    .getByRole("listitem")
    .filter({ hasText: "Service-linked role" })
    .first();
  await expect(linked.getByRole("checkbox")).toBeDisabled();
  await linked.getByRole("button", { name: "View document" }).click();
  const sheet = page.getByRole("dialog");
  await expect(sheet.getByTestId("managed-document")).toContainText(
    '"Statement"',
  );
  await expect(
    sheet.getByRole("button", { name: "Service-linked only" }),
  ).toBeDisabled();
  await page.keyboard.press("Escape");

  // Inline policies are named after the role, or "role" without a name.
  await step("Settings").click();
  await page.getByLabel("Role name").fill("");
  await step("Permissions").click();
  const inline = page.getByRole("region", { name: "Inline policies" });
  await inline.getByRole("button", { name: "New", exact: true }).click();
  await inline.getByRole("button", { name: "From Policy tab" }).click();
  await expect(
    inline.getByRole("textbox", { name: "Inline policy 1 name" }),
  ).toHaveValue("role-policy-1");
  await expect(
    inline.getByRole("textbox", { name: "Inline policy 2 name" }),
  ).toHaveValue("role-policy-2");

  // Review: every document validated; the header counts include the render's issues.
  await step("Review").click();
  const review = page.getByRole("region", { name: "Role wizard" });
  await expect(
    review.getByRole("region", { name: "Inline policy: role-policy-1" }),
  ).toBeVisible();
  await expect(review.getByRole("list", { name: "Role issues" })).toBeVisible();
  await expect(review.locator('header [data-severity="error"]')).not.toHaveText(
    "0",
  );
  await expect(page.getByTestId("export-name")).toHaveText(
    "iam-actions-role-role-trust-policy-YYYYMMDD-HHmmss.json",
  );
  expect(errors).toEqual([]);
});

test("panels resize and remember their shares, and a narrow window stacks them", async ({
  page,
  aws,
}) => {
  const errors = watchErrors(page);
  await openIamActions(page, aws.bridge);
  const services = page.getByRole("region", { name: "Services", exact: true });
  await expect(services).toBeVisible();
  const before = (await services.boundingBox())!.width;
  const handle = page.getByRole("separator", {
    name: "Resize services and actions",
  });
  const grip = (await handle.boundingBox())!;
  await page.mouse.move(grip.x + 2, grip.y + grip.height / 2);
  await page.mouse.down();
  await page.mouse.move(grip.x + 120, grip.y + grip.height / 2, { steps: 5 });
  await page.mouse.up();
  const after = (await services.boundingBox())!.width;
  expect(after).toBeGreaterThan(before + 60);
  // The services column stops at its largest share, 30 % of the row.
  await page.mouse.move(grip.x + 120, grip.y + grip.height / 2);
  await page.mouse.down();
  await page.mouse.move(grip.x + 900, grip.y + grip.height / 2, { steps: 5 });
  await page.mouse.up();
  const row = (await page
    .locator('[data-panel-group="iam-actions-browser-v2"]')
    .boundingBox())!;
  expect((await services.boundingBox())!.width).toBeLessThanOrEqual(
    row.width * 0.31,
  );
  await page.reload();
  await expect(
    page.getByRole("heading", { level: 1, name: "NEBRIX" }),
  ).toBeVisible();
  await page.evaluate(() => {
    window.dispatchEvent(
      new CustomEvent("stratodesk:open-tool", {
        detail: { id: "iam-actions" },
      }),
    );
  });
  await expect(services).toBeVisible();
  expect((await services.boundingBox())!.width).toBeGreaterThan(before + 60);

  // At most 1023 px wide: stacked, without the preview and details.
  await page.setViewportSize({ width: 900, height: 800 });
  await expect(page.locator('[data-layout="stacked"]')).toBeVisible();
  await expect(
    page.getByRole("region", { name: "Preview and details" }),
  ).toHaveCount(0);
  await expect(
    page.getByRole("region", { name: "Selected actions" }),
  ).toBeVisible();
  await page.getByRole("tab", { name: "Policy builder" }).click();
  const builder = (await page
    .getByRole("region", { name: "Visual builder" })
    .boundingBox())!;
  const editor = (await page
    .getByRole("region", { name: "Policy editor" })
    .boundingBox())!;
  expect(editor.y).toBeGreaterThan(builder.y + builder.height - 1);
  await page.getByRole("tab", { name: "Role builder" }).click();
  const wizard = (await page
    .getByRole("region", { name: "Role wizard" })
    .boundingBox())!;
  const exported = (await page
    .getByRole("region", { name: "Export" })
    .boundingBox())!;
  expect(exported.y).toBeGreaterThan(wizard.y + wizard.height - 1);
  expect(errors).toEqual([]);
});
