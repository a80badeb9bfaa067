import type { Page } from "@playwright/test";
import { boto, expect, openAwsTool, test } from "./awsApp";
import { launchInstances } from "./ec2Peer";
import { clippedTexts } from "./clipped";
import { wholeRowsIn } from "./wholeRows";

// At 1024×700 the split list screens keep three whole rows in view under their wrapping
// toolbars, with the detail pane open below.

test.use({ viewport: { width: 1024, height: 700 } });

const wholeIn = async (page: Page, label: string) =>
  (await page.evaluate(wholeRowsIn, label))[0]?.whole ?? 0;

const SCREENS = [
  {
    tool: "ec2",
    grid: "Instances",
    title: "Instances",
    row: (uid: string) => `${uid}-3-worker`,
  },
  {
    tool: "ebs-viewer",
    grid: "Volumes",
    title: null,
    row: (uid: string) => `${uid}-3-volume`,
  },
];

for (const screen of SCREENS) {
  test(`the ${screen.grid} list shows three whole rows and its header at 1024×700, Issue56`, async ({
    page,
    aws,
  }) => {
    const uid = `r${Date.now().toString(36)}`;
    launchInstances(
      aws,
      [0, 1, 2, 3].map((i) => `${uid}-${i}-worker`),
    );
    boto(
      aws,
      `
ec2 = client("ec2")
for i in range(4):
    ec2.create_volume(AvailabilityZone="us-east-1a", Size=8, VolumeType="gp3",
        TagSpecifications=[{"ResourceType": "volume", "Tags": [{"Key": "Name", "Value": f"${uid}-{i}-volume"}]}])
`,
    );
    await openAwsTool(page, aws, screen.tool);
    await expect(
      page.getByRole("row").filter({ hasText: screen.row(uid) }),
    ).toBeAttached();
    await expect
      .poll(() => wholeIn(page, screen.grid))
      .toBeGreaterThanOrEqual(3);
    // The count beside the title is whole, not squeezed to "…" by the toolbar.
    if (screen.title) {
      const title = page
        .locator("span", { hasText: new RegExp(`^${screen.title}\\s*\\d`) })
        .first();
      await expect(title).toBeVisible();
      expect(await clippedTexts(title)).toEqual([]);
    }
    // The header row too is in view, under the toolbar.
    const header = page
      .getByRole("grid", { name: screen.grid })
      .getByRole("columnheader")
      .nth(1);
    await expect(header).toBeInViewport({ ratio: 1 });
  });
}
