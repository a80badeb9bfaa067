import { expect, test } from "@playwright/test";
import { favoriteRow } from "../e2e/favoriteRows";
import { fill, find, gone, homeShown, invoke, openTool } from "./page";
import { screenshot, startWindow } from "./windowApp";

test("the favourites screen lists what the back end stored and narrows it by search", async () => {
  const app = await startWindow();
  try {
    const b = app.browser;
    await homeShown(b);
    const account = "123456789012";
    // Rows go in through the back end's own command, as the AWS screens store them.
    for (const r of [
      favoriteRow(
        account,
        `${account}-vpc`,
        "VPC",
        "vpc-w1",
        "core-net",
        { vpcId: "vpc-w1", cidrBlock: "10.0.0.0/16" },
        1000,
      ),
      favoriteRow(
        account,
        `${account}-web`,
        "Subnet",
        "subnet-web",
        "web",
        {
          vpcId: "vpc-w1",
          cidrBlock: "10.0.1.0/24",
          availabilityZone: "eu-west-1a",
        },
        1001,
      ),
      favoriteRow(
        account,
        `${account}-db`,
        "Subnet",
        "subnet-db",
        "db",
        {
          vpcId: "vpc-w1",
          cidrBlock: "10.0.2.0/24",
          availabilityZone: "eu-west-1b",
        },
        1002,
      ),
    ]) {
      expect(await invoke(b, "fav_upsert", { options: r })).not.toHaveProperty(
        "err",
      );
    }
    await openTool(b, "aws-favorites");
    await find(b, { role: "heading", name: "NEBRIX Favorite Items" });
    const table = { role: "table", name: "VPC & Subnets favorites" } as const;
    await find(b, { role: "row", name: "core-net", within: table });
    await find(b, { role: "row", name: "subnet-web", within: table });
    await screenshot(b, "favorites");
    await fill(b, { role: "textbox", name: "Search favorites" }, "10.0.2.0/24");
    await gone(b, { role: "row", name: "subnet-web", within: table });
    await find(b, { role: "row", name: "subnet-db", within: table });
    await screenshot(b, "favorites-searched");
  } finally {
    await app.stop();
  }
});
