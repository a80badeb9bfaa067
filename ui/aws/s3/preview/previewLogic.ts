import { parseAwsError } from "../../../lib/awsError";
import { backupName, formatBytes, isTextMime } from "../../../lib/format";
import { reindentJson } from "../../../lib/jsonText";
import { parseJson } from "../../../lib/jsonTree";

const MB = 1024 * 1024;

export const LIMITS = {
  media: 2048 * MB,
  pdf: 200 * MB,
  image: 50 * MB,
  book: 50 * MB,
  text: 20 * MB,
  json: 10 * MB,
  inline: 20 * MB,
  archive: 200 * MB,
  gzip: 50 * MB,
  decompressed: 20 * MB,
} as const;

export const SNIFF_BYTES = 8192;
export const TABULAR_LINK_SECS = 21600;
export const MEDIA_LINK_SECS = 3600;
export const ARCHIVE_MAX_ENTRIES = 200;
export const ZIP_MAX_SIZE = 200_000_000;
export const TAR_MAX_SIZE = 300_000_000;

export type PreviewMode =
  | "image"
  | "pdf"
  | "audio"
  | "video"
  | "epub"
  | "mobi"
  | "json"
  | "text"
  | "zip"
  | "sevenz"
  | "tar"
  | "parquet"
  | "csv"
  | "jsonl"
  | "unsupported";

export type TabularFormat = "parquet" | "csv" | "jsonl";

export type SniffKind =
  | "gzip"
  | "zip"
  | "sevenz"
  | "tar"
  | "parquet"
  | "pdf"
  | "image"
  | "audio"
  | "video"
  | "jsonl"
  | "json"
  | "csv"
  | "text";

export interface Sniffed {
  kind: SniffKind;
  label: string;
  mediaType?: string;
}

// Kinds the dialog can re-open an object as, in menu order.
export type OpenAsKind =
  | "text"
  | "json"
  | "jsonl"
  | "csv"
  | "parquet"
  | "gzip"
  | "zip"
  | "tar"
  | "sevenz"
  | "pdf"
  | "image"
  | "audio"
  | "video";

export const OPEN_AS_KINDS: {
  kind: OpenAsKind;
  label: string;
  hint: string;
}[] = [
  {
    kind: "text",
    label: "Text / log",
    hint: "Plain text in the editor, with find",
  },
  { kind: "json", label: "JSON", hint: "Structured inspector with find" },
  {
    kind: "jsonl",
    label: "JSON Lines",
    hint: "One JSON record per line, as a table",
  },
  { kind: "csv", label: "CSV / TSV", hint: "Delimited rows, as a table" },
  { kind: "parquet", label: "Parquet", hint: "Columnar data, as a table" },
  { kind: "gzip", label: "Gzip", hint: "Decompress and show the file inside" },
  { kind: "zip", label: "Zip archive", hint: "Browse and open its entries" },
  { kind: "tar", label: "Tar archive", hint: "List its entries" },
  { kind: "sevenz", label: "7-Zip archive", hint: "List its entries" },
  { kind: "pdf", label: "PDF", hint: "Document viewer" },
  { kind: "image", label: "Image", hint: "PNG, JPEG, GIF, WebP, …" },
  { kind: "audio", label: "Audio", hint: "Streamed player" },
  { kind: "video", label: "Video", hint: "Streamed player" },
];

const EXECUTABLE = [".msi", ".dmg", ".exe", ".dll", ".bin", ".iso", ".img"];
// The shorter list the text probe takes as textual whatever the bytes say.
const TEXTUAL_NAMES = [
  ".txt",
  ".md",
  ".json",
  ".xml",
  ".html",
  ".css",
  ".js",
  ".ts",
  ".jsx",
  ".tsx",
  ".py",
  ".rs",
  ".go",
  ".java",
  ".c",
  ".cpp",
  ".h",
  ".hpp",
  ".sh",
  ".yaml",
  ".yml",
  ".sql",
];
const TEXT_NAMES = [
  ...TEXTUAL_NAMES,
  ".log",
  ".csv",
  ".ini",
  ".conf",
  ".toml",
  ".env",
];

const ends = (name: string, list: string[]) =>
  list.some((s) => name.endsWith(s));

// What a name and content type say an object is; names and types compared in lower case.
export interface Kinds {
  executable: boolean;
  tabular: TabularFormat | null;
  compressedTar: boolean;
  tar: boolean;
  gzip: boolean;
  audio: boolean;
  video: boolean;
  pdf: boolean;
  zip: boolean;
  sevenz: boolean;
  image: boolean;
  epub: boolean;
  mobi: boolean;
  json: boolean;
  textType: boolean;
  textName: boolean;
  textual: boolean;
}

export function kindsOf(key: string, contentType: string): Kinds {
  const name = key.toLowerCase();
  const type = contentType.toLowerCase();
  const tabular: TabularFormat | null =
    name.endsWith(".parquet") || name.endsWith(".pqt")
      ? "parquet"
      : name.endsWith(".csv") || name.endsWith(".tsv")
        ? "csv"
        : name.endsWith(".jsonl") || name.endsWith(".ndjson")
          ? "jsonl"
          : null;
  const compressedTar =
    name.endsWith(".tar.gz") ||
    name.endsWith(".tgz") ||
    type.includes("tar+gzip") ||
    type.includes("x-gtar");
  const tar = !compressedTar && (name.endsWith(".tar") || type.includes("tar"));
  const gzip =
    !compressedTar &&
    !tar &&
    (name.endsWith(".gz") ||
      type === "application/gzip" ||
      type === "application/x-gzip");
  const textType = isTextMime(type);
  const textName = ends(name, TEXT_NAMES);
  return {
    executable: ends(name, EXECUTABLE),
    tabular,
    compressedTar,
    tar,
    gzip,
    audio: type.startsWith("audio/"),
    video: type.startsWith("video/"),
    pdf: type === "application/pdf",
    zip:
      name.endsWith(".zip") ||
      type.startsWith("application/zip") ||
      type.startsWith("application/x-zip-compressed"),
    sevenz: name.endsWith(".7z") || type.includes("7z"),
    image: type.startsWith("image/"),
    epub: name.endsWith(".epub") || type.includes("epub"),
    mobi: name.endsWith(".mobi") || type.includes("x-mobipocket-ebook"),
    json:
      name.endsWith(".json") ||
      name.endsWith(".json5") ||
      name.endsWith(".geojson") ||
      type === "application/json",
    textType,
    textName,
    textual: textType || ends(name, TEXTUAL_NAMES),
  };
}

export type Plan =
  | { action: "blocked"; reason: string; isBlockedBinary: boolean }
  | { action: "tabular"; format: TabularFormat }
  | { action: "gzip" }
  | { action: "link"; mode: "pdf" | "audio" | "video" }
  | { action: "read"; kinds: Kinds };

function tooLarge(word: string, size: number, limit: number): string {
  return (
    `This ${word} is ${formatBytes(size)}, more than the ${formatBytes(limit)} ` +
    "the preview handles. Download it to open it locally."
  );
}

// How an object is opened, or why not. `ownKey` is false for the name an "Open as" choice
// builds, which never counts as an executable.
export function planPreview(
  key: string,
  contentType: string,
  size: number,
  ownKey = true,
): Plan {
  const k = kindsOf(key, contentType);
  if (ownKey && k.executable) {
    return {
      action: "blocked",
      reason: "Binary executable files cannot be previewed.",
      isBlockedBinary: true,
    };
  }
  if (k.tabular) return { action: "tabular", format: k.tabular };
  if (k.gzip) {
    if (size > LIMITS.gzip) {
      return {
        action: "blocked",
        reason: tooLarge("gzip file", size, LIMITS.gzip),
        isBlockedBinary: false,
      };
    }
    return { action: "gzip" };
  }
  const [limit, word] = k.audio
    ? [LIMITS.media, "audio file"]
    : k.video
      ? [LIMITS.media, "video"]
      : k.pdf
        ? [LIMITS.pdf, "PDF"]
        : k.zip || k.sevenz || k.tar || k.compressedTar
          ? [LIMITS.archive, "archive"]
          : k.image
            ? [LIMITS.image, "image"]
            : k.epub || k.mobi
              ? [LIMITS.book, "book"]
              : k.json
                ? [LIMITS.text, "JSON file"]
                : k.textType || k.textName
                  ? [LIMITS.text, "text file"]
                  : [LIMITS.inline, "file"];
  if (size > limit) {
    return {
      action: "blocked",
      reason: tooLarge(word, size, limit),
      isBlockedBinary: false,
    };
  }
  const previewable =
    k.image ||
    k.pdf ||
    k.audio ||
    k.video ||
    k.textType ||
    k.textName ||
    k.json ||
    k.zip ||
    k.sevenz ||
    k.tar ||
    k.compressedTar ||
    k.epub ||
    k.mobi;
  if (!previewable) {
    return {
      action: "blocked",
      reason: `This file type (${contentType}) cannot be previewed directly.`,
      isBlockedBinary: false,
    };
  }
  if (k.pdf) return { action: "link", mode: "pdf" };
  if (k.audio) return { action: "link", mode: "audio" };
  if (k.video) return { action: "link", mode: "video" };
  return { action: "read", kinds: k };
}

export function decodeUtf8(bytes: Uint8Array): string {
  return new TextDecoder("utf-8", { fatal: false }).decode(bytes);
}

// Whether decoded bytes read as text: NUL share under 2 %, other controls under 5 %.
export function looksLikeText(text: string): boolean {
  if (text.length === 0) return true;
  let nul = 0;
  let control = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0) nul++;
    else if (c <= 8 || (c >= 14 && c <= 31) || c === 127) control++;
  }
  return nul / text.length < 0.02 && control / text.length < 0.05;
}

export interface ReadOutcome {
  mode: PreviewMode;
  canDisplayAsText: boolean;
  textContent?: string;
  archive?: "zip" | "sevenz" | "tar";
}

// The mode of a whole object read into the page.
export function modeOfBytes(k: Kinds, bytes: Uint8Array): ReadOutcome {
  const probe =
    k.textual ||
    k.mobi ||
    !(
      k.image ||
      k.pdf ||
      k.zip ||
      k.compressedTar ||
      k.tar ||
      k.gzip ||
      k.executable ||
      k.sevenz ||
      k.epub
    );
  let text: string | undefined;
  let asText = false;
  if (probe) {
    text = decodeUtf8(bytes);
    asText = k.textual || looksLikeText(text);
  }
  const base = {
    canDisplayAsText: asText,
    ...(asText ? { textContent: text } : {}),
  };
  if (k.image) return { ...base, mode: "image" };
  if (k.pdf) return { ...base, mode: "pdf" };
  if (k.audio) return { ...base, mode: "audio" };
  if (k.video) return { ...base, mode: "video" };
  if (k.epub) return { ...base, mode: "epub" };
  if (k.mobi) return { ...base, mode: "mobi" };
  if (k.json && asText && bytes.length <= LIMITS.json)
    return { ...base, mode: "json" };
  if (k.textual || asText) return { ...base, mode: "text" };
  if (k.zip) return { ...base, mode: "zip", archive: "zip" };
  if (k.sevenz) return { ...base, mode: "sevenz", archive: "sevenz" };
  if (k.tar || k.compressedTar) return { ...base, mode: "tar", archive: "tar" };
  return { ...base, mode: "unsupported" };
}

export interface GunzipOutcome {
  mode: "json" | "text";
  syntaxName: string;
  notice: string;
  textContent: string;
}

export function gunzipOutcome(
  key: string,
  compressedSize: number,
  out: Uint8Array,
): GunzipOutcome {
  const cut = out.length >= LIMITS.decompressed;
  const inner = key.replace(/\.gz$/i, "");
  const lower = inner.toLowerCase();
  const json =
    !cut &&
    out.length <= LIMITS.json &&
    (lower.endsWith(".json") || lower.endsWith(".geojson"));
  return {
    mode: json ? "json" : "text",
    syntaxName: inner,
    notice: cut
      ? `Showing the first ${formatBytes(LIMITS.decompressed)} of the decompressed file. Download it for the rest.`
      : `Decompressed from ${formatBytes(compressedSize)} to ${formatBytes(out.length)}.`,
    textContent: decodeUtf8(out),
  };
}

function startsWith(b: Uint8Array, sig: number[], at = 0): boolean {
  if (b.length < at + sig.length) return false;
  return sig.every((v, i) => b[at + i] === v);
}
const ascii = (s: string) => Array.from(s, (c) => c.charCodeAt(0));

// What the first bytes of an object look like, or null when nothing is recognised.
export function sniff(b: Uint8Array): Sniffed | null {
  if (startsWith(b, [0x1f, 0x8b]))
    return { kind: "gzip", label: "Gzip-compressed data" };
  if (
    startsWith(b, [0x50, 0x4b, 0x03, 0x04]) ||
    startsWith(b, [0x50, 0x4b, 0x05, 0x06])
  )
    return { kind: "zip", label: "Zip archive" };
  if (startsWith(b, [0x37, 0x7a, 0xbc, 0xaf, 0x27, 0x1c]))
    return { kind: "sevenz", label: "7-Zip archive" };
  if (b.length > 262 && startsWith(b, ascii("ustar"), 257))
    return { kind: "tar", label: "Tar archive" };
  if (startsWith(b, ascii("PAR1")))
    return { kind: "parquet", label: "Parquet file" };
  if (startsWith(b, ascii("%PDF-")))
    return { kind: "pdf", label: "PDF document" };
  if (startsWith(b, [0x89, 0x50, 0x4e, 0x47]))
    return { kind: "image", label: "PNG image", mediaType: "image/png" };
  if (startsWith(b, [0xff, 0xd8, 0xff]))
    return { kind: "image", label: "JPEG image", mediaType: "image/jpeg" };
  if (startsWith(b, ascii("GIF8")))
    return { kind: "image", label: "GIF image", mediaType: "image/gif" };
  if (startsWith(b, ascii("RIFF")) && startsWith(b, ascii("WEBP"), 8))
    return { kind: "image", label: "WebP image", mediaType: "image/webp" };
  if (startsWith(b, ascii("RIFF")) && startsWith(b, ascii("WAVE"), 8))
    return { kind: "audio", label: "WAV audio", mediaType: "audio/wav" };
  if (startsWith(b, ascii("ID3")) || startsWith(b, [0xff, 0xfb]))
    return { kind: "audio", label: "MP3 audio", mediaType: "audio/mpeg" };
  if (startsWith(b, ascii("OggS")))
    return { kind: "audio", label: "Ogg audio", mediaType: "audio/ogg" };
  if (startsWith(b, ascii("ftyp"), 4))
    return {
      kind: "video",
      label: "MP4 / QuickTime video",
      mediaType: "video/mp4",
    };
  if (startsWith(b, [0x1a, 0x45, 0xdf, 0xa3]))
    return {
      kind: "video",
      label: "WebM / Matroska video",
      mediaType: "video/webm",
    };
  return sniffText(decodeUtf8(b));
}

function sniffText(text: string): Sniffed | null {
  if (text.length > 0) {
    let control = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c <= 8 || (c >= 14 && c <= 31)) control++;
    }
    if (control / text.length > 0.01) return null;
  }
  const body = text.replace(/^\uFEFF/, "").replace(/^\s+/, "");
  const parts = body.split(/\r?\n/);
  parts.pop(); // the last line may be cut by the read
  const lines = parts.filter((l) => l.trim() !== "");
  if (lines.length >= 2) {
    const head = lines.slice(0, 5);
    const records = head.every((l) => {
      if (!l.trimStart().startsWith("{")) return false;
      try {
        JSON.parse(l);
        return true;
      } catch {
        return false;
      }
    });
    if (records)
      return { kind: "jsonl", label: "JSON Lines (one record per line)" };
  }
  if (body.startsWith("{") || body.startsWith("["))
    return { kind: "json", label: "JSON document" };
  const six = lines.slice(0, 6);
  if (six.length >= 2) {
    for (const d of [",", "\t", "|", ";"]) {
      const counts = six.map((l) => l.split(d).length - 1);
      if (counts[0] > 0 && counts.every((c) => c === counts[0])) {
        return d === "\t"
          ? { kind: "csv", label: "Tab-separated values" }
          : { kind: "csv", label: "Delimited values (CSV)" };
      }
    }
  }
  return { kind: "text", label: "Plain text" };
}

// Name and content type an "Open as" choice re-opens an object under.
export function openAsTarget(
  key: string,
  kind: Exclude<OpenAsKind, "text" | "json">,
  sniffed?: Sniffed,
): { key: string; contentType: string } {
  const media = (family: string, fallback: string) =>
    sniffed?.mediaType?.startsWith(family) ? sniffed.mediaType : fallback;
  const table: Record<typeof kind, [string, string]> = {
    jsonl: ["jsonl", "application/x-ndjson"],
    csv: ["csv", "text/csv"],
    parquet: ["parquet", "application/vnd.apache.parquet"],
    gzip: ["gz", "application/gzip"],
    zip: ["zip", "application/zip"],
    tar: ["tar", "application/x-tar"],
    sevenz: ["7z", "application/x-7z-compressed"],
    pdf: ["pdf", "application/pdf"],
    image: ["img", media("image/", "image/png")],
    audio: ["audio", media("audio/", "audio/mpeg")],
    video: ["video", media("video/", "video/mp4")],
  };
  const [ext, contentType] = table[kind];
  return { key: `${key}.${ext}`, contentType };
}

// The backup copy's key: a UTC stamp before the extension of the last path segment.
export function backupKey(key: string, time: Date = new Date()): string {
  const slash = key.lastIndexOf("/");
  return (
    key.slice(0, slash + 1) + backupName(key.slice(slash + 1), ".bak-", time)
  );
}

const ERROR_CODES = [
  "InvalidRequest",
  "AccessDenied",
  "UnauthorizedOperation",
  "SignatureDoesNotMatch",
  "InvalidSignature",
  "NoSuchKey",
  "NoSuchBucket",
  "InvalidObjectState",
  "InvalidEncryptionAlgorithmError",
];
const ERROR_WORDS = [
  "Server Side Encryption",
  "encryption",
  "Encryption",
  "permission",
  "Permission",
  "access",
  "Access",
  "authorized",
  "Authorized",
  "signature",
  "Signature",
  "does not exist",
  "not found",
  "Invalid",
  "invalid",
];

export interface ErrorReading {
  code: string;
  message: string;
  isPermissionError: boolean;
  isSignatureError: boolean;
  isAccessDenied: boolean;
}

// An error text of a preview read: the XML reading of the page's classifier, or the back end's
// "Operation: Code: message" form.
export function readPreviewError(text: string): ErrorReading {
  const reading = parseAwsError(text);
  if (reading.code !== "Unknown") return reading;
  const parts = text.split(": ");
  const at = parts.findIndex((p) => ERROR_CODES.includes(p.trim()));
  if (at < 0) return reading;
  const code = parts[at].trim();
  return {
    ...reading,
    code,
    message: parts.slice(at + 1).join(": ") || text,
    isSignatureError:
      code === "SignatureDoesNotMatch" || code === "InvalidSignature",
    isAccessDenied: code === "AccessDenied",
    isPermissionError:
      code === "AccessDenied" || code === "UnauthorizedOperation",
  };
}

// A preview read failure: the toast title when the dialog stays open on it, or null when the
// failure closes the dialog ("Preview failed").
export function previewErrorTitle(e: ErrorReading): string | null {
  const kept =
    ERROR_CODES.includes(e.code) ||
    ERROR_WORDS.some((w) => e.message.includes(w)) ||
    e.isPermissionError ||
    e.isAccessDenied ||
    e.isSignatureError;
  if (!kept) return null;
  if (
    e.code === "InvalidRequest" &&
    e.message.includes("Server Side Encryption")
  )
    return "Encryption Error";
  if (e.isPermissionError || e.isAccessDenied || e.code === "AccessDenied")
    return "Access Error";
  if (
    e.isSignatureError ||
    e.code === "SignatureDoesNotMatch" ||
    e.code === "InvalidSignature"
  )
    return "Authentication Error";
  if (e.code === "NoSuchKey" || e.code === "NoSuchBucket") return "Not Found";
  return "Preview Error";
}

// The editor's syntax for a name (extension) and content type; first match wins.
export function syntaxFor(name: string, contentType: string): string {
  const ext = (() => {
    const base = name.slice(name.lastIndexOf("/") + 1).toLowerCase();
    const dot = base.lastIndexOf(".");
    return dot < 0 ? "" : base.slice(dot + 1);
  })();
  const type = contentType.toLowerCase();
  const rules: [string, string[], string][] = [
    ["json", ["json"], "JSON"],
    ["javascript", ["js", "jsx", "ts", "tsx"], "JavaScript"],
    ["html", ["html"], "HTML"],
    ["css", ["css"], "CSS"],
    ["markdown", ["md"], "Markdown"],
    ["xml", ["xml"], "XML"],
    ["sql", ["sql"], "SQL"],
    ["python", ["py"], "Python"],
    ["rust", ["rs"], "Rust"],
    ["java", ["java"], "Java"],
    ["go", ["go"], "Go"],
    ["yaml", ["yaml", "yml"], "YAML"],
  ];
  for (const [word, exts, syntax] of rules) {
    if (
      (type !== "" && type.includes(word)) ||
      exts.includes(ext) ||
      ext === word
    )
      return syntax;
  }
  const byExt: Record<string, string> = {
    cs: "C#",
    rb: "Ruby",
    swift: "Swift",
  };
  return byExt[ext] ?? "Plain text";
}

// JSON laid out two spaces deep by its own tokens, so every literal stays as written: a round trip
// through JSON.parse would round long numbers and drop repeated keys. JSON too deep, too big or too wide
// to lay out comes back as it stands. Returns the parse error's message instead when the text is not
// JSON.
export function layoutJson(
  raw: string,
): { text: string } | { problem: string } {
  const laid = reindentJson(raw);
  if (laid !== null) return { text: laid };
  const parsed = parseJson(raw);
  return parsed.ok || parsed.tooBig
    ? { text: raw }
    : { problem: parsed.problem };
}
