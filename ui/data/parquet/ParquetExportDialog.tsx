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
import { formatCount, formatSize } from "../csv/format";
import { EXTENSION, exportPlan } from "./exportPlan";
import type { ExportFormat, ExportMessage, FileInfo } from "./types";

export type ParquetExportDialogProps = {
  open: boolean;
  file: FileInfo;
  selectedColumns: number[];
  matches: number | null;
  onClose: () => void;
};

// Kept between openings.
let lastFormat: ExportFormat = "csv";
let lastHeader = true;

export function ParquetExportDialog({
  open,
  file,
  selectedColumns,
  matches,
  onClose,
}: ParquetExportDialogProps) {
  const [format, setFormat] = useState<ExportFormat>(lastFormat);
  const [header, setHeader] = useState(lastHeader);
  const [onlySelected, setOnlySelected] = useState(true);
  const [filteredRows, setFilteredRows] = useState(matches !== null);
  const [from, setFrom] = useState("0");
  const [to, setTo] = useState("");
  const [running, setRunning] = useState(false);
  const [written, setWritten] = useState({ rows: 0, total: 0 });
  const [outcome, setOutcome] = useState<ExportOutcome | null>(null);

  useEffect(() => {
    if (!open) return;
    setFrom("0");
    setTo("");
    setFilteredRows(matches !== null);
    setOnlySelected(true);
    setOutcome(null);
    // Reset on each opening only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const all = file.gridColumns.length;
  const narrows = selectedColumns.length < all;
  const columnsApply = onlySelected && narrows;
  const rowsApply = filteredRows && matches !== null;
  const plan = exportPlan(file.numRows, from, to, rowsApply ? matches : null);
  const columnCount = columnsApply ? selectedColumns.length : all;
  const last = file.numRows > 0 ? String(file.numRows - 1) : "—";

  const run = async () => {
    if (!plan.valid) {
      setOutcome({
        kind: "error",
        text: "From and To must be non-negative integers (To may be blank for the end).",
      });
      return;
    }
    const ext = EXTENSION[format];
    let name = `export.${ext}`;
    try {
      name = await invoke<string>("parquet_suggest_filename", {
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
        filters: [{ name: format.toUpperCase(), extensions: [ext] }],
      });
    } catch (error) {
      setOutcome({ kind: "error", text: `Export failed. ${errorText(error)}` });
      return;
    }
    if (!path) return;
    setRunning(true);
    setOutcome(null);
    setWritten({ rows: 0, total: plan.expected });
    const channel = new Channel<ExportMessage>((m) => {
      if (m.type === "progress")
        setWritten({ rows: m.rowsWritten, total: m.rowsTotal });
      else if (m.type === "done")
        setOutcome({
          kind: "done",
          text: `Wrote ${formatCount(m.rowsWritten)} rows · ${formatSize(m.bytes)}`,
          path: m.path,
        });
      else if (m.type === "cancelled")
        setOutcome({
          kind: "note",
          text: `Cancelled after ${formatCount(m.rowsWritten)} rows. The partial file is still on disk.`,
        });
      else setOutcome({ kind: "error", text: `Export failed. ${m.message}` });
    });
    try {
      await invoke("parquet_export", {
        id: file.id,
        options: {
          format,
          path,
          columns: columnsApply ? selectedColumns : [],
          matchesOnly: rowsApply,
          header,
          rowStart: plan.start,
          rowEnd: plan.end,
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

  const percent =
    written.total > 0 ? Math.round((written.rows / written.total) * 100) : 0;

  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && !running && onClose()}
      title="Export rows"
      description="Written straight from the file in batches, so size is not limited by memory."
      footer={
        running ? (
          <Button
            variant="outline"
            onClick={() =>
              invoke("parquet_export_cancel", { id: file.id }).catch(
                () => undefined,
              )
            }
          >
            Cancel
          </Button>
        ) : (
          <>
            <Button variant="outline" onClick={onClose}>
              Close
            </Button>
            <Button onClick={() => void run()}>Export</Button>
          </>
        )
      }
    >
      <div className="grid gap-3 text-sm">
        <label className="grid gap-1">
          Format
          <select
            aria-label="Format"
            className="h-9 rounded-md border border-border bg-background px-2"
            value={format}
            disabled={running}
            onChange={(e) => {
              lastFormat = e.target.value as ExportFormat;
              setFormat(lastFormat);
            }}
          >
            <option value="csv">CSV</option>
            <option value="json">JSON (line-delimited)</option>
            <option value="parquet">Parquet (ZSTD)</option>
          </select>
        </label>
        <RowRangeFields
          from={from}
          to={to}
          onFrom={setFrom}
          onTo={setTo}
          lastPlaceholder={last}
          names={[
            { label: "From" },
            { label: "To (blank = last)", aria: "To" },
          ]}
          joined={false}
        >
          <p className="text-xs text-muted-foreground">
            Default is 0 through the last row ({formatCount(file.numRows)} rows
            total). Absolute indices in the file
            {rowsApply
              ? "; filtered matches outside the range are skipped"
              : ""}
            .
          </p>
        </RowRangeFields>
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
        {narrows ? (
          <label className="flex items-center gap-2">
            <input
              type="checkbox"
              checked={onlySelected}
              onChange={(e) => setOnlySelected(e.target.checked)}
            />
            Only the {selectedColumns.length} selected columns
          </label>
        ) : null}
        {format === "csv" ? (
          <label className="flex items-center gap-2">
            <input
              type="checkbox"
              checked={header}
              onChange={(e) => {
                lastHeader = e.target.checked;
                setHeader(lastHeader);
              }}
            />
            Include a header row
          </label>
        ) : null}
        <p aria-label="Export summary">
          Rows {plan.start}–{plan.end}
          {rowsApply ? " (filtered)" : ""} · up to {formatCount(plan.expected)}{" "}
          rows × {columnCount} columns
        </p>
        {running ? (
          <ExportProgress
            written={written.rows}
            total={written.total}
            max={100}
            value={percent}
          />
        ) : null}
        {outcome ? <ExportOutcomeView outcome={outcome} /> : null}
      </div>
    </Dialog>
  );
}
