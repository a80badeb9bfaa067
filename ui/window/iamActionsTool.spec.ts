import { expect, test } from "@playwright/test";
import { click, fill, find, homeShown, openTool, waitText } from "./page";
import { screenshot, startWindow } from "./windowApp";

// The offline IAM tools in the native window: no AWS peer is needed.
test("the IAM actions tool searches an action, validates a policy with a located finding and renders a role", async () => {
  const app = await startWindow();
  try {
    const b = app.browser;
    await homeShown(b);
    await openTool(b, "iam-actions");
    await find(b, { role: "heading", name: "AWS IAM Actions", exact: true });
    await waitText(b, " actions", 30_000);

    await fill(b, { role: "textbox", name: "Search actions" }, "iam:PassRole");
    await click(b, {
      role: "checkbox",
      name: "Collect iam:PassRole",
      exact: true,
    });
    await find(b, {
      role: "text",
      name: '"iam:PassRole"',
      within: { role: "region", name: "Preview and details" },
    });
    await screenshot(b, "iam-actions-collected");
    await click(b, { role: "button", name: "Add to policy", exact: true });

    // The added action with Resource "*" gives the PassRole finding, placed in the text.
    await find(b, { role: "region", name: "Visual builder" });
    const finding = {
      role: '[data-code="PASS_ROLE_WITH_WILDCARD_RESOURCE"]',
    } as const;
    await find(b, finding);
    await find(b, { role: ".cm-lintRange-warning, .cm-lintRange-error" });
    await screenshot(b, "iam-actions-finding");
    await click(b, finding);
    // The code editor's view hangs on its content element.
    const editor = await find(b, {
      role: '[role=textbox][aria-label="Policy text"]',
    });
    const [start, text] = (await b.execute(
      (e: Element) => {
        const { state } = (
          e as unknown as {
            cmTile: {
              root: {
                view: {
                  state: {
                    doc: { toString: () => string };
                    selection: { main: { from: number } };
                  };
                };
              };
            };
          }
        ).cmTile.root.view;
        return [state.selection.main.from, state.doc.toString()];
      },
      editor as unknown as Element,
    )) as [number, string];
    expect(text).toContain('"iam:PassRole"');
    expect(start).toBeGreaterThan(0);

    await click(b, { role: "tab", name: "Role builder", exact: true });
    await waitText(b, '"Service": "lambda.amazonaws.com"');
    await click(b, { role: "tab", name: "Terraform", exact: true });
    await waitText(b, 'resource "aws_iam_role" "my_app_role" {');
    await screenshot(b, "iam-actions-role");
  } finally {
    await app.stop();
  }
});
