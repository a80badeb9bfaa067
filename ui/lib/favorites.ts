// The page's side of the favourites store: ids, stored rows and flat page items.
import { invoke } from "./ipc";
import * as log from "./log";

export type FavoriteType = "VPC" | "Subnet" | "EC2" | "Certificate" | "VPCEndpoint" | "Route53Zone" | "Route53Record";

export const favoriteBaseFields = [
  "id",
  "userArn",
  "accountId",
  "region",
  "type",
  "resourceId",
  "name",
  "createdAt",
  "updatedAt",
  "note",
  "labels",
] as const;

export interface FavoriteItem {
  id: string;
  userArn: string;
  accountId: string;
  region: string;
  type: FavoriteType | string;
  resourceId: string;
  name: string;
  createdAt: number;
  updatedAt: number;
  note: string;
  labels: string[];
  [detail: string]: unknown;
}

// What a screen hands in: the base fields it knows plus the kind's detail fields.
export type FavoriteInput = Partial<Pick<FavoriteItem, "userArn" | "accountId" | "region" | "name">> & {
  type: FavoriteType;
  resourceId: string;
  [detail: string]: unknown;
};

export interface FavoriteRow {
  id: string;
  user_arn: string;
  account_id: string;
  region: string;
  type: string;
  resource_id: string;
  name: string;
  created_at: number;
  updated_at: number;
  note: string | null;
  labels: string | null;
  data_version: number;
  data: string;
}

export interface FavoriteRecord {
  id: string;
  userArn: string;
  accountId: string;
  region: string;
  type: string;
  resourceId: string;
  name: string;
  createdAt: number;
  updatedAt: number;
  dataVersion: number;
  data: string;
}

const safe = (text: unknown) => String(text ?? "").replace(/[^A-Za-z0-9]/g, "_");

export function route53RecordKey(item: { recordName?: unknown; recordType?: unknown; setIdentifier?: unknown }): string {
  if (!item.recordName || !item.recordType) return "zone";
  const key = `${String(item.recordName)}-${String(item.recordType)}`;
  return item.setIdentifier ? `${key}-${String(item.setIdentifier)}` : key;
}

export function favoriteId(item: FavoriteInput): string {
  const account = item.accountId === undefined || item.accountId === null ? "" : String(item.accountId);
  switch (item.type) {
    case "VPC":
      return `${account}-${String(item.vpcId ?? item.resourceId)}-vpc`;
    case "Subnet":
      return `${account}-${String(item.vpcId ?? "")}-${item.resourceId}`;
    case "EC2":
      return `${account}-ec2-${item.resourceId}`;
    case "Certificate":
      return `${account}-cert-${safe(item.resourceId)}`;
    case "VPCEndpoint":
      return `${account}-vpce-${safe(item.resourceId)}`;
    case "Route53Zone":
      return `${account}-r53-${safe(item.hostedZoneId)}-zone`;
    case "Route53Record":
      return `${account}-r53-${safe(item.hostedZoneId)}-${safe(route53RecordKey(item as { recordName?: unknown; recordType?: unknown; setIdentifier?: unknown }))}`;
  }
  throw new Error(`Unknown favorite type ${String(item.type)}`);
}

export function serializeTags(tags: { key?: string | null; value?: string | null }[] | undefined | null): string {
  return JSON.stringify((tags ?? []).filter((t) => t.key).map((t) => ({ key: t.key, value: t.value ?? "" })));
}

export function parseTags(text: unknown): { key: string; value: string }[] {
  if (typeof text !== "string" || text.trim() === "") return [];
  const trimmed = text.trim();
  if (trimmed.startsWith("[")) {
    try {
      const parsed = JSON.parse(trimmed) as unknown;
      if (!Array.isArray(parsed)) return [];
      return parsed
        .filter((t): t is { key: string; value?: unknown } => typeof t === "object" && t !== null && typeof (t as { key?: unknown }).key === "string")
        .map((t) => ({ key: t.key, value: t.value === undefined || t.value === null ? "" : String(t.value) }));
    } catch {
      return [];
    }
  }
  return trimmed
    .split(";")
    .map((pair) => {
      const at = pair.indexOf(":");
      return at < 0 ? { key: pair.trim(), value: "" } : { key: pair.slice(0, at).trim(), value: pair.slice(at + 1).trim() };
    })
    .filter((t) => t.key !== "");
}

export function parseLabels(text: unknown): string[] {
  try {
    const parsed = JSON.parse(typeof text === "string" && text !== "" ? text : "[]") as unknown;
    return Array.isArray(parsed) ? parsed.filter((l): l is string => typeof l === "string") : [];
  } catch {
    return [];
  }
}

const BASE = new Set<string>(favoriteBaseFields);

export function toFavoriteRecord(item: FavoriteInput & { id: string }, savedAt: number): FavoriteRecord {
  const data: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(item)) {
    if (!BASE.has(key) && value !== undefined) data[key] = value;
  }
  return {
    id: item.id,
    userArn: item.userArn ? item.userArn : "anonymous",
    accountId: item.accountId === undefined || item.accountId === null ? "" : String(item.accountId),
    region: item.region ?? "",
    type: item.type,
    resourceId: item.resourceId,
    name: item.name ?? "",
    createdAt: savedAt,
    updatedAt: savedAt,
    dataVersion: 1,
    data: JSON.stringify(data),
  };
}

export function toUpsertRow(record: FavoriteRecord) {
  return {
    id: record.id,
    user_arn: record.userArn,
    account_id: record.accountId,
    region: record.region,
    type: record.type,
    resource_id: record.resourceId,
    name: record.name,
    created_at: record.createdAt,
    updated_at: record.updatedAt,
    data_version: record.dataVersion,
    data: record.data,
  };
}

export const favUpsertMany = (rows: ReturnType<typeof toUpsertRow>[]) => invoke<number>("fav_upsert_many", { options: { rows } });
export const favSetNote = (id: string, note: string, labels: string[]) =>
  invoke<boolean>("fav_set_note", { options: { id, note, labels: JSON.stringify(labels) } });
export const favDeleteMany = (ids: string[]) => invoke<number>("fav_delete_many", { options: { ids } });
export const favList = (filter: { type?: string | null; userArn?: string | null }) =>
  invoke<FavoriteRow[]>("fav_list", { options: { type: filter.type ?? null, user_arn: filter.userArn ?? null } });

// A stored `data` that is not JSON fails the whole read.
export function fromFavoriteRows(rows: FavoriteRow[]): FavoriteItem[] {
  return rows.map((row) => {
    const details = JSON.parse(row.data || "{}") as Record<string, unknown>;
    return {
      ...details,
      id: row.id,
      userArn: row.user_arn,
      accountId: row.account_id,
      region: row.region,
      type: row.type,
      resourceId: row.resource_id,
      name: row.name,
      createdAt: row.created_at,
      updatedAt: row.updated_at,
      note: row.note ?? "",
      labels: parseLabels(row.labels),
    };
  });
}

export async function saveFavorites(items: FavoriteInput[]): Promise<number> {
  if (items.length === 0) return 0;
  const savedAt = Date.now();
  const rows = items.map((item) => toUpsertRow(toFavoriteRecord({ ...item, id: favoriteId(item) }, savedAt)));
  const count = await favUpsertMany(rows);
  void log.debug(`Saved ${count} favorites`);
  return count;
}

export async function removeFavorites(ids: string[]): Promise<number> {
  if (ids.length === 0) return 0;
  const count = await favDeleteMany(ids);
  void log.debug(`Removed ${count} favorites`);
  return count;
}

export async function saveFavoriteNote(id: string, note: string, labels: string[]): Promise<void> {
  await favSetNote(id, note, labels);
}

export async function loadFavorites(kinds: FavoriteType[]): Promise<FavoriteItem[]> {
  const answers = await Promise.all(kinds.map((type) => favList({ type })));
  return fromFavoriteRows(answers.flat()).sort((a, b) => b.createdAt - a.createdAt);
}

export const loadVpcFavorites = () => loadFavorites(["VPC", "Subnet"]);
export const loadEc2Favorites = () => loadFavorites(["EC2"]);
export const loadCertificateFavorites = () => loadFavorites(["Certificate"]);
export const loadVpcEndpointFavorites = () => loadFavorites(["VPCEndpoint"]);
export const loadRoute53Favorites = () => loadFavorites(["Route53Zone", "Route53Record"]);

export function favoriteSavedFields(item: Pick<FavoriteItem, "createdAt" | "updatedAt">): { label: string; value: string }[] {
  const when = (ms: number) => (ms ? new Date(ms).toLocaleString() : "—");
  return [
    { label: "Added", value: when(item.createdAt) },
    { label: "Details saved", value: when(item.updatedAt) },
  ];
}
