import { clsx } from "clsx";
import type { ReactNode } from "react";
import { Spinner } from "../../lib/components/Spinner";
import type { GridColumn, SortState } from "../../shell/kit";
import {
  EmptyState,
  GridHeader,
  SortHeader,
  ToneBadge,
  useGridColumns,
} from "../../shell/kit";
import type { AmiRow, SnapshotRow } from "./model";
import {
  SNAPSHOT_LABELS,
  VOLUME_LABELS,
  ageDays,
  amiSnapshotGib,
  amiSnapshotIds,
  countsUnused,
  fallbackLabel,
  formatDate,
  formatDateTime,
  formatMoney,
  formatSize,
  imageLabel,
  isDeprecated,
  monthlyCost,
  refLabel,
  referenceText,
} from "./model";
import {
  keptRowsStyle,
  useVirtualRows,
  virtualRowStyle,
} from "../../lib/virtualRows";
import type { EbsVolume, PriceTable, ViewKind } from "./types";
import { copyCellText } from "../../lib/cellCopy";

const ROW_HEIGHT = 30;
const SELECT = { key: "select", width: 24, min: 24 };
// The usage column of snapshots and AMIs also holds their tags, but sorts by usage.
const sortKeyOf = (column: string) =>
  column === "usage-tags" ? "usage" : column;

export const VOLUME_COLUMNS: GridColumn[] = [
  SELECT,
  { key: "name", width: 200, min: 120 },
  { key: "id", width: 190 },
  { key: "usage", width: 120 },
  { key: "type", width: 64 },
  { key: "size", width: 76 },
  { key: "perf", width: 120 },
  { key: "attached", width: 200 },
  { key: "idle", width: 80 },
  { key: "cost", width: 84 },
  { key: "snapshots", width: 104 },
  { key: "enc", width: 64 },
  { key: "created", width: 96 },
];
const VOLUME_HEADS = [
  "",
  "Name",
  "Volume ID",
  "Usage",
  "Type",
  "Size",
  "IOPS / MiB/s",
  "Attached to",
  "Idle",
  "$/month",
  "Snapshots",
  "Enc",
  "Created",
];

export const SNAPSHOT_COLUMNS: GridColumn[] = [
  SELECT,
  { key: "name", width: 220, min: 120 },
  { key: "id", width: 200 },
  { key: "usage-tags", width: 200 },
  { key: "source", width: 200 },
  { key: "size", width: 76 },
  { key: "tier", width: 88 },
  { key: "managed", width: 130 },
  { key: "enc", width: 64 },
  { key: "created", width: 96 },
];
const SNAPSHOT_HEADS = [
  "",
  "Name",
  "Snapshot ID",
  "Usage",
  "Source volume",
  "Size",
  "Tier",
  "Created by",
  "Enc",
  "Created",
];

export const AMI_COLUMNS: GridColumn[] = [
  SELECT,
  { key: "name", width: 240, min: 120 },
  { key: "id", width: 200 },
  { key: "usage-tags", width: 200 },
  { key: "refs", width: 190 },
  { key: "launched", width: 140 },
  { key: "snapshots", width: 120 },
  { key: "sharing", width: 120 },
  { key: "created", width: 96 },
];
const AMI_HEADS = [
  "",
  "Name",
  "AMI ID",
  "Usage",
  "Referenced by",
  "Last launched",
  "Snapshots",
  "Sharing",
  "Created",
];

export interface GridCommon {
  selected: ReadonlySet<string>;
  onToggle: (id: string) => void;
  onToggleAll: (ids: string[], on: boolean) => void;
  onOpen: (kind: ViewKind, id: string) => void;
  sort: SortState;
  setSort: (sort: SortState) => void;
  empty: ReactNode;
}

interface VirtualGridProps<T> extends GridCommon {
  tableKey: string;
  label: string;
  columns: GridColumn[];
  heads: string[];
  rows: T[];
  idOf: (row: T) => string;
  cells: (row: T) => ReactNode[];
}

function VirtualGrid<T>({
  tableKey,
  label,
  columns,
  heads,
  rows,
  idOf,
  cells,
  selected,
  onToggle,
  onToggleAll,
  sort,
  setSort,
  empty,
}: VirtualGridProps<T>) {
  const grid = useGridColumns(tableKey, columns);
  const { scroller, virtual } = useVirtualRows(rows.length, ROW_HEIGHT);
  const ids = rows.map(idOf);
  const allOn = ids.length > 0 && ids.every((id) => selected.has(id));
  return (
    <div
      ref={scroller}
      role="grid"
      aria-label={label}
      aria-rowcount={rows.length}
      onCopy={copyCellText}
      className="overflow-auto"
      style={keptRowsStyle(ROW_HEIGHT)}
    >
      <GridHeader grid={grid}>
        {heads.map((head, i) =>
          i === 0 ? (
            <input
              key="select"
              type="checkbox"
              aria-label="Select all shown"
              checked={allOn}
              disabled={ids.length === 0}
              onChange={(e) => onToggleAll(ids, e.target.checked)}
            />
          ) : (
            <SortHeader
              key={columns[i].key}
              label={head}
              k={sortKeyOf(columns[i].key)}
              sort={sort}
              setSort={setSort}
            />
          ),
        )}
      </GridHeader>
      {rows.length === 0 ? (
        <EmptyState>{empty}</EmptyState>
      ) : (
        <div
          style={{
            height: virtual.getTotalSize(),
            position: "relative",
            minWidth: grid.minWidth,
          }}
        >
          {virtual.getVirtualItems().map((item) => {
            const row = rows[item.index];
            const id = idOf(row);
            return (
              <div
                key={id || item.index}
                role="row"
                aria-selected={selected.has(id)}
                style={virtualRowStyle(grid.style, item.start, ROW_HEIGHT)}
                className={clsx(
                  "border-b border-border/60 text-sm hover:bg-muted/50",
                  selected.has(id) && "bg-primary/5",
                )}
              >
                <div role="gridcell" className="flex items-center px-1">
                  <input
                    type="checkbox"
                    aria-label={`Select ${id}`}
                    checked={selected.has(id)}
                    onChange={() => onToggle(id)}
                  />
                </div>
                {cells(row).map((cell, i) => (
                  <div
                    key={columns[i + 1]?.key ?? i}
                    role="gridcell"
                    className="flex min-w-0 items-center gap-1 truncate px-1.5"
                  >
                    {cell}
                  </div>
                ))}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}

const Unnamed = () => (
  <span className="italic text-muted-foreground">unnamed</span>
);
const nameCell = (name: string) =>
  name ? (
    <span className="truncate" title={name}>
      {name}
    </span>
  ) : (
    <Unnamed />
  );
const IdLink = ({ id, onClick }: { id: string; onClick: () => void }) => (
  <button
    type="button"
    className="truncate font-mono text-xs text-primary hover:underline"
    onClick={onClick}
  >
    {id}
  </button>
);
const EncBadge = ({ on }: { on: boolean }) => (
  <ToneBadge tone={on ? "emerald" : "amber"}>{on ? "yes" : "no"}</ToneBadge>
);

export function UsageBadge({
  kind,
  value,
}: {
  kind: "volume" | "snapshot";
  value: string;
}) {
  const l =
    (kind === "volume" ? VOLUME_LABELS : SNAPSHOT_LABELS)[value] ??
    fallbackLabel(value);
  return (
    <ToneBadge tone={l.tone} title={l.tip} compact>
      {l.label}
    </ToneBadge>
  );
}

export function AmiUsageBadges({ row }: { row: AmiRow }) {
  const l = imageLabel(row);
  return (
    <>
      <ToneBadge tone={l.tone} title={l.tip}>
        {l.label}
      </ToneBadge>
      {row.otherAccounts > 0 && row.usage !== "other-accounts" ? (
        <ToneBadge
          tone="violet"
          title={`${row.otherAccounts} instance(s) / launch template(s) in other accounts`}
        >
          Other accounts
        </ToneBadge>
      ) : null}
      {row.checkState === "checking" ? (
        <span
          role="img"
          aria-label="Usage report running"
          title="Usage report running"
        >
          <Spinner size={12} />
        </span>
      ) : null}
    </>
  );
}

function attachmentTip(v: EbsVolume): string {
  return v.attachments
    .map((a) =>
      [a.instanceId, a.instanceName, a.device ?? "", a.instanceState ?? "?"]
        .filter(Boolean)
        .join(" · "),
    )
    .join("\n");
}

export function VolumeGrid({
  rows,
  prices,
  modifications,
  ...common
}: GridCommon & {
  rows: EbsVolume[];
  prices: PriceTable | null;
  modifications: Record<string, string>;
}) {
  const now = Date.now();
  return (
    <VirtualGrid
      {...common}
      tableKey="ebs-volumes"
      label="Volumes"
      columns={VOLUME_COLUMNS}
      heads={VOLUME_HEADS}
      rows={rows}
      idOf={(v) => v.volumeId}
      cells={(v) => {
        const first = v.attachments[0];
        const idle = ageDays(v.idleSince, now);
        const mod = modifications[v.volumeId];
        return [
          nameCell(v.name),
          <IdLink
            key="id"
            id={v.volumeId}
            onClick={() => common.onOpen("volumes", v.volumeId)}
          />,
          <UsageBadge key="u" kind="volume" value={v.usage} />,
          <span key="t" className="inline-flex items-center gap-1">
            {v.volumeType}
            {mod ? (
              <span role="img" aria-label={mod} title={mod}>
                <Spinner size={12} />
              </span>
            ) : null}
          </span>,
          formatSize(v.sizeGib),
          `${v.iops ?? "—"}${v.throughput !== null ? ` / ${v.throughput}` : ""}`,
          first ? (
            <span key="a" className="truncate" title={attachmentTip(v)}>
              {first.instanceName || first.instanceId} {first.device ?? ""}
              {v.attachments.length > 1 ? ` +${v.attachments.length - 1}` : ""}
            </span>
          ) : (
            ""
          ),
          idle !== null ? (
            <span
              key="i"
              title={`Instance stopped ${formatDateTime(v.idleSince)}`}
            >
              {idle} d
            </span>
          ) : (
            ""
          ),
          formatMoney(monthlyCost(v, prices)),
          v.snapshotCount > 0 ? (
            `${v.snapshotCount} · ${formatDate(v.lastSnapshotTime)}`
          ) : (
            <ToneBadge key="s" tone="amber">
              none
            </ToneBadge>
          ),
          <EncBadge key="e" on={v.encrypted} />,
          formatDate(v.createTime),
        ];
      }}
    />
  );
}

export function SnapshotGrid({
  rows,
  ...common
}: GridCommon & { rows: SnapshotRow[] }) {
  return (
    <VirtualGrid
      {...common}
      tableKey="ebs-snapshots"
      label="Snapshots"
      columns={SNAPSHOT_COLUMNS}
      heads={SNAPSHOT_HEADS}
      rows={rows}
      idOf={(s) => s.snapshotId}
      cells={(s) => [
        s.name ? (
          nameCell(s.name)
        ) : s.description ? (
          <span
            className="truncate text-muted-foreground"
            title={s.description}
          >
            {s.description}
          </span>
        ) : (
          <Unnamed />
        ),
        <IdLink
          key="id"
          id={s.snapshotId}
          onClick={() => common.onOpen("snapshots", s.snapshotId)}
        />,
        <span key="u" className="inline-flex items-center gap-1">
          <UsageBadge kind="snapshot" value={s.usage} />
          {s.usage === "ami" && countsUnused(s.amiUsage) ? (
            <ToneBadge tone="rose">AMI unused</ToneBadge>
          ) : null}
          {s.state !== "completed" ? (
            <ToneBadge tone="sky">{`${s.state}${s.progress ? ` ${s.progress}` : ""}`}</ToneBadge>
          ) : null}
        </span>,
        s.volumeId ? (
          s.volumeExists ? (
            <IdLink
              key="src"
              id={s.volumeName || s.volumeId}
              onClick={() => common.onOpen("volumes", s.volumeId!)}
            />
          ) : (
            <span
              key="src"
              className="truncate text-muted-foreground"
              title="The source volume no longer exists"
            >{`${s.volumeId} (deleted)`}</span>
          )
        ) : (
          "—"
        ),
        formatSize(s.volumeSizeGib),
        <ToneBadge
          key="tier"
          tone={s.storageTier === "archive" ? "violet" : "muted"}
        >
          {s.storageTier === "archive" ? "archive" : "standard"}
        </ToneBadge>,
        s.managedBy ?? "Manual",
        <EncBadge key="e" on={s.encrypted} />,
        formatDate(s.startTime),
      ]}
    />
  );
}

export function AmiGrid({ rows, ...common }: GridCommon & { rows: AmiRow[] }) {
  const now = Date.now();
  return (
    <VirtualGrid
      {...common}
      tableKey="ebs-amis"
      label="AMIs"
      columns={AMI_COLUMNS}
      heads={AMI_HEADS}
      rows={rows}
      idOf={(a) => a.imageId}
      cells={(a) => {
        const launched = ageDays(a.lastLaunchedTime, now);
        const shared = a.record?.sharedWith ?? [];
        return [
          nameCell(a.name),
          <IdLink
            key="id"
            id={a.imageId}
            onClick={() => common.onOpen("amis", a.imageId)}
          />,
          <span key="u" className="inline-flex items-center gap-1">
            <AmiUsageBadges row={a} />
          </span>,
          <span
            key="r"
            className="truncate"
            title={(a.references ?? [])
              .map((r) => `${refLabel(r.resourceType)} ${r.arn}`)
              .join("\n")}
          >
            {referenceText(a.references)}
            {a.otherAccounts > 0
              ? ` · ${a.otherAccounts} in other accounts`
              : ""}
          </span>,
          launched === null ? "never" : `${launched} d ago`,
          `${amiSnapshotIds(a).length} · ${formatSize(amiSnapshotGib(a))}`,
          <span key="sh" className="inline-flex items-center gap-1">
            {a.public ? <ToneBadge tone="amber">public</ToneBadge> : null}
            {shared.length > 0 && !a.public ? (
              <ToneBadge
                tone="violet"
                title={shared.join(", ")}
              >{`shared ×${shared.length}`}</ToneBadge>
            ) : null}
            {isDeprecated(a, now) ? (
              <ToneBadge tone="muted">deprecated</ToneBadge>
            ) : null}
            {a.state !== "available" ? (
              <ToneBadge tone="muted">{a.state}</ToneBadge>
            ) : null}
          </span>,
          formatDate(a.creationDate),
        ];
      }}
    />
  );
}
