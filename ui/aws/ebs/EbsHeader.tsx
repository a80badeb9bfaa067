import { AlertTriangle, RefreshCw } from "lucide-react";
import { AWS_REGIONS } from "../../lib/awsRegions";
import { Button } from "../../lib/components/Button";
import { Popover } from "../../lib/components/Popover";
import { Select } from "../../lib/components/Select";
import { ClearFiltersButton } from "../../shell/kit";
import type { ActionKind } from "./actions";
import { snapshotEligible } from "./actions";
import type { AmiRow, SnapshotRow } from "./model";
import { isProtected } from "./model";
import type { EbsVolume, ViewKind } from "./types";

const REGION_OPTIONS = AWS_REGIONS.map((r) => ({
  value: r.value,
  label: r.value,
  hint: r.label,
}));
const ROSE = "border-rose-500 text-rose-600";

export type EbsHeaderProps = {
  counts: { volumes: number; snapshots: number; amis: number } | null;
  region: string;
  onRegion: (region: string) => void;
  refreshing: boolean;
  onRefresh: () => void;
  canExport: boolean;
  onExport: () => void;
  view: ViewKind;
  selected: {
    volumes: EbsVolume[];
    snapshots: SnapshotRow[];
    amis: AmiRow[];
    count: number;
  };
  onAction: (kind: ActionKind) => void;
  warnings: string[];
  activeFilters: number;
  onClearFilters: () => void;
  canReset: boolean;
  onReset: () => void;
};

export function EbsHeader(p: EbsHeaderProps) {
  const { selected } = p;
  return (
    <div className="flex flex-wrap items-center gap-2 border-b border-border px-3 py-1.5">
      <span className="text-sm font-semibold">EBS</span>
      <span className="text-xs text-muted-foreground">
        {p.counts
          ? `${p.counts.volumes} volumes · ${p.counts.snapshots} snapshots · ${p.counts.amis} AMIs`
          : "…"}
      </span>
      <Select
        ariaLabel="Region"
        value={p.region}
        onValueChange={p.onRegion}
        options={REGION_OPTIONS}
        className="w-40"
      />
      <Button
        size="sm"
        variant="outline"
        onClick={p.onRefresh}
        disabled={p.refreshing}
      >
        <RefreshCw
          size={12}
          className={p.refreshing ? "animate-spin" : undefined}
        />{" "}
        Refresh
      </Button>
      <Button
        size="sm"
        variant="outline"
        onClick={p.onExport}
        disabled={!p.canExport}
      >
        CSV
      </Button>
      {selected.count > 0 ? (
        <>
          <span className="rounded-full bg-primary/10 px-2 text-xs text-primary">{`${selected.count} selected`}</span>
          {p.view === "volumes" ? (
            <>
              <Button
                size="sm"
                variant="outline"
                onClick={() => p.onAction("snapshot")}
              >
                Snapshot
              </Button>
              <Button
                size="sm"
                variant="outline"
                disabled={!selected.volumes.some((v) => v.volumeType === "gp2")}
                onClick={() => p.onAction("gp3")}
              >
                To gp3
              </Button>
              <Button
                size="sm"
                variant="outline"
                className={ROSE}
                disabled={
                  !selected.volumes.some((v) => v.state === "available")
                }
                onClick={() => p.onAction("delete-volumes")}
              >
                Delete
              </Button>
            </>
          ) : p.view === "snapshots" ? (
            <Button
              size="sm"
              variant="outline"
              className={ROSE}
              disabled={!selected.snapshots.some(snapshotEligible)}
              onClick={() => p.onAction("delete-snapshots")}
            >
              Delete
            </Button>
          ) : (
            <Button
              size="sm"
              variant="outline"
              className={ROSE}
              disabled={selected.amis.every(isProtected)}
              onClick={() => p.onAction("deregister")}
            >
              Deregister
            </Button>
          )}
        </>
      ) : null}
      {p.warnings.length > 0 ? (
        <Popover
          trigger={
            <Button
              size="icon"
              variant="ghost"
              aria-label="Warnings"
              title="Warnings"
            >
              <AlertTriangle size={14} className="text-amber-500" />
            </Button>
          }
        >
          <ul className="max-w-md list-disc space-y-1 pl-4 text-xs">
            {p.warnings.map((w) => (
              <li key={w}>{w}</li>
            ))}
          </ul>
        </Popover>
      ) : null}
      <span className="ml-auto flex items-center gap-1">
        <ClearFiltersButton
          count={p.activeFilters}
          onClear={p.onClearFilters}
        />
        <Button
          size="sm"
          variant="ghost"
          disabled={!p.canReset}
          onClick={p.onReset}
        >
          Reset
        </Button>
      </span>
    </div>
  );
}
