import { test } from "@playwright/test";
import { click, fill, find, homeShown, openTool } from "./page";
import { windowSuite } from "./suite";
import { screenshot, startWindow } from "./windowApp";

const suite = windowSuite();

test("the IAM actions catalogue searches, collects actions and shows an action's details", async () => {
  suite.app = await startWindow();
  const b = suite.app.browser;
  await homeShown(b);
  await openTool(b, "iam-actions");
  await find(b, { role: "heading", name: "AWS IAM Actions", exact: true });
  await find(b, { role: "text", name: " services · " }, 30_000);

  const list = { role: "list", name: "Action list" } as const;
  const search = { role: "textbox", name: "Search actions" } as const;
  await fill(b, search, "s3:GetObject");
  await click(b, {
    role: "checkbox",
    name: "Collect s3:GetObject",
    exact: true,
    within: list,
  });
  await fill(b, search, "ec2:RunInstances");
  await click(b, {
    role: "checkbox",
    name: "Collect ec2:RunInstances",
    exact: true,
    within: list,
  });
  const preview = await find(b, { role: '[data-testid="policy-preview"]' });
  // The preview is a code view (line numbers beside the text): both actions, sorted.
  await b.waitUntil(
    async () => {
      const text = await preview.getText();
      const ec2 = text.indexOf('"ec2:RunInstances"');
      return ec2 >= 0 && text.indexOf('"s3:GetObject"') > ec2;
    },
    { timeoutMsg: "the collected actions were not previewed" },
  );
  await click(b, {
    role: '[data-key="ec2:RunInstances"] *',
    name: "ec2:RunInstances",
    exact: true,
  });
  await find(b, {
    role: "text",
    name: "Resource types",
    within: { role: "region", name: "Preview and details" },
  });
  await screenshot(b, "iam-actions-details");
});
