import { useEffect, useState } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { errorText, invoke } from "../../lib/ipc";
import { formatSize } from "../frame/format";
import { JsonPane, RecordFrame } from "../frame/RecordFrame";
import type { RecordOpen, RecordView } from "../frame/RecordFrame";
import { fieldCountWarning, fieldLines, rowJsonText } from "./rowJson";
import type { CsvColumn } from "./types";

export type RecordDialogProps = {
  open: RecordOpen | null;
  fileId: string;
  fileName: string;
  columns: CsvColumn[];
  readOnly: boolean;
  onClose: () => void;
};

const TAB_TITLES = {
  fields: "Edit the fields directly",
  inspect: "Inspect this row as JSON — type badges, image and colour previews",
};

export function RecordDialog({
  open,
  fileId,
  fileName,
  columns,
  readOnly,
  onClose,
}: RecordDialogProps) {
  const [fields, setFields] = useState<string[] | null>(null);
  const [raw, setRaw] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [view, setView] = useState<RecordView>("fields");

  useEffect(() => {
    if (!open) return;
    let stale = false;
    setView(open.view);
    setLoading(true);
    setError(null);
    setFields(null);
    setRaw(null);
    Promise.all([
      invoke<string[] | null>("csv_get_row", { id: fileId, row: open.row }),
      invoke<string | null>("csv_get_record", { id: fileId, row: open.row }),
    ])
      .then(([f, r]) => {
        if (stale) return;
        setFields(f ?? []);
        setRaw(r ?? "");
      })
      .catch((e: unknown) => !stale && setError(errorText(e)))
      .finally(() => !stale && setLoading(false));
    return () => {
      stale = true;
    };
  }, [open, fileId]);

  const json = fields ? rowJsonText(fields, columns) : "";
  const focusKey =
    open?.column !== null && open?.column !== undefined
      ? columns[open.column]?.name
      : undefined;
  const warning = fields
    ? fieldCountWarning(fields.length, columns.length)
    : null;

  return (
    <RecordFrame
      open={open !== null}
      onClose={onClose}
      title={
        <span className="flex flex-wrap items-center gap-2">
          {fileName}{" "}
          <span className="text-muted-foreground">row {open?.row ?? ""}</span>
          {readOnly ? (
            <span className="rounded bg-muted px-1.5 text-xs">read-only</span>
          ) : null}
          {view === "inspect" && fields ? (
            <span className="text-xs text-muted-foreground">
              {formatSize(new TextEncoder().encode(json).length)}
              {json.length > 200_000
                ? " · large row — editor chrome reduced"
                : ""}
            </span>
          ) : null}
        </span>
      }
      footerNote={
        readOnly
          ? "Remote files are read-only — save a local copy to edit."
          : null
      }
      tabTitles={TAB_TITLES}
      view={view}
      onView={setView}
      json={json}
      loading={loading}
    >
      {view === "fields" ? (
        <div className="grid gap-2 text-sm">
          {warning ? (
            <p className="rounded bg-amber-500/10 p-2 text-amber-700 dark:text-amber-300">
              {warning}
            </p>
          ) : null}
          <dl className="grid grid-cols-[minmax(8rem,auto)_1fr] gap-x-3 gap-y-1">
            {fields
              ? fieldLines(fields, columns).map((line, i) => (
                  <div key={i} className="contents">
                    <dt
                      className={
                        i === open?.column
                          ? "font-semibold"
                          : "text-muted-foreground"
                      }
                    >
                      {line.label}
                    </dt>
                    <dd className="flex items-start gap-1 break-all">
                      {line.value === null ? (
                        <span className="text-muted-foreground">
                          not present on this row
                        </span>
                      ) : (
                        <>
                          <CopyButton text={line.value} />
                          {line.value === "" ? (
                            <em className="text-muted-foreground">empty</em>
                          ) : (
                            line.value
                          )}
                        </>
                      )}
                    </dd>
                  </div>
                ))
              : null}
          </dl>
          <details>
            <summary className="cursor-pointer">
              Raw record{" "}
              <span className="text-muted-foreground">
                — this row exactly as it is stored, quoting included
              </span>
            </summary>
            <div className="mt-1 flex items-start gap-1">
              <CopyButton text={raw ?? ""} />
              <pre className="whitespace-pre-wrap break-all rounded bg-muted p-2 text-xs">
                {raw}
              </pre>
            </div>
            <p className="text-xs text-muted-foreground">
              Read-only: edits go through the fields above, so changing one
              leaves every other field's bytes exactly as they are.
            </p>
          </details>
          {error ? (
            <p role="alert" className="text-destructive">
              {error}
            </p>
          ) : null}
        </div>
      ) : (
        <JsonPane
          note={
            <>
              <strong>Read-only.</strong> Switch to <strong>Fields</strong> to
              change a value — an edit there splices one field's bytes and
              leaves the rest of the record untouched.
            </>
          }
          text={json}
          focusKey={focusKey}
        />
      )}
    </RecordFrame>
  );
}
