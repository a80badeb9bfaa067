import { ChevronDown, ChevronUp } from "lucide-react";
import { useEffect, useState } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { Button } from "../../lib/components/Button";
import { Dialog } from "../../lib/components/Dialog";
import { Spinner } from "../../lib/components/Spinner";
import { errorText, invoke } from "../../lib/ipc";
import { formatCount, formatSize } from "../frame/format";
import { JsonInspector } from "./JsonInspector";
import {
  LARGE_TEXT_CHARS,
  lineFooter,
  READ_ONLY_NOTE,
  showLine,
  utf8Bytes,
} from "./lineText";
import type { ShownLine } from "./lineText";

export type LineOpen = { line: number; path: string[] | null };

export type LineInspectorProps = {
  open: LineOpen | null;
  fileId: string;
  fileName: string;
  onClose: () => void;
  onError: (text: string) => void;
};

// One line of the file, read-only, in the JSON inspector.
export function LineInspector({
  open,
  fileId,
  fileName,
  onClose,
  onError,
}: LineInspectorProps) {
  const [raw, setRaw] = useState<string | null>(null);
  const [shown, setShown] = useState<ShownLine | null>(null);

  useEffect(() => {
    setRaw(null);
    setShown(null);
    if (!open) return;
    let stale = false;
    invoke<string | null>("jsonl_get_line", { id: fileId, row: open.line })
      .then((text) => !stale && setRaw(text ?? ""))
      .catch((e: unknown) => {
        if (stale) return;
        onError(`Could not read that line. ${errorText(e)}`);
        onClose();
      });
    return () => {
      stale = true;
    };
    // A new line or file starts over; the callbacks may change on every render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open?.line, fileId, open !== null]);

  // Formatting a big line takes a moment: the spinner gets a frame to show first.
  useEffect(() => {
    if (raw === null) return;
    const frame = requestAnimationFrame(() => setShown(showLine(raw)));
    return () => cancelAnimationFrame(frame);
  }, [raw]);

  const large = shown !== null && shown.text.length > LARGE_TEXT_CHARS;
  const footer = shown ? lineFooter(shown.text) : "";
  const problem = shown !== null && footer !== READ_ONLY_NOTE;
  return (
    <Dialog
      open={open !== null}
      onOpenChange={(o) => !o && onClose()}
      title={
        <span className="flex items-center gap-2">
          Line {open ? formatCount(open.line) : "—"}
          <span className="font-normal text-muted-foreground">{fileName}</span>
          <span className="rounded bg-muted px-1.5 text-xs font-normal">
            read-only
          </span>
        </span>
      }
      className="w-[min(72rem,calc(100vw-2rem))]"
      footer={
        <>
          <span
            aria-label="Line check"
            className="mr-auto text-sm text-muted-foreground"
          >
            {footer}
          </span>
          <Button variant="outline" onClick={onClose}>
            Close
          </Button>
        </>
      }
    >
      {shown === null ? (
        <div className="grid justify-items-center gap-1 p-6 text-muted-foreground">
          <span className="flex items-center gap-2">
            <Spinner />
            {raw === null
              ? `Reading line ${open ? formatCount(open.line) : ""}…`
              : `Opening ${formatSize(utf8Bytes(raw))}…`}
          </span>
          {raw !== null ? (
            <span className="text-xs">
              {raw.length > LARGE_TEXT_CHARS
                ? "A large record — formatting it, and leaving wrapping off so the editor only lays out what is on screen."
                : "A record with embedded images can be a megabyte on its own."}
            </span>
          ) : null}
        </div>
      ) : (
        <div className="grid gap-2">
          <div className="flex flex-wrap items-center gap-2 text-xs text-muted-foreground">
            <span>{formatSize(utf8Bytes(shown.text))}</span>
            {large ? <span>large line — editor chrome reduced</span> : null}
            <span className="ml-auto flex items-center gap-1">
              <Button
                size="sm"
                variant="ghost"
                disabled
                title="Previous row (↑)"
              >
                <ChevronUp size={14} />
              </Button>
              <Button size="sm" variant="ghost" disabled title="Next row (↓)">
                <ChevronDown size={14} />
              </Button>
              <CopyButton text={shown.text} title="Copy this record as JSON" />
              <span>Copy</span>
            </span>
          </div>
          {shown.formatted || !problem ? (
            <JsonInspector
              text={shown.text}
              title="JSON"
              fileName={fileName}
              focusPath={open?.path ?? null}
              selectRootOnLoad
            />
          ) : (
            <pre className="max-h-[60vh] overflow-auto whitespace-pre rounded-md border border-border bg-muted/30 p-2 font-mono text-xs">
              {shown.text}
            </pre>
          )}
        </div>
      )}
    </Dialog>
  );
}
