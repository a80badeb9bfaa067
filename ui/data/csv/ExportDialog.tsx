import { useEffect, useState } from "react";
import { Button } from "../../lib/components/Button";
import { Dialog } from "../../lib/components/Dialog";
import type { ExportOutcome } from "../ExportParts";
import {
  ExportOutcomeView,
  ExportProgress,
  RowRangeFields,
} from "../ExportParts";
import { saveDialog } from "../../lib/dialogs";
import { Channel, errorText, invoke } from "../../lib/ipc";
import { exportRange } from "./exportRange";
import { formatCount, formatDuration, formatSize } from "./format";
import { CSV_KIND } from "./tableKind";
import type { ExportFormat, TableKind } from "./tableKind";
import type { ExportMessage, FileInfo } from "./types";

export type ExportDialogProps = {
  open: boolean;
  file: FileInfo;
  shownColumns: number[];
  matches: number | null;
  onClose: () => void;
  kind?: TableKind;
};

type Format = ExportFormat;

// Kept between openings (per kind of file), as the format choice is.
const lastFormats = new Map<string, Format>();

export function ExportDialog({
  open,
  file,
  shownColumns,
  matches,
  onClose,
  kind = CSV_KIND,
}: ExportDialogProps) {
  const command = (name: string) => `${kind.prefix}_${name}`;
  const [format, setFormat] = useState<Format>(
    lastFormats.get(kind.prefix) ?? kind.firstFormat,
  );
  const [selectedColumns, setSelectedColumns] = useState(true);
  const [filteredRows, setFilteredRows] = useState(matches !== null);
  const [header, setHeader] = useState(file.hasHeader);
  const [from, setFrom] = useState("");
  const [to, setTo] = useState("");
  const [running, setRunning] = useState(false);
  const [written, setWritten] = useState({ rowsWritten: 0, rowsTotal: 0 });
  const [outcome, setOutcome] = useState<ExportOutcome | null>(null);

  useEffect(() => {
    if (!open) return;
    setFrom("");
    setTo("");
    setFilteredRows(matches !== null);
    setSelectedColumns(true);
    setHeader(file.hasHeader);
    setOutcome(null);
    // Reset on each opening only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const narrowsColumns = shownColumns.length < file.columns.length;
  const columnsApply = selectedColumns && narrowsColumns;
  const rowsApply = filteredRows && matches !== null;
  const k = rowsApply ? matches : file.numRows;
  const range = exportRange(k, from, to);
  const columnCount = columnsApply ? shownColumns.length : file.columns.length;
  const wholeRange = range.start === 0 && range.end === Math.max(0, k - 1);
  const directCopy =
    kind.directCopy(format, header, file.hasHeader) &&
    !columnsApply &&
    !rowsApply &&
    wholeRange &&
    !file.preview;

  const run = async () => {
    const ext = format;
    let name = `export.${ext}`;
    try {
      name = await invoke<string>(command("suggest_filename"), {
        id: file.id,
        format,
        matchesOnly: rowsApply,
      });
    } catch {
      // The fallback name stands.
    }
    let path: string | null;
    try {
      path = await saveDialog({
        defaultPath: name,
        filters: [{ name: ext.toUpperCase(), extensions: [ext] }],
      });
    } catch (error) {
      setOutcome({ kind: "error", text: `Export failed. ${errorText(error)}` });
      return;
    }
    if (!path) return;
    setRunning(true);
    setOutcome(null);
    setWritten({ rowsWritten: 0, rowsTotal: range.count });
    const channel = new Channel<ExportMessage>((m) => {
      if (m.type === "progress")
        setWritten({ rowsWritten: m.rowsWritten, rowsTotal: m.rowsTotal });
      else if (m.type === "done")
        setOutcome({
          kind: "done",
          text:
            `Wrote ${formatCount(m.rowsWritten)} rows · ${formatSize(m.bytes)} in ${formatDuration(m.elapsedMs)}` +
            (m.fastPath ? " — direct copy" : ""),
          path: m.path,
        });
      else if (m.type === "cancelled")
        setOutcome({
          kind: "error",
          text: `Cancelled after ${formatCount(m.rowsWritten)} rows. The partial file is still on disk.`,
        });
      else setOutcome({ kind: "error", text: `Export failed. ${m.message}` });
    });
    try {
      await invoke(command("export"), {
        id: file.id,
        options: {
          format,
          path,
          columns: columnsApply ? shownColumns : [],
          matchesOnly: rowsApply,
          header,
          rowStart: range.start,
          rowEnd: range.end,
        },
        onEvent: channel,
      });
    } catch (error) {
      setOutcome({ kind: "error", text: `Export failed. ${errorText(error)}` });
    } finally {
      channel.close();
      setRunning(false);
    }
  };

  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && !running && onClose()}
      title="Export rows"
      description="Written straight from the file, so the size is not bounded by memory."
      footer={
        running ? (
          <Button
            variant="outline"
            onClick={() =>
              invoke(command("export_cancel"), { id: file.id }).catch(
                () => undefined,
              )
            }
          >
            Stop
          </Button>
        ) : (
          <>
            <Button variant="outline" onClick={onClose}>
              Close
            </Button>
            <Button disabled={range.count === 0} onClick={() => void run()}>
              Export
            </Button>
          </>
        )
      }
    >
      <div className="grid gap-3 text-sm">
        <select
          aria-label="Format"
          className="h-9 rounded-md border border-border bg-background px-2"
          value={format}
          disabled={running}
          onChange={(e) => {
            const next = e.target.value as Format;
            lastFormats.set(kind.prefix, next);
            setFormat(next);
          }}
        >
          {kind.formats.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        {kind.formatNote(format) ? (
          <p className="text-muted-foreground">{kind.formatNote(format)}</p>
        ) : null}
        {matches !== null ? (
          <label className="flex items-center gap-2">
            <input
              type="checkbox"
              checked={filteredRows}
              onChange={(e) => setFilteredRows(e.target.checked)}
            />
            Only the {formatCount(matches)} filtered rows
          </label>
        ) : null}
        {narrowsColumns ? (
          <label className="flex items-center gap-2">
            <input
              type="checkbox"
              checked={selectedColumns}
              onChange={(e) => setSelectedColumns(e.target.checked)}
            />
            Only the {shownColumns.length} selected {kind.columnsWord}{" "}
            <span className="text-muted-foreground">
              (uncheck for all {file.columns.length})
            </span>
          </label>
        ) : null}
        {format === "csv" ? (
          <label className="flex items-center gap-2">
            <input
              type="checkbox"
              checked={header}
              onChange={(e) => setHeader(e.target.checked)}
            />
            Include a header row
          </label>
        ) : null}
        <RowRangeFields
          from={from}
          to={to}
          onFrom={setFrom}
          onTo={setTo}
          lastPlaceholder={String(Math.max(0, k - 1))}
        />
        <p aria-label="Export summary">
          Rows {formatCount(range.start)}–{formatCount(range.end)}
          {rowsApply ? " (filtered)" : ""} · up to {formatCount(range.count)}{" "}
          rows × {columnCount} {kind.columnsWord}
        </p>
        {file.preview ? (
          <p className="text-amber-700 dark:text-amber-300">
            {kind.previewNote(formatCount(file.numRows))}
          </p>
        ) : null}
        {directCopy ? (
          <p className="text-muted-foreground">{kind.directCopyNote}</p>
        ) : null}
        {running ? (
          <ExportProgress
            written={written.rowsWritten}
            total={written.rowsTotal}
            max={Math.max(1, written.rowsTotal)}
            value={written.rowsWritten}
          />
        ) : null}
        {outcome ? <ExportOutcomeView outcome={outcome} /> : null}
      </div>
    </Dialog>
  );
}
