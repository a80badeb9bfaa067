import { useCallback, useRef, useState } from "react";
import type { ReactNode } from "react";
import { invoke } from "../../lib/ipc";
import type { CsvFilter } from "../csv/CsvViewer";
import { formatSize } from "../frame/format";
import type { CellOpen } from "../frame/TableGrid";
import {
  OpeningView,
  RemoteSourceViewer,
  TableViewerBody,
  useLinkedTable,
} from "../frame/TableViewer";
import type { RemoteTableSource, UrlViewerProps } from "../frame/TableViewer";
import type { TableFile, ViewerActions } from "../frame/types";
import type { ViewerDialogs } from "../frame/useViewerDialogs";
import { JsonlFileStatus } from "./JsonlFileStatus";
import { LineInspector } from "./LineInspector";
import type { LineOpen } from "./LineInspector";
import { asTable, JSONL_KIND } from "./types";
import type { JsonlFileInfo } from "./types";

// The read-only JSON Lines viewer the object preview mounts for a link: the back end holds the
// downloaded head, and scrolling near its end fetches more.
export function JsonlUrlViewer({ url, onActionsChange }: UrlViewerProps) {
  const { result, update, info, table, filter, dialogs } = useLinkedTable(
    JSONL_KIND,
    url,
    onActionsChange,
    asTable,
  );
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
  table: TableFile;
  update: (change: (file: JsonlFileInfo) => JsonlFileInfo) => void;
  filter: CsvFilter;
  dialogs: ViewerDialogs;
};

// The frame over one open file, growing a preview as the grid nears its end.
function JsonlViewerBody({
  info,
  table,
  update,
  filter,
  dialogs,
}: JsonlViewerBodyProps) {
  const [line, setLine] = useState<LineOpen | null>(null);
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

  const partial = info.preview && !filter.result;
  const parts: ReactNode[] = [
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
    <TableViewerBody
      file={table}
      filter={filter}
      dialogs={dialogs}
      partial={partial}
      parts={parts}
      grid={{
        generation: 100 * filter.generation + info.flattenDepth,
        onOpenRecord: openLine,
        onNearEnd,
      }}
      recordDialog={
        <LineInspector
          open={line}
          fileId={info.id}
          fileName={info.name}
          onClose={() => setLine(null)}
          onError={dialogs.setNotice}
        />
      }
      statusDialog={(open, onClose) => (
        <JsonlFileStatus open={open} file={info} onClose={onClose} />
      )}
    />
  );
}

// The file-viewer dispatcher's JSON Lines branch.
export function JsonlSourceViewer(props: {
  source: RemoteTableSource;
  onActionsChange?: (actions: ViewerActions | null) => void;
}) {
  return <RemoteSourceViewer {...props} viewer={JsonlUrlViewer} />;
}
