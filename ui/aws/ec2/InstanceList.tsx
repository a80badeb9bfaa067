import { clsx } from "clsx";
import { Download, RefreshCw } from "lucide-react";
import type { ReactNode } from "react";
import { AwsErrorCard } from "../../lib/AwsErrorCard";
import { AWS_REGIONS } from "../../lib/awsRegions";
import { BulkFavoritesButton } from "../../lib/FavoriteControls";
import { Button } from "../../lib/components/Button";
import { Select } from "../../lib/components/Select";
import { Spinner } from "../../lib/components/Spinner";
import {
  ClearFiltersButton,
  EmptyState,
  FilterBar,
  FilterChip,
  NoMatch,
  OptionSelect,
  Panel,
  PanelHeader,
  ToneBadge,
} from "../../shell/kit";
import type { BadgeTone } from "../../shell/kit";
import { ActionButtons } from "./ActionButtons";
import { InstanceGrid } from "./InstanceGrid";
import { KeywordFilterInput } from "./KeywordFilterInput";
import type { ChipCounts, Ec2Filters, Joined } from "./model";
import { countActiveFilters, STATES } from "./model";
import type { InstanceAction, InstanceRow } from "./types";
import type { AutoRefresh, Ec2Settings } from "./useEc2Settings";

const ALL = "__all__";

const AUTO_REFRESH: { value: AutoRefresh; label: string }[] = [
  { value: "off", label: "Auto-refresh: off" },
  { value: "15", label: "Auto-refresh: 15 s" },
  { value: "30", label: "Auto-refresh: 30 s" },
  { value: "60", label: "Auto-refresh: 1 min" },
];

const OPTIMIZER_UNAVAILABLE =
  "Compute Optimizer is not available for this account or region (see the Optimization tab)";

type Chip = {
  key: keyof Ec2Filters & keyof ChipCounts;
  label: string;
  tone: BadgeTone;
  title: string;
};

const CHIPS: Chip[] = [
  {
    key: "publicIp",
    label: "Public IP",
    tone: "sky",
    title: "Instances with a public IPv4 address",
  },
  {
    key: "overProvisioned",
    label: "Over-provisioned",
    tone: "amber",
    title: "Compute Optimizer: larger than needed",
  },
  {
    key: "underProvisioned",
    label: "Under-provisioned",
    tone: "rose",
    title: "Compute Optimizer: too small for the workload",
  },
  {
    key: "imdsv1",
    label: "IMDSv1 allowed",
    tone: "rose",
    title:
      "Instance metadata allows IMDSv1 (tokens optional): a security finding",
  },
  {
    key: "issues",
    label: "Issues",
    tone: "rose",
    title: "Impaired status checks or scheduled events",
  },
  {
    key: "stopped",
    label: "Stopped",
    tone: "amber",
    title:
      "Stopped instances: no compute charge, but their EBS volumes and Elastic IPs still cost",
  },
];

export type InstanceListProps = {
  settings: Ec2Settings;
  all: InstanceRow[] | undefined;
  shown: InstanceRow[];
  joined: Joined;
  counts: ChipCounts;
  vpcs: string[];
  types: string[];
  loading: boolean;
  error: unknown;
  reloading: boolean;
  optimizerFailed: boolean;
  selected: ReadonlySet<string>;
  setSelected: (ids: Set<string>) => void;
  onRefresh: () => void;
  onCsv: () => void;
  onBulkFavorites: () => void;
  onReset: () => void;
  starred: (id: string) => boolean;
  starBusy: (id: string) => boolean;
  onStar: (row: InstanceRow) => void;
  onAction: (action: InstanceAction, ids: string[]) => void;
};

export function InstanceList(props: InstanceListProps) {
  const {
    settings,
    all,
    shown,
    joined,
    counts,
    loading,
    error,
    reloading,
    selected,
  } = props;
  const { filters, setFilter, region } = settings;
  const active = countActiveFilters(filters);
  const total = all?.length;
  const count =
    total === undefined
      ? "…"
      : active > 0
        ? `${shown.length} / ${total}`
        : `${total}`;
  const selectedRows = shown.filter((r) => selected.has(r.instanceId));

  const select = (
    value: string,
    key: "state" | "vpc" | "type",
    first: string,
    values: readonly string[],
  ) => (
    <OptionSelect
      value={value || ALL}
      onChange={(v) => setFilter(key, v === ALL ? "" : v)}
      options={[
        { value: ALL, label: first },
        ...values.map((v) => ({ value: v, label: v })),
      ]}
      placeholder={first}
      active={value !== ""}
    />
  );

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
        <Spinner /> Loading instances…
      </div>
    );
  } else {
    body = (
      <InstanceGrid
        rows={shown}
        joined={joined}
        sort={settings.sort}
        setSort={settings.setSort}
        selected={selected}
        setSelected={props.setSelected}
        starred={props.starred}
        starBusy={props.starBusy}
        onStar={props.onStar}
        onShow={settings.setSelectedId}
        shownId={settings.selectedId}
        empty={
          <EmptyState>
            {active > 0 ? (
              <NoMatch onRemove={settings.clearFilters} label="Clear filters" />
            ) : (
              <span className="text-sm text-muted-foreground">
                No instances in {region}.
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
            Instances{" "}
            <span className="ml-1 rounded-full bg-muted px-2 text-xs font-normal tabular-nums text-muted-foreground">
              {count}
            </span>
          </span>
        }
        leading={
          <div
            // Takes all of the squeeze and wraps, so every control stays in view at any width.
            style={{ flexShrink: 1000 }}
            className="flex min-w-0 flex-wrap items-center gap-1 whitespace-nowrap [&>*]:shrink-0"
          >
            <Select
              value={region}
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
                className={clsx(reloading && "animate-spin")}
              />{" "}
              Refresh
            </Button>
            <Select
              value={settings.autoRefresh}
              onValueChange={(v) => settings.setAutoRefresh(v as AutoRefresh)}
              options={AUTO_REFRESH}
              title="Reload instance states and status checks on a timer"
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
            <BulkFavoritesButton
              onClick={props.onBulkFavorites}
              disabled={shown.length === 0}
            />
            {selectedRows.length > 0 ? (
              <>
                <span aria-hidden className="mx-1 h-5 w-px bg-border" />
                <ToneBadge tone="sky">{selectedRows.length} selected</ToneBadge>
                <ActionButtons
                  ids={selectedRows.map((r) => r.instanceId)}
                  states={selectedRows.map((r) => r.state)}
                  onAction={props.onAction}
                />
              </>
            ) : null}
          </div>
        }
      >
        <ClearFiltersButton count={active} onClear={settings.clearFilters} />
        <Button
          size="sm"
          variant="ghost"
          onClick={props.onReset}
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
              placeholder="Names, IDs, IPs or DNS names (ip-10-0-1-5 works)"
              chipsBelow
              showModeLabel={false}
            />
          }
          selects={
            <>
              {select(filters.state, "state", "All states", STATES)}
              {select(filters.vpc, "vpc", "All VPCs", props.vpcs)}
              {select(filters.type, "type", "All types", props.types)}
            </>
          }
          quick={CHIPS.map((chip) => {
            const optimizer =
              chip.key === "overProvisioned" || chip.key === "underProvisioned";
            const unavailable = optimizer && props.optimizerFailed;
            return (
              <FilterChip
                key={chip.key}
                label={chip.label}
                tone={chip.tone}
                count={unavailable ? undefined : counts[chip.key]}
                on={filters[chip.key]}
                onClick={() => setFilter(chip.key, !filters[chip.key])}
                title={unavailable ? OPTIMIZER_UNAVAILABLE : chip.title}
              />
            );
          })}
        />
      </div>
      {body}
    </Panel>
  );
}
