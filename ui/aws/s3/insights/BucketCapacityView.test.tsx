import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { S3Service } from "../service";
import { BucketCapacityView } from "./BucketCapacityView";
import { fetchStoragePrices } from "./queries";

const getPricingProducts = vi.hoisted(() => vi.fn());
vi.mock("../../services", () => ({ getPricingProducts }));
vi.mock("../../tabs/AccountScope", () => ({
  useAccountSession: () => ({
    credentials: { accessKeyId: "AKIDEXAMPLE", secretAccessKey: "secret" },
  }),
}));

const KEYS = { accessKeyId: "AKIDEXAMPLE", secretAccessKey: "secret" };
const product = (usagetype: string, usd: string) => ({
  product: { attributes: { usagetype } },
  terms: {
    OnDemand: { t: { priceDimensions: { d: { pricePerUnit: { USD: usd } } } } },
  },
});

function serviceAnswering(
  answer: (command: string, args: Record<string, unknown>) => Promise<unknown>,
): S3Service {
  return {
    conn: "tab-1",
    call: (command, args = {}) => answer(command, args) as never,
    callRaw: () => Promise.reject(),
  };
}

function renderView(service: S3Service) {
  const client = new QueryClient({
    defaultOptions: { queries: { retry: false } },
  });
  return render(
    <QueryClientProvider client={client}>
      <BucketCapacityView service={service} bucket="logs" region="us-east-1" />
    </QueryClientProvider>,
  );
}

describe("storage prices", () => {
  beforeEach(() => getPricingProducts.mockReset());

  it("asks both price lists for the region and keeps the storage prices when Deep Archive fails", async () => {
    getPricingProducts
      .mockResolvedValueOnce({
        data: [product("EU-TimedStorage-ByteHrs", "0.024")],
      })
      .mockResolvedValueOnce({
        data: [],
        error: "AWS Pricing API error 500: oops",
      });
    const table = await fetchStoragePrices(KEYS, "eu-west-3");
    expect(table.get("TimedStorage-ByteHrs")).toEqual([
      { fromGb: 0, toGb: null, usdPerGbMonth: 0.024 },
    ]);
    expect(getPricingProducts.mock.calls).toEqual([
      [
        KEYS,
        "AmazonS3",
        [
          { Type: "TERM_MATCH", Field: "regionCode", Value: "eu-west-3" },
          { Type: "TERM_MATCH", Field: "productFamily", Value: "Storage" },
        ],
      ],
      [
        KEYS,
        "AmazonS3GlacierDeepArchive",
        [{ Type: "TERM_MATCH", Field: "regionCode", Value: "eu-west-3" }],
      ],
    ]);
  });

  it("fails with the storage query's error, without asking for Deep Archive", async () => {
    getPricingProducts.mockResolvedValueOnce({
      data: [],
      error: "AWS Pricing API error 403: denied",
    });
    await expect(fetchStoragePrices(KEYS, "us-east-1")).rejects.toThrow(
      "AWS Pricing API error 403: denied",
    );
    expect(getPricingProducts).toHaveBeenCalledTimes(1);
  });
});

describe("capacity tab states", () => {
  beforeEach(() => getPricingProducts.mockReset());

  it("labels every figure and price placeholder while CloudWatch is read", () => {
    renderView(serviceAnswering(() => new Promise(() => {})));
    const figures = screen.getByRole("region", { name: "Capacity" });
    for (const label of [
      "Total storage",
      "Object count",
      "Average object size",
      "Change over the range",
      "As of",
      "Region",
    ]) {
      expect(within(figures).getByText(label)).toBeTruthy();
    }
    const cost = screen.getByRole("region", {
      name: "Approximate monthly storage cost",
    });
    for (const label of [
      "Standard",
      "Other classes",
      "Estimated storage / month",
    ]) {
      expect(within(cost).getByText(label)).toBeTruthy();
    }
    expect(getPricingProducts).not.toHaveBeenCalled();
  });

  it("shows only the error text when the capacity read fails", async () => {
    renderView(
      serviceAnswering((command) =>
        command === "s3_bucket_capacity"
          ? Promise.reject("GetMetricData: AccessDenied: no")
          : Promise.resolve([]),
      ),
    );
    expect((await screen.findByRole("alert")).textContent).toBe(
      "GetMetricData: AccessDenied: no",
    );
    expect(screen.queryByRole("region", { name: "Capacity" })).toBeNull();
    expect(screen.getByRole("button", { name: "Refresh" })).toBeTruthy();
  });

  it("prices the region CloudWatch answered for and sends the range and region asked", async () => {
    const calls: [string, Record<string, unknown>][] = [];
    getPricingProducts.mockResolvedValue({
      data: [product("TimedStorage-ByteHrs", "0.025")],
    });
    renderView(
      serviceAnswering((command, args) => {
        calls.push([command, args]);
        if (command === "s3_bucket_lifecycle") return Promise.resolve(null);
        return Promise.resolve({
          bucket: "logs",
          region: "eu-west-1",
          days: [
            {
              date: "2025-03-01",
              storageBytes: 2 * 1024 ** 3,
              objectCount: 2,
              byType: { StandardStorage: 2 * 1024 ** 3 },
            },
          ],
        });
      }),
    );
    const cost = screen.getByRole("region", {
      name: "Approximate monthly storage cost",
    });
    expect(
      await within(cost).findByText("2 GB · $0.05 ($0.025/GB)"),
    ).toBeTruthy();
    expect(getPricingProducts.mock.calls[0][2][0]).toEqual({
      Type: "TERM_MATCH",
      Field: "regionCode",
      Value: "eu-west-1",
    });
    expect(calls).toContainEqual([
      "s3_bucket_capacity",
      { bucket: "logs", days: 30, region: "us-east-1" },
    ]);
  });
});
