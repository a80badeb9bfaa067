import { useEffect, useState } from "react";
import { Button } from "../../lib/components/Button";
import { Dialog } from "../../lib/components/Dialog";
import type { ExportOutcome } from "../ExportParts";
import { ExportOutcomeView, ExportProgress, RangeBox } from "../ExportParts";
import { saveDialog } from "../../lib/dialogs";
import { Channel, errorText, invoke } from "../../lib/ipc";
import { exportRange } from "./exportRange";
import { formatCount, formatDuration, formatSize } from "./format";
import type { ExportMessage, FileInfo } from "./types";

export type ExportDialogProps = {
  open: boolean;
  file: FileInfo;
  shownColumns: number[];
  matches: number | null;
  onClose: () => void;
};

type Format = "csv" | "jsonl";

// Kept between openings, as the format choice is.
let lastFormat: Format = "csv";

export function ExportDialog({
  open,
  file,
  shownColumns,
  matches,
  onClose,
}: ExportDialogProps) {
  const [format, setFormat] = useState<Format>(lastFormat);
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
    format === "csv" &&
    !columnsApply &&
    !rowsApply &&
    wholeRange &&
    header === file.hasHeader &&
    !file.preview;

  const run = async () => {
    const ext = format;
    let name = `export.${ext}`;
    try {
      name = await invoke<string>("csv_suggest_filename", {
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
      await invoke("csv_export", {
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
              invoke("csv_export_cancel", { id: file.id }).catch(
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
            lastFormat = e.target.value as Format;
            setFormat(lastFormat);
          }}
        >
          <option value="csv">CSV — same dialect as this file</option>
          <option value="jsonl">JSONL — one object per row</option>
        </select>
        {format === "jsonl" ? (
          <p className="text-muted-foreground">
            JSON has types and CSV does not, so values are converted: an
            unambiguous number becomes a number (keeping its exact digits,
            however long), <code>true</code> and <code>false</code> become
            booleans, an empty cell becomes <code>null</code>, and everything
            else stays a string — including <code>yes</code>, and including
            anything with a leading zero.
          </p>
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
            Only the {shownColumns.length} selected columns{" "}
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
        <fieldset className="grid gap-1">
          <legend>Row range (inclusive, 0-based)</legend>
          <div className="flex flex-wrap gap-3">
            <RangeBox
              label="From"
              value={from}
              onChange={setFrom}
              placeholder={"0"}
            />
            <RangeBox
              label="To"
              value={to}
              onChange={setTo}
              placeholder={String(Math.max(0, k - 1))}
            />
          </div>
        </fieldset>
        <p aria-label="Export summary">
          Rows {formatCount(range.start)}–{formatCount(range.end)}
          {rowsApply ? " (filtered)" : ""} · up to {formatCount(range.count)}{" "}
          rows × {columnCount} columns
        </p>
        {file.preview ? (
          <p className="text-amber-700 dark:text-amber-300">
            Only the {formatCount(file.numRows)} rows read so far can be
            exported. Wait for the rest of the file to arrive first.
          </p>
        ) : null}
        {directCopy ? (
          <p className="text-muted-foreground">
            Exported as a direct copy of the file — the fastest option, and the
            only one that preserves every field's exact text and quoting.
          </p>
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
