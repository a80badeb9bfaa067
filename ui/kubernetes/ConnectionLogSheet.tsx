import * as RadixDialog from "@radix-ui/react-dialog";
import { clsx } from "clsx";
import { X } from "lucide-react";
import { useMemo, useState } from "react";
import { Button } from "../lib/components/Button";
import { Input } from "../lib/components/Input";
import type { ConnLog } from "./clusterModel";
import { filterLog, logLineText } from "./clusterModel";

const LEVEL_CLASS = {
  error: "text-red-600 dark:text-red-400",
  warn: "text-amber-600 dark:text-amber-400",
  info: "text-muted-foreground",
};

export function SideSheet({
  open,
  onOpenChange,
  title,
  description,
  children,
  wide,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: React.ReactNode;
  description?: React.ReactNode;
  children: React.ReactNode;
  wide?: boolean;
}) {
  return (
    <RadixDialog.Root open={open} onOpenChange={onOpenChange}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="fixed inset-0 z-40 bg-black/30" />
        <RadixDialog.Content
          aria-describedby={undefined}
          className={clsx(
            "fixed inset-y-0 right-0 z-50 flex w-full flex-col border-l border-border bg-card p-4 text-foreground shadow-xl",
            wide ? "max-w-3xl" : "max-w-2xl",
          )}
        >
          <RadixDialog.Title className="pr-8 text-lg font-semibold">
            {title}
          </RadixDialog.Title>
          {description ? (
            <div className="text-sm text-muted-foreground">{description}</div>
          ) : null}
          <RadixDialog.Close
            aria-label="Close"
            className="absolute right-3 top-3 rounded p-1 text-muted-foreground hover:bg-muted"
          >
            <X size={16} />
          </RadixDialog.Close>
          <div className="mt-3 min-h-0 flex-1 overflow-auto">{children}</div>
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}

export function ConnectionLogSheet({
  open,
  onOpenChange,
  name,
  log,
  onClear,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  name: string;
  log: ConnLog;
  onClear: () => void;
}) {
  const [filter, setFilter] = useState("");
  const [problems, setProblems] = useState(false);
  const shown = useMemo(
    () => filterLog(log.entries, filter, problems),
    [log.entries, filter, problems],
  );
  const filtered = filter.trim() !== "" || problems;
  const total = log.entries.length;
  return (
    <SideSheet
      open={open}
      onOpenChange={onOpenChange}
      title="Connection log"
      description={name}
    >
      <div className="flex flex-wrap items-center gap-2 pb-2">
        <Input
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
          placeholder="Filter log…"
          className="w-56"
        />
        <Button
          size="sm"
          variant={problems ? "default" : "outline"}
          title="Show only warnings and errors"
          aria-pressed={problems}
          onClick={() => setProblems((p) => !p)}
        >
          Problems only
        </Button>
        <span className="text-xs text-muted-foreground">
          {filtered ? `${shown.length} of ${total} lines` : `${total} lines`}
        </span>
        <div className="ml-auto flex gap-2">
          <Button
            size="sm"
            variant="outline"
            onClick={() => {
              navigator.clipboard
                .writeText(shown.map(logLineText).join("\n"))
                .catch(() => {});
            }}
          >
            Copy
          </Button>
          <Button size="sm" variant="outline" onClick={onClear}>
            Clear
          </Button>
        </div>
      </div>
      {shown.length === 0 ? (
        <p className="py-6 text-center text-sm text-muted-foreground">
          {total === 0
            ? "Nothing logged for this cluster yet."
            : "Nothing matches the current filter."}
        </p>
      ) : (
        <ul
          className="space-y-1 font-mono text-xs"
          data-testid="connection-log"
        >
          {shown.map((e, i) => (
            <li key={`${e.ts}-${i}`} className="flex gap-2">
              <span className="shrink-0 text-muted-foreground">
                {new Date(e.ts).toLocaleTimeString()}
              </span>
              <span className="shrink-0 text-muted-foreground">
                {e.source}/{e.step}
              </span>
              <span className={clsx("break-words", LEVEL_CLASS[e.level])}>
                {e.message}
              </span>
            </li>
          ))}
        </ul>
      )}
    </SideSheet>
  );
}
