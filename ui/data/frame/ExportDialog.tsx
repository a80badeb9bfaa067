import { useEffect, useState } from "react";
import type { ReactNode } from "react";
import { Button } from "../../lib/components/Button";
import { Dialog } from "../../lib/components/Dialog";
import type { ExportOutcome } from "./ExportParts";
import {
  ExportOutcomeView,
  ExportProgress,
  RowRangeFields,
} from "./ExportParts";
import { saveDialog } from "../../lib/dialogs";
import { Channel, errorText, invoke } from "../../lib/ipc";
import { formatCount } from "./format";
import type { TableKind } from "./tableKind";
import type { ExportFormat, ExportMessage, TableFile } from "./types";

export type ExportDialogProps<Result extends { matches: number }, Preview> = {
  open: boolean;
  file: TableFile;
  shownColumns: number[];
  matches: number | null;
  onClose: () => void;
  kind: TableKind<Result, Preview>;
};

// Kept between openings (per kind of file), as the format choice is, and where the format
// says so the header box.
const lastFormats = new Map<string, ExportFormat>();
const lastHeaders = new Map<string, boolean>();

export function ExportDialog<Result extends { matches: number }, Preview>({
  open,
  file,
  shownColumns,
  matches,
  onClose,
  kind,
}: ExportDialogProps<Result, Preview>) {
  const words = kind.export;
  const command = (name: string) => `${kind.prefix}_${name}`;
  const [format, setFormat] = useState<ExportFormat>(
    lastFormats.get(kind.prefix) ?? words.firstFormat,
  );
  const [selectedColumns, setSelectedColumns] = useState(true);
  const [filteredRows, setFilteredRows] = useState(matches !== null);
  const [header, setHeader] = useState(
    words.rememberHeader
      ? (lastHeaders.get(kind.prefix) ?? true)
      : file.hasHeader,
  );
  const [from, setFrom] = useState(words.range.startFrom);
  const [to, setTo] = useState("");
  const [running, setRunning] = useState(false);
  // A direct copy is one file copy that never looks at the cancel flag: no Stop is offered.
  const [copying, setCopying] = useState(false);
  const [written, setWritten] = useState({ rowsWritten: 0, rowsTotal: 0 });
  const [outcome, setOutcome] = useState<ExportOutcome | null>(null);

  useEffect(() => {
    if (!open) return;
    setFrom(words.range.startFrom);
    setTo("");
    setFilteredRows(matches !== null);
    setSelectedColumns(true);
    if (!words.rememberHeader) setHeader(file.hasHeader);
    setOutcome(null);
    // Reset on each opening only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const narrowsColumns = shownColumns.length < file.columns.length;
  const columnsApply = selectedColumns && narrowsColumns;
  const rowsApply = filteredRows && matches !== null;
  const k = rowsApply ? matches : file.numRows;
  const plan = words.range.plan(
    file.numRows,
    from,
    to,
    rowsApply ? matches : null,
  );
  const columnCount = columnsApply ? shownColumns.length : file.columns.length;
  const wholeRange = plan.start === 0 && plan.end === Math.max(0, k - 1);
  const directCopy =
    (words.directCopy?.(format, header, file.hasHeader) ?? false) &&
    !columnsApply &&
    !rowsApply &&
    wholeRange &&
    !file.preview &&
    !file.unsavedEdits;

  const run = async () => {
    if (plan.error) {
      setOutcome({ kind: "error", text: plan.error });
      return;
    }
    const ext = words.extension(format);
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
        filters: [{ name: format.toUpperCase(), extensions: [ext] }],
      });
    } catch (error) {
      setOutcome({ kind: "error", text: `Export failed. ${errorText(error)}` });
      return;
    }
    if (!path) return;
    setRunning(true);
    setCopying(directCopy);
    setOutcome(null);
    setWritten({ rowsWritten: 0, rowsTotal: plan.count });
    const channel = new Channel<ExportMessage>((m) => {
      if (m.type === "progress")
        setWritten({ rowsWritten: m.rowsWritten, rowsTotal: m.rowsTotal });
      else if (m.type === "done")
        setOutcome({ kind: "done", text: words.doneText(m), path: m.path });
      else if (m.type === "cancelled")
        setOutcome({
          kind: words.cancelledAs,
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

  const formatSelect = (
    <select
      aria-label="Format"
      className="h-9 rounded-md border border-border bg-background px-2"
      value={format}
      disabled={running}
      onChange={(e) => {
        const next = e.target.value as ExportFormat;
        lastFormats.set(kind.prefix, next);
        setFormat(next);
      }}
    >
      {words.formats.map(([value, label]) => (
        <option key={value} value={value}>
          {label}
        </option>
      ))}
    </select>
  );
  const formatNote = words.formatNote?.(format);
  const note = words.range.note?.(file.numRows, rowsApply);
  const range: ReactNode = (
    <RowRangeFields
      from={from}
      to={to}
      onFrom={setFrom}
      onTo={setTo}
      lastPlaceholder={plan.last}
      names={words.range.names}
      joined={words.range.joined}
    >
      {note ? <p className="text-xs text-muted-foreground">{note}</p> : null}
    </RowRangeFields>
  );

  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && !running && onClose()}
      title="Export rows"
      description={words.description}
      footer={
        running && copying ? (
          <span className="text-sm text-muted-foreground">
            The copy runs to its end; it cannot be stopped.
          </span>
        ) : running ? (
          <Button
            variant="outline"
            onClick={() =>
              invoke(command("export_cancel"), { id: file.id }).catch(
                () => undefined,
              )
            }
          >
            {words.stopLabel}
          </Button>
        ) : (
          <>
            <Button variant="outline" onClick={onClose}>
              Close
            </Button>
            <Button disabled={plan.blocked} onClick={() => void run()}>
              Export
            </Button>
          </>
        )
      }
    >
      <div className="grid gap-3 text-sm">
        {words.formatCaption ? (
          <label className="grid gap-1">
            Format
            {formatSelect}
          </label>
        ) : (
          formatSelect
        )}
        {formatNote ? (
          <p className="text-muted-foreground">{formatNote}</p>
        ) : null}
        {words.range.first ? range : null}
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
            Only the {shownColumns.length} selected {words.columnsWord}
            {words.allColumnsHint ? (
              <>
                {" "}
                <span className="text-muted-foreground">
                  (uncheck for all {file.columns.length})
                </span>
              </>
            ) : null}
          </label>
        ) : null}
        {format === "csv" ? (
          <label className="flex items-center gap-2">
            <input
              type="checkbox"
              checked={header}
              onChange={(e) => {
                if (words.rememberHeader)
                  lastHeaders.set(kind.prefix, e.target.checked);
                setHeader(e.target.checked);
              }}
            />
            Include a header row
          </label>
        ) : null}
        {words.range.first ? null : range}
        <p aria-label="Export summary">
          Rows {plan.label}
          {rowsApply ? " (filtered)" : ""} · up to {formatCount(plan.count)}{" "}
          rows × {columnCount} {words.columnsWord}
        </p>
        {file.preview && words.previewNote ? (
          <p className="text-amber-700 dark:text-amber-300">
            {words.previewNote(formatCount(file.numRows))}
          </p>
        ) : null}
        {file.unsavedEdits ? (
          <p className="text-amber-700 dark:text-amber-300">
            The file on disk is still unchanged.
          </p>
        ) : null}
        {directCopy ? (
          <p className="text-muted-foreground">{words.directCopyNote}</p>
        ) : null}
        {running ? (
          <ExportProgress
            written={written.rowsWritten}
            total={written.rowsTotal}
            max={words.percentProgress ? 100 : Math.max(1, written.rowsTotal)}
            value={
              words.percentProgress
                ? percentOf(written.rowsWritten, written.rowsTotal)
                : written.rowsWritten
            }
          />
        ) : null}
        {outcome ? <ExportOutcomeView outcome={outcome} /> : null}
      </div>
    </Dialog>
  );
}

function percentOf(part: number, whole: number): number {
  return whole > 0 ? Math.round((part / whole) * 100) : 0;
}
