import { X } from "lucide-react";
import { CopyButton } from "../../lib/CopyButton";
import { reindentJson } from "../../lib/jsonText";
import type { Field, LogLine } from "./model";
import { LEVEL_LABELS } from "./model";

export interface LineDetailProps {
  line: LogLine;
  fields: Field[] | null;
  pinned: boolean;
  onPin: () => void;
  onClose: () => void;
}

function pretty(line: LogLine): string {
  if (line.format !== "json") return line.message;
  return reindentJson(line.message) ?? line.message;
}

export function LineDetail({
  line,
  fields,
  pinned,
  onPin,
  onClose,
}: LineDetailProps) {
  return (
    <aside
      aria-label="Log line"
      className="flex w-80 shrink-0 flex-col gap-2 overflow-auto border-l border-border p-3 text-sm"
    >
      <div className="flex items-center gap-2">
        <span className="font-semibold">Log line</span>
        <span className="rounded bg-muted px-1.5 text-xs">
          {LEVEL_LABELS[line.level]}
        </span>
        {line.format !== "plain" ? (
          <span className="rounded bg-muted px-1.5 text-xs">
            {line.format.toUpperCase()}
          </span>
        ) : null}
        <button type="button" className="ml-auto text-xs" onClick={onPin}>
          {pinned ? "Pinned" : "Pin"}
        </button>
        <button type="button" aria-label="Close" onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      <dl className="grid grid-cols-[auto_1fr] gap-x-2 gap-y-1 text-xs">
        <dt className="text-muted-foreground">Timestamp</dt>
        <dd className="break-all">{line.ts}</dd>
        <dt className="text-muted-foreground">Local time</dt>
        <dd>{new Date(line.tsMillis).toLocaleString()}</dd>
        <dt className="text-muted-foreground">Pod</dt>
        <dd className="break-all">{line.pod}</dd>
        <dt className="text-muted-foreground">Container</dt>
        <dd className="break-all">{line.container}</dd>
      </dl>
      {fields ? (
        <div>
          <h4 className="text-xs font-semibold">
            Parsed fields ({fields.length})
          </h4>
          <dl className="grid grid-cols-[auto_1fr] gap-x-2 text-xs">
            {fields.map((f, i) => (
              <div key={`${f.key}-${i}`} className="contents">
                <dt className="text-muted-foreground">{f.key}</dt>
                <dd className="break-all font-mono">{f.value}</dd>
              </div>
            ))}
          </dl>
        </div>
      ) : null}
      <div>
        <div className="flex items-center gap-2">
          <h4 className="text-xs font-semibold">Raw payload</h4>
          <CopyButton text={line.message} />
        </div>
        <pre className="whitespace-pre-wrap break-all rounded bg-muted p-2 font-mono text-xs">
          {pretty(line)}
        </pre>
      </div>
    </aside>
  );
}
