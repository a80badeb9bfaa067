import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { ReactNode } from "react";
import { Button } from "../../lib/components/Button";
import { Spinner } from "../../lib/components/Spinner";
import { invoke } from "../../lib/ipc";
import type { CellOpen } from "./CsvGrid";
import { CsvGrid } from "./CsvGrid";
import { ExportDialog } from "./ExportDialog";
import { FileStatusDialog } from "./FileStatusDialog";
import { FilterPanel } from "./FilterPanel";
import { formatCount, formatSize } from "./format";
import { RecordDialog } from "./RecordDialog";
import type { FileInfo, PrefetchStatus, ViewerActions } from "./types";
import type { CsvFilter } from "./useCsvFilter";
import type { OpenFileState } from "./useCsvFile";

const MAX_SHOWN_COLUMNS = 30;
const PREFETCH_POLL_MS = 500;

export function shownColumnsOf(file: FileInfo): number[] {
  return file.columns.slice(0, MAX_SHOWN_COLUMNS).map((c) => c.index);
}

export type CsvViewerBodyProps = {
  file: FileInfo;
  update: (change: (file: FileInfo) => FileInfo) => void;
  filter: CsvFilter;
  notice: string | null;
  onDismissNotice: () => void;
  exportOpen: boolean;
  setExportOpen: (open: boolean) => void;
  statusOpen: boolean;
  setStatusOpen: (open: boolean) => void;
  onEditCell?: (row: number, column: number, value: string) => Promise<void>;
  refreshRow?: { row: number; tick: number };
  // Extra parts of the summary line (the screen's edit state).
  summaryExtra?: ReactNode;
};

// Notice, summary, filter panel, grid and the three dialogs over one open file.
export function CsvViewerBody({
  file,
  update,
  filter,
  notice,
  onDismissNotice,
  exportOpen,
  setExportOpen,
  statusOpen,
  setStatusOpen,
  onEditCell,
  refreshRow,
  summaryExtra,
}: CsvViewerBodyProps) {
  const [reading, setReading] = useState(false);
  const [record, setRecord] = useState<CellOpen | null>(null);
  const { gridBox, height } = useGridHeight();
  const shown = shownColumnsOf(file);
  const rowCount = filter.result ? filter.result.matches : file.numRows;

  useEffect(() => {
    if (!reading) return;
    const timer = setInterval(() => {
      invoke<PrefetchStatus>("csv_prefetch_status", { id: file.id })
        .then((s) => {
          update((f) => ({ ...f, numRows: s.numRows, preview: s.preview }));
          if (!s.running) setReading(false);
        })
        .catch(() => setReading(false));
    }, PREFETCH_POLL_MS);
    return () => clearInterval(timer);
  }, [reading, file.id, update]);

  const readRest = () => {
    setReading(true);
    invoke("csv_prefetch", { id: file.id }).catch(() => setReading(false));
  };

  const parts: ReactNode[] = [
    <span key="rows">
      {formatCount(rowCount)}
      {file.preview ? "+" : ""} rows
    </span>,
    <span key="cols">
      {formatCount(file.columns.length)} columns
      {file.columns.length > MAX_SHOWN_COLUMNS
        ? ` (first ${MAX_SHOWN_COLUMNS} shown)`
        : ""}
    </span>,
    <span key="size">
      {formatSize(file.remoteTotalBytes ?? file.fileSize)}
    </span>,
  ];
  if (file.readOnly) parts.push(<span key="ro">read-only</span>);
  if (file.preview) {
    parts.push(
      <span key="preview" className="flex items-center gap-2">
        preview — only the head of this file is here
        <Button
          size="sm"
          variant="outline"
          disabled={reading}
          onClick={readRest}
        >
          {reading ? (
            <>
              <Spinner size={12} /> Reading…
            </>
          ) : (
            "Read the rest"
          )}
        </Button>
      </span>,
    );
  }
  if (file.rangeIgnored)
    parts.push(<span key="range">host ignored range requests</span>);
  if (summaryExtra) parts.push(<span key="extra">{summaryExtra}</span>);

  return (
    <div className="grid gap-2">
      <NoticeBar notice={notice} onDismiss={onDismissNotice} />
      <SummaryLine parts={parts} />
      <FilterPanel file={file} filter={filter} />
      <div ref={gridBox}>
        <CsvGrid
          file={file}
          rowCount={rowCount}
          shownColumns={shown}
          generation={filter.generation}
          height={height}
          onOpenRecord={setRecord}
          onEditCell={onEditCell}
          refreshRow={refreshRow}
        />
      </div>
      <RecordDialog
        open={record}
        fileId={file.id}
        fileName={file.name}
        columns={file.columns}
        readOnly
        onClose={() => setRecord(null)}
      />
      <ExportDialog
        open={exportOpen}
        file={file}
        shownColumns={shown}
        matches={filter.result ? filter.result.matches : null}
        onClose={() => setExportOpen(false)}
      />
      <FileStatusDialog
        open={statusOpen}
        file={file}
        onClose={() => setStatusOpen(false)}
      />
    </div>
  );
}

// The grid fills the window below its own top edge, never less than 160 pixels.
export function useGridHeight() {
  const gridBox = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(320);
  useLayoutEffect(() => {
    const el = gridBox.current;
    if (!el) return;
    const measure = () => {
      const top = el.getBoundingClientRect().top;
      setHeight(Math.max(160, Math.round(window.innerHeight - top - 8 - 24)));
    };
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, []);
  return { gridBox, height };
}

export function NoticeBar({
  notice,
  onDismiss,
}: {
  notice: string | null;
  onDismiss: () => void;
}) {
  if (!notice) return null;
  return (
    <div
      role="alert"
      className="flex items-start gap-2 rounded-md border border-destructive/40 bg-destructive/10 p-2 text-sm"
    >
      <span className="flex-1 whitespace-pre-wrap">{notice}</span>
      <Button size="sm" variant="ghost" onClick={onDismiss}>
        Dismiss
      </Button>
    </div>
  );
}

// The parts of a viewer's summary line, joined by dots.
export function SummaryLine({ parts }: { parts: ReactNode[] }) {
  return (
    <p
      aria-label="Summary"
      className="flex flex-wrap items-center gap-x-2 text-sm text-muted-foreground"
    >
      {parts.map((p, i) => (
        <span key={i} className="flex items-center gap-2">
          {i > 0 ? <span aria-hidden>·</span> : null}
          {p}
        </span>
      ))}
    </p>
  );
}

export function OpeningView<T>({ result }: { result: OpenFileState<T> }) {
  if (result.state === "opening") {
    return (
      <div className="flex items-center gap-2 text-muted-foreground">
        <Spinner /> Opening…
      </div>
    );
  }
  if (result.state === "failed") {
    return (
      <div
        role="alert"
        className="rounded-md border border-destructive/40 bg-destructive/10 p-4"
      >
        <p className="font-medium">This file could not be opened</p>
        <p className="mt-1 text-sm">{result.error}</p>
      </div>
    );
  }
  return null;
}

export type { ViewerActions };
