// The S3 explorer's bucket insight views against moto (S3 and CloudWatch) and a small Price List server of our
// own, which moto lacks.
import type { Page } from "@playwright/test";
import { E2E_KEY } from "./awsApp";
import { startPricingPeer } from "./pricingPeer";
import type { AwsPeers } from "./s3App";
import {
  boto,
  expect,
  openExplorer,
  test as s3Test,
  uniqueName,
} from "./s3App";

interface PriceList {
  endpoint: string;
  // The status every GetProducts call answers with next; 200 serves the products.
  status: number;
  requests: { serviceCode: string; filters: unknown; scope: string }[];
}

const GIB = 1024 ** 3;

function storageProduct(usagetype: string, tiers: [string, string, string][]) {
  return {
    product: {
      productFamily: "Storage",
      attributes: { usagetype, regionCode: "us-east-1" },
    },
    terms: {
      OnDemand: {
        "SKU.T": {
          priceDimensions: Object.fromEntries(
            tiers.map(([begin, end, usd], i) => [
              `SKU.T.${i}`,
              {
                unit: "GB-Mo",
                beginRange: begin,
                endRange: end,
                pricePerUnit: { USD: usd },
              },
            ]),
          ),
        },
      },
    },
  };
}

// AmazonS3 answers in two pages, so NextToken is followed.
const S3_PAGES = [
  [
    storageProduct("TimedStorage-ByteHrs", [
      ["0", "51200", "0.0230000000"],
      ["51200", "Inf", "0.0220000000"],
    ]),
    {
      product: {
        productFamily: "Storage",
        attributes: { usagetype: "Requests-Tier1" },
      },
      terms: {},
    },
  ],
  [storageProduct("TimedStorage-SIA-ByteHrs", [["0", "Inf", "0.0125000000"]])],
];
const DEEP_ARCHIVE = [
  storageProduct("TimedStorage-GDA-ByteHrs", [["0", "Inf", "0.0009900000"]]),
];

const test = s3Test.extend<object, { priceList: PriceList }>({
  priceList: [
    // eslint-disable-next-line no-empty-pattern
    async ({}, use) => {
      const state: PriceList = { endpoint: "", status: 200, requests: [] };
      const peer = await startPricingPeer(({ target, scope, input }) => {
        if (target !== "AWSPriceListService.GetProducts") {
          return {
            status: 400,
            body: { __type: "UnknownOperationException" },
          };
        }
        state.requests.push({
          serviceCode: input.ServiceCode ?? "",
          filters: input.Filters,
          scope,
        });
        if (
          scope !== "us-east-1/pricing/aws4_request" ||
          input.FormatVersion !== "aws_v1"
        ) {
          return {
            status: 400,
            body: { __type: "ValidationException", message: "bad request" },
          };
        }
        if (state.status !== 200) {
          return {
            status: state.status,
            body: {
              __type: "AccessDeniedException",
              Message: "pricing:GetProducts denied",
            },
          };
        }
        if (input.ServiceCode === "AmazonS3") {
          const page = input.NextToken === "page-2" ? 1 : 0;
          return {
            status: 200,
            body: {
              FormatVersion: "aws_v1",
              PriceList: S3_PAGES[page].map((p) => JSON.stringify(p)),
              ...(page === 0 ? { NextToken: "page-2" } : {}),
            },
          };
        }
        return {
          status: 200,
          body: {
            FormatVersion: "aws_v1",
            PriceList: DEEP_ARCHIVE.map((p) => JSON.stringify(p)),
          },
        };
      }, { secret: E2E_KEY.secret });
      state.endpoint = peer.endpoint;
      await use(state);
      await peer.close();
    },
    { scope: "worker" },
  ],
  awsEnv: [
    async ({ priceList }, use) => {
      await use({ AWS_ENDPOINT_URL_PRICING: priceList.endpoint });
    },
    { scope: "worker" },
  ],
});

// From the bucket list (where the explorer opens, and where "Buckets" leads back to).
async function openBucket(page: Page, bucket: string) {
  await page
    .getByRole("table", { name: "Buckets" })
    .getByRole("button", { name: bucket, exact: true })
    .click();
  await expect(page.getByRole("tab", { name: "Overview" })).toBeVisible({
    timeout: 30_000,
  });
}

async function backToBuckets(page: Page) {
  await page.getByRole("button", { name: "Buckets", exact: true }).click();
}

async function openFolder(page: Page, name: string) {
  await page
    .getByRole("table", { name: "Objects" })
    .getByRole("button", { name, exact: true })
    .click();
}

// Daily S3 storage metrics as S3 itself would publish them, `ago` days back.
function putMetrics(
  aws: AwsPeers,
  bucket: string,
  days: { ago: number; bytes: Record<string, number>; objects: number }[],
) {
  boto(
    aws,
    `
import datetime
cw = client("cloudwatch")
now = datetime.datetime.now(datetime.timezone.utc)
for d in json.loads(${JSON.stringify(JSON.stringify(days))}):
    at = now - datetime.timedelta(days=d["ago"], hours=1)
    data = [{"MetricName": "BucketSizeBytes", "Dimensions": [{"Name": "BucketName", "Value": ${JSON.stringify(bucket)}}, {"Name": "StorageType", "Value": t}], "Timestamp": at, "Value": v, "Unit": "Bytes"} for t, v in d["bytes"].items()]
    data.append({"MetricName": "NumberOfObjects", "Dimensions": [{"Name": "BucketName", "Value": ${JSON.stringify(bucket)}}, {"Name": "StorageType", "Value": "AllStorageTypes"}], "Timestamp": at, "Value": d["objects"], "Unit": "Count"})
    cw.put_metric_data(Namespace="AWS/S3", MetricData=data)
`,
  );
}

const LIFECYCLE = {
  Rules: [
    {
      ID: "archive-logs",
      Status: "Enabled",
      Filter: { Prefix: "logs/" },
      Transitions: [
        { Days: 30, StorageClass: "STANDARD_IA" },
        { Days: 90, StorageClass: "GLACIER" },
      ],
      Expiration: { Days: 365 },
      NoncurrentVersionExpiration: { NoncurrentDays: 30 },
      AbortIncompleteMultipartUpload: { DaysAfterInitiation: 7 },
    },
    {
      Status: "Disabled",
      Filter: {
        And: {
          Prefix: "tmp/",
          Tags: [{ Key: "scratch", Value: "yes" }],
        },
      },
      Expiration: { ExpiredObjectDeleteMarker: true },
    },
  ],
};

function makeBucket(
  aws: AwsPeers,
  bucket: string,
  { lifecycle = false, versioned = false } = {},
) {
  boto(
    aws,
    `
s3 = client("s3")
s3.create_bucket(Bucket=${JSON.stringify(bucket)})
if ${versioned ? "True" : "False"}:
    s3.put_bucket_versioning(Bucket=${JSON.stringify(bucket)}, VersioningConfiguration={"Status": "Enabled"})
if ${lifecycle ? "True" : "False"}:
    s3.put_bucket_lifecycle_configuration(Bucket=${JSON.stringify(bucket)}, LifecycleConfiguration=json.loads(${JSON.stringify(JSON.stringify(LIFECYCLE))}))
`,
  );
}

test.describe("bucket insight views in the S3 explorer against moto", () => {
  test("the Capacity tab shows CloudWatch's daily figures, the priced storage classes and the chart", async ({
    page,
    aws,
    priceList,
  }) => {
    const bucket = uniqueName("capacity");
    makeBucket(aws, bucket, { lifecycle: true });
    putMetrics(aws, bucket, [
      { ago: 3, bytes: { StandardStorage: 80 * GIB }, objects: 1000 },
      { ago: 2, bytes: { StandardStorage: 90 * GIB }, objects: 1100 },
      {
        ago: 1,
        bytes: { StandardStorage: 100 * GIB, StandardIAStorage: 40 * GIB },
        objects: 1200,
      },
    ]);
    await openExplorer(page, aws);
    await openBucket(page, bucket);
    await page.getByRole("tab", { name: "Capacity" }).click();

    const figures = page.getByRole("region", { name: "Capacity", exact: true });
    await expect(figures).toContainText("Total storage140 GB", {
      timeout: 30_000,
    });
    await expect(figures).toContainText("Object count1,200");
    await expect(figures).toContainText("Average object size119.47 MB");
    await expect(figures).toContainText(
      /Change since \d{4}-\d\d-\d\d\+60 GB \(\+75\.0%\)/,
    );
    await expect(figures).toContainText("Regionus-east-1");

    const cost = page.getByRole("region", {
      name: "Approximate monthly storage cost",
    });
    await expect(cost).toContainText("Standard100 GB · $2.30 ($0.023/GB)");
    await expect(cost).toContainText("Standard-IA40 GB · $0.50 ($0.0125/GB)");
    await expect(cost).toContainText("Estimated storage / month$2.80");
    await expect(
      page.getByText(/^Storage only, at this region's on-demand list price/),
    ).toBeVisible();
    // Both price queries went out, signed for the Price List service in us-east-1.
    const codes = priceList.requests.map((r) => `${r.serviceCode} ${r.scope}`);
    expect(codes).toContain("AmazonS3 us-east-1/pricing/aws4_request");
    expect(codes).toContain(
      "AmazonS3GlacierDeepArchive us-east-1/pricing/aws4_request",
    );

    const chart = page.getByRole("region", {
      name: "Storage by class & objects, daily",
    });
    await expect(chart.getByText("CloudWatch · AWS/S3")).toBeVisible();
    const plot = chart.getByRole("img");
    await expect(plot).toBeVisible();
    await expect(chart.getByRole("list", { name: "Legend" })).toHaveText(
      /Standard.*Standard-IA.*Objects/,
    );
    // The keyboard walks the days; the last one carries both classes.
    await plot.focus();
    await page.keyboard.press("End");
    await expect(chart.getByRole("tooltip")).toContainText(
      "Standard-IA: 40 GB",
    );
    await expect(chart.getByRole("tooltip")).toContainText("Objects: 1,200");

    // The range choice is kept for the next bucket opened; Refresh reads CloudWatch again.
    await page.getByRole("button", { name: "90 days" }).click();
    await page.getByRole("button", { name: "Refresh" }).click();
    await expect(figures).toContainText("Total storage140 GB");
    await backToBuckets(page);
    await openBucket(page, bucket);
    await page.getByRole("tab", { name: "Capacity" }).click();
    await expect(page.getByRole("button", { name: "90 days" })).toHaveAttribute(
      "aria-pressed",
      "true",
    );
    await expect(figures).toContainText("Total storage140 GB", {
      timeout: 30_000,
    });
  });

  test("a bucket without datapoints or rules says so, and a price failure keeps the figures", async ({
    page,
    aws,
    priceList,
  }) => {
    const quiet = uniqueName("quiet");
    makeBucket(aws, quiet);
    const cold = uniqueName("cold");
    makeBucket(aws, cold);
    putMetrics(aws, cold, [
      {
        ago: 1,
        bytes: { GlacierStorage: 10 * GIB, MysteryStorage: GIB },
        objects: 5,
      },
    ]);
    priceList.status = 403;
    try {
      await openExplorer(page, aws);
      await openBucket(page, quiet);
      await expect(page.getByRole("tab", { name: /Lifecycle/ })).toHaveCount(0);
      await page.getByRole("tab", { name: "Capacity" }).click();
      await expect(
        page.getByText(
          /^CloudWatch has no storage datapoints for this bucket in the range\./,
        ),
      ).toBeVisible({ timeout: 30_000 });

      await backToBuckets(page);
      await openBucket(page, cold);
      await page.getByRole("tab", { name: "Capacity" }).click();
      const figures = page.getByRole("region", {
        name: "Capacity",
        exact: true,
      });
      await expect(figures).toContainText("Total storage11 GB", {
        timeout: 30_000,
      });
      // One day of data: no change to show.
      await expect(figures).toContainText(/Change since \d{4}-\d\d-\d\d—/);
      await expect(
        page.getByText(
          /^No lifecycle rules: objects in other classes were written there directly or moved by hand\. Prices unavailable: Error: AWS Pricing API error 403: .*pricing:GetProducts denied/,
        ),
      ).toBeVisible();
      const cost = page.getByRole("region", {
        name: "Approximate monthly storage cost",
      });
      await expect(cost).toContainText("Standard—");
      await expect(cost).toContainText("Other classes—");
      await expect(cost).toContainText("Estimated storage / month—");
      await expect(cost.getByRole("button")).toHaveCount(0);
    } finally {
      priceList.status = 200;
    }
  });

  test("the Lifecycle tab puts each rule in words and shows it as S3 returned it", async ({
    page,
    aws,
  }) => {
    const bucket = uniqueName("rules");
    makeBucket(aws, bucket, { lifecycle: true });
    await openExplorer(page, aws);
    await openBucket(page, bucket);
    await page.getByRole("tab", { name: "Lifecycle (2)" }).click();
    await expect(
      page.getByText(
        /^2 rules\. S3 applies them once a day, in the background;/,
      ),
    ).toBeVisible();

    const first = page.getByRole("article", { name: "archive-logs" });
    await expect(first).toContainText("Enabled");
    await expect(first).toContainText("Prefix logs/");
    await expect(first.getByRole("listitem")).toHaveText([
      "After 30 days → Standard-IA",
      "After 90 days → Glacier Flexible Retrieval",
      "After 365 days → expire current versions",
      "Noncurrent versions, after 30 days → delete permanently",
      "Incomplete multipart uploads, after 7 days → abort",
    ]);
    await expect(first.getByRole("note")).toHaveCount(0);

    const second = page.getByRole("article", { name: "Rule 2" });
    await expect(second.getByRole("note")).toHaveText(
      "Disabled — S3 is not applying this rule. The steps below take effect only once it is enabled.",
    );
    await expect(second).toContainText("Prefix tmp/ · tag scratch=yes");
    await expect(second.getByRole("listitem")).toHaveText([
      "Remove expired delete markers",
    ]);
    const raw = second.getByRole("button", {
      name: "Show the rule as S3 returned it",
    });
    await raw.click();
    await expect(raw).toHaveAttribute("aria-expanded", "true");
    await expect(second.locator("pre")).toContainText("tmp/");
    await raw.click();
    await expect(second.locator("pre")).toHaveCount(0);
  });

  test("an empty folder tells of its noncurrent versions, deleted keys and unfinished uploads", async ({
    page,
    aws,
  }) => {
    const bucket = uniqueName("hidden");
    makeBucket(aws, bucket, { versioned: true, lifecycle: true });
    // A folder marker keeps data/ in the listing after its keys are deleted.
    boto(
      aws,
      `
s3 = client("s3")
b = ${JSON.stringify(bucket)}
s3.put_object(Bucket=b, Key="data/", Body=b"")
for body in (b"one", b"two!", b"three"):
    s3.put_object(Bucket=b, Key="data/report.csv", Body=body)
s3.delete_object(Bucket=b, Key="data/report.csv")
s3.put_object(Bucket=b, Key="data/gone.txt", Body=b"x" * 10)
s3.delete_object(Bucket=b, Key="data/gone.txt")
s3.create_multipart_upload(Bucket=b, Key="data/big.bin")
`,
    );
    const root = uniqueName("hidden-root");
    makeBucket(aws, root, { versioned: true });
    boto(
      aws,
      `
s3 = client("s3")
b = ${JSON.stringify(root)}
s3.put_object(Bucket=b, Key="old.txt", Body=b"12345")
s3.put_object(Bucket=b, Key="old.txt", Body=b"1234567")
s3.delete_object(Bucket=b, Key="old.txt")
`,
    );
    putMetrics(aws, root, [
      { ago: 1, bytes: { StandardStorage: 2 * GIB }, objects: 2 },
    ]);

    await openExplorer(page, aws);
    await openBucket(page, bucket);
    await openFolder(page, "data");
    const notice = page.getByRole("status").filter({
      hasText: "This folder has no current objects.",
    });
    await expect(notice.getByRole("listitem")).toHaveText(
      [
        "4 noncurrent versions (22 Bytes) — older copies kept by versioning; open one with a key's Versions… action.",
        "2 deleted keys — a delete marker hides each one, but its versions are still stored.",
        "1 incomplete multipart uploads — their parts are billed until aborted.",
      ],
      { timeout: 30_000 },
    );

    // At the root the bucket's CloudWatch size stands above what the listing never shows.
    await backToBuckets(page);
    await openBucket(page, root);
    const rootNotice = page.getByRole("status").filter({
      hasText: "This bucket has no current objects.",
    });
    await expect(rootNotice).toContainText(
      "CloudWatch reports 2 GB stored. The listing shows current objects in every storage class; what it never shows is below.",
      { timeout: 30_000 },
    );
    await expect(rootNotice.getByRole("listitem")).toHaveText([
      "2 noncurrent versions (12 Bytes) — older copies kept by versioning; open one with a key's Versions… action.",
      "1 deleted keys — a delete marker hides each one, but its versions are still stored.",
    ]);
  });

  test("an empty bucket with nothing hidden says so", async ({ page, aws }) => {
    const bucket = uniqueName("clean");
    makeBucket(aws, bucket);
    await openExplorer(page, aws);
    await openBucket(page, bucket);
    const notice = page.getByRole("status").filter({
      hasText: "This bucket has no current objects.",
    });
    await expect(notice).toContainText(
      "No noncurrent versions, delete markers or incomplete uploads here either.",
      { timeout: 30_000 },
    );
    await expect(notice).not.toContainText("CloudWatch reports");
  });
});
