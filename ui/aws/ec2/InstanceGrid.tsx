import { useMemo } from "react";
import { TellingName } from "../../lib/TellingName";
import { tellingStarts } from "../../lib/tellingCut";
import { FavoriteStar } from "../../lib/FavoriteControls";
import type { GridColumn, SortState } from "../../shell/kit";
import { CopyText, ToneBadge } from "../../shell/kit";
import { VirtualGrid } from "../../lib/VirtualGrid";
import type { Joined } from "./model";
import {
  adviceOf,
  checksBadge,
  DASH,
  findingLabel,
  findingTone,
  formatLaunched,
  stateTone,
} from "./model";
import type { InstanceRow } from "./types";

const COLUMNS: GridColumn[] = [
  { key: "select", width: 24, min: 24 },
  { key: "name", width: 220, min: 120 },
  { key: "id", width: 190 },
  { key: "state", width: 96 },
  { key: "type", width: 110 },
  { key: "az", width: 104 },
  { key: "private", width: 120 },
  { key: "public", width: 120 },
  { key: "checks", width: 80 },
  { key: "optimizer", width: 130 },
  { key: "platform", width: 120 },
  { key: "launched", width: 140 },
];

const HEADERS: [string, string][] = [
  ["Name", "name"],
  ["Instance ID", "id"],
  ["State", "state"],
  ["Type", "type"],
  ["AZ", "az"],
  ["Private IP", "private"],
  ["Public IP", "public"],
  ["Checks", "checks"],
  ["Optimizer", "optimizer"],
  ["Platform", "platform"],
  ["Launched", "launched"],
];

const ROW_HEIGHT = 30;

export type InstanceGridProps = {
  rows: InstanceRow[];
  joined: Joined;
  sort: SortState;
  setSort: (sort: SortState) => void;
  selected: ReadonlySet<string>;
  setSelected: (ids: Set<string>) => void;
  starred: (id: string) => boolean;
  starBusy: (id: string) => boolean;
  onStar: (row: InstanceRow) => void;
  onShow: (id: string) => void;
  shownId: string | null;
  empty: React.ReactNode;
};

export function InstanceGrid({
  rows,
  joined,
  sort,
  setSort,
  selected,
  setSelected,
  starred,
  starBusy,
  onStar,
  onShow,
  shownId,
  empty,
}: InstanceGridProps) {
  const starts = useMemo(() => tellingStarts(rows.map((r) => r.name)), [rows]);
  const allSelected =
    rows.length > 0 && rows.every((r) => selected.has(r.instanceId));
  const toggle = (id: string) => {
    const next = new Set(selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setSelected(next);
  };

  return (
    <VirtualGrid
      widthsKey="ec2-instances"
      label="Instances"
      columns={COLUMNS}
      headers={HEADERS}
      lead={
        <input
          key="all"
          type="checkbox"
          title="Select all shown"
          aria-label="Select all shown"
          checked={allSelected}
          onChange={() =>
            setSelected(
              allSelected ? new Set() : new Set(rows.map((r) => r.instanceId)),
            )
          }
        />
      }
      sort={sort}
      setSort={setSort}
      rowHeight={ROW_HEIGHT}
      rows={rows}
      rowKey={(row, index) => row.instanceId || index}
      current={(row) => shownId === row.instanceId}
      selected={(row) => selected.has(row.instanceId)}
      empty={empty}
      cells={(row) => {
        const id = row.instanceId;
        const badge = checksBadge(joined.statuses.get(id));
        const advice = adviceOf(joined, row);
        return (
          <>
            <div role="gridcell" className="flex items-center px-2">
              <input
                type="checkbox"
                aria-label={`Select ${row.name || id}`}
                checked={selected.has(id)}
                onChange={() => toggle(id)}
              />
            </div>
            <div
              role="gridcell"
              className="flex min-w-0 items-center gap-1 px-2"
            >
              <FavoriteStar
                on={starred(id)}
                busy={starBusy(id)}
                onClick={() => onStar(row)}
              />
              {row.name ? (
                <CopyText text={row.name}>
                  <TellingName
                    name={row.name}
                    from={starts.get(row.name) ?? 0}
                  />
                </CopyText>
              ) : (
                <span className="italic text-muted-foreground">unnamed</span>
              )}
            </div>
            <div role="gridcell" className="min-w-0 px-2">
              <button
                type="button"
                className="truncate font-mono text-xs text-primary hover:underline"
                onClick={() => onShow(id)}
              >
                {id}
              </button>
            </div>
            <div role="gridcell" className="px-2">
              <ToneBadge
                tone={stateTone(row.state)}
                title={row.stateReason ?? undefined}
              >
                {row.state || DASH}
              </ToneBadge>
            </div>
            <div
              role="gridcell"
              className="flex min-w-0 items-center gap-1 px-2"
            >
              <span className="truncate">{row.instanceType}</span>
              {row.lifecycle === "spot" ? (
                <ToneBadge tone="violet">spot</ToneBadge>
              ) : null}
            </div>
            <div role="gridcell" className="truncate px-2">
              {row.availabilityZone ?? DASH}
            </div>
            <div role="gridcell" className="truncate px-2 font-mono text-xs">
              {row.privateIp || DASH}
            </div>
            <div role="gridcell" className="truncate px-2 font-mono text-xs">
              {row.publicIp || DASH}
            </div>
            <div role="gridcell" className="px-2">
              {badge ? (
                <ToneBadge tone={badge.tone} title={badge.title || undefined}>
                  {badge.text}
                </ToneBadge>
              ) : (
                DASH
              )}
            </div>
            <div role="gridcell" className="px-2">
              {advice ? (
                <ToneBadge tone={findingTone(advice.finding)}>
                  {findingLabel(advice.finding)}
                </ToneBadge>
              ) : (
                DASH
              )}
            </div>
            <div role="gridcell" className="truncate px-2" title={row.platform}>
              {row.platform}
            </div>
            <div
              role="gridcell"
              className="truncate px-2 tabular-nums"
              title={
                row.launchTime
                  ? new Date(row.launchTime).toLocaleString()
                  : undefined
              }
            >
              {formatLaunched(row.launchTime)}
            </div>
          </>
        );
      }}
    />
  );
}
