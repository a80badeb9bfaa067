import { expect, test } from "@playwright/test";
import { E2E_KEY } from "../e2e/awsApp";
import type { PricingCall, PricingPeer } from "../e2e/pricingPeer";
import { filterValue, startPricingPeer } from "../e2e/pricingPeer";
import type { AwsWindow } from "./aws";
import { openAwsTool, startAwsPeers } from "./aws";
import { click, fill, find, openTool, waitText } from "./page";
import type { WindowApp } from "./windowApp";
import { screenshot } from "./windowApp";

test.describe.configure({ mode: "serial" });

let aws: AwsWindow;
let prices: PricingPeer;
let app: WindowApp | undefined;
const calls: PricingCall[] = [];

const linux = JSON.stringify({
  product: {
    productFamily: "Compute Instance",
    attributes: {
      operatingSystem: "Linux",
      licenseModel: "No License required",
    },
  },
  terms: {
    OnDemand: {
      o: {
        priceDimensions: { d: { unit: "Hrs", pricePerUnit: { USD: "0.096" } } },
      },
    },
  },
});

test.beforeAll(async () => {
  aws = await startAwsPeers();
  // The window's own transport carries the signed call; botocore's signer checks it.
  prices = await startPricingPeer(
    (call) => {
      calls.push(call);
      const known =
        call.input.ServiceCode === "AmazonEC2" &&
        filterValue(call.input, "instanceType") === "m7i.large";
      return {
        status: 200,
        body: { FormatVersion: "aws_v1", PriceList: known ? [linux] : [] },
      };
    },
    { secret: E2E_KEY.secret },
  );
});
test.afterEach(async () => {
  await app?.stop();
  app = undefined;
});
test.afterAll(async () => {
  await prices.close();
  await aws.stop();
});

test("the pricing tool browses the catalogue and prices a compared type", async () => {
  app = await aws.start({ env: { AWS_ENDPOINT_URL_PRICING: prices.endpoint } });
  const b = app.browser;
  // The only credential set, made in another AWS tool, signs the price calls.
  await openAwsTool(b, "ebs-viewer");
  await openTool(b, "aws-pricing");
  await find(b, { role: "heading", name: "AWS EC2 Instances Info" });
  await waitText(b, "Live prices - AWS Pricing API (free):", 30_000);
  await fill(
    b,
    { role: "textbox", name: "m7i, *.metal, g5 p5 - Enter adds" },
    "m7i.large",
  );
  await b.keys("Enter");
  await click(b, { role: "button", name: "m7i.large", exact: true });
  await waitText(b, "2 vCPU · 8 GiB");
  await click(b, { role: "button", name: "Compare in us-east-1" });
  await waitText(b, "$0.0960/hr", 30_000);
  await screenshot(b, "pricing-compare");
  expect(calls.some((c) => c.scope === "us-east-1/pricing/aws4_request")).toBe(
    true,
  );
});
