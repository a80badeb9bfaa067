import { useCallback, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { invoke } from "../../lib/ipc";
import { CsvGrid } from "../csv/CsvGrid";
import type { CellOpen } from "../csv/CsvGrid";
import {
  NoticeBar,
  OpeningView,
  shownColumnsOf,
  SummaryLine,
  useGridHeight,
} from "../csv/CsvViewer";
import { RemoteSourceViewer } from "../csv/CsvUrlViewer";
import type { RemoteTableSource } from "../csv/CsvUrlViewer";
import { ExportDialog } from "../csv/ExportDialog";
import { FilterPanel } from "../csv/FilterPanel";
import { formatCount, formatSize } from "../csv/format";
import type { FileInfo, Source, ViewerActions } from "../csv/types";
import { useOpenFile } from "../csv/useCsvFile";
import { useCsvFilter } from "../csv/useCsvFilter";
import type { CsvFilter } from "../csv/useCsvFilter";
import { useViewerDialogs } from "../csv/useViewerDialogs";
import { JsonlFileStatus } from "./JsonlFileStatus";
import { LineInspector } from "./LineInspector";
import type { LineOpen } from "./LineInspector";
import { asTable, JSONL_KIND } from "./types";
import type { JsonlFileInfo } from "./types";

export type JsonlUrlViewerProps = {
  url: string;
  onActionsChange?: (actions: ViewerActions | null) => void;
};

// The read-only JSON Lines viewer the object preview mounts for a link: the back end holds the
// downloaded head, and scrolling near its end fetches more.
export function JsonlUrlViewer({ url, onActionsChange }: JsonlUrlViewerProps) {
  const source = useMemo<Source>(() => ({ kind: "url", url }), [url]);
  const { result, update } = useOpenFile<JsonlFileInfo>("jsonl", source);
  const info = result.state === "open" ? result.file : null;
  const table = useMemo(() => (info ? asTable(info) : null), [info]);
  const dialogs = useViewerDialogs(url, info !== null, onActionsChange);
  const filter = useCsvFilter(table, dialogs.setNotice, JSONL_KIND);
  if (!info || !table) return <OpeningView result={result} />;
  return (
    <JsonlViewerBody
      info={info}
      table={table}
      update={update}
      filter={filter}
      dialogs={dialogs}
    />
  );
}

type JsonlViewerBodyProps = {
  info: JsonlFileInfo;
  table: FileInfo;
  update: (change: (file: JsonlFileInfo) => JsonlFileInfo) => void;
  filter: CsvFilter;
  dialogs: ReturnType<typeof useViewerDialogs>;
};

// Notice, summary, filter panel, grid and the three dialogs over one open file.
function JsonlViewerBody({
  info,
  table,
  update,
  filter,
  dialogs,
}: JsonlViewerBodyProps) {
  const [line, setLine] = useState<LineOpen | null>(null);
  const { gridBox, height } = useGridHeight();
  const extending = useRef(false);

  const id = info.id;
  const growable = info.preview && !filter.result;
  // Only one extension at a time; its failures leave the preview as it is.
  const onNearEnd = useCallback(() => {
    if (!growable || extending.current) return;
    extending.current = true;
    invoke<JsonlFileInfo>("jsonl_extend", { id })
      .then((next) => update((f) => (f.id === next.id ? next : f)))
      .catch(() => undefined)
      .finally(() => {
        extending.current = false;
      });
  }, [id, growable, update]);

  const shown = shownColumnsOf(table);
  const rowCount = filter.result ? filter.result.matches : info.numLines;
  const partial = info.preview && !filter.result;
  const parts: ReactNode[] = [
    <span key="rows">
      {formatCount(rowCount)}
      {partial ? "+" : ""} rows
    </span>,
    <span key="cols">
      {formatCount(info.columns.length)} columns
      {info.columns.length > shown.length
        ? ` (first ${shown.length} shown)`
        : ""}
    </span>,
    <span key="size">
      {formatSize(info.remoteTotalBytes ?? info.fileSize)}
    </span>,
    <span key="ro">read-only</span>,
  ];
  if (partial) parts.push(<span key="preview">preview — scroll for more</span>);
  if (info.rangeIgnored)
    parts.push(<span key="range">host ignored range requests</span>);

  const openLine = (open: CellOpen) =>
    setLine({
      line: open.row,
      path: info.columns[open.column]?.path ?? null,
    });

  return (
    <div className="grid gap-2">
      <NoticeBar
        notice={dialogs.notice}
        onDismiss={() => dialogs.setNotice(null)}
      />
      <SummaryLine parts={parts} />
      <FilterPanel file={table} filter={filter} />
      <div ref={gridBox}>
        <CsvGrid
          file={table}
          rowCount={rowCount}
          shownColumns={shown}
          generation={100 * filter.generation + info.flattenDepth}
          height={height}
          onOpenRecord={openLine}
          prefix="jsonl"
          onNearEnd={onNearEnd}
        />
      </div>
      <LineInspector
        open={line}
        fileId={info.id}
        fileName={info.name}
        onClose={() => setLine(null)}
        onError={dialogs.setNotice}
      />
      <ExportDialog
        open={dialogs.exportOpen}
        file={table}
        shownColumns={shown}
        matches={filter.result ? filter.result.matches : null}
        onClose={() => dialogs.setExportOpen(false)}
        kind={JSONL_KIND}
      />
      <JsonlFileStatus
        open={dialogs.statusOpen}
        file={info}
        onClose={() => dialogs.setStatusOpen(false)}
      />
    </div>
  );
}

// The file-viewer dispatcher's JSON Lines branch.
export function JsonlSourceViewer(props: {
  source: RemoteTableSource;
  onActionsChange?: (actions: ViewerActions | null) => void;
}) {
  return <RemoteSourceViewer {...props} viewer={JsonlUrlViewer} />;
}
