import { FileUp, Link } from "lucide-react";
import { useState } from "react";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { Channel, errorText, invoke } from "../../lib/ipc";
import { formatCount } from "../frame/format";
import { OpeningView } from "../frame/TableViewer";
import type { Source } from "../frame/types";
import { useOpenFile } from "../frame/useOpenFile";
import { useTableFilter } from "../frame/useTableFilter";
import { CSV_KIND } from "./csvKind";
import { CsvViewerBody } from "./CsvViewer";
import type { EditStatus, FileInfo, SaveMessage } from "./types";

const DELIMITERS: [string, string][] = [
  [",", "Comma"],
  [";", "Semicolon"],
  ["\t", "Tab"],
  ["|", "Pipe"],
];

// Without a native window the dialog plug-in has no picker; the typed path stands in.
async function pickLocalFile(): Promise<string | null | "unavailable"> {
  try {
    const path = await invoke<string | null>("plugin:dialog|open", {
      options: {
        title: "Open a CSV or TSV file",
        filters: [{ name: "CSV and TSV", extensions: ["csv", "tsv", "txt"] }],
      },
    });
    return path ?? null;
  } catch (error) {
    if (/unavailable|not available/i.test(errorText(error)))
      return "unavailable";
    throw error;
  }
}

export function CsvViewerScreen() {
  const [source, setSource] = useState<Source | null>(null);
  const [path, setPath] = useState("");
  const [url, setUrl] = useState("");
  const [pickNote, setPickNote] = useState<string | null>(null);

  const openPicked = async () => {
    setPickNote(null);
    try {
      const picked = await pickLocalFile();
      if (picked === "unavailable") {
        setPickNote("No file picker here — type the file's full path instead.");
        document.getElementById("csv-path")?.focus();
      } else if (picked) {
        setPath(picked);
        setSource({ kind: "local", path: picked });
      }
    } catch (error) {
      setPickNote(errorText(error));
    }
  };

  return (
    <div className="flex h-full min-h-0 flex-col gap-3">
      <div className="flex flex-wrap items-end gap-2">
        <Button variant="outline" onClick={() => void openPicked()}>
          <FileUp size={14} /> Open file…
        </Button>
        <form
          className="flex items-end gap-1"
          onSubmit={(e) => {
            e.preventDefault();
            if (path.trim()) setSource({ kind: "local", path: path.trim() });
          }}
        >
          <label className="grid gap-0.5 text-xs text-muted-foreground">
            File path
            <Input
              id="csv-path"
              className="h-8 w-72"
              spellCheck={false}
              value={path}
              onChange={(e) => setPath(e.target.value)}
            />
          </label>
          <Button size="sm" type="submit" disabled={!path.trim()}>
            Open
          </Button>
        </form>
        <form
          className="flex items-end gap-1"
          onSubmit={(e) => {
            e.preventDefault();
            if (url.trim()) setSource({ kind: "url", url: url.trim() });
          }}
        >
          <label className="grid gap-0.5 text-xs text-muted-foreground">
            Address (http or https)
            <Input
              className="h-8 w-72"
              spellCheck={false}
              value={url}
              onChange={(e) => setUrl(e.target.value)}
            />
          </label>
          <Button
            size="sm"
            type="submit"
            variant="outline"
            disabled={!url.trim()}
          >
            <Link size={13} /> Open link
          </Button>
        </form>
      </div>
      {pickNote ? (
        <p className="text-sm text-muted-foreground">{pickNote}</p>
      ) : null}
      {source ? (
        <OpenFileView key={JSON.stringify(source)} source={source} />
      ) : null}
    </div>
  );
}

function OpenFileView({ source }: { source: Source }) {
  const { result, update } = useOpenFile<FileInfo>("csv", source);
  const file = result.state === "open" ? result.file : null;
  const [notice, setNotice] = useState<string | null>(null);
  const filter = useTableFilter(file, setNotice, CSV_KIND);
  const [exportOpen, setExportOpen] = useState(false);
  const [statusOpen, setStatusOpen] = useState(false);
  const [edits, setEdits] = useState<EditStatus | null>(null);
  const [refreshRow, setRefreshRow] = useState<{ row: number; tick: number }>();
  const [saving, setSaving] = useState<{
    rowsWritten: number;
    rowsTotal: number;
  } | null>(null);
  const [busy, setBusy] = useState(false);

  if (!file) return <OpeningView result={result} />;

  // The back end keeps its match set only over a re-read of the same rows (the same file on
  // disk, delimiter, quote and header setting); otherwise it drops it and numbers the rows
  // again, and the page shows the whole file again.
  const replaceFile = (info: FileInfo) => {
    const sameRows =
      info.indexGeneration === file.indexGeneration &&
      info.delimiter === file.delimiter &&
      info.quote === file.quote &&
      info.hasHeader === file.hasHeader;
    update(() => info);
    if (!sameRows) filter.reset();
  };

  const editCell = async (row: number, column: number, value: string) => {
    const status = await invoke<EditStatus>("csv_set_cell", {
      id: file.id,
      row,
      column,
      value,
    });
    setEdits(status);
    setRefreshRow({ row, tick: Date.now() });
  };

  const discard = async () => {
    try {
      setEdits(await invoke<EditStatus>("csv_discard_edits", { id: file.id }));
      // Discarding keeps the match set; only the rows' texts go back to the file's.
      filter.reload();
    } catch (error) {
      setNotice(errorText(error));
    }
  };

  // No filter runs from the save's start until the file's new facts are shown: a save drops
  // the match set, and a run in between would leave the page and the back end disagreeing
  // about which rows are shown and exported.
  const save = () =>
    filter.hold(async () => {
      setSaving({ rowsWritten: 0, rowsTotal: file.numRecords });
      let failed = false;
      const channel = new Channel<SaveMessage>((m) => {
        if (m.type === "progress")
          setSaving({ rowsWritten: m.rowsWritten, rowsTotal: m.rowsTotal });
        if (m.type === "failed") failed = true;
      });
      try {
        await invoke("csv_save", { id: file.id, onEvent: channel });
        if (!failed) {
          // The save renewed the index and the columns; read the facts again (the same
          // dialect, so this re-read keeps whatever match set there is: none after a save).
          const info = await invoke<FileInfo>("csv_set_dialect", {
            id: file.id,
          }).catch((error: unknown) => {
            setNotice(errorText(error));
            return null;
          });
          if (info) update(() => info);
          filter.reset();
          setEdits(null);
        }
      } catch (error) {
        setNotice(errorText(error));
      } finally {
        channel.close();
        setSaving(null);
      }
    });

  const setDialect = (change: { delimiter?: string; hasHeader?: boolean }) =>
    filter.hold(async () => {
      setBusy(true);
      try {
        replaceFile(
          await invoke<FileInfo>("csv_set_dialect", {
            id: file.id,
            ...change,
          }),
        );
      } catch (error) {
        setNotice(errorText(error));
      } finally {
        setBusy(false);
      }
    });

  const pending = edits ? edits.editedRows + edits.deletedRows : 0;
  // A save or a dialect change waits for a running filter, and for another of its kind.
  const rereadLocked = busy || saving !== null || filter.running || filter.held;
  const editable = !file.readOnly;

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2">
      <div className="flex flex-wrap items-center gap-2">
        <h2 className="mr-2 text-lg font-semibold">{file.name}</h2>
        <Button
          size="sm"
          variant="outline"
          title="What this file is — size, rows, columns, and how it is stored"
          onClick={() => setStatusOpen(true)}
        >
          File status
        </Button>
        <Button
          size="sm"
          variant="outline"
          title="Write these rows out as CSV, JSON, JSONL or Parquet"
          onClick={() => setExportOpen(true)}
        >
          Export
        </Button>
        <label className="flex items-center gap-1 text-sm">
          Delimiter
          <select
            aria-label="Delimiter"
            className="h-8 rounded-md border border-border bg-background px-1"
            value={
              DELIMITERS.some(([d]) => d === file.delimiter)
                ? file.delimiter
                : "other"
            }
            disabled={rereadLocked}
            onChange={(e) => void setDialect({ delimiter: e.target.value })}
          >
            {DELIMITERS.map(([d, label]) => (
              <option key={label} value={d}>
                {label}
              </option>
            ))}
            {DELIMITERS.some(([d]) => d === file.delimiter) ? null : (
              <option value="other">{file.delimiter}</option>
            )}
          </select>
        </label>
        <label className="flex items-center gap-1 text-sm">
          <input
            type="checkbox"
            checked={file.hasHeader}
            disabled={rereadLocked}
            onChange={(e) => void setDialect({ hasHeader: e.target.checked })}
          />
          Header row
        </label>
        {editable ? (
          <>
            <span
              className="text-sm text-muted-foreground"
              aria-label="Edit status"
            >
              {pending > 0
                ? `${formatCount(pending)} unsaved ${pending === 1 ? "edit" : "edits"}`
                : "Double-click a cell to edit it"}
            </span>
            <Button
              size="sm"
              disabled={pending === 0 || rereadLocked}
              onClick={() => void save()}
            >
              Save
            </Button>
            <Button
              size="sm"
              variant="ghost"
              disabled={pending === 0 || saving !== null}
              onClick={() => void discard()}
            >
              Discard edits
            </Button>
          </>
        ) : null}
        {saving ? (
          <span className="flex items-center gap-2 text-sm">
            <progress
              aria-label="Save progress"
              max={Math.max(1, saving.rowsTotal)}
              value={saving.rowsWritten}
            />
            Saving… {formatCount(saving.rowsWritten)} of{" "}
            {formatCount(saving.rowsTotal)} rows written
          </span>
        ) : null}
      </div>
      <CsvViewerBody
        file={file}
        update={update}
        filter={filter}
        dialogs={{
          notice,
          setNotice,
          exportOpen,
          setExportOpen,
          statusOpen,
          setStatusOpen,
        }}
        onEditCell={editable && saving === null ? editCell : undefined}
        refreshRow={refreshRow}
        unsavedEdits={pending > 0}
      />
    </div>
  );
}
