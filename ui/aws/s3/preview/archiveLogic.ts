import { formatBytes } from "../../../lib/format";
import { decodeUtf8 } from "./previewLogic";

// One entry of an archive listing, as the back end sends it.
export interface ArchiveEntry {
  name: string;
  size: number;
  compressed_size: number;
  modified: string;
  is_dir: boolean;
  encrypted: boolean;
}

export interface ArchiveRow {
  name: string;
  path: string;
  folder: boolean;
  entry?: ArchiveEntry;
}

const collator = new Intl.Collator(undefined, {
  numeric: false,
  sensitivity: "base",
});

// The rows of one folder level (`prefix` empty or ending in "/"), folders first; or, with a
// filter, every file entry whose name holds the text, by full path in listing order.
export function archiveRows(
  entries: readonly ArchiveEntry[],
  prefix: string,
  filter: string,
): ArchiveRow[] {
  const needle = filter.trim().toLowerCase();
  if (needle !== "") {
    return entries
      .filter((e) => !e.is_dir && e.name.toLowerCase().includes(needle))
      .map((e) => ({ name: e.name, path: e.name, folder: false, entry: e }));
  }
  const folders = new Map<string, ArchiveRow>();
  const files: ArchiveRow[] = [];
  for (const e of entries) {
    if (!e.name.startsWith(prefix) || e.name === prefix) continue;
    const rest = e.name.slice(prefix.length);
    const slash = rest.indexOf("/");
    if (slash >= 0) {
      const segment = rest.slice(0, slash);
      if (!folders.has(segment)) {
        folders.set(segment, {
          name: segment,
          path: `${prefix}${segment}/`,
          folder: true,
        });
      }
    } else if (!e.is_dir) {
      files.push({ name: rest, path: e.name, folder: false, entry: e });
    }
  }
  const byName = (a: ArchiveRow, b: ArchiveRow) =>
    collator.compare(a.name, b.name);
  return [...[...folders.values()].sort(byName), ...files.sort(byName)];
}

// The parent of a folder prefix ("a/b/" -> "a/", "a/" -> "").
export function parentPrefix(prefix: string): string {
  const trimmed = prefix.replace(/\/$/, "");
  const slash = trimmed.lastIndexOf("/");
  return slash < 0 ? "" : trimmed.slice(0, slash + 1);
}

export function emptyText(filter: string, entryCount: number): string {
  if (filter.trim() !== "") return "No entries match that filter.";
  if (entryCount === 0) return "No entries found or archive is empty.";
  return "This folder is empty.";
}

export function truncatedText(
  shown: number,
  total: number | undefined,
): string {
  const n = (v: number) => v.toLocaleString();
  return `Showing the first ${n(shown)} of ${n(total ?? shown)} entries.`;
}

const IMAGE_NAMES = [
  ".png",
  ".jpg",
  ".jpeg",
  ".gif",
  ".webp",
  ".bmp",
  ".svg",
  ".ico",
];

export type EntryContent =
  | { kind: "image"; mediaType: string }
  | { kind: "text"; text: string; cutNote: string | null }
  | { kind: "binary"; message: string };

function imageType(name: string): string {
  const ext = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
  const types: Record<string, string> = {
    jpg: "image/jpeg",
    svg: "image/svg+xml",
    ico: "image/x-icon",
  };
  return types[ext] ?? `image/${ext}`;
}

// How the bytes read for one entry are shown.
export function entryContent(
  entry: ArchiveEntry,
  bytes: Uint8Array,
  maxBytes: number | undefined,
): EntryContent {
  const lower = entry.name.toLowerCase();
  if (IMAGE_NAMES.some((s) => lower.endsWith(s))) {
    return { kind: "image", mediaType: imageType(lower) };
  }
  const text = decodeUtf8(bytes);
  const head = text.slice(0, 8000);
  let controls = 0;
  for (let i = 0; i < head.length; i++) {
    const c = head.charCodeAt(i);
    if (c <= 8 || (c >= 14 && c <= 31)) controls++;
  }
  if (head.length === 0 || controls / head.length < 0.02) {
    const cut =
      maxBytes !== undefined &&
      bytes.length >= maxBytes &&
      entry.size > maxBytes;
    return {
      kind: "text",
      text,
      cutNote: cut
        ? `Showing the first ${formatBytes(maxBytes)} of ${formatBytes(entry.size)}. Download the archive for the rest.`
        : null,
    };
  }
  return {
    kind: "binary",
    message: `Binary entry (${formatBytes(bytes.length)}); there is nothing readable to show. Download the archive to open it.`,
  };
}

export type ReadFailure =
  { kind: "password"; wrong: boolean } | { kind: "error"; message: string };

export function readFailure(error: unknown): ReadFailure {
  const message = error instanceof Error ? error.message : String(error);
  if (message.includes("PASSWORD_REQUIRED"))
    return { kind: "password", wrong: false };
  if (message.includes("INVALID_PASSWORD"))
    return { kind: "password", wrong: true };
  return { kind: "error", message };
}
