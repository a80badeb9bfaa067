import type { SortState } from "../../shell/kit/sort";
import { compareValues } from "../../shell/kit/sort";
import type { BucketMetric, S3Bucket, S3ObjectInfo } from "./service";

// An object row as the explorer holds it.
export interface ObjectRow {
  Key: string;
  Size: number;
  LastModified: string | null;
  StorageClass: string | null;
  isFolder: boolean;
}

export interface Crumb {
  name: string;
  prefix: string;
}

export const ROOT_CRUMB: Crumb = { name: "Root", prefix: "" };

export function toRow(info: S3ObjectInfo): ObjectRow {
  return {
    Key: info.key,
    Size: info.size ?? 0,
    LastModified: info.last_modified ?? null,
    StorageClass: info.storage_class ?? null,
    isFolder: info.is_folder,
  };
}

export const isFolderRow = (row: ObjectRow) =>
  row.isFolder || row.Key.endsWith("/");

// "a/b/" -> Root, "a/" and "a/b/". Empty segments ("a//") are real prefixes and keep a crumb.
export function crumbsFor(prefix: string): Crumb[] {
  const crumbs: Crumb[] = [ROOT_CRUMB];
  if (!prefix) return crumbs;
  const parts = prefix.split("/");
  if (prefix.endsWith("/")) parts.pop();
  let path = "";
  for (const part of parts) {
    path += `${part}/`;
    crumbs.push({ name: part, prefix: path });
  }
  return crumbs;
}

// With more than five folder crumbs all but the last four go into the "…" menu.
export function collapseCrumbs(folders: Crumb[]): {
  hidden: Crumb[];
  shown: Crumb[];
} {
  if (folders.length <= 5) return { hidden: [], shown: folders };
  return {
    hidden: folders.slice(0, folders.length - 4),
    shown: folders.slice(folders.length - 4),
  };
}

// The listing prefix: the folder followed by the trimmed search text; undefined for the root.
export function listingPrefix(
  prefix: string,
  search: string,
): string | undefined {
  const text = prefix + search.trim();
  return text === "" ? undefined : text;
}

export function lastSegment(key: string): string {
  const trimmed = key.endsWith("/") ? key.slice(0, -1) : key;
  return trimmed.slice(trimmed.lastIndexOf("/") + 1);
}

// The folder part of a key, up to and including its last "/" ("" at the root).
export function folderOf(key: string): string {
  const trimmed = key.endsWith("/") ? key.slice(0, -1) : key;
  return trimmed.slice(0, trimmed.lastIndexOf("/") + 1);
}

// The key below the current folder, without a trailing "/"; the whole key when that is empty.
export function displayName(key: string, prefix: string): string {
  let name = prefix && key.startsWith(prefix) ? key.slice(prefix.length) : key;
  if (name.endsWith("/")) name = name.slice(0, -1);
  return name === "" ? key : name;
}

// Folders first, then newest first by the modification text.
export function listingOrder(rows: readonly ObjectRow[]): ObjectRow[] {
  return [...rows].sort((a, b) => {
    const fa = isFolderRow(a);
    const fb = isFolderRow(b);
    if (fa !== fb) return fa ? -1 : 1;
    const ma = a.LastModified ?? "";
    const mb = b.LastModified ?? "";
    return ma < mb ? 1 : ma > mb ? -1 : 0;
  });
}

export type ObjectSortKey =
  "name" | "type" | "storageClass" | "size" | "modified";

export const DASH = "—";

// A listing's date as the user's locale writes it; a dash where S3 gave none or no date.
export function dateText(value: string | null): string {
  if (!value) return DASH;
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? DASH : d.toLocaleString();
}

export const DEFAULT_OBJECT_SORT: SortState = { key: "modified", desc: true };

function objectSortValue(
  row: ObjectRow,
  key: string,
  prefix: string,
): string | number {
  switch (key) {
    case "name":
      return displayName(row.Key, prefix);
    case "type":
      return typeLabel(row);
    case "storageClass":
      return isFolderRow(row) ? "" : (row.StorageClass ?? "");
    case "size":
      return isFolderRow(row) ? -1 : row.Size;
    default: {
      const at = row.LastModified ? Date.parse(row.LastModified) : NaN;
      return Number.isNaN(at) ? -1 : at;
    }
  }
}

// Folders stay above objects whatever the column; equal values keep the listing order.
export function sortObjects(
  rows: readonly ObjectRow[],
  sort: SortState,
  prefix: string,
): ObjectRow[] {
  const sign = sort.desc ? -1 : 1;
  return [...rows].sort((a, b) => {
    const fa = isFolderRow(a);
    const fb = isFolderRow(b);
    if (fa !== fb) return fa ? -1 : 1;
    return (
      sign *
      compareValues(
        objectSortValue(a, sort.key, prefix),
        objectSortValue(b, sort.key, prefix),
      )
    );
  });
}

const CONTENT_TYPES: Record<string, string> = {
  txt: "text/plain",
  log: "text/plain",
  md: "text/markdown",
  csv: "text/csv",
  tsv: "text/tab-separated-values",
  html: "text/html",
  htm: "text/html",
  css: "text/css",
  js: "text/javascript",
  mjs: "text/javascript",
  ts: "application/typescript",
  json: "application/json",
  jsonl: "application/x-ndjson",
  ndjson: "application/x-ndjson",
  xml: "application/xml",
  yaml: "application/x-yaml",
  yml: "application/x-yaml",
  sh: "application/x-sh",
  py: "text/x-python",
  sql: "application/sql",
  pdf: "application/pdf",
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  svg: "image/svg+xml",
  ico: "image/x-icon",
  bmp: "image/bmp",
  mp3: "audio/mpeg",
  wav: "audio/wav",
  ogg: "audio/ogg",
  flac: "audio/flac",
  mp4: "video/mp4",
  webm: "video/webm",
  mov: "video/quicktime",
  zip: "application/zip",
  gz: "application/gzip",
  tar: "application/x-tar",
  "7z": "application/x-7z-compressed",
  parquet: "application/vnd.apache.parquet",
  epub: "application/epub+zip",
  mobi: "application/x-mobipocket-ebook",
  wasm: "application/wasm",
};

// The content type of a file name's extension, or null when unknown.
export function contentTypeOf(name: string): string | null {
  const base = lastSegment(name);
  const dot = base.lastIndexOf(".");
  if (dot < 0) return null;
  return CONTENT_TYPES[base.slice(dot + 1).toLowerCase()] ?? null;
}

export function typeLabel(row: ObjectRow): string {
  if (isFolderRow(row)) return "Folder";
  return contentTypeOf(row.Key) ?? "application/octet-stream";
}

// ---- bucket list ----

export const SIZE_CHIPS: { label: string; gb: number }[] = [
  { label: "1 GB", gb: 1 },
  { label: "10 GB", gb: 10 },
  { label: "100 GB", gb: 100 },
  { label: "1 TB", gb: 1024 },
  { label: "10 TB", gb: 10240 },
  { label: "100 TB", gb: 102400 },
];

export const GIB = 1024 ** 3;

export interface BucketRow {
  name: string;
  region: string | null;
  created: string | null;
  storage: number | null;
  count: number | null;
  avg: number | null;
  asOf: string | null;
}

export function bucketRows(
  buckets: readonly S3Bucket[],
  metrics: readonly BucketMetric[] | undefined,
): BucketRow[] {
  const byName = new Map((metrics ?? []).map((m) => [m.bucket, m]));
  return buckets.map((b) => {
    const m = byName.get(b.name);
    const storage = m?.storageBytes ?? null;
    const count = m?.objectCount ?? null;
    return {
      name: b.name,
      region: null,
      created: b.creation_date ?? null,
      storage,
      count,
      avg:
        storage !== null && count !== null && count > 0
          ? storage / count
          : null,
      asOf: m?.asOf ?? null,
    };
  });
}

export function matchesKeywords(
  name: string,
  keywords: readonly string[],
): boolean {
  const words = keywords.map((k) => k.trim().toLowerCase()).filter(Boolean);
  if (words.length === 0) return true;
  const lower = name.toLowerCase();
  return words.some((w) => lower.includes(w));
}

export function filterBuckets(
  rows: readonly BucketRow[],
  keywords: readonly string[],
  minGb: number,
): BucketRow[] {
  return rows.filter(
    (r) =>
      matchesKeywords(r.name, keywords) &&
      (minGb <= 0 || (r.storage ?? -1) >= minGb * GIB),
  );
}

export function sortBuckets(
  rows: readonly BucketRow[],
  sort: SortState,
): BucketRow[] {
  const value = (r: BucketRow): string | number => {
    switch (sort.key) {
      case "region":
        return r.region ?? "";
      case "created": {
        const at = r.created ? Date.parse(r.created) : NaN;
        return Number.isNaN(at) ? -1 : at;
      }
      case "storage":
        return r.storage ?? -1;
      case "count":
        return r.count ?? -1;
      case "avg":
        return r.avg ?? -1;
      default:
        return r.name;
    }
  };
  const sign = sort.desc ? -1 : 1;
  return [...rows].sort((a, b) => sign * compareValues(value(a), value(b)));
}

const csvField = (value: string) => `"${value.replace(/"/g, '""')}"`;

const rounded = (value: number | null) =>
  value === null ? "" : String(Math.round(value));

export function bucketsCsv(rows: readonly BucketRow[]): string {
  const header =
    "name,region,creation_date,storage_bytes,object_count,avg_object_bytes,metrics_source,metrics_date";
  const lines = rows.map((r) => {
    const created = r.created ? new Date(r.created) : null;
    return [
      r.name,
      r.region ?? "",
      created && !Number.isNaN(created.getTime()) ? created.toISOString() : "",
      rounded(r.storage),
      rounded(r.count),
      rounded(r.avg),
      r.asOf ? "cloudwatch" : "",
      r.asOf ?? "",
    ]
      .map(csvField)
      .join(",");
  });
  return [header, ...lines].join("\n");
}

export function bucketsCsvName(now: Date = new Date()): string {
  return `s3-buckets-${now.toISOString().replace(/:/g, "-")}.csv`;
}

// ---- actions ----

const FORBIDDEN_FOLDER_CHARS = /[<>:"|?*\\]/;

const hasControl = (text: string, withDelete = false) =>
  Array.from(text).some((c) => {
    const code = c.charCodeAt(0);
    return code < 32 || (withDelete && code === 127);
  });

// Why a new folder name is refused, or null when it is fine.
export function folderNameProblem(name: string): string | null {
  if (name.trim() === "") return "Enter a folder name.";
  if (FORBIDDEN_FOLDER_CHARS.test(name) || hasControl(name))
    return 'A folder name cannot contain < > : " | ? * \\ or control characters.';
  if (name.startsWith("/") || name.endsWith("/"))
    return "A folder name cannot start or end with a slash.";
  if (name.includes("//"))
    return "A folder name cannot hold two slashes in a row.";
  if (name === "." || name === "..") return "A folder name cannot be . or ..";
  return null;
}

// "report.csv" -> "report-copy.csv"; a name without an extension gets "-copy" at its end.
export function cloneName(name: string): string {
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return `${name}-copy`;
  return `${name.slice(0, dot)}-copy${name.slice(dot)}`;
}

// The local name for one version: the first eight characters of its id before the extension.
export function versionFileName(name: string, versionId: string): string {
  const id = versionId.slice(0, 8);
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return `${name}.${id}`;
  return `${name.slice(0, dot)}.${id}${name.slice(dot)}`;
}

// The target prefix of a folder rename, or the reason it is refused. `source` ends in "/".
export function renameFolderTarget(
  source: string,
  name: string,
): { prefix: string } | { error: string } {
  const problem = folderNameProblem(name);
  if (problem) return { error: problem };
  const prefix = `${folderOf(source)}${name}/`;
  if (prefix === source)
    return { error: "Source and destination are the same" };
  if (prefix.startsWith(source))
    return {
      error: `Cannot move the folder "${source}" into itself ("${prefix}").`,
    };
  return { prefix };
}

function isWindows(): boolean {
  return (
    typeof navigator !== "undefined" && /Win/i.test(navigator.platform ?? "")
  );
}

// The local file for one key of a bulk download: the chosen folder, a separator and the key's
// last segment. Segments that could leave the folder or name no plain file are refused.
export function bulkLocalPath(
  folder: string,
  key: string,
  windows: boolean = isWindows(),
): { path: string } | { error: string } {
  const name = key.slice(key.lastIndexOf("/") + 1);
  const separators = windows ? /[/\\]/ : /\//;
  const refuse = (why: string) => ({
    error: `Cannot save "${key}": ${why}.`,
  });
  if (name === "") return refuse("its name is empty");
  if (name === "." || name === "..")
    return refuse(`"${name}" is not a file name`);
  if (hasControl(name, true))
    return refuse("its name holds a control character");
  if (separators.test(name)) return refuse("its name holds a path separator");
  if (windows && /[:<>"|?*]/.test(name))
    return refuse("its name holds a character Windows does not allow");
  const sep = windows ? "\\" : "/";
  const base =
    folder.endsWith("/") || (windows && folder.endsWith("\\"))
      ? folder
      : folder + sep;
  return { path: base + name };
}

// Keys that would really move: those not already directly inside `destination`.
export function keysToMove(
  keys: readonly string[],
  destination: string,
): string[] {
  return keys.filter((k) => k !== destination + lastSegment(k));
}

export function normalizeFolder(prefix: string): string {
  return prefix === "" || prefix.endsWith("/") ? prefix : `${prefix}/`;
}

// h:mm:ss, or m:ss below one hour.
export function elapsedText(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

export function percentOf(received: number, total: number): number {
  return total > 0 ? Math.round((received / total) * 100) : 0;
}

// The expiration entry as minutes: a text that is not a number becomes 10.
export function minutesOf(text: string): number {
  const n = Number(text);
  return text.trim() === "" || !Number.isFinite(n) ? 10 : n;
}

// min(4, n) workers take the next key in turn; a failed count is 0.
export async function countVersions(
  keys: readonly string[],
  count: (key: string) => Promise<number>,
): Promise<Record<string, number>> {
  const counts: Record<string, number> = {};
  let next = 0;
  const worker = async () => {
    while (next < keys.length) {
      const key = keys[next++];
      try {
        counts[key] = await count(key);
      } catch {
        counts[key] = 0;
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(4, keys.length) }, worker));
  return counts;
}
