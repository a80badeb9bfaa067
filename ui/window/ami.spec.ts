import { expect, test } from "@playwright/test";
import { boto, openAwsTool } from "./aws";
import { click, find, gone, waitText } from "./page";
import { windowSuite } from "./suite";
import { screenshot } from "./windowApp";

const suite = windowSuite({ aws: true });

test("the AMI finder searches own images by name and opens an image's details", async () => {
  const prefix = `w${Date.now().toString(36)}`;
  const [web, db] = boto(
    suite.aws.peers,
    `
ec2 = client("ec2")
ids = []
for name in ["${prefix}-web", "${prefix}-db"]:
    ids.append(ec2.register_image(Name=name, Description="made by the window run")["ImageId"])
ec2.create_tags(Resources=[ids[0]], Tags=[{"Key": "team", "Value": "core"}])
print(*ids)
`,
  )
    .trim()
    .split(" ");
  suite.app = await suite.aws.start();
  const b = suite.app.browser;
  await openAwsTool(b, "ami-finder");
  await waitText(b, "Set the filters and press Search.");
  await click(b, { role: "combobox", name: "Owner" });
  await click(b, { role: "option", name: "My AMIs", exact: true });
  const name = await find(b, { role: "textbox", name: "Name" });
  await name.setValue(`${prefix}-web`);
  await b.keys("Enter");
  const grid = { role: "table", name: "AMIs" } as const;
  await find(b, { role: "row", name: web, within: grid }, 30_000);
  await find(b, { role: "text", name: "123456789012", within: grid });
  expect(
    await b.execute(
      (id: string) =>
        [...document.querySelectorAll('[aria-label="AMIs"] [role=row]')].some(
          (r) => r.textContent?.includes(id),
        ),
      db,
    ),
  ).toBe(false);
  await screenshot(b, "ami-searched");

  await click(b, { role: "button", name: web, exact: true, within: grid });
  const sheet = { role: "dialog", name: web } as const;
  await find(b, { role: "text", name: "Technical", within: sheet });
  await find(b, { role: "text", name: "Tags (1)", within: sheet });
  await click(b, { role: "tab", name: "Raw JSON", within: sheet });
  await find(b, {
    role: "text",
    name: `"ImageId": "${web}"`,
    within: sheet,
  });
  await screenshot(b, "ami-details");
  await click(b, { role: "button", name: "Close", exact: true, within: sheet });
  await gone(b, sheet);
});
