import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import type { ReactNode } from "react";
import { Button } from "../../lib/components/Button";
import { Spinner } from "../../lib/components/Spinner";
import { invoke } from "../../lib/ipc";
import type { CellOpen, GridFile, WindowReader } from "../csv/CsvGrid";
import { CsvGrid } from "../csv/CsvGrid";
import { formatCount, formatSize } from "../csv/format";
import type { ViewerActions } from "../csv/types";
import { ParquetExportDialog } from "./ParquetExportDialog";
import { ParquetFileStatusDialog } from "./ParquetFileStatusDialog";
import { ParquetFilterPanel } from "./ParquetFilterPanel";
import type { RowOpen } from "./RowInspectorDialog";
import { RowInspectorDialog } from "./RowInspectorDialog";
import type { FileInfo, RowWindow } from "./types";
import { useParquetFile } from "./useParquetFile";
import { useParquetFilter } from "./useParquetFilter";

export const MAX_SHOWN_COLUMNS = 30;

// The first 30 grid columns: the only ones fetched, shown and offered to an export.
export function selectedColumnsOf(file: FileInfo): number[] {
  return file.gridColumns.slice(0, MAX_SHOWN_COLUMNS).map((c) => c.index);
}

export type ParquetUrlViewerProps = {
  url: string;
  onActionsChange?: (actions: ViewerActions | null) => void;
};

// The read-only viewer the object preview mounts for a .parquet / .pqt link.
export function ParquetUrlViewer({
  url,
  onActionsChange,
}: ParquetUrlViewerProps) {
  const result = useParquetFile(url);
  const file = result.state === "open" ? result.file : null;
  const [notice, setNotice] = useState<string | null>(null);
  const filter = useParquetFilter(file, setNotice);
  const [exportOpen, setExportOpen] = useState(false);
  const [statusOpen, setStatusOpen] = useState(false);
  const hasFile = file !== null;
  const [forUrl, setForUrl] = useState(url);
  if (forUrl !== url) {
    setForUrl(url);
    setNotice(null);
    setExportOpen(false);
    setStatusOpen(false);
  }

  useEffect(() => {
    if (!onActionsChange) return;
    onActionsChange(
      hasFile
        ? {
            openExport: () => setExportOpen(true),
            openFileStatus: () => setStatusOpen(true),
          }
        : null,
    );
    return () => onActionsChange(null);
  }, [hasFile, onActionsChange]);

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
  if (!file) {
    return (
      <div className="flex items-center gap-2 text-muted-foreground">
        <Spinner /> Opening…
      </div>
    );
  }
  return (
    <ParquetViewerBody
      file={file}
      filter={filter}
      notice={notice}
      setNotice={setNotice}
      exportOpen={exportOpen}
      setExportOpen={setExportOpen}
      statusOpen={statusOpen}
      setStatusOpen={setStatusOpen}
    />
  );
}

type BodyProps = {
  file: FileInfo;
  filter: ReturnType<typeof useParquetFilter>;
  notice: string | null;
  setNotice: (text: string | null) => void;
  exportOpen: boolean;
  setExportOpen: (open: boolean) => void;
  statusOpen: boolean;
  setStatusOpen: (open: boolean) => void;
};

function ParquetViewerBody({
  file,
  filter,
  notice,
  setNotice,
  exportOpen,
  setExportOpen,
  statusOpen,
  setStatusOpen,
}: BodyProps) {
  const [row, setRow] = useState<RowOpen | null>(null);
  const gridBox = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(320);
  const selected = useMemo(() => selectedColumnsOf(file), [file]);
  const rowCount = filter.result ? filter.result.matches : file.numRows;
  const gridFile = useMemo<GridFile>(
    () => ({
      id: file.id,
      columns: file.gridColumns,
      suggestedPageRows: file.suggestedPageRows,
      avgRecordBytes: file.avgRowBytes,
    }),
    [file],
  );
  const readWindow = useCallback<WindowReader>(
    (start, limit, columns) =>
      invoke<RowWindow>("parquet_read_window", {
        id: file.id,
        start,
        limit,
        columns,
      }),
    [file.id],
  );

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

  const columnsCount = file.gridColumns.length;
  const parts: ReactNode[] = [
    <span key="rows">{formatCount(rowCount)} rows</span>,
    <span key="cols">
      {formatCount(columnsCount)} columns
      {columnsCount > MAX_SHOWN_COLUMNS
        ? ` (first ${MAX_SHOWN_COLUMNS} shown)`
        : ""}
    </span>,
    <span key="size">{formatSize(file.fileSize)}</span>,
    <span key="ro">read-only</span>,
  ];

  const openRow = (open: CellOpen) =>
    setRow({
      row: open.row,
      column: open.column,
      view: open.view === "inspect" ? "inspector" : "fields",
    });

  return (
    <div className="grid gap-2">
      {notice ? (
        <div
          role="alert"
          className="flex items-start gap-2 rounded-md border border-destructive/40 bg-destructive/10 p-2 text-sm"
        >
          <span className="flex-1 whitespace-pre-wrap">{notice}</span>
          <Button size="sm" variant="ghost" onClick={() => setNotice(null)}>
            Dismiss
          </Button>
        </div>
      ) : null}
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
      <ParquetFilterPanel file={file} filter={filter} />
      <div ref={gridBox}>
        <CsvGrid
          file={gridFile}
          rowCount={rowCount}
          shownColumns={selected}
          generation={filter.generation}
          height={height}
          onOpenRecord={openRow}
          readWindow={readWindow}
          progressNote={
            file.hasPageIndex
              ? undefined
              : "no page index, so a whole row group is the smallest read"
          }
        />
      </div>
      <RowInspectorDialog
        open={row}
        fileId={file.id}
        fileName={file.name}
        onClose={() => setRow(null)}
        onError={(text) => {
          setRow(null);
          setNotice(text);
        }}
      />
      <ParquetExportDialog
        open={exportOpen}
        file={file}
        selectedColumns={selected}
        matches={filter.result ? filter.result.matches : null}
        onClose={() => setExportOpen(false)}
      />
      <ParquetFileStatusDialog
        open={statusOpen}
        file={file}
        onClose={() => setStatusOpen(false)}
      />
    </div>
  );
}

export type RemoteParquetSource = { kind: string; url?: string };

// The file-viewer dispatcher's Parquet branch: only links are previewed.
export function ParquetSourceViewer({
  source,
  onActionsChange,
}: {
  source: RemoteParquetSource;
  onActionsChange?: (actions: ViewerActions | null) => void;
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
  return (
    <ParquetUrlViewer url={source.url} onActionsChange={onActionsChange} />
  );
}
