import { clsx } from "clsx";
import type { ReactNode } from "react";
import { useEffect, useState } from "react";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { Select } from "../../lib/components/Select";
import { Spinner } from "../../lib/components/Spinner";
import {
  FILTER_ACTIVE_BORDER,
  FilterBar,
  FilterChip,
  NO_AUTOFILL,
} from "../../shell/kit";
import type { AmiRow, Filters, SnapshotRow } from "./model";
import {
  IMAGE_LABELS,
  SNAPSHOT_LABELS,
  ageDays,
  amiSnapshotGib,
  countsUnused,
  formatDate,
  formatSize,
  plural,
  splitKeywords,
} from "./model";
import type { EbsVolume, ViewKind } from "./types";
import type { UsageRunState } from "./useUsageRun";

// Radix selects cannot hold an empty value; "no filter" travels as this one.
const ANY = "__any";
const opt = (value: string, label: string) => ({ value: value || ANY, label });

export const VOLUME_USAGE_OPTIONS = [
  opt("", "Any usage"),
  opt("in-use", "In use"),
  opt("stopped-instance", "Stopped instance"),
  opt("unattached", "Unattached"),
  opt("other", "Other"),
];
export const SNAPSHOT_USAGE_OPTIONS = [
  opt("", "Any usage"),
  opt("ami", "Used by AMI"),
  opt("ami-unused", "Used by AMI · AMI unused"),
  opt("live-volume", "Volume exists"),
  opt("orphaned", "Orphaned"),
];
export const CREATOR_OPTIONS = [
  opt("", "Any creator"),
  opt("none", "Manual"),
  opt("AWS Backup", "AWS Backup"),
  opt("Data Lifecycle Manager", "Data Lifecycle Manager"),
  opt("CreateImage", "CreateImage (AMI)"),
];
export const AMI_USAGE_OPTIONS = [
  opt("", "Any usage"),
  opt("in-use", "In use"),
  opt("other-accounts", "Used by other accounts"),
  opt("unused", "Unused"),
  opt("never-launched", "Never launched"),
];
export const ENCRYPTION_OPTIONS = [
  opt("", "Any encryption"),
  opt("unencrypted", "Unencrypted"),
  opt("encrypted", "Encrypted"),
];
export const AGE_OPTIONS = [
  { value: "0", label: "Any age" },
  { value: "30", label: "Older than 30 d" },
  { value: "90", label: "Older than 90 d" },
  { value: "180", label: "Older than 180 d" },
  { value: "365", label: "Older than 1 year" },
];

const SIZE_NOTE =
  "Size: the source volumes' size. Snapshots store only changed blocks, so the billed size is usually smaller";

function FilterSelect({
  label,
  value,
  options,
  onChange,
  neutral = "",
}: {
  label: string;
  value: string;
  options: { value: string; label: string }[];
  onChange: (v: string) => void;
  neutral?: string;
}) {
  return (
    <Select
      ariaLabel={label}
      title={label}
      value={value || ANY}
      onValueChange={(v) => onChange(v === ANY ? "" : v)}
      options={options}
      className={clsx(
        "min-w-32",
        value !== neutral && value !== "" && FILTER_ACTIVE_BORDER,
      )}
    />
  );
}

export type EbsFiltersProps = {
  view: ViewKind;
  filters: Filters;
  setFilter: (key: keyof Filters, value: string | string[]) => void;
  volumes: EbsVolume[];
  snapshots: SnapshotRow[];
  amis: AmiRow[];
  usage: UsageRunState;
  pending: number;
  onOpenAmis: () => void;
  onReport: () => void;
};

function chip<T>(
  rows: T[],
  keep: (row: T) => boolean,
  size: (row: T) => number,
) {
  const hits = rows.filter(keep);
  const total = hits.reduce((sum, r) => sum + size(r), 0);
  return {
    count: hits.length,
    suffix:
      hits.length > 0 ? (
        <span className="text-muted-foreground">{`(${formatSize(total)})`}</span>
      ) : undefined,
  };
}

export function EbsFilters({
  view,
  filters,
  setFilter,
  volumes,
  snapshots,
  amis,
  usage,
  pending,
  onOpenAmis,
  onReport,
}: EbsFiltersProps) {
  const [text, setText] = useState(filters.keywords.join(" "));
  const joined = filters.keywords.join(" ");
  useEffect(() => {
    setText((t) => (splitKeywords(t).join(" ") === joined ? t : joined));
  }, [joined]);
  const toggle = (key: keyof Filters, value: string) =>
    setFilter(key, filters[key] === value ? "" : value);
  const now = Date.now();
  const run = usage.run;
  const notChecked = amis.filter((a) => a.checkState === "not-checked").length;
  const failed = run
    ? Object.values(run.records).filter((r) => r.state === "error").length
    : 0;

  const search = (
    <Input
      aria-label="Keywords"
      placeholder="Name, ID, instance… (several: any matches)"
      value={text}
      className={clsx(filters.keywords.length > 0 && FILTER_ACTIVE_BORDER)}
      onChange={(e) => {
        setText(e.target.value);
        setFilter("keywords", splitKeywords(e.target.value));
      }}
      {...NO_AUTOFILL}
    />
  );
  const bar = (selects: ReactNode, quick: ReactNode) => (
    <div className="border-b border-border px-3 py-2">
      <FilterBar search={search} selects={selects} quick={quick} />
    </div>
  );
  const age = (
    <FilterSelect
      label="Minimum age"
      value={filters.minAge}
      neutral="0"
      options={AGE_OPTIONS}
      onChange={(v) => setFilter("minAge", v || "0")}
    />
  );
  const enc = (
    <FilterSelect
      label="Encryption"
      value={filters.encryption}
      options={ENCRYPTION_OPTIONS}
      onChange={(v) => setFilter("encryption", v)}
    />
  );

  if (view === "volumes") {
    const types = [
      ...new Set(volumes.map((v) => v.volumeType).filter(Boolean)),
    ].sort();
    const unattached = chip(
      volumes,
      (v) => v.usage === "unattached",
      (v) => v.sizeGib,
    );
    const stopped = chip(
      volumes,
      (v) => v.usage === "stopped-instance",
      (v) => v.sizeGib,
    );
    const gp2 = chip(
      volumes,
      (v) => v.volumeType === "gp2",
      (v) => v.sizeGib,
    );
    return bar(
      <>
        <FilterSelect
          label="Volume usage"
          value={filters.volumeUsage}
          options={VOLUME_USAGE_OPTIONS}
          onChange={(v) => setFilter("volumeUsage", v)}
        />
        <FilterSelect
          label="Volume type"
          value={filters.volumeType}
          options={[opt("", "All types"), ...types.map((t) => opt(t, t))]}
          onChange={(v) => setFilter("volumeType", v)}
        />
        {enc}
        {age}
      </>,
      <>
        <FilterChip
          label="unattached"
          tone="rose"
          {...unattached}
          on={filters.volumeUsage === "unattached"}
          onClick={() => toggle("volumeUsage", "unattached")}
        />
        <FilterChip
          label="on stopped instances"
          {...stopped}
          on={filters.volumeUsage === "stopped-instance"}
          onClick={() => toggle("volumeUsage", "stopped-instance")}
        />
        <FilterChip
          label="gp2 → gp3"
          tone="sky"
          {...gp2}
          title="gp3 is about 20% cheaper than gp2 at the same baseline performance, and the change is online"
          on={filters.volumeType === "gp2"}
          onClick={() => toggle("volumeType", "gp2")}
        />
      </>,
    );
  }

  if (view === "snapshots") {
    const orphaned = chip(
      snapshots,
      (s) => s.usage === "orphaned",
      (s) => s.volumeSizeGib,
    );
    const old = chip(
      snapshots,
      (s) =>
        s.usage === "live-volume" && (ageDays(s.startTime, now) ?? 0) >= 365,
      (s) => s.volumeSizeGib,
    );
    const amiUnused = chip(
      snapshots,
      (s) => s.usage === "ami" && countsUnused(s.amiUsage),
      (s) => s.volumeSizeGib,
    );
    const oldOn =
      filters.snapshotUsage === "live-volume" && filters.minAge === "365";
    let status;
    if (usage.polling)
      status = (
        <span className="text-xs text-muted-foreground">
          AMI usage report running…
        </span>
      );
    else if (!run || notChecked > 0)
      status = (
        <button
          type="button"
          className="text-xs text-primary underline"
          onClick={onOpenAmis}
        >
          {`AMI usage ${!run ? "not checked" : `not checked for ${plural(notChecked, "AMI")}`}: run the usage report`}
        </button>
      );
    else
      status = (
        <span className="text-xs text-muted-foreground">{`AMI usage checked ${formatDate(run.finishedAt ?? run.startedAt)}`}</span>
      );
    return bar(
      <>
        <FilterSelect
          label="Snapshot usage"
          value={filters.snapshotUsage}
          options={SNAPSHOT_USAGE_OPTIONS}
          onChange={(v) => setFilter("snapshotUsage", v)}
        />
        <FilterSelect
          label="Creator"
          value={filters.snapshotManaged}
          options={CREATOR_OPTIONS}
          onChange={(v) => setFilter("snapshotManaged", v)}
        />
        {enc}
        {age}
      </>,
      <>
        <FilterChip
          label="orphaned"
          tone="rose"
          {...orphaned}
          title={`${SNAPSHOT_LABELS.orphaned.tip}. ${SIZE_NOTE}`}
          on={filters.snapshotUsage === "orphaned"}
          onClick={() => toggle("snapshotUsage", "orphaned")}
        />
        <FilterChip
          label="volume exists · > 1 year"
          {...old}
          title={`Backups of volumes that still exist, older than a year: newer snapshots usually cover them. ${SIZE_NOTE}`}
          on={oldOn}
          onClick={() => {
            setFilter("snapshotUsage", oldOn ? "" : "live-volume");
            setFilter("minAge", oldOn ? "0" : "365");
          }}
        />
        <FilterChip
          label="AMI unused"
          tone="rose"
          {...amiUnused}
          title={`Backs an AMI that is unused or never launched: deregister the AMI (AMIs tab, with its snapshots) to free them. ${SIZE_NOTE}`}
          on={filters.snapshotUsage === "ami-unused"}
          onClick={() => toggle("snapshotUsage", "ami-unused")}
        />
        <span className="ml-auto">{status}</span>
      </>,
    );
  }

  const unused = chip(amis, (a) => a.usage === "unused", amiSnapshotGib);
  const never = chip(amis, (a) => a.usage === "never-launched", amiSnapshotGib);
  const others = chip(amis, (a) => a.otherAccounts > 0, amiSnapshotGib);
  return bar(
    <>
      <FilterSelect
        label="AMI usage"
        value={filters.amiUsage}
        options={AMI_USAGE_OPTIONS}
        onChange={(v) => setFilter("amiUsage", v)}
      />
      {age}
      <Button
        size="sm"
        variant={run ? "outline" : "default"}
        disabled={usage.starting || pending > 0 || amis.length === 0}
        onClick={() => usage.start(amis.map((a) => a.imageId))}
      >
        {pending > 0 ? (
          <>
            <Spinner size={12} /> {`${pending} pending`}
          </>
        ) : (
          "Update usage report"
        )}
      </Button>
      {run ? (
        <Button
          size="sm"
          variant="outline"
          disabled={pending > 0}
          onClick={onReport}
        >
          Report
        </Button>
      ) : null}
    </>,
    <>
      <FilterChip
        label="unused"
        tone="rose"
        {...unused}
        title={`${IMAGE_LABELS.unused.tip}. ${SIZE_NOTE}`}
        on={filters.amiUsage === "unused"}
        onClick={() => toggle("amiUsage", "unused")}
      />
      <FilterChip
        label="never launched"
        {...never}
        title={`${IMAGE_LABELS["never-launched"].tip}. ${SIZE_NOTE}`}
        on={filters.amiUsage === "never-launched"}
        onClick={() => toggle("amiUsage", "never-launched")}
      />
      <FilterChip
        label="used by other accounts"
        tone="violet"
        {...others}
        title={IMAGE_LABELS["other-accounts"].tip}
        on={filters.amiUsage === "other-accounts"}
        onClick={() => toggle("amiUsage", "other-accounts")}
      />
      <span className="ml-auto text-xs text-muted-foreground">
        {run
          ? `Last run ${formatDate(run.finishedAt ?? run.startedAt)}`
          : "Usage report never run"}
        {failed > 0 ? ` · ${failed} failed` : ""}
      </span>
    </>,
  );
}
