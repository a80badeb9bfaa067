// The EBS commands of the back end, the stored usage run and the price table.
import { invoke } from "../../lib/ipc";
import { toBackendCredentials } from "../backendCredentials";
import { getPricingProducts } from "../services";
import type { AwsKeys } from "../signer";
import { parsePrices } from "./model";
import type {
  ActionResult,
  AmiUsageRun,
  EbsInventory,
  PriceTable,
  ReportStart,
  UsageReport,
} from "./types";

export const NAMESPACE = "ebs-viewer";
const RUN_KEY = "ami-usage-run";

const call = <T>(
  name: string,
  keys: AwsKeys,
  region: string,
  rest: Record<string, unknown> = {},
) =>
  invoke<T>(name, { credentials: toBackendCredentials(keys), region, ...rest });

export const ebsInventory = (keys: AwsKeys, region: string) =>
  call<EbsInventory>("ebs_inventory", keys, region);
export const ebsModifications = (keys: AwsKeys, region: string) =>
  call<Record<string, string>>("ebs_modifications", keys, region);
export const ebsCreateSnapshots = (
  keys: AwsKeys,
  region: string,
  volumeIds: string[],
) => call<ActionResult[]>("ebs_create_snapshots", keys, region, { volumeIds });
export const ebsDeleteVolumes = (
  keys: AwsKeys,
  region: string,
  volumeIds: string[],
  snapshotFirst: boolean,
) =>
  call<ActionResult[]>("ebs_delete_volumes", keys, region, {
    volumeIds,
    snapshotFirst,
  });
export const ebsDeleteSnapshots = (
  keys: AwsKeys,
  region: string,
  snapshotIds: string[],
) =>
  call<ActionResult[]>("ebs_delete_snapshots", keys, region, { snapshotIds });
export const ebsModifyToGp3 = (
  keys: AwsKeys,
  region: string,
  volumeIds: string[],
) => call<ActionResult[]>("ebs_modify_to_gp3", keys, region, { volumeIds });
export const ebsDeregisterImages = (
  keys: AwsKeys,
  region: string,
  imageIds: string[],
  deleteSnapshots: boolean,
) =>
  call<ActionResult[]>("ebs_deregister_images", keys, region, {
    imageIds,
    deleteSnapshots,
  });
export const ebsStartUsageReports = (
  keys: AwsKeys,
  region: string,
  imageIds: string[],
) => call<ReportStart[]>("ebs_start_usage_reports", keys, region, { imageIds });
export const ebsPollUsageReports = (
  keys: AwsKeys,
  region: string,
  reportIds: string[],
) => call<UsageReport[]>("ebs_poll_usage_reports", keys, region, { reportIds });

export async function loadRun(
  account: string,
  region: string,
): Promise<AmiUsageRun | null> {
  const text = await invoke<string | null>("kv_get", {
    options: {
      namespace: NAMESPACE,
      key: RUN_KEY,
      account_id: account,
      region,
    },
  });
  if (!text) return null;
  try {
    const run = JSON.parse(text) as AmiUsageRun;
    return run && typeof run === "object" && run.records ? run : null;
  } catch {
    return null;
  }
}

export async function saveRun(
  account: string,
  region: string,
  run: AmiUsageRun,
): Promise<void> {
  await invoke("kv_set", {
    options: {
      namespace: NAMESPACE,
      key: RUN_KEY,
      account_id: account,
      region,
      value: JSON.stringify(run),
    },
  });
}

const FAMILIES = [
  "Storage",
  "Storage Snapshot",
  "System Operation",
  "Provisioned Throughput",
];

export async function loadPrices(
  keys: AwsKeys,
  region: string,
): Promise<PriceTable> {
  const answers = await Promise.all(
    FAMILIES.map((family) =>
      getPricingProducts(keys, "AmazonEC2", [
        { Type: "TERM_MATCH", Field: "regionCode", Value: region },
        { Type: "TERM_MATCH", Field: "productFamily", Value: family },
      ]),
    ),
  );
  const failed = answers.find((a) => a.error);
  if (failed) throw new Error(failed.error);
  return parsePrices(answers.flatMap((a) => a.data ?? []));
}
