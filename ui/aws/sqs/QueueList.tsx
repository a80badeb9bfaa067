import { clsx } from "clsx";
import { AlertTriangle, Download, RefreshCw } from "lucide-react";
import type { ReactNode } from "react";
import { AwsErrorCard } from "../../lib/AwsErrorCard";
import { AWS_REGIONS } from "../../lib/awsRegions";
import { Button } from "../../lib/components/Button";
import { Popover } from "../../lib/components/Popover";
import { Select } from "../../lib/components/Select";
import { Spinner } from "../../lib/components/Spinner";
import type { BadgeTone } from "../../shell/kit";
import {
  ClearFiltersButton,
  EmptyState,
  FilterBar,
  FilterChip,
  NoMatch,
  OptionSelect,
  Panel,
  PanelHeader,
} from "../../shell/kit";
import { KeywordFilterInput } from "../ec2/KeywordFilterInput";
import type { ChipCounts, QueueFilters } from "./model";
import { activeFilterCount, grouped } from "./model";
import { QueueGrid } from "./QueueGrid";
import type { SqsQueue } from "./types";
import type { Period, SqsSettings } from "./useSqsSettings";
import { PERIODS } from "./useSqsSettings";

const ALL = "__all__";

const SELECTS: {
  key: keyof Omit<QueueFilters, "keywords">;
  options: [string, string][];
}[] = [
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
  const { settings, all, shown, loading, error } = props;
  const { filters, setFilter } = settings;
  const active = activeFilterCount(filters);
  const count =
    all === undefined
      ? "…"
      : `${active > 0 ? `${shown.length} / ` : ""}${all.length} queues · ${grouped(
          all.reduce((n, q) => n + q.available, 0),
        )} available · ${grouped(all.reduce((n, q) => n + q.inFlight, 0))} in flight`;

  let body: ReactNode;
  if (error) {
    body = (
      <div className="p-3">
        <AwsErrorCard error={error} />
      </div>
    );
  } else if (loading) {
    body = (
      <div className="flex items-center gap-2 p-6 text-sm text-muted-foreground">
        <Spinner /> Loading queues, their attributes and Lambda triggers…
      </div>
    );
  } else {
    body = (
      <QueueGrid
        rows={shown}
        all={all ?? []}
        ages={props.ages}
        sort={settings.sort}
        setSort={settings.setSort}
        openUrl={settings.selected}
        onOpen={props.onOpen}
        empty={
          <EmptyState>
            {active > 0 ? (
              <NoMatch onRemove={settings.clearFilters} />
            ) : (
              <span className="text-sm text-muted-foreground">
                No queues in {settings.region}.
              </span>
            )}
          </EmptyState>
        }
      />
    );
  }

  return (
    <Panel>
      <PanelHeader
        title={
          <span>
            Queues{" "}
            <span className="ml-1 rounded-full bg-muted px-2 text-xs font-normal tabular-nums text-muted-foreground">
              {count}
            </span>
          </span>
        }
        leading={
          <div
            style={{ flexShrink: 1000 }}
            className="flex min-w-0 flex-wrap items-center gap-1 whitespace-nowrap [&>*]:shrink-0"
          >
            <Select
              value={settings.region}
              onValueChange={settings.setRegion}
              options={AWS_REGIONS.map((r) => ({
                value: r.value,
                label: r.value,
                hint: r.label,
              }))}
              ariaLabel="Region"
              className="w-36"
            />
            <Button
              size="sm"
              variant="outline"
              onClick={props.onRefresh}
              disabled={loading}
            >
              <RefreshCw
                size={12}
                className={clsx(props.reloading && "animate-spin")}
              />{" "}
              Refresh
            </Button>
            <Select
              value={settings.autoRefresh}
              onValueChange={(v) => settings.setAutoRefresh(v as Period)}
              options={PERIODS}
              title="Reload the queue list on a timer"
              ariaLabel="Auto-refresh"
              className="shrink-0 whitespace-nowrap"
            />
            <Button
              size="sm"
              variant="outline"
              onClick={props.onCsv}
              disabled={shown.length === 0}
            >
              <Download size={12} /> CSV
            </Button>
            {props.warnings.length > 0 ? (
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
            ) : null}
          </div>
        }
      >
        <ClearFiltersButton count={active} onClear={settings.clearFilters} />
        <Button
          size="sm"
          variant="ghost"
          onClick={() => {
            settings.clearFilters();
            settings.setSort({ key: "", desc: false });
          }}
          disabled={active === 0 && !settings.sort.key}
        >
          Reset
        </Button>
      </PanelHeader>
      <div className="border-b border-border p-2">
        <FilterBar
          search={
            <KeywordFilterInput
              value={filters.keywords}
              onChange={(v) => setFilter("keywords", v)}
              mode="or"
              placeholder="Queue names, DLQs, functions"
              chipsBelow
              showModeLabel={false}
            />
          }
          selects={
            <>
              {SELECTS.map(({ key, options }) => (
                <OptionSelect
                  key={key}
                  value={filters[key] || ALL}
                  onChange={(v) => setFilter(key, v === ALL ? "" : v)}
                  options={options.map(([value, label]) => ({
                    value: value || ALL,
                    label,
                  }))}
                  placeholder={options[0][1]}
                  active={filters[key] !== ""}
                />
              ))}
            </>
          }
          quick={CHIPS.map((chip) => {
            const on = filters[chip.filter] === chip.value;
            return (
              <FilterChip
                key={chip.label}
                label={chip.label}
                tone={chip.tone}
                count={all ? props.counts[chip.count] : undefined}
                on={on}
                onClick={() => setFilter(chip.filter, on ? "" : chip.value)}
                title={chip.title}
              />
            );
          })}
        />
      </div>
      {body}
    </Panel>
  );
}
