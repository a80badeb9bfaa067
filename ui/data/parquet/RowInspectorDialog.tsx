import { ChevronLeft, ChevronRight } from "lucide-react";
import { useEffect, useState } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { Button } from "../../lib/components/Button";
import { Dialog } from "../../lib/components/Dialog";
import { Spinner } from "../../lib/components/Spinner";
import { errorText, invoke } from "../../lib/ipc";
import { JsonView } from "../csv/RecordDialog";
import type { RowEditor } from "./types";

export type RowOpen = {
  row: number;
  column: number | null;
  view: "fields" | "inspector";
};

export type RowInspectorDialogProps = {
  open: RowOpen | null;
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
  const [view, setView] = useState<"fields" | "inspector">("fields");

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
    <Dialog
      open={open !== null}
      onOpenChange={(o) => !o && onClose()}
      className="w-[min(52rem,calc(100vw-2rem))]"
      title={
        <span className="flex flex-wrap items-center gap-2">
          Row {open?.row ?? ""}{" "}
          <span className="text-muted-foreground">{fileName}</span>
        </span>
      }
      footer={
        <>
          <span className="mr-auto self-center text-xs text-muted-foreground">
            Read-only — this row is being read from a remote source.
          </span>
          <Button variant="outline" onClick={onClose}>
            Close
          </Button>
        </>
      }
    >
      <div className="mb-3 flex items-center gap-2">
        <Button
          size="icon"
          variant="ghost"
          disabled
          aria-label="Previous row (↑)"
          title="Previous row (↑)"
        >
          <ChevronLeft size={16} />
        </Button>
        <Button
          size="icon"
          variant="ghost"
          disabled
          aria-label="Next row (↓)"
          title="Next row (↓)"
        >
          <ChevronRight size={16} />
        </Button>
        <div role="tablist" className="flex rounded-md border border-border">
          <button
            type="button"
            role="tab"
            aria-selected={view === "fields"}
            className="px-2 py-1 text-sm aria-selected:bg-muted"
            onClick={() => setView("fields")}
          >
            Fields
          </button>
          <button
            type="button"
            role="tab"
            aria-selected={view === "inspector"}
            className="px-2 py-1 text-sm aria-selected:bg-muted"
            onClick={() => setView("inspector")}
          >
            Inspector
          </button>
        </div>
        {row ? (
          <span className="text-xs text-muted-foreground">
            {row.fields.length} columns
          </span>
        ) : null}
        <span className="ml-auto">
          <CopyButton text={row?.json ?? ""} title="Copy this row as JSON" />
        </span>
      </div>
      <div className="max-h-[60vh] overflow-auto">
        {loading ? (
          <Spinner />
        ) : !row ? null : view === "fields" ? (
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
          <div className="grid gap-2 text-sm">
            <p className="rounded bg-muted p-2">
              Read-only. A whole row cannot be edited as JSON without losing
              precision on large integers and decimals — switch to{" "}
              <strong>Fields</strong> to change a value.
            </p>
            <JsonView
              title="JSON — read-only"
              text={row.json}
              focusKey={focusKey}
            />
          </div>
        )}
      </div>
    </Dialog>
  );
}
