import { expect, test } from "./fixtures";

test.describe("shell", () => {
  test.beforeEach(async ({ page, bridge }) => {
    await page.goto(bridge.url);
    await expect(
      page.getByRole("heading", { level: 1, name: "NEBRIX" }),
    ).toBeVisible();
  });

  test("home page shows the AWS and Kubernetes sections and keeps the token out of the address", async ({
    page,
  }) => {
    await expect(
      page.getByRole("heading", { name: "AWS Services (17)" }),
    ).toBeVisible();
    await expect(
      page.getByRole("heading", { name: "Kubernetes (8)" }),
    ).toBeVisible();
    await expect(
      page.getByRole("heading", { name: /Dev Tools|Web Tools|Cloudflare/ }),
    ).toHaveCount(0);
    expect(new URL(page.url()).hash).toBe("");
    await page.screenshot({ path: "test-results/home.png" });
  });

  test("search filters the tools", async ({ page }) => {
    const search = page.getByRole("searchbox", { name: "Search utilities" });
    await search.fill("route53");
    const main = page.getByRole("main");
    await expect(main.getByRole("group")).toHaveCount(1);
    await expect(
      main.getByRole("group", { name: "AWS Route53 DNS" }),
    ).toBeVisible();
    await expect(
      page.getByRole("heading", { name: "Kubernetes (8)" }),
    ).toHaveCount(0);
    await search.fill("json formatter");
    await expect(
      main.getByText('No tool matches "json formatter".'),
    ).toBeVisible();
  });

  test("pinning persists across a reload", async ({ page }) => {
    const pinned = page.getByRole("list", { name: "Pinned" });
    await expect(pinned.getByRole("button")).toHaveText([
      "kubectl Cheat Sheet",
    ]);
    await page
      .getByRole("group", { name: "AWS EC2 Explorer" })
      .getByRole("button", { name: "Pin to side menu" })
      .click();
    await expect(
      pinned.getByRole("button", { name: "AWS EC2 Explorer", exact: true }),
    ).toBeVisible();
    await expect(
      page
        .getByRole("list", { name: "AWS Services" })
        .getByRole("button", { name: "AWS EC2 Explorer", exact: true }),
    ).toHaveCount(0);
    await page.reload();
    await expect(
      page
        .getByRole("list", { name: "Pinned" })
        .getByRole("button", { name: "AWS EC2 Explorer", exact: true }),
    ).toBeVisible();
    const stored = await page.evaluate(
      () =>
        JSON.parse(
          window.localStorage.getItem("stratodesk-pinned") ?? "[]",
        ) as string[],
    );
    expect(stored.at(-1)).toBe("ec2");
  });

  test("the open-tool event opens a tool no menu lists", async ({ page }) => {
    await page.evaluate(() =>
      window.dispatchEvent(
        new CustomEvent("stratodesk:open-tool", {
          detail: { id: "json-formatter" },
        }),
      ),
    );
    await expect(
      page.getByRole("heading", { level: 1, name: "JSON Formatter" }),
    ).toBeVisible();
    await page.evaluate(() =>
      window.dispatchEvent(
        new CustomEvent("stratodesk:open-tool", {
          detail: { id: "no-such-tool" },
        }),
      ),
    );
    await expect(
      page.getByRole("heading", { level: 1, name: "JSON Formatter" }),
    ).toBeVisible();
    await page.getByRole("button", { name: "All tools", exact: true }).click();
    await expect(
      page.getByRole("heading", { level: 1, name: "NEBRIX" }),
    ).toBeVisible();
  });

  test("a disabled tool shows Feature Disabled", async ({ page }) => {
    for (const id of ["r2", "shell-formatter"]) {
      await page.evaluate(
        (tool) =>
          window.dispatchEvent(
            new CustomEvent("stratodesk:open-tool", { detail: { id: tool } }),
          ),
        id,
      );
      await expect(
        page.getByRole("heading", { level: 1, name: "Feature Disabled" }),
      ).toBeVisible();
      await expect(
        page.getByText(
          "This feature is currently disabled for development purposes.",
        ),
      ).toBeVisible();
    }
  });

  test("a tool that fails shows why in its own view; the sidebar and the other tools keep working_Issue56", async ({
    page,
  }) => {
    // The cheat sheet's code throws as it loads: the nearest boundary gets the error in render.
    let served = 0;
    await page.route(/\/assets\/KubectlCheatSheet-[\w-]+\.js$/, (route) => {
      served++;
      return route.fulfill({
        contentType: "text/javascript",
        body: 'throw new Error("the cheat sheet broke");',
      });
    });
    await page.reload();
    const tools = page.getByRole("navigation", { name: "Tools" });
    await tools
      .getByRole("button", { name: "kubectl Cheat Sheet", exact: true })
      .click();
    const failed = page.getByRole("alert", {
      name: "kubectl Cheat Sheet failed",
    });
    await expect(failed).toContainText("kubectl Cheat Sheet stopped working");
    await expect(failed).toContainText("the cheat sheet broke");
    expect(served).toBeGreaterThan(0);

    await tools
      .getByRole("button", { name: "K8s ConfigMap", exact: true })
      .click();
    await expect(
      page.getByRole("heading", { level: 1, name: "Kubernetes ConfigMap" }),
    ).toBeVisible();
    await expect(
      page.getByRole("region", { name: "ConfigMap Builder" }),
    ).toBeVisible();
    await expect(failed).toHaveCount(0);

    await tools
      .getByRole("button", { name: "kubectl Cheat Sheet", exact: true })
      .click();
    await failed.getByRole("button", { name: "Back to home" }).click();
    await expect(
      page.getByRole("heading", { level: 1, name: "NEBRIX" }),
    ).toBeVisible();
    await expect(
      page.getByRole("heading", { name: "AWS Services (17)" }),
    ).toBeVisible();
  });

  test("a card opens its tool under its heading; theme and text size persist", async ({
    page,
  }) => {
    await page
      .getByRole("group", { name: "AWS VPC Browser" })
      .getByRole("button")
      .first()
      .click();
    await expect(
      page.getByRole("heading", { level: 1, name: "VPC Browser" }),
    ).toBeVisible();
    await page.getByRole("button", { name: "Toggle theme" }).click();
    const theme = await page.evaluate(() =>
      window.localStorage.getItem("stratodesk-theme"),
    );
    expect(theme === "dark" || theme === "light").toBe(true);
    await page.getByRole("button", { name: "Text size" }).click();
    await page.getByRole("menuitemradio", { name: "Extra Large" }).click();
    await page.reload();
    const fontSize = await page.evaluate(
      () => getComputedStyle(document.documentElement).fontSize,
    );
    expect(fontSize).toBe("20.8px");
    expect(
      await page.evaluate(() =>
        document.documentElement.classList.contains(
          window.localStorage.getItem("stratodesk-theme")!,
        ),
      ),
    ).toBe(true);
  });
});
