import { FileStatusFrame, SummaryTable } from "../frame/FileStatus";
import { formatCount, formatDuration, formatSize } from "../frame/format";
import type { JsonlFileInfo } from "./types";

const CACHED_TITLE =
  "The line index was already built for this file, so opening it cost a sidecar read rather than another full scan";

export type JsonlFileStatusProps = {
  open: boolean;
  file: JsonlFileInfo;
  onClose: () => void;
};

export function JsonlFileStatus({ open, file, onClose }: JsonlFileStatusProps) {
  const rows: [string, string][] = [
    ["source", file.sourceLabel],
    ["file size", formatSize(file.fileSize)],
    ["lines", formatCount(file.numLines)],
    [
      `fields (at depth ${file.flattenDepth})`,
      formatCount(file.columns.length),
    ],
    ["index blocks", formatCount(file.numBlocks)],
    ["average line", formatSize(file.avgLineBytes)],
    ["longest line", formatSize(file.maxLineBytes)],
    ["rows per window", formatCount(file.suggestedPageRows)],
    [
      "index scan",
      file.indexCached
        ? `loaded from cache — built in ${formatDuration(file.indexMs)}`
        : formatDuration(file.indexMs),
    ],
    ["opened in", formatDuration(file.elapsedMs)],
    ["editable", file.readOnly ? "no — read-only" : "yes"],
  ];
  const unlisted = file.suspectTotal - file.suspectLines.length;
  return (
    <FileStatusFrame
      open={open}
      name={file.name}
      onClose={onClose}
      className="max-h-[80vh] w-[min(820px,92vw)]"
    >
      <div className="grid gap-3 overflow-auto text-sm">
        <SummaryTable
          rows={rows}
          cachedTitle={file.indexCached ? CACHED_TITLE : null}
        />
        <p className="text-muted-foreground">
          A block is this format&apos;s row group: an entry every 512 lines or
          256KB, whichever comes first. Binary searching them is what turns a
          scroll position into a seek, and it is why the whole index for this
          file is about {formatSize(file.numBlocks * 16)}.
        </p>
        {file.suspectTotal > 0 ? (
          <section
            aria-label="Suspect lines"
            className="rounded-md border border-amber-500/40 p-2"
          >
            <h3 className="font-medium">
              Suspect lines{" "}
              <span className="text-muted-foreground">
                {formatCount(file.suspectTotal)}
              </span>
            </h3>
            <p className="text-muted-foreground">
              These lines do not begin with <code>{"{"}</code> — blank lines,
              stray text, or a different format. The scan only looks at the
              first byte, so this is a cheap flag rather than a verdict: a line
              that starts correctly can still fail to parse, and shows as an
              error row when read.
            </p>
            <div className="mt-1 flex flex-wrap gap-1">
              {file.suspectLines.map((n) => (
                <button
                  key={n}
                  type="button"
                  title={`Jump to line ${n}`}
                  className="rounded border border-border px-1.5 text-xs"
                >
                  {formatCount(n)}
                </button>
              ))}
              {unlisted > 0 ? (
                <span className="text-xs text-muted-foreground">
                  + {formatCount(unlisted)} more not listed
                </span>
              ) : null}
            </div>
          </section>
        ) : null}
        <section className="grid gap-1">
          <h3 className="font-medium">Why this file opens the way it does</h3>
          <p>
            JSONL has no footer, so the line count and every byte offset had to
            be found by reading the file once. That scan runs in parallel across
            the file and is saved afterwards, keyed by path, size and
            modification time — which is why reopening this file is near-instant
            until it changes.
          </p>
          <p>
            Scrolling never re-reads the whole file: a scroll position
            binary-searches the block table and seeks, then scans at most 256KB
            forward. That cost does not grow with the file.
          </p>
        </section>
      </div>
    </FileStatusFrame>
  );
}
