import { BulkFavoritesButton } from "../../lib/FavoriteControls";
import { ListPanel } from "../../lib/ListPanel";
import type { ListSelect } from "../../lib/ListPanel";
import { ToneBadge } from "../../shell/kit";
import type { BadgeTone } from "../../shell/kit";
import { ActionButtons } from "./ActionButtons";
import { InstanceGrid } from "./InstanceGrid";
import type { ChipCounts, Ec2Filters, Joined } from "./model";
import { countActiveFilters, STATES } from "./model";
import type { InstanceAction, InstanceRow } from "./types";
import type { AutoRefresh, Ec2Settings } from "./useEc2Settings";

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
  const { settings, all, shown, joined, counts, selected } = props;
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
  const choices = (first: string, values: readonly string[]) =>
    [["", first], ...values.map((v) => [v, v])] as [string, string][];
  const selects: ListSelect<"state" | "vpc" | "type">[] = [
    { key: "state", options: choices("All states", STATES) },
    { key: "vpc", options: choices("All VPCs", props.vpcs) },
    { key: "type", options: choices("All types", props.types) },
  ];

  return (
    <ListPanel
      title="Instances"
      count={count}
      settings={settings}
      status={props}
      loadingText="Loading instances…"
      onRefresh={props.onRefresh}
      timer={{
        options: AUTO_REFRESH,
        title: "Reload instance states and status checks on a timer",
      }}
      onCsv={props.onCsv}
      csvDisabled={shown.length === 0}
      tools={
        <>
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
        </>
      }
      activeFilters={active}
      clearLabel="Clear filters"
      onReset={props.onReset}
      search={{
        value: filters.keywords,
        onChange: (v) => setFilter("keywords", v),
        placeholder: "Names, IDs, IPs or DNS names (ip-10-0-1-5 works)",
      }}
      selects={selects}
      selectValue={(key) => filters[key]}
      onSelect={(key, v) => setFilter(key, v)}
      chips={CHIPS.map((chip) => {
        const optimizer =
          chip.key === "overProvisioned" || chip.key === "underProvisioned";
        const unavailable = optimizer && props.optimizerFailed;
        return {
          key: chip.key,
          label: chip.label,
          tone: chip.tone,
          count: unavailable ? undefined : counts[chip.key],
          on: filters[chip.key],
          onClick: () => setFilter(chip.key, !filters[chip.key]),
          title: unavailable ? OPTIMIZER_UNAVAILABLE : chip.title,
        };
      })}
      none={`No instances in ${region}.`}
      grid={(empty) => (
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
          empty={empty}
        />
      )}
    />
  );
}
