// Number formats of the CSV viewer and its dialogs.

export function formatCount(n: number): string {
  return n.toLocaleString();
}

const SIZE_UNITS = ["KB", "MB", "GB", "TB", "PB"];

export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return "—";
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const shown = value < 10 ? value.toFixed(1) : String(Math.round(value));
  return `${shown} ${SIZE_UNITS[unit]}`;
}

export function formatDuration(ms: number): string {
  if (!Number.isFinite(ms) || ms < 0) return "—";
  if (ms < 1000) return `${Math.round(ms)} ms`;
  if (ms < 60_000) return `${(ms / 1000).toFixed(1)} s`;
  // Round the whole first so that 119.6 s reads "2m 0s", not "1m 60s".
  const total = Math.round(ms / 1000);
  return `${Math.floor(total / 60)}m ${total % 60}s`;
}

export function delimiterLabel(delimiter: string): string {
  switch (delimiter) {
    case ",":
      return "comma  ,";
    case ";":
      return "semicolon  ;";
    case "|":
      return "pipe  |";
    case "\t":
      return "tab  \\t";
    default:
      return delimiter;
  }
}
