// The hidden-storage notice's lines for one answer; a truncated listing's figures are lower bounds.
import { formatBytes } from "../../../lib/format";
import type { HiddenStorage } from "./types";

export function hiddenStorageLines(hidden: HiddenStorage): string[] {
  const more = (truncated: boolean) => (truncated ? "+" : "");
  const v = more(hidden.versionsTruncated);
  const lines: string[] = [];
  if (hidden.noncurrentVersions > 0) {
    lines.push(
      `${hidden.noncurrentVersions}${v} noncurrent versions (${formatBytes(hidden.noncurrentBytes)}${v}) — older copies kept by versioning; open one with a key's Versions… action.`,
    );
  }
  if (hidden.latestDeleteMarkers > 0) {
    lines.push(
      `${hidden.latestDeleteMarkers}${v} deleted keys — a delete marker hides each one, but its versions are still stored.`,
    );
  }
  if (hidden.incompleteUploads > 0) {
    lines.push(
      `${hidden.incompleteUploads}${more(hidden.uploadsTruncated)} incomplete multipart uploads — their parts are billed until aborted.`,
    );
  }
  return lines;
}
