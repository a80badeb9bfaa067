import { useLayoutEffect, useMemo, useRef, useState } from "react";
import type { ComponentType, ReactNode } from "react";
import { Button } from "../../lib/components/Button";
import { Spinner } from "../../lib/components/Spinner";
import { ExportDialog } from "./ExportDialog";
import { FilterPanel } from "./FilterPanel";
import { formatCount } from "./format";
import type { TableKind } from "./tableKind";
import { TableGrid } from "./TableGrid";
import type { TableGridProps } from "./TableGrid";
import type { Source, TableFile, ViewerActions } from "./types";
import type { OpenFileState } from "./useOpenFile";
import { useOpenFile } from "./useOpenFile";
import type { TableFilter } from "./useTableFilter";
import { useTableFilter } from "./useTableFilter";
import { useViewerDialogs } from "./useViewerDialogs";
import type { ViewerDialogs } from "./useViewerDialogs";

const MAX_SHOWN_COLUMNS = 30;

// The first 30 columns: the only ones fetched, shown and offered to an export.
export function shownColumnsOf(file: TableFile): number[] {
  return file.columns.slice(0, MAX_SHOWN_COLUMNS).map((c) => c.index);
}

export type TableViewerBodyProps<
  Result extends { matches: number },
  Preview,
> = {
  file: TableFile;
  filter: TableFilter<Result, Preview>;
  dialogs: ViewerDialogs;
  // The row count is a lower bound ("2+ rows").
  partial: boolean;
  // The summary line's parts after the rows and columns.
  parts: ReactNode[];
  grid: Pick<
    TableGridProps,
    "onOpenRecord" | "onEditCell" | "refreshRow" | "onNearEnd" | "progressNote"
  > & { generation?: number };
  recordDialog: ReactNode;
  statusDialog: (open: boolean, onClose: () => void) => ReactNode;
};

// Notice, summary, filter panel, grid and the three dialogs over one open file.
export function TableViewerBody<Result extends { matches: number }, Preview>({
  file,
  filter,
  dialogs,
  partial,
  parts,
  grid: { generation = filter.generation, ...grid },
  recordDialog,
  statusDialog,
}: TableViewerBodyProps<Result, Preview>) {
  const { gridBox, height } = useGridHeight();
  const shown = useMemo(() => shownColumnsOf(file), [file]);
  const rowCount = filter.result ? filter.result.matches : file.numRows;
  const columns = file.columns.length;
  const summary: ReactNode[] = [
    <span key="rows">
      {formatCount(rowCount)}
      {partial ? "+" : ""} rows
    </span>,
    <span key="cols">
      {formatCount(columns)} columns
      {columns > MAX_SHOWN_COLUMNS ? ` (first ${MAX_SHOWN_COLUMNS} shown)` : ""}
    </span>,
    ...parts,
  ];

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2">
      <NoticeBar
        notice={dialogs.notice}
        onDismiss={() => dialogs.setNotice(null)}
      />
      <SummaryLine parts={summary} />
      <FilterPanel file={file} filter={filter} />
      {/* The grid is laid over its box, so the box's height is the room left to it and never
          what the grid holds; a host without a bounded height still gets the minimum. */}
      <div ref={gridBox} className="relative min-h-[168px] flex-1">
        <div className="absolute inset-x-0 top-0">
          <TableGrid
            file={file}
            rowCount={rowCount}
            shownColumns={shown}
            generation={generation}
            height={height}
            prefix={filter.kind.prefix}
            {...grid}
          />
        </div>
      </div>
      {recordDialog}
      <ExportDialog
        open={dialogs.exportOpen}
        file={file}
        shownColumns={shown}
        matches={filter.result ? filter.result.matches : null}
        onClose={() => dialogs.setExportOpen(false)}
        kind={filter.kind}
      />
      {statusDialog(dialogs.statusOpen, () => dialogs.setStatusOpen(false))}
    </div>
  );
}

// A link's file, open in the back end while the viewer shows it, as the frame sees it
// (`toTable`, stable across renders), with its filter, notice and dialogs.
export function useLinkedTable<
  Info extends { id: string },
  Result extends { matches: number },
  Preview,
>(
  kind: TableKind<Result, Preview>,
  url: string,
  onActionsChange: ((actions: ViewerActions | null) => void) | undefined,
  toTable: (info: Info) => TableFile,
) {
  const source = useMemo<Source>(() => ({ kind: "url", url }), [url]);
  const { result, update } = useOpenFile<Info>(kind.prefix, source);
  const info = result.state === "open" ? result.file : null;
  const table = useMemo(() => (info ? toTable(info) : null), [info, toTable]);
  const dialogs = useViewerDialogs(url, info !== null, onActionsChange);
  const filter = useTableFilter(table, dialogs.setNotice, kind);
  return { result, update, info, table, dialogs, filter };
}

const MIN_GRID_HEIGHT = 160;

// The grid's height: its box's less 8 pixels, never less than 160 (320 until first measured).
export function useGridHeight() {
  const gridBox = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(320);
  useLayoutEffect(() => {
    const el = gridBox.current;
    if (!el) return;
    const measure = () =>
      setHeight(Math.max(MIN_GRID_HEIGHT, Math.floor(el.clientHeight) - 8));
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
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

export type RemoteTableSource = { kind: string; url?: string };

export type UrlViewerProps = {
  url: string;
  onActionsChange?: (actions: ViewerActions | null) => void;
};

// The tabular pane previews links only.
export function RemoteOnly({
  source,
  children,
}: {
  source: RemoteTableSource;
  children: (url: string) => ReactNode;
}) {
  if (source.kind !== "url" || !source.url) {
    return (
      <div
        role="alert"
        className="rounded-md border border-destructive/40 bg-destructive/10 p-4"
      >
        Only remote sources are previewed here.
      </div>
    );
  }
  return <>{children(source.url)}</>;
}

// A viewer of the file-viewer dispatcher for a tabular source: only links are previewed.
export function RemoteSourceViewer({
  source,
  onActionsChange,
  viewer: Viewer,
}: {
  source: RemoteTableSource;
  onActionsChange?: (actions: ViewerActions | null) => void;
  viewer: ComponentType<UrlViewerProps>;
}) {
  return (
    <RemoteOnly source={source}>
      {(url) => <Viewer url={url} onActionsChange={onActionsChange} />}
    </RemoteOnly>
  );
}
