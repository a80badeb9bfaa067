import { Filter } from "lucide-react";
import { clsx } from "clsx";
import { formatCount, formatDuration, formatSize } from "../frame/format";
import type { TableFile } from "../frame/types";
import type { FilterPreview, FilterResult } from "./types";

export interface StatusWords {
  unit: "rows" | "lines";
  prefilterNote: string; // after the count ruled out without parsing
  mismatchTitle: string;
}

// The filter status of the text formats (CSV, JSON Lines): a done run, and a preview.
export function statusLines(words: StatusWords) {
  const { unit } = words;
  return {
    resultLine: (file: TableFile, result: FilterResult) => (
      <p
        aria-label="Filter status"
        className="flex flex-wrap gap-x-2 text-sm text-muted-foreground"
      >
        <span>
          {formatCount(result.matches)} matches of {formatCount(file.numRows)}{" "}
          {unit}
        </span>
        {result.rowsSkippedByPrefilter > 0 ? (
          <span>
            {formatCount(result.rowsSkippedByPrefilter)} {words.prefilterNote}
          </span>
        ) : null}
        <span>
          {formatCount(result.rowsScanned)} scanned in{" "}
          {formatDuration(result.elapsedMs)}
        </span>
        {result.typeMismatches > 0 ? (
          <span title={words.mismatchTitle}>
            {formatCount(result.typeMismatches)} skipped on type
          </span>
        ) : null}
      </p>
    ),
    previewLine: (preview: FilterPreview, changed: boolean) => (
      <p
        aria-label="Filter status"
        className="flex flex-wrap items-center gap-x-2 text-sm text-muted-foreground"
      >
        <Filter
          size={13}
          aria-hidden
          className={clsx(preview.prefilterable && "text-primary")}
        />
        <span>
          {changed ? "Filter changed — will scan " : "Will scan "}
          {formatCount(preview.rowsTotal)} {unit}
        </span>
        <span>~{formatSize(preview.bytesTotal)} to read</span>
        {preview.scanFields.length ? (
          <span>{preview.scanFields.join(", ")}</span>
        ) : null}
        {preview.notes.map((n) => (
          <em key={n}>{n}</em>
        ))}
      </p>
    ),
  };
}
