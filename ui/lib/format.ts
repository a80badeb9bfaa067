export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 Bytes";
  const units = ["Bytes", "KB", "MB", "GB", "TB"];
  const i = Math.min(
    units.length - 1,
    Math.floor(Math.log(bytes) / Math.log(1024)),
  );
  const value = Number.parseFloat((bytes / 1024 ** i).toFixed(2));
  return `${value} ${value === 1 && i === 0 ? "Byte" : units[i]}`;
}

export function formatDateTime(
  value: string | number | Date | null | undefined,
): string {
  if (value === null || value === undefined || value === "") return "-";
  const date = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(date.getTime())) return "-";
  return date.toLocaleString();
}

const TEXT_MIME_PREFIXES = [
  "text/",
  "application/json",
  "application/xml",
  "application/javascript",
  "application/typescript",
  "application/x-yaml",
  "application/x-www-form-urlencoded",
  "application/x-sh",
];

export function isTextMime(mime: string): boolean {
  return TEXT_MIME_PREFIXES.some((prefix) => mime.startsWith(prefix));
}

const pad = (n: number) => String(n).padStart(2, "0");

// Local time as YYYYMMDD-HHMMSS.
export function localStamp(time: Date = new Date()): string {
  return (
    `${time.getFullYear()}${pad(time.getMonth() + 1)}${pad(time.getDate())}-` +
    `${pad(time.getHours())}${pad(time.getMinutes())}${pad(time.getSeconds())}`
  );
}

function sanitize(text: string): string {
  return text
    .replace(/[^A-Za-z0-9_.-]+/g, "-")
    .replace(/-+/g, "-")
    .replace(/^-/, "")
    .replace(/-$/, "");
}

export function exportFileName(
  tool: string,
  label: string,
  extension: string,
  time?: Date,
): string {
  return `${sanitize(tool)}-${sanitize(label)}-${localStamp(time)}.${extension}`;
}

export function toCsv(rows: ReadonlyArray<ReadonlyArray<unknown>>): string {
  const cell = (value: unknown) => {
    const text = value === null || value === undefined ? "" : String(value);
    return /[",\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
  };
  return rows.map((row) => row.map(cell).join(",")).join("\n") + "\n";
}

// "report.csv" -> "report.bak-20250302T140509.csv" (UTC).
export function backupName(
  name: string,
  separator = ".bak-",
  time: Date = new Date(),
): string {
  const stamp = time
    .toISOString()
    .replace(/\.\d+Z$/, "Z")
    .replace(/[-:Z]/g, "");
  const dot = name.lastIndexOf(".");
  if (dot < 0) return `${name}${separator}${stamp}`;
  return `${name.slice(0, dot)}${separator}${stamp}${name.slice(dot)}`;
}
