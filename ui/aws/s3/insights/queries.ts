// The cached queries behind the insight views, all on the account tab's own query client.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import type { QueryClient } from "@tanstack/react-query";
import { errorText } from "../../../lib/ipc";
import { getPricingProducts } from "../../services";
import type { AwsKeys } from "../../signer";
import type { S3Service } from "../service";
import { buildPriceTable } from "./pricing";
import type { PriceTable } from "./pricing";
import type {
  BucketCapacity,
  BucketMetricsResult,
  HiddenStorage,
  LifecycleRuleInfo,
} from "./types";

const HOUR = 3_600_000;

export function useCapacity(
  service: S3Service,
  bucket: string,
  region: string,
  days: number,
) {
  return useQuery({
    queryKey: ["s3_bucket_capacity", service.conn, bucket, region, days],
    queryFn: () =>
      service.call<BucketCapacity>("s3_bucket_capacity", {
        bucket,
        days,
        ...(region ? { region } : {}),
      }),
    staleTime: HOUR,
    gcTime: HOUR,
  });
}

// Both price queries; the Deep Archive one only adds products, its failure drops them.
export async function fetchStoragePrices(
  keys: AwsKeys,
  region: string,
): Promise<PriceTable> {
  const storage = await getPricingProducts(keys, "AmazonS3", [
    { Type: "TERM_MATCH", Field: "regionCode", Value: region },
    { Type: "TERM_MATCH", Field: "productFamily", Value: "Storage" },
  ]);
  if (storage.error) throw new Error(storage.error);
  const deepArchive = await getPricingProducts(
    keys,
    "AmazonS3GlacierDeepArchive",
    [{ Type: "TERM_MATCH", Field: "regionCode", Value: region }],
  );
  return buildPriceTable([
    ...storage.data,
    ...(deepArchive.error ? [] : deepArchive.data),
  ]);
}

export function useStoragePrices(keys: AwsKeys | null, region: string | null) {
  return useQuery({
    queryKey: ["pricing:GetProducts", "s3-storage", region],
    queryFn: () => fetchStoragePrices(keys!, region!),
    enabled: keys !== null && !!region,
    staleTime: 24 * HOUR,
    gcTime: 24 * HOUR,
    retry: false,
  });
}

export function useLifecycleQuery(service: S3Service, bucket: string) {
  return useQuery({
    queryKey: ["s3_bucket_lifecycle", service.conn, bucket],
    // No configuration answers null, which reads as no rules.
    queryFn: async () =>
      (await service.call<LifecycleRuleInfo[] | null>("s3_bucket_lifecycle", {
        bucket,
      })) ?? [],
    staleTime: 5 * 60_000,
    enabled: bucket !== "",
  });
}

export function useHiddenStorage(
  service: S3Service,
  bucket: string,
  prefix: string,
) {
  return useQuery({
    queryKey: ["s3_prefix_hidden_storage", service.conn, bucket, prefix],
    queryFn: () =>
      service.call<HiddenStorage>("s3_prefix_hidden_storage", {
        bucket,
        prefix,
      }),
    staleTime: 60_000,
  });
}

// A cached metrics answer (the bucket list's, usually) that covers `bucket`, with its age.
function cachedMetrics(client: QueryClient, conn: string, bucket: string) {
  for (const [key, data] of client.getQueriesData<BucketMetricsResult>({
    queryKey: ["s3_bucket_metrics", conn],
  })) {
    if (data?.metrics?.some((m) => m.bucket === bucket)) {
      return { data, updatedAt: client.getQueryState(key)?.dataUpdatedAt };
    }
  }
  return undefined;
}

// The bucket's latest CloudWatch size, or null when CloudWatch has none or cannot say. Shares the
// bucket list's key and answer shape, so a list that holds this bucket answers without a call.
export function useBucketStoredBytes(
  service: S3Service,
  bucket: string,
  enabled: boolean,
) {
  const client = useQueryClient();
  const cached = enabled
    ? cachedMetrics(client, service.conn, bucket)
    : undefined;
  return useQuery({
    queryKey: ["s3_bucket_metrics", service.conn, [bucket]],
    queryFn: () =>
      service.call<BucketMetricsResult>("s3_bucket_metrics", {
        buckets: [{ name: bucket }],
      }),
    initialData: cached?.data,
    initialDataUpdatedAt: cached?.updatedAt,
    select: (answer) =>
      answer.metrics.find((m) => m.bucket === bucket)?.storageBytes ?? null,
    staleTime: HOUR,
    enabled,
  });
}

export const queryError = (error: unknown): string | null =>
  error ? errorText(error) : null;
