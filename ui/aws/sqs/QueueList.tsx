import { AlertTriangle } from "lucide-react";
import { Button } from "../../lib/components/Button";
import { ListPanel } from "../../lib/ListPanel";
import type { ListSelect } from "../../lib/ListPanel";
import { Popover } from "../../lib/components/Popover";
import type { BadgeTone } from "../../shell/kit";
import type { ChipCounts, QueueFilters } from "./model";
import { activeFilterCount, grouped } from "./model";
import { QueueGrid } from "./QueueGrid";
import type { SqsQueue } from "./types";
import type { SqsSettings } from "./useSqsSettings";
import { PERIODS } from "./useSqsSettings";

const SELECTS: ListSelect<keyof Omit<QueueFilters, "keywords">>[] = [
  {
    key: "type",
    options: [
      ["", "All types"],
      ["standard", "Standard"],
      ["fifo", "FIFO"],
    ],
  },
  {
    key: "role",
    options: [
      ["", "Any DLQ setup"],
      ["source", "Has a DLQ"],
      ["dlq", "Is a DLQ"],
      ["no-dlq", "Without DLQ"],
    ],
  },
  {
    key: "state",
    options: [
      ["", "Any messages"],
      ["messages", "Has messages"],
      ["in-flight", "Has in flight"],
      ["empty", "Empty"],
    ],
  },
  {
    key: "health",
    options: [
      ["", "Any health"],
      ["action", "Needs action"],
      ["check", "Needs a check"],
      ["dlq-backlog", "DLQ with messages"],
      ["no-dlq", "No DLQ"],
      ["lambda", "Lambda trigger issues"],
      ["unencrypted", "Unencrypted"],
    ],
  },
];

type Chip = {
  label: string;
  count: keyof ChipCounts;
  tone: BadgeTone;
  filter: keyof Omit<QueueFilters, "keywords">;
  value: string;
  title: string;
};

const CHIPS: Chip[] = [
  {
    label: "DLQs with messages",
    count: "dlqBacklog",
    tone: "rose",
    filter: "health",
    value: "dlq-backlog",
    title: "Dead-letter queues holding failed messages",
  },
  {
    label: "need action",
    count: "action",
    tone: "rose",
    filter: "health",
    value: "action",
    title: "Queues with at least one finding that needs action",
  },
  {
    label: "with messages",
    count: "messages",
    tone: "sky",
    filter: "state",
    value: "messages",
    title: "Available, in flight or delayed messages",
  },
  {
    label: "without DLQ",
    count: "noDlq",
    tone: "amber",
    filter: "role",
    value: "no-dlq",
    title: "Not a dead-letter queue and has no redrive policy",
  },
];

export type QueueListProps = {
  settings: SqsSettings;
  all: SqsQueue[] | undefined;
  shown: SqsQueue[];
  ages: Record<string, number>;
  counts: ChipCounts;
  warnings: string[];
  loading: boolean;
  reloading: boolean;
  error: unknown;
  onRefresh: () => void;
  onCsv: () => void;
  onOpen: (url: string) => void;
};

export function QueueList(props: QueueListProps) {
  const { settings, all, shown } = props;
  const { filters, setFilter } = settings;
  const active = activeFilterCount(filters);
  const count =
    all === undefined
      ? "…"
      : `${active > 0 ? `${shown.length} / ` : ""}${all.length} queues · ${grouped(
          all.reduce((n, q) => n + q.available, 0),
        )} available · ${grouped(all.reduce((n, q) => n + q.inFlight, 0))} in flight`;

  return (
    <ListPanel
      title="Queues"
      count={count}
      settings={settings}
      status={props}
      loadingText="Loading queues, their attributes and Lambda triggers…"
      onRefresh={props.onRefresh}
      timer={{ options: PERIODS, title: "Reload the queue list on a timer" }}
      onCsv={props.onCsv}
      csvDisabled={shown.length === 0}
      tools={
        props.warnings.length > 0 ? (
          <Popover
            trigger={
              <Button
                size="sm"
                variant="ghost"
                aria-label="Warnings"
                title="Warnings"
              >
                <AlertTriangle size={14} className="text-amber-500" />{" "}
                {props.warnings.length}
              </Button>
            }
          >
            <ul className="max-w-md space-y-1 text-xs">
              {props.warnings.map((w) => (
                <li key={w} className="whitespace-pre-wrap break-words">
                  {w}
                </li>
              ))}
            </ul>
          </Popover>
        ) : null
      }
      activeFilters={active}
      onReset={() => {
        settings.clearFilters();
        settings.setSort({ key: "", desc: false });
      }}
      search={{
        value: filters.keywords,
        onChange: (v) => setFilter("keywords", v),
        placeholder: "Queue names, DLQs, functions",
      }}
      selects={SELECTS}
      selectValue={(key) => filters[key]}
      onSelect={(key, v) => setFilter(key, v)}
      chips={CHIPS.map((chip) => {
        const on = filters[chip.filter] === chip.value;
        return {
          key: chip.label,
          label: chip.label,
          tone: chip.tone,
          count: all ? props.counts[chip.count] : undefined,
          on,
          onClick: () => setFilter(chip.filter, on ? "" : chip.value),
          title: chip.title,
        };
      })}
      none={`No queues in ${settings.region}.`}
      grid={(empty) => (
        <QueueGrid
          rows={shown}
          all={all ?? []}
          ages={props.ages}
          sort={settings.sort}
          setSort={settings.setSort}
          openUrl={settings.selected}
          onOpen={props.onOpen}
          empty={empty}
        />
      )}
    />
  );
}
