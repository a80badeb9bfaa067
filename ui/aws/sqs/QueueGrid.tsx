import { useMemo } from "react";
import { TellingName } from "../../lib/TellingName";
import { tellingStarts } from "../../lib/tellingCut";
import { clsx } from "clsx";
import type { ReactNode } from "react";
import type { GridColumn, SortState } from "../../shell/kit";
import { CopyButton } from "../../lib/CopyButton";
import { ToneBadge } from "../../shell/kit";
import { VirtualGrid } from "../../lib/VirtualGrid";
import {
  ageTone,
  encryptionText,
  findingLabel,
  grouped,
  longDuration,
  roleOf,
  severityOf,
  shortDuration,
} from "./model";
import type { SqsQueue } from "./types";

const COLUMNS: GridColumn[] = [
  { key: "name", width: 280, min: 140 },
  { key: "type", width: 72 },
  { key: "available", width: 84 },
  { key: "inflight", width: 76 },
  { key: "delayed", width: 70 },
  { key: "encryption", width: 120 },
  { key: "visibility", width: 82 },
  { key: "retention", width: 76 },
  { key: "health", width: 320 },
  { key: "dlq", width: 280 },
  { key: "consumers", width: 180 },
  { key: "oldest", width: 70 },
  { key: "dedup", width: 82 },
  { key: "created", width: 96 },
];

const HEADERS: [string, string][] = [
  ["Name", "name"],
  ["Type", "type"],
  ["Available", "available"],
  ["In flight", "inflight"],
  ["Delayed", "delayed"],
  ["Encryption", "encryption"],
  ["Visibility", "visibility"],
  ["Retention", "retention"],
  ["Health", "health"],
  ["Dead-letter queue", "dlq"],
  ["Lambda", "consumers"],
  ["Oldest", "oldest"],
  ["Content dedup", ""],
  ["Created", "created"],
];

const ROW_HEIGHT = 30;

const TONE_TEXT: Record<string, string> = {
  rose: "font-semibold text-rose-600 dark:text-rose-400",
  amber: "text-amber-600 dark:text-amber-400",
};

export type QueueGridProps = {
  rows: SqsQueue[];
  all: SqsQueue[];
  ages: Record<string, number>;
  sort: SortState;
  setSort: (sort: SortState) => void;
  openUrl: string | null;
  onOpen: (url: string) => void;
  empty: ReactNode;
};

function HealthCell({ q }: { q: SqsQueue }) {
  if (q.error) {
    return (
      <ToneBadge tone="rose" title={q.error}>
        Error
      </ToneBadge>
    );
  }
  if (q.findings.length === 0) return <ToneBadge tone="emerald">OK</ToneBadge>;
  return (
    <span className="flex min-w-0 gap-1 overflow-hidden">
      {q.findings.map((f, i) => (
        <ToneBadge
          key={`${f.code}-${i}`}
          tone={severityOf(f.severity).tone}
          title={q.findings
            .filter((x) => x.code === f.code)
            .map((x) => `• ${x.message}`)
            .join("\n")}
        >
          {findingLabel(f.code)}
        </ToneBadge>
      ))}
    </span>
  );
}

function DlqCell({
  q,
  all,
  onOpen,
}: {
  q: SqsQueue;
  all: SqsQueue[];
  onOpen: (url: string) => void;
}) {
  if (q.redrive) {
    const target = all.find((x) => x.arn === q.redrive?.dlqArn);
    const n = q.redrive.maxReceiveCount;
    const name = q.redrive.dlqName;
    return (
      <span
        className="truncate"
        title={`Messages received ${n} times without being deleted move to ${name}`}
      >
        {target ? (
          <button
            type="button"
            className="text-primary hover:underline"
            onClick={() => onOpen(target.url)}
          >
            {name}
          </button>
        ) : (
          name
        )}
        {` after ${n} receives`}
      </span>
    );
  }
  if (roleOf(q) === "dlq") {
    return (
      <span
        className="flex min-w-0 items-center gap-1 truncate"
        title={`Dead-letter queue for ${q.dlqSources.join(", ")}`}
      >
        <ToneBadge tone="violet">Is a DLQ</ToneBadge>
        <span className="truncate">for {q.dlqSources.join(", ")}</span>
      </span>
    );
  }
  return <span className="text-muted-foreground">none</span>;
}

export function QueueGrid({
  rows,
  all,
  ages,
  sort,
  setSort,
  openUrl,
  onOpen,
  empty,
}: QueueGridProps) {
  const starts = useMemo(() => tellingStarts(rows.map((r) => r.name)), [rows]);
  return (
    <VirtualGrid
      widthsKey="sqs-queues"
      label="Queues"
      columns={COLUMNS}
      headers={HEADERS}
      sort={sort}
      setSort={setSort}
      rowHeight={ROW_HEIGHT}
      rows={rows}
      rowKey={(q) => q.url}
      current={(q) => openUrl === q.url}
      empty={empty}
      cells={(q) => {
        const age = ages[q.name];
        const tone = ageTone(age, q.retentionSeconds);
        const dlq = roleOf(q) === "dlq";
        const lagging = q.triggers.some((t) => t.state !== "Enabled");
        return (
          <>
            <div
              role="gridcell"
              className="flex min-w-0 items-center gap-1 px-2"
            >
              <button
                type="button"
                title={q.url}
                aria-label={`Open ${q.name}`}
                className={clsx(
                  "truncate font-mono text-xs text-primary hover:underline",
                  openUrl === q.url && "underline",
                )}
                onClick={() => onOpen(q.url)}
              >
                <TellingName
                  name={q.name}
                  from={starts.get(q.name) ?? 0}
                  title={q.url}
                />
              </button>
              <CopyButton
                text={q.name}
                title={`Copy ${q.name}`}
                iconSize={12}
              />
            </div>
            <div role="gridcell" className="px-2">
              {q.fifo ? (
                <ToneBadge tone="violet">FIFO</ToneBadge>
              ) : (
                <span className="text-xs">Standard</span>
              )}
            </div>
            <div
              role="gridcell"
              className={clsx(
                "px-2 text-right tabular-nums",
                dlq &&
                  q.available > 0 &&
                  "font-semibold text-rose-600 dark:text-rose-400",
                q.available === 0 && "text-muted-foreground",
              )}
            >
              {grouped(q.available)}
            </div>
            <div
              role="gridcell"
              className="px-2 text-right tabular-nums text-amber-600 dark:text-amber-400"
            >
              {grouped(q.inFlight)}
            </div>
            <div role="gridcell" className="px-2 text-right tabular-nums">
              {grouped(q.delayed)}
            </div>
            <div
              role="gridcell"
              className={clsx(
                "truncate px-2",
                q.encryption === "Disabled" &&
                  !q.error &&
                  "text-amber-600 dark:text-amber-400",
              )}
            >
              {encryptionText(q)}
            </div>
            <div role="gridcell" className="truncate px-2">
              {q.error ? "—" : longDuration(q.visibilityTimeout)}
            </div>
            <div role="gridcell" className="truncate px-2">
              {q.error ? "—" : longDuration(q.retentionSeconds)}
            </div>
            <div role="gridcell" className="min-w-0 px-2">
              <HealthCell q={q} />
            </div>
            <div role="gridcell" className="min-w-0 px-2">
              <DlqCell q={q} all={all} onOpen={onOpen} />
            </div>
            <div
              role="gridcell"
              className={clsx(
                "truncate px-2",
                lagging && "text-amber-600 dark:text-amber-400",
              )}
              title={
                q.triggers
                  .map((t) => `${t.functionName} (${t.state})`)
                  .join("\n") || undefined
              }
            >
              {q.triggers.length > 0
                ? q.triggers.map((t) => t.functionName).join(", ")
                : "—"}
            </div>
            <div
              role="gridcell"
              className={clsx("px-2 tabular-nums", tone && TONE_TEXT[tone])}
              title={
                age !== undefined
                  ? `Oldest message is ${shortDuration(age)} old; retention ${longDuration(q.retentionSeconds)}`
                  : undefined
              }
            >
              {shortDuration(age)}
            </div>
            <div role="gridcell" className="px-2 text-xs">
              {q.fifo ? (q.contentBasedDedup ? "Enabled" : "Disabled") : "—"}
            </div>
            <div
              role="gridcell"
              className="truncate px-2 text-xs"
              title={
                q.created !== null
                  ? new Date(q.created).toLocaleString()
                  : undefined
              }
            >
              {q.created !== null
                ? new Date(q.created).toLocaleDateString()
                : "—"}
            </div>
          </>
        );
      }}
    />
  );
}
