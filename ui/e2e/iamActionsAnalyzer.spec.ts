import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { ExtraPeer } from "./awsApp";
import { E2E_KEY, expect, test } from "./awsApp";
import { openIamActions, policyEditor, policySelection } from "./iamActionsApp";
import { watchErrors } from "./pageErrors";
// @ts-expect-error The launcher is plain JavaScript shared with the back end's tests.
import { startPythonFixture } from "../../tests/peers/python_fixture.mjs";

// moto has no Access Analyzer: the check goes to our ValidatePolicy fixture, which re-signs
// every request with botocore and refuses a signature that differs.
async function startAccessAnalyzer(): Promise<ExtraPeer & { url: string }> {
  const peer = (await startPythonFixture("access_analyzer_fixture.py", [
    E2E_KEY.id,
    E2E_KEY.secret,
  ])) as { url: string; stop: () => Promise<void> };
  return {
    ...peer,
    env: { AWS_ENDPOINT_URL_ACCESSANALYZER: peer.url },
  };
}

let analyzer: string | null = null;

test.use({
  awsExtraPeer: [
    {
      start: async () => {
        const peer = await startAccessAnalyzer();
        analyzer = peer.url;
        return peer;
      },
    },
    { scope: "worker" },
  ],
});

test("signs in, merges Access Analyzer's findings into the list and hides them once the text changes", async ({
  page,
  aws,
}) => {
  const errors = watchErrors(page);
  mkdirSync(join(aws.bridge.home, ".aws"), { recursive: true });
  writeFileSync(
    join(aws.bridge.home, ".aws", "credentials"),
    `[e2e]\naws_access_key_id = ${aws.key.id}\naws_secret_access_key = ${aws.key.secret}\n`,
  );
  const text =
    '{"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:*","Resource":"*"}]}';
  const at = text.indexOf('"s3:*"');
  const page1 = [
    {
      findingDetails: "Using a wildcard in the action grants every S3 action.",
      findingType: "SECURITY_WARNING",
      issueCode: "PASS_ROLE_WITH_STAR_IN_ACTION_AND_RESOURCE",
      learnMoreLink:
        "https://docs.aws.amazon.com/IAM/latest/UserGuide/access-analyzer-reference-policy-checks.html",
      locations: [
        {
          path: [{ value: "Statement" }],
          span: {
            start: { line: 1, column: at, offset: at },
            end: { line: 1, column: at + 6, offset: at + 6 },
          },
        },
      ],
    },
  ];
  const page2 = [
    {
      findingDetails: "Add a Sid to each statement.",
      findingType: "SUGGESTION",
      issueCode: "MISSING_SID",
      learnMoreLink: "https://docs.aws.amazon.com/IAM/",
      locations: [],
    },
  ];
  const state = await fetch(`${analyzer}/_fixture/state`, {
    method: "POST",
    body: JSON.stringify({ pages: [page1, page2] }),
  });
  expect(state.ok).toBe(true);

  await openIamActions(page, aws.bridge);
  await page.getByRole("tab", { name: "Policy builder" }).click();
  const editor = policyEditor(page);
  await editor.fill(text);
  const findings = page.getByRole("region", { name: "Findings" });
  const check = findings.getByRole("button", { name: "Validate with AWS" });
  await expect(check).toBeDisabled();
  await expect(
    findings.getByRole("combobox", { name: "Access Analyzer region" }),
  ).toBeDisabled();

  // Sign in with a new credential set from the shared store.
  await findings.getByRole("button", { name: "Sign in…" }).click();
  const signIn = page.getByRole("dialog", { name: "Sign in to AWS" });
  await signIn
    .getByRole("combobox", { name: "Choose AWS credentials" })
    .click();
  await page.getByRole("option", { name: "New credentials…" }).click();
  const form = page.getByRole("dialog", { name: "New credentials" });
  await form.getByRole("combobox", { name: "Profile" }).click();
  await page.getByRole("option", { name: "e2e" }).click();
  await form.getByRole("button", { name: "Validate" }).click();
  await expect(form.getByText("Ready to sign in")).toBeVisible({
    timeout: 30_000,
  });
  await form.getByRole("button", { name: "Sign in" }).click();
  await expect(signIn).toBeHidden({ timeout: 30_000 });

  await findings
    .getByRole("combobox", { name: "Access Analyzer region" })
    .selectOption("eu-west-1");
  await check.click();
  const aws1 = findings.locator(
    '[data-source="aws"][data-code="PASS_ROLE_WITH_STAR_IN_ACTION_AND_RESOURCE"]',
  );
  await expect(aws1).toContainText("AWS");
  await expect(aws1.getByRole("button", { name: "Learn more" })).toBeVisible();
  await expect(
    findings.locator('[data-source="aws"][data-code="MISSING_SID"]'),
  ).toBeVisible();
  await expect(findings.locator('[data-severity="security"]')).not.toHaveText(
    "0",
  );
  await aws1.click();
  expect(await policySelection(page)).toEqual([at, at + 6]);
  // Underlined in the text, with AWS as the diagnostic's source.
  await expect(page.locator(".cm-lintRange-error").first()).toBeVisible();
  const log = (await (await fetch(`${analyzer}/_fixture/log`)).json()) as {
    requests: { scope: string; query: { nextToken?: string } }[];
  };
  expect(log.requests.map((r) => r.query.nextToken ?? null)).toEqual([
    null,
    "page/1+of=pages",
  ]);
  expect(log.requests[0].scope).toMatch(/\/eu-west-1\/access-analyzer$/);

  // Another text hides them; returning to the checked text shows them again.
  await editor.fill(text.replace("s3:*", "s3:Get*"));
  await expect(
    findings.getByText("The policy changed since the last AWS validation", {
      exact: false,
    }),
  ).toBeVisible();
  await expect(aws1).toHaveCount(0);
  await editor.fill(text);
  await expect(aws1).toBeVisible();

  // A refused check shows AWS's message and keeps the earlier result.
  await fetch(`${analyzer}/_fixture/state`, {
    method: "POST",
    body: JSON.stringify({
      fail: {
        status: 403,
        type: "AccessDeniedException",
        message: "Not authorized to validate",
      },
    }),
  });
  await check.click();
  await expect(findings.getByRole("alert")).toHaveText(
    "Access Analyzer: Not authorized to validate",
  );
  await expect(aws1).toBeVisible();
  expect(errors).toEqual([]);
});
