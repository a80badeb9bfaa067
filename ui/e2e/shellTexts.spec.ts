import { routeApp } from "./awsApp";
import { expect, test } from "./fixtures";

// What the shell says where there is nothing to show: a tool this build has no screen for, a
// search that matches nothing, an update check in a build without update settings.
test.beforeEach(async ({ page, bridge }) => {
  await routeApp(page, bridge);
  await page.goto(bridge.url);
  await expect(
    page.getByRole("heading", { level: 1, name: "NEBRIX" }),
  ).toBeVisible();
});

test("a tool without a screen says it is not part of this build", async ({
  page,
}) => {
  await page
    .getByRole("list", { name: "AWS Services" })
    .getByRole("button", { name: "AWS Billing", exact: true })
    .click();
  await expect(
    page.getByRole("heading", { level: 1, name: "Billing" }),
  ).toBeVisible();
  await expect(
    page
      .getByLabel("AWS Billing screen")
      .getByText("AWS Billing is not part of this build."),
  ).toBeVisible();
});

test("a sidebar search that matches nothing says so instead of showing empty groups", async ({
  page,
}) => {
  const search = page.getByRole("searchbox", { name: "Search the sidebar" });
  await search.fill("no such tool");
  const nav = page.getByRole("navigation", { name: "Tools" });
  await expect(nav.getByText('No tool matches "no such tool".')).toBeVisible();
  await expect(nav.getByRole("button", { name: "AWS Services" })).toHaveCount(
    0,
  );
  await search.fill("route");
  await expect(
    nav.getByRole("button", { name: "AWS Route53 DNS", exact: true }),
  ).toBeVisible();
  await expect(nav.getByText(/No tool matches/)).toHaveCount(0);
});

test("Check Update in a build without update settings says they are not configured", async ({
  page,
}) => {
  await page.getByRole("button", { name: "(Check Update)" }).click();
  await expect(page.getByText("Updates are not configured")).toBeVisible();
  await expect(page.getByText("Update check failed")).toHaveCount(0);
});
