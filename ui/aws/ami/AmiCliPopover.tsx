import { Terminal } from "lucide-react";
import { Button } from "../../lib/components/Button";
import { Popover } from "../../lib/components/Popover";
import { CopyButton } from "../../lib/CopyButton";
import { amiCliCommands } from "./cli";
import type { AmiFilters, AmiMode } from "./model";

export type AmiCliPopoverProps = {
  mode: AmiMode;
  region: string;
  ids: readonly string[];
  filters: AmiFilters;
};

export function AmiCliPopover({
  mode,
  region,
  ids,
  filters,
}: AmiCliPopoverProps) {
  const { commands, notes } = amiCliCommands(mode, region, ids, filters);
  return (
    <Popover
      align="end"
      trigger={
        <Button
          variant="outline"
          size="sm"
          title="The equivalent AWS CLI command"
        >
          <Terminal size={14} /> CLI
        </Button>
      }
    >
      <div
        role="region"
        aria-label="AWS CLI commands"
        className="grid max-h-[70vh] w-[min(44rem,90vw)] gap-3 overflow-auto p-1"
      >
        <p className="text-xs text-muted-foreground">
          Built from the current region and {mode === "id" ? "ids" : "filters"}.
        </p>
        {commands.map((c) => (
          <section key={c.title} aria-label={c.title} className="grid gap-1">
            <div className="flex items-center justify-between gap-2">
              <h4 className="text-xs font-semibold">{c.title}</h4>
              <CopyButton text={c.command} title={`Copy: ${c.title}`} />
            </div>
            <pre className="whitespace-pre-wrap break-all rounded-md border border-border bg-muted/40 p-2 font-mono text-xs">
              {c.command}
            </pre>
          </section>
        ))}
        {notes.length ? (
          <ul className="list-disc pl-5 text-xs text-muted-foreground">
            {notes.map((n) => (
              <li key={n}>{n}</li>
            ))}
          </ul>
        ) : null}
      </div>
    </Popover>
  );
}
