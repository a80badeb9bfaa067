import { expect } from "./fixtures";
import { node } from "./kubeFixture";
import { kubeHarnessTest, openHarness } from "./kubeHarness";
import { openClusterSection } from "./openCluster";

// A node name a hostile API server can send: a terminal title sequence, the key that erases
// the line typed so far, a command and a line feed.
const HOSTILE = "evil\u001b]0;owned\u0007\u0015touch pwned\n";
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const QUOTED = "$'evil\\033]0;owned\\007\\025touch pwned\\n'";

const test = kubeHarnessTest("kube-commands-harness", [node(HOSTILE)]);

test("the CLI tab offers a hostile node name escaped, on screen and on the clipboard", async ({
  page,
  context,
  kube,
}) => {
  await context.grantPermissions(["clipboard-read", "clipboard-write"], {
    origin: kube.bridge.origin,
  });
  await openHarness(page, kube);
  await openClusterSection(page, "Nodes");
  await page.locator("[role=row]", { hasText: "evil" }).first().click();
  await page.getByRole("tab", { name: "CLI" }).click();

  const cordon = `kubectl cordon ${QUOTED}`;
  await expect(page.getByText(cordon, { exact: true })).toBeVisible();
  const shown = await page.locator("code").allTextContents();
  expect(shown.length).toBeGreaterThan(5);
  for (const text of shown) expect(text).not.toMatch(CONTROL);

  await page.getByRole("button", { name: "Copy Cordon" }).click();
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(
    cordon,
  );
});
