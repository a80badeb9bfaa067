import { ChevronLeft, ChevronRight } from "lucide-react";
import type { ReactNode } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { Button } from "../../lib/components/Button";
import { Dialog } from "../../lib/components/Dialog";
import { Spinner } from "../../lib/components/Spinner";

export type RecordView = "fields" | "inspect";

// The row a record dialog shows, the field it opens on, and which tab.
export type RecordOpen = {
  row: number;
  column: number | null;
  view: RecordView;
};

export type RecordFrameProps = {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  // Beside Close; null for none.
  footerNote: string | null;
  // After "Previous row" and "Next row" in their names: the keys that step.
  navKeys?: [string, string];
  // The tabs' titles, where the format gives them.
  tabTitles?: Record<RecordView, string>;
  view: RecordView;
  onView: (view: RecordView) => void;
  // Between the tabs and the copy button.
  counter?: ReactNode;
  json: string;
  loading: boolean;
  children: ReactNode;
};

// The row dialog every table viewer shows: row steps (not wired yet), the Fields / Inspector
// tabs, copying the row as JSON, and the chosen view below.
export function RecordFrame({
  open,
  onClose,
  title,
  footerNote,
  navKeys = ["", ""],
  tabTitles,
  view,
  onView,
  counter,
  json,
  loading,
  children,
}: RecordFrameProps) {
  const tab = (value: RecordView, label: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={view === value}
      title={tabTitles?.[value]}
      className="px-2 py-1 text-sm aria-selected:bg-muted"
      onClick={() => onView(value)}
    >
      {label}
    </button>
  );
  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && onClose()}
      className="w-[min(52rem,calc(100vw-2rem))]"
      title={title}
      footer={
        <>
          {footerNote ? (
            <span className="mr-auto self-center text-xs text-muted-foreground">
              {footerNote}
            </span>
          ) : null}
          <Button variant="outline" onClick={onClose}>
            Close
          </Button>
        </>
      }
    >
      <div className="mb-3 flex items-center gap-2">
        {(
          [
            [`Previous row${navKeys[0]}`, ChevronLeft],
            [`Next row${navKeys[1]}`, ChevronRight],
          ] as const
        ).map(([name, Icon]) => (
          <Button
            key={name}
            size="icon"
            variant="ghost"
            disabled
            aria-label={name}
            title={name}
          >
            <Icon size={16} />
          </Button>
        ))}
        <div role="tablist" className="flex rounded-md border border-border">
          {tab("fields", "Fields")}
          {tab("inspect", "Inspector")}
        </div>
        {counter}
        <span className="ml-auto">
          <CopyButton text={json} title="Copy this row as JSON" />
        </span>
      </div>
      <div className="max-h-[60vh] overflow-auto">
        {loading ? <Spinner /> : children}
      </div>
    </Dialog>
  );
}

// The Inspector tab: why the JSON is read-only, and the JSON opened at one key.
export function JsonPane({
  note,
  text,
  focusKey,
}: {
  note: ReactNode;
  text: string;
  focusKey?: string;
}) {
  return (
    <div className="grid gap-2 text-sm">
      <p className="rounded bg-muted p-2">{note}</p>
      <JsonView title="JSON — read-only" text={text} focusKey={focusKey} />
    </div>
  );
}

// A read-only JSON text that opens scrolled to one key.
export function JsonView({
  title,
  text,
  focusKey,
}: {
  title: string;
  text: string;
  focusKey?: string;
}) {
  const lines = text.split("\n");
  const needle =
    focusKey === undefined ? null : `  ${JSON.stringify(focusKey)}:`;
  return (
    <figure>
      <figcaption className="text-xs text-muted-foreground">{title}</figcaption>
      <pre
        aria-label={title}
        className="overflow-auto rounded bg-muted p-2 text-xs"
      >
        {lines.map((line, i) => {
          const focused = needle !== null && line.startsWith(needle);
          return (
            <div
              key={i}
              ref={
                focused
                  ? (el) => el?.scrollIntoView({ block: "center" })
                  : undefined
              }
              className={focused ? "bg-primary/15" : undefined}
            >
              {line}
            </div>
          );
        })}
      </pre>
    </figure>
  );
}
