import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import type { AddressInfo } from "node:net";
import type { Page } from "@playwright/test";
import type { AwsPeers, ExtraPeerStarter } from "./awsApp";
import { boto, expect, openAwsTool, test } from "./awsApp";

// AWS's public parameters (/aws/service/...) cannot be written to moto's SSM (it refuses the
// "aws" prefix, as AWS does), so a small SSM peer serves them: GetParametersByPath over the
// parameters a test sets, paged as SSM pages.
const publicParameters = new Map<string, string>();

const ssmPeer: ExtraPeerStarter = {
  start: async () => {
    const server = createServer((request, response) => {
      let body = "";
      request.on("data", (chunk: Buffer) => (body += chunk.toString()));
      request.on("end", () => {
        const answer = (status: number, value: unknown) => {
          response.writeHead(status, {
            "Content-Type": "application/x-amz-json-1.1",
          });
          response.end(JSON.stringify(value));
        };
        if (request.headers["x-amz-target"] !== "AmazonSSM.GetParametersByPath")
          return answer(400, { __type: "UnknownOperationException" });
        const input = JSON.parse(body) as {
          Path: string;
          Recursive?: boolean;
          MaxResults?: number;
          NextToken?: string;
        };
        const prefix = `${input.Path.replace(/\/$/, "")}/`;
        const names = [...publicParameters.keys()]
          .filter(
            (n) =>
              n.startsWith(prefix) &&
              (input.Recursive || !n.slice(prefix.length).includes("/")),
          )
          .sort();
        const start = Number(input.NextToken ?? 0);
        const size = input.MaxResults ?? 10;
        const page = names.slice(start, start + size);
        answer(200, {
          Parameters: page.map((Name) => ({
            Name,
            Type: "String",
            Value: publicParameters.get(Name),
          })),
          ...(start + size < names.length
            ? { NextToken: String(start + size) }
            : {}),
        });
      });
    });
    await new Promise<void>((resolve) =>
      server.listen(0, "127.0.0.1", resolve),
    );
    const { port } = server.address() as AddressInfo;
    return {
      env: { AWS_ENDPOINT_URL_SSM: `http://127.0.0.1:${port}` },
      stop: () => new Promise<void>((resolve) => server.close(() => resolve())),
    };
  },
};

test.use({ awsExtraPeer: ssmPeer });

const unique = () =>
  `e2e${Date.now().toString(36)}${Math.floor(Math.random() * 1e6).toString(36)}`;

// Registers an image in moto and answers its id.
function registerImage(
  aws: AwsPeers,
  name: string,
  region = "us-east-1",
  tags: Record<string, string> = {},
): string {
  const tagList = Object.entries(tags).map(([Key, Value]) => ({ Key, Value }));
  return boto(
    aws,
    [
      `ec2 = client("ec2", "${region}")`,
      `image = ec2.register_image(Name=${JSON.stringify(name)}, Description="made by the e2e run")["ImageId"]`,
      tagList.length
        ? `ec2.create_tags(Resources=[image], Tags=json.loads(${JSON.stringify(JSON.stringify(tagList))}))`
        : "",
      "print(image)",
    ].join("\n"),
  ).trim();
}

// An image made from an instance of one of moto's Amazon Linux images, so it carries an
// architecture (register_image in moto leaves it empty).
function createImage(aws: AwsPeers, name: string): string {
  return boto(
    aws,
    [
      `ec2 = client("ec2")`,
      `source = next(i["ImageId"] for i in ec2.describe_images(Owners=["amazon"], Filters=[{"Name": "architecture", "Values": ["x86_64"]}])["Images"] if "Platform" not in i)`,
      `instance = ec2.run_instances(ImageId=source, MinCount=1, MaxCount=1)["Instances"][0]["InstanceId"]`,
      `print(ec2.create_image(InstanceId=instance, Name=${JSON.stringify(name)})["ImageId"])`,
    ].join("\n"),
  ).trim();
}

async function choose(page: Page, select: string, option: string | RegExp) {
  await page.getByRole("combobox", { name: select }).click();
  await page.getByRole("option", { name: option, exact: true }).click();
}

const grid = (page: Page) => page.getByRole("table", { name: "AMIs" });

test.describe("AMI finder", () => {
  // The screen logs no errors; a failed load shows as its response (the shell's update check has
  // no server to ask here, and the bridge has no native save dialog, so the page's prompt stands in).
  let consoleErrors: string[] = [];
  test.beforeEach(({ page }) => {
    consoleErrors = [];
    page.on("console", (m) => {
      if (
        m.type() === "error" &&
        !m.text().startsWith("Failed to load resource")
      )
        consoleErrors.push(m.text());
    });
    page.on("pageerror", (e) => consoleErrors.push(e.message));
    page.on("response", (r) => {
      if (r.status() >= 400 && !/updater\/check$|dialog\/save$/.test(r.url()))
        consoleErrors.push(`${r.status()} ${r.url()}`);
    });
  });
  test.afterEach(() => expect(consoleErrors).toEqual([]));

  test("searches own images by name, opens the details and copies the CLI command", async ({
    page,
    context,
    aws,
    scratch,
  }) => {
    const prefix = unique();
    const web = registerImage(aws, `${prefix}-web`, "us-east-1", {
      team: "core",
    });
    const db = registerImage(aws, `${prefix}-db`);
    await openAwsTool(page, aws, "ami-finder");

    await expect(
      page.getByText("Set the filters and press Search."),
    ).toBeVisible();
    await choose(page, "Owner", "My AMIs");
    await page.getByRole("textbox", { name: "Name" }).fill(`${prefix}-web`);
    await expect(
      page.getByRole("button", { name: "Clear 1 filter" }),
    ).toBeVisible();
    await page.getByRole("textbox", { name: "Name" }).press("Enter");

    await expect(
      grid(page).getByRole("row").filter({ hasText: web }),
    ).toBeVisible();
    await expect(
      grid(page).getByRole("row").filter({ hasText: db }),
    ).toHaveCount(0);
    await expect(
      grid(page).getByRole("row").filter({ hasText: web }),
    ).toContainText("123456789012");

    // Changing an input only marks the results stale.
    await page.getByRole("textbox", { name: "Name" }).fill(`${prefix}`);
    await expect(
      page.getByText("Filters changed: search again to refresh"),
    ).toBeVisible();
    await page.getByRole("button", { name: "Search", exact: true }).click();
    await expect(
      grid(page).getByRole("row").filter({ hasText: db }),
    ).toBeVisible();
    await expect(
      page.getByText("Filters changed: search again to refresh"),
    ).toHaveCount(0);

    // The bridge has no native save dialog: the path prompt stands in.
    await page.getByRole("button", { name: "CSV" }).click();
    const prompt = page.getByRole("dialog", { name: "Save file" });
    await expect(prompt.getByLabel("File path")).toHaveValue(
      /^ami-us-east-1-\d{8}-\d{6}\.csv$/,
    );
    // Outside the window's file scope: the write fails and says so.
    const outside = join(scratch("ami-e2e-"), "amis.csv");
    await prompt.getByLabel("File path").fill(outside);
    await prompt.getByRole("button", { name: "Choose" }).click();
    await expect(page.getByText("Export failed")).toBeVisible();
    await expect(page.getByText(/outside the file system scope/)).toBeVisible();
    expect(existsSync(outside)).toBe(false);
    consoleErrors = consoleErrors.filter((e) => !/write_text_file$/.test(e));

    await page.getByRole("button", { name: "CSV" }).click();
    mkdirSync(join(aws.bridge.home, "Downloads"), { recursive: true });
    const target = join(aws.bridge.home, "Downloads", `${prefix}.csv`);
    await prompt.getByLabel("File path").fill(target);
    await prompt.getByRole("button", { name: "Choose" }).click();
    await expect(page.getByText("CSV saved")).toBeVisible();
    const csv = readFileSync(target, "utf8").trim().split("\n");
    expect(csv[0]).toBe(
      "AMI ID,Name,Architecture,Platform,State,Created,Owner ID,Owner,Public,Root size GB,Description",
    );
    expect(
      csv
        .slice(1)
        .map((l) => l.split(",")[0])
        .sort(),
    ).toEqual([web, db].sort());

    await grid(page).getByRole("button", { name: web, exact: true }).click();
    const sheet = page.getByRole("dialog", { name: web });
    await expect(sheet.getByText("Technical")).toBeVisible();
    await expect(sheet.getByText("Tags (1)")).toBeVisible();
    await expect(sheet.getByText("Private")).toBeVisible();
    await sheet.getByRole("tab", { name: "Raw JSON" }).click();
    await expect(sheet.getByLabel("Image JSON")).toContainText(
      `"ImageId": "${web}"`,
    );
    // The open sheet is remembered across a reload, when the grid is gone.
    await page.reload();
    await expect(
      page.getByRole("heading", { level: 1, name: "NEBRIX" }),
    ).toBeVisible();
    await page.evaluate(() => {
      window.dispatchEvent(
        new CustomEvent("stratodesk:open-tool", {
          detail: { id: "ami-finder" },
        }),
      );
    });
    await expect(sheet.getByText("Technical")).toBeVisible();
    await sheet.getByRole("button", { name: "Close" }).click();
    await expect(sheet).toBeHidden();
    await expect(
      page.getByText("Set the filters and press Search."),
    ).toBeVisible();

    await context.grantPermissions(["clipboard-read", "clipboard-write"], {
      origin: aws.bridge.origin,
    });
    await page.getByRole("button", { name: "CLI" }).click();
    const cli = page.getByRole("region", { name: "AWS CLI commands" });
    await expect(
      cli.getByText("Built from the current region and filters."),
    ).toBeVisible();
    const command = `aws ec2 describe-images --region us-east-1 --owners self --filters 'Name=name,Values=*${prefix}*' Name=state,Values=available --query "sort_by(Images[?Platform!='windows'], &CreationDate)[::-1].[ImageId,Name,Architecture,CreationDate,OwnerId]" --output table`;
    await expect(cli.getByText(command, { exact: true })).toBeVisible();
    await expect(
      cli.getByText(
        "Linux/Unix is applied by excluding Windows images in --query.",
      ),
    ).toBeVisible();
    await cli.getByRole("button", { name: "Copy: Search AMIs" }).click();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(
      command,
    );
  });

  test("looks up typed IDs, lists the missing and finds them in another region", async ({
    page,
    aws,
  }) => {
    const prefix = unique();
    const east = registerImage(aws, `${prefix}-east`);
    const west = registerImage(aws, `${prefix}-west`, "us-west-2");
    await openAwsTool(page, aws, "ami-finder");

    await page.getByRole("button", { name: "AMI IDs" }).click();
    await expect(
      page.getByText("Enter one or more AMI IDs and press Look up."),
    ).toBeVisible();
    const box = page.getByRole("textbox", { name: "AMI IDs" });
    await box.fill(`${east} ami-abc`);
    await expect(page.getByText("Not an AMI ID: ami-abc")).toBeVisible();
    await expect(page.getByRole("button", { name: /^Look up/ })).toBeDisabled();

    await box.fill(`${east}, AMI_${west.slice(4).toUpperCase()}`);
    await expect(page.getByText(`Will look up ${east}, ${west}`)).toBeVisible();
    await page.getByRole("button", { name: "Look up 2 AMIs" }).click();
    await expect(box).toHaveValue(`${east} ${west}`);
    await expect(
      grid(page).getByRole("row").filter({ hasText: east }),
    ).toBeVisible();
    await expect(
      page.getByText(`Not found in us-east-1: ${west}`),
    ).toBeVisible();

    await page.getByRole("button", { name: "Search other regions" }).click();
    const there = page.getByRole("button", {
      name: "Found in us-west-2 (1): look up there",
    });
    await expect(there).toBeVisible({ timeout: 30_000 });
    await there.click();
    await expect(page.getByRole("combobox", { name: "Region" })).toContainText(
      "us-west-2",
    );
    await expect(box).toHaveValue(west);
    await expect(
      grid(page).getByRole("row").filter({ hasText: west }),
    ).toBeVisible();
    await expect(page.getByText(/^Not found in/)).toHaveCount(0);

    await page.getByRole("button", { name: "CLI" }).click();
    await expect(
      page.getByText(
        `aws ec2 describe-images --region us-west-2 --image-ids ${west} --query "Images[].[ImageId,Name,Architecture,CreationDate,OwnerId]" --output table`,
        { exact: true },
      ),
    ).toBeVisible();
  });

  test("an ID typed into the name box becomes an ID lookup", async ({
    page,
    aws,
  }) => {
    const id = registerImage(aws, `${unique()}-named`);
    await openAwsTool(page, aws, "ami-finder");
    await page.getByRole("textbox", { name: "Name" }).fill(id.toUpperCase());
    await page.getByRole("button", { name: "Search by ID" }).click();
    await expect(page.getByRole("textbox", { name: "AMI IDs" })).toHaveValue(
      id,
    );
    await expect(page.getByRole("textbox", { name: "Name" })).toHaveCount(0);
    await expect(
      grid(page).getByRole("row").filter({ hasText: id }),
    ).toBeVisible();
  });

  test("finds EKS and ECS optimized images through the public SSM parameters", async ({
    page,
    aws,
  }) => {
    const prefix = unique();
    const eks = registerImage(aws, `${prefix}-eks-node`);
    const ecs = createImage(aws, `${prefix}-ecs-node`);
    // A version no other test uses keeps this run's parameters apart.
    const version = `1.${100 + Math.floor(Math.random() * 800)}`;
    publicParameters.set(
      `/aws/service/eks/optimized-ami/${version}/amazon-linux-2023/x86_64/standard/recommended/image_id`,
      eks,
    );
    publicParameters.set(
      `/aws/service/eks/optimized-ami/${version}/amazon-linux-2023/x86_64/standard/recommended/release_version`,
      "v1",
    );
    publicParameters.set(
      "/aws/service/ecs/optimized-ami/amazon-linux-2/recommended",
      JSON.stringify({ image_id: ecs, image_name: `${prefix}-ecs-node` }),
    );
    await openAwsTool(page, aws, "ami-finder");

    await choose(page, "Owner", "EKS optimized");
    await expect(
      page.getByRole("combobox", { name: "Architecture" }),
    ).toContainText("x86_64");
    await expect(page.getByRole("combobox", { name: "Platform" })).toHaveCount(
      0,
    );
    await choose(page, "Kubernetes version", "Other version…");
    const entry = page.getByRole("textbox", { name: "Kubernetes version" });
    await entry.fill("1.3x");
    await page.getByRole("button", { name: "Search", exact: true }).click();
    await expect(page.getByRole("alert")).toContainText(
      "Enter a Kubernetes version such as 1.33",
    );

    await entry.fill(` ${version} `);
    await expect(entry).toHaveValue(version);
    await page.getByRole("button", { name: "Search", exact: true }).click();
    await expect(
      grid(page).getByRole("row").filter({ hasText: eks }),
    ).toBeVisible();
    await expect(grid(page).getByRole("row")).toHaveCount(2);

    await page.getByRole("button", { name: "CLI" }).click();
    await expect(
      page.getByText(
        `aws ssm get-parameter --region us-east-1 --name /aws/service/eks/optimized-ami/${version}/amazon-linux-2023/x86_64/standard/recommended/image_id --query Parameter.Value --output text`,
        { exact: true },
      ),
    ).toBeVisible();
    await page.keyboard.press("Escape");

    await choose(page, "Owner", "ECS optimized");
    await choose(page, "ECS distro", "AL 2");
    await page.getByRole("button", { name: "Search", exact: true }).click();
    await expect(
      grid(page).getByRole("row").filter({ hasText: ecs }),
    ).toBeVisible();
  });
});
