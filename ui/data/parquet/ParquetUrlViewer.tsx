import { useState } from "react";
import { formatSize } from "../frame/format";
import type { RecordOpen } from "../frame/RecordFrame";
import {
  OpeningView,
  RemoteSourceViewer,
  TableViewerBody,
  useLinkedTable,
} from "../frame/TableViewer";
import type { RemoteTableSource, UrlViewerProps } from "../frame/TableViewer";
import type { TableFile, ViewerActions } from "../frame/types";
import type { TableFilter } from "../frame/useTableFilter";
import type { ViewerDialogs } from "../frame/useViewerDialogs";
import { ParquetFileStatusDialog } from "./ParquetFileStatusDialog";
import { asTable, PARQUET_KIND } from "./parquetKind";
import { RowInspectorDialog } from "./RowInspectorDialog";
import type { FileInfo, FilterPreview, FilterResult } from "./types";

// The read-only viewer the object preview mounts for a .parquet / .pqt link.
export function ParquetUrlViewer({ url, onActionsChange }: UrlViewerProps) {
  const { result, info, table, filter, dialogs } = useLinkedTable(
    PARQUET_KIND,
    url,
    onActionsChange,
    asTable,
  );
  if (!info || !table) return <OpeningView result={result} />;
  return (
    <ParquetViewerBody
      info={info}
      table={table}
      filter={filter}
      dialogs={dialogs}
    />
  );
}

type BodyProps = {
  info: FileInfo;
  table: TableFile;
  filter: TableFilter<FilterResult, FilterPreview>;
  dialogs: ViewerDialogs;
};

// The frame over one open file; a file without a page index says why its reads are large.
function ParquetViewerBody({ info, table, filter, dialogs }: BodyProps) {
  const [row, setRow] = useState<RecordOpen | null>(null);
  return (
    <TableViewerBody
      file={table}
      filter={filter}
      dialogs={dialogs}
      partial={false}
      parts={[
        <span key="size">{formatSize(info.fileSize)}</span>,
        <span key="ro">read-only</span>,
      ]}
      grid={{
        onOpenRecord: setRow,
        progressNote: info.hasPageIndex
          ? undefined
          : "no page index, so a whole row group is the smallest read",
      }}
      recordDialog={
        <RowInspectorDialog
          open={row}
          fileId={info.id}
          fileName={info.name}
          onClose={() => setRow(null)}
          onError={(text) => {
            setRow(null);
            dialogs.setNotice(text);
          }}
        />
      }
      statusDialog={(open, onClose) => (
        <ParquetFileStatusDialog open={open} file={info} onClose={onClose} />
      )}
    />
  );
}

// The file-viewer dispatcher's Parquet branch: only links are previewed.
export function ParquetSourceViewer(props: {
  source: RemoteTableSource;
  onActionsChange?: (actions: ViewerActions | null) => void;
}) {
  return <RemoteSourceViewer {...props} viewer={ParquetUrlViewer} />;
}
