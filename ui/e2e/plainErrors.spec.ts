import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import type { Page } from "@playwright/test";
import { boto, expect, openAwsTool, test as awsTest } from "./awsApp";

// A gateway in front of the Price List and Compute Optimizer that answers every call with its own
// HTML error page, as a proxy or a failing load balancer does.
const PAGE =
  "<!doctype html>\n<html lang=en>\n<head><title>Gateway trouble &amp; more</title></head>\n<body><h1>Internal Server Error</h1><script>var x = '<p>';</script></body></html>\n";

const test = awsTest.extend<object, { gateway: string }>({
  gateway: [
    // eslint-disable-next-line no-empty-pattern
    async ({}, use) => {
      const server = createServer((req, res) => {
        req.resume();
        req.on("end", () => {
          res.writeHead(500, { "Content-Type": "text/html" });
          res.end(PAGE);
        });
      });
      await new Promise<void>((resolve) =>
        server.listen(0, "127.0.0.1", resolve),
      );
      await use(`http://127.0.0.1:${(server.address() as AddressInfo).port}`);
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
    { scope: "worker" },
  ],
  awsEnv: [
    async ({ gateway }, use) =>
      use({
        AWS_ENDPOINT_URL_PRICING: gateway,
        AWS_ENDPOINT_URL_COMPUTE_OPTIMIZER: gateway,
      }),
    { scope: "worker" },
  ],
});

const row = (page: Page, grid: string, text: string) =>
  page
    .getByRole("grid", { name: grid })
    .getByRole("row")
    .filter({ hasText: text });

function seedVolume(aws: Parameters<typeof boto>[0], name: string): void {
  boto(
    aws,
    `client("ec2").create_volume(AvailabilityZone="us-east-1a", Size=8, VolumeType="gp2",
    TagSpecifications=[{"ResourceType": "volume", "Tags": [{"Key": "Name", "Value": "${name}"}]}])`,
  );
}

test("a gateway's HTML page reads as its status and title in the EBS price warning", async ({
  page,
  aws,
}) => {
  const tag = `html${Date.now().toString(36)}`;
  seedVolume(aws, tag);
  await openAwsTool(page, aws, "ebs-viewer");
  await expect(row(page, "Volumes", tag)).toBeVisible({ timeout: 30_000 });
  await page.getByRole("button", { name: "Warnings" }).click();
  const warning = page.getByText(/^Pricing API: /);
  await expect(warning).toHaveText(
    "Pricing API: AWS Pricing API error 500: Gateway trouble & more",
  );
});

test("a gateway's HTML page reads as its status and title in the EC2 optimisation tab", async ({
  page,
  aws,
}) => {
  const tag = `html${Date.now().toString(36)}`;
  const id = boto(
    aws,
    `ec2 = client("ec2")
image = ec2.describe_images()["Images"][0]["ImageId"]
print(ec2.run_instances(ImageId=image, MinCount=1, MaxCount=1, InstanceType="t3.micro",
    TagSpecifications=[{"ResourceType": "instance", "Tags": [{"Key": "Name", "Value": "${tag}"}]}])["Instances"][0]["InstanceId"])`,
  ).trim();
  await openAwsTool(page, aws, "ec2");
  const box = page.getByRole("textbox", {
    name: "Names, IDs, IPs or DNS names (ip-10-0-1-5 works)",
  });
  await box.fill(tag);
  await box.press("Enter");
  await page
    .getByRole("row")
    .filter({ hasText: tag })
    .getByRole("button", { name: id })
    .click();
  await page.getByRole("tab", { name: "Optimization" }).click();
  await expect(
    page.getByText(/^Compute Optimizer is not available: /),
  ).toHaveText(
    "Compute Optimizer is not available: GetEC2InstanceRecommendations: HTTP status 500 Internal Server Error: Gateway trouble & more. It must be opted in for the account (Compute Optimizer console → Get started).",
  );
});
