import { useEffect, useState } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { errorText, invoke } from "../../lib/ipc";
import { JsonPane, RecordFrame } from "../frame/RecordFrame";
import type { RecordOpen, RecordView } from "../frame/RecordFrame";
import type { RowEditor } from "./types";

export type RowInspectorDialogProps = {
  open: RecordOpen | null;
  fileId: string;
  fileName: string;
  onClose: () => void;
  onError: (text: string) => void;
};

const FAMILY_DOT: Record<string, string> = {
  integer: "bg-sky-500",
  float: "bg-sky-400",
  decimal: "bg-cyan-600",
  temporal: "bg-violet-500",
  string: "bg-emerald-500",
  boolean: "bg-amber-500",
  binary: "bg-stone-500",
  nested: "bg-rose-500",
  null: "bg-muted-foreground",
};

// The read-only row dialog: the row editor's fields, or the row as JSON.
export function RowInspectorDialog({
  open,
  fileId,
  fileName,
  onClose,
  onError,
}: RowInspectorDialogProps) {
  const [row, setRow] = useState<RowEditor | null>(null);
  const [loading, setLoading] = useState(false);
  const [view, setView] = useState<RecordView>("fields");

  useEffect(() => {
    if (!open) return;
    // A newer request makes an older answer be ignored.
    let stale = false;
    setView(open.view);
    setLoading(true);
    setRow(null);
    invoke<RowEditor>("parquet_row_editor", { id: fileId, row: open.row })
      .then((r) => !stale && setRow(r))
      .catch((e: unknown) => !stale && onError(errorText(e)))
      .finally(() => !stale && setLoading(false));
    return () => {
      stale = true;
    };
    // A new row or file only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, fileId]);

  const focusKey =
    open?.column !== null && open?.column !== undefined && row
      ? row.fields[open.column]?.name
      : undefined;

  return (
    <RecordFrame
      open={open !== null}
      onClose={onClose}
      title={
        <span className="flex flex-wrap items-center gap-2">
          Row {open?.row ?? ""}{" "}
          <span className="text-muted-foreground">{fileName}</span>
        </span>
      }
      footerNote="Read-only — this row is being read from a remote source."
      navKeys={[" (↑)", " (↓)"]}
      view={view}
      onView={setView}
      counter={
        row ? (
          <span className="text-xs text-muted-foreground">
            {row.fields.length} columns
          </span>
        ) : null
      }
      json={row?.json ?? ""}
      loading={loading}
    >
      {!row ? null : view === "fields" ? (
        <dl className="grid grid-cols-[minmax(10rem,auto)_1fr] gap-x-3 gap-y-1 text-sm">
          {row.fields.map((f) => (
            <div key={f.column} className="contents">
              <dt
                className={
                  f.column === open?.column
                    ? "font-semibold"
                    : "text-muted-foreground"
                }
              >
                <span
                  aria-hidden
                  className={`mr-1.5 inline-block h-2 w-2 rounded-full ${FAMILY_DOT[f.family] ?? "bg-muted-foreground"}`}
                />
                {f.name}
                <span className="block text-xs">
                  {f.dataType}
                  {f.nullable ? "" : " · required"}
                </span>
              </dt>
              <dd className="flex items-start gap-1 break-all">
                <CopyButton text={f.value ?? ""} />
                {f.value === null ? (
                  <em className="text-muted-foreground">null</em>
                ) : (
                  <span className="whitespace-pre-wrap">{f.value}</span>
                )}
                {f.staged ? (
                  <span className="rounded bg-primary/15 px-1 text-xs">
                    edited
                  </span>
                ) : null}
              </dd>
            </div>
          ))}
        </dl>
      ) : (
        <JsonPane
          note={
            <>
              Read-only. A whole row cannot be edited as JSON without losing
              precision on large integers and decimals — switch to{" "}
              <strong>Fields</strong> to change a value.
            </>
          }
          text={row.json}
          focusKey={focusKey}
        />
      )}
    </RecordFrame>
  );
}
