import { useEffect, useMemo, useState } from "react";
import type { ReactNode } from "react";
import { Button } from "../../lib/components/Button";
import { Spinner } from "../../lib/components/Spinner";
import { invoke } from "../../lib/ipc";
import { formatSize } from "../frame/format";
import type { CellOpen } from "../frame/TableGrid";
import { TableViewerBody } from "../frame/TableViewer";
import type { TableFilter } from "../frame/useTableFilter";
import type { ViewerDialogs } from "../frame/useViewerDialogs";
import { FileStatusDialog } from "./FileStatusDialog";
import { RecordDialog } from "./RecordDialog";
import type {
  FileInfo,
  FilterPreview,
  FilterResult,
  PrefetchStatus,
} from "./types";

const PREFETCH_POLL_MS = 500;

export type CsvFilter = TableFilter<FilterResult, FilterPreview>;

export type CsvViewerBodyProps = {
  file: FileInfo;
  update: (change: (file: FileInfo) => FileInfo) => void;
  filter: CsvFilter;
  dialogs: ViewerDialogs;
  onEditCell?: (row: number, column: number, value: string) => Promise<void>;
  refreshRow?: { row: number; tick: number };
  // The screen's cell edits not yet saved (the link viewer has none).
  unsavedEdits?: boolean;
  // Extra parts of the summary line (the screen's edit state).
  summaryExtra?: ReactNode;
};

// The frame over one open CSV file, with reading the rest of a preview.
export function CsvViewerBody({
  file,
  update,
  filter,
  dialogs,
  onEditCell,
  refreshRow,
  unsavedEdits = false,
  summaryExtra,
}: CsvViewerBodyProps) {
  const [reading, setReading] = useState(false);
  const [record, setRecord] = useState<CellOpen | null>(null);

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

  const table = useMemo(
    () => ({ ...file, unsavedEdits }),
    [file, unsavedEdits],
  );

  return (
    <TableViewerBody
      file={table}
      filter={filter}
      dialogs={dialogs}
      partial={file.preview}
      parts={parts}
      grid={{ onOpenRecord: setRecord, onEditCell, refreshRow }}
      recordDialog={
        <RecordDialog
          open={record}
          fileId={file.id}
          fileName={file.name}
          columns={file.columns}
          readOnly
          onClose={() => setRecord(null)}
        />
      }
      statusDialog={(open, onClose) => (
        <FileStatusDialog
          open={open}
          file={file}
          reading={reading}
          onClose={onClose}
        />
      )}
    />
  );
}
