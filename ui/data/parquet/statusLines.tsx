import type { ReactNode } from "react";
import { formatCount, formatSize } from "../frame/format";
import type { TableFile } from "../frame/types";
import { ruledOutPercent } from "./filterModel";
import type { FilterPreview, FilterResult } from "./types";

// The filter status once a run is done: what the row-group statistics spared, and the cap.
export function resultLine(file: TableFile, result: FilterResult) {
  return (
    <p
      aria-label="Filter status"
      className="flex flex-wrap items-center gap-x-2 text-sm text-muted-foreground"
    >
      <span>
        {formatCount(result.matches)} matches of {formatCount(file.numRows)}{" "}
        rows
      </span>
      {result.rowGroupsSkipped > 0 ? (
        <Badge>
          {formatCount(result.rowGroupsSkipped)}/
          {formatCount(result.rowGroupsTotal)} row groups never read
        </Badge>
      ) : null}
      <span>
        {formatCount(result.rowsScanned)} scanned in{" "}
        {formatCount(result.elapsedMs)} ms
      </span>
      {result.truncated ? (
        <span className="text-amber-700 dark:text-amber-300">
          Stopped at the 5,000,000 match cap — narrow the filter to see the
          rest.
        </span>
      ) : null}
    </p>
  );
}

// What a filter will read, before it runs.
export function previewLine(p: FilterPreview, changed: boolean) {
  const percent = ruledOutPercent(p.rowsToScan, p.rowsTotal);
  return (
    <p
      aria-label="Filter status"
      className="flex flex-wrap items-center gap-x-2 text-sm text-muted-foreground"
    >
      <span>
        {changed ? "Filter changed — will scan " : "Will scan "}
        {formatCount(p.rowsToScan)} of {formatCount(p.rowsTotal)} rows
        {percent !== null ? ` — ${percent}% ruled out before reading` : ""}
      </span>
      <Badge>
        {formatCount(p.rowGroupsKept)}/{formatCount(p.rowGroupsTotal)} row
        groups
      </Badge>
      <Badge>~{formatSize(p.bytesToScan)} to read</Badge>
      {p.notes.map((n) => (
        <em key={n}>{n}</em>
      ))}
    </p>
  );
}

function Badge({ children }: { children: ReactNode }) {
  return (
    <span className="rounded bg-muted px-1.5 py-0.5 text-xs text-foreground">
      {children}
    </span>
  );
}
