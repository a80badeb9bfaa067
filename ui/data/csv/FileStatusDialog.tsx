import { FileStatusFrame, SummaryTable } from "../frame/FileStatus";
import {
  delimiterLabel,
  formatCount,
  formatDuration,
  formatSize,
} from "../frame/format";
import type { FileInfo } from "./types";

const CACHED_TITLE =
  "The record index was already built for this file and this dialect, so opening it cost a sidecar read rather than another full scan";

export type FileStatusDialogProps = {
  open: boolean;
  file: FileInfo;
  // "Read the rest" was pressed and the rest is still being read.
  reading: boolean;
  onClose: () => void;
};

export function FileStatusDialog({
  open,
  file,
  reading,
  onClose,
}: FileStatusDialogProps) {
  const rows: [string, string][] = [
    ["source", file.sourceLabel],
    ["file size", formatSize(file.fileSize)],
    ["data rows", formatCount(file.numRows)],
    [
      "physical records",
      formatCount(file.numRecords) +
        (file.hasHeader ? " — including the header row" : ""),
    ],
    ["columns", formatCount(file.columns.length)],
    ["delimiter", delimiterLabel(file.delimiter)],
    ["quote character", file.quote],
    ["index blocks", formatCount(file.numBlocks)],
    ["average record", formatSize(file.avgRecordBytes)],
    ["longest record", formatSize(file.maxRecordBytes)],
    ["rows per window", formatCount(file.suggestedPageRows)],
    [
      "index scan",
      file.indexCached
        ? `loaded from cache — built in ${formatDuration(file.indexMs)}`
        : formatDuration(file.indexMs),
    ],
    ["opened in", formatDuration(file.elapsedMs)],
    ["editable", file.readOnly ? "no — read-only (remote copy)" : "yes"],
  ];
  if (file.remoteTotalBytes !== null && file.remoteTotalBytes !== undefined) {
    rows.push([
      "remote size",
      formatSize(file.remoteTotalBytes) +
        (file.preview ? ` — ${formatSize(file.fileSize)} read so far` : ""),
    ]);
  }
  if (file.rangeIgnored)
    rows.push([
      "range requests",
      "ignored by this host — the first fetch cost a full transfer",
    ]);
  const why: [string, string][] = [
    [
      "Opening it once was the cost",
      "CSV has no index, so every byte was read once to find where the rows start.",
    ],
    [
      "Reopening is instant",
      "That work is saved next to the file. It is redone only if the file or the delimiter changes.",
    ],
    [
      "Scrolling stays fast at any size",
      "Jumping to a row seeks straight to it and reads about 256KB — never the whole file.",
    ],
    [
      "Header row: free to change",
      "Rows are counted the same either way, so switching it costs nothing.",
    ],
    [
      "Delimiter: costs a rescan",
      "It decides where each row ends, so the file has to be read through again.",
    ],
  ];
  if (file.readOnly) {
    why.push([
      "Read-only, because this is a copy",
      "It came from a URL, so edits would change a temporary copy and not the original. Export it and open that to edit.",
    ]);
  }
  // Nothing of a preview's rest is read until it is asked for.
  if (file.preview && reading) {
    why.push([
      "Still arriving",
      "The rest is downloading in the background. The row count is a lower bound until it finishes, then exact.",
    ]);
  } else if (file.preview) {
    why.push([
      "Only the head is here",
      "The rest is read when “Read the rest” is pressed. The row count is a lower bound until then, and exact once the rest is read.",
    ]);
  }
  return (
    <FileStatusFrame open={open} name={file.name} onClose={onClose}>
      <div className="grid max-h-[70vh] gap-3 overflow-auto text-sm">
        <SummaryTable
          rows={rows}
          cachedTitle={file.indexCached ? CACHED_TITLE : null}
        />
        <p className="text-muted-foreground">
          Blocks are signposts into the file — one every 512 rows or 256KB — and
          they are how scrolling jumps straight to a row. All of them together
          take about {formatSize(file.numBlocks * 16)}.
        </p>
        <section>
          <h3 className="font-medium">Why this file opens the way it does</h3>
          <ul className="mt-1 grid gap-1">
            {why.map(([title, text]) => (
              <li key={title}>
                <strong>{title}</strong> — {text}
              </li>
            ))}
          </ul>
        </section>
      </div>
    </FileStatusFrame>
  );
}
