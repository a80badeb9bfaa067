import { ArrowLeft, X } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "../../lib/components/Button";
import { usePersistentState } from "../../lib/usePersistentState";
import { PanelHeader } from "../../shell/kit";
import { JsonBlock } from "../JsonBlock";
import type { ActionKind, TrailEntry } from "./actions";
import { KIND_WORDS, snapshotEligible } from "./actions";
import type { CardContext } from "./DetailCards";
import { AmiOverview, SnapshotOverview, VolumeOverview } from "./DetailCards";
import { AmiUsageBadges, UsageBadge } from "./EbsGrid";
import type { AmiRow, SnapshotRow } from "./model";
import { isProtected } from "./model";
import { PillTabs } from "./PillTabs";
import type { EbsVolume, ViewKind } from "./types";

export type DetailsProps = CardContext & {
  trail: TrailEntry[];
  view: ViewKind;
  onCut: (index: number) => void;
  onClose: () => void;
  onShowInList: (entry: TrailEntry) => void;
  onAction: (kind: ActionKind, ids: string[]) => void;
};

type Item =
  | { kind: "volumes"; row: EbsVolume }
  | { kind: "snapshots"; row: SnapshotRow }
  | { kind: "amis"; row: AmiRow };

const DETAIL_TABS = [
  { id: "overview", text: "Overview" },
  { id: "raw", text: "Raw JSON" },
] as const;

export function EbsDetails(props: DetailsProps) {
  const {
    trail,
    view,
    volumes,
    snapshots,
    amis,
    onWalk,
    onCut,
    onClose,
    onShowInList,
    onAction,
  } = props;
  const [tab, setTab] = usePersistentState<"overview" | "raw">(
    "detail-tab",
    "overview",
    "ebs-viewer",
  );
  const entry = trail[trail.length - 1];
  if (!entry)
    return (
      <div className="p-6 text-sm text-muted-foreground">
        Click a volume, snapshot or AMI ID above to see its details.
      </div>
    );
  const lookup = (e: TrailEntry): Item | null => {
    if (e.kind === "volumes") {
      const row = volumes.find((v) => v.volumeId === e.id);
      return row ? { kind: "volumes", row } : null;
    }
    if (e.kind === "snapshots") {
      const row = snapshots.find((s) => s.snapshotId === e.id);
      return row ? { kind: "snapshots", row } : null;
    }
    const row = amis.find((a) => a.imageId === e.id);
    return row ? { kind: "amis", row } : null;
  };
  const item = lookup(entry);
  if (!item) return null;
  const nameOf = (e: TrailEntry) => {
    const it = lookup(e);
    return (it ? it.row.name : "") || e.id;
  };
  const showBar = trail.length > 1 || entry.kind !== view;
  const buttons: ReactNode[] = [];
  const act = (
    key: string,
    label: string,
    kind: ActionKind,
    id: string,
    danger = false,
  ) =>
    buttons.push(
      <Button
        key={key}
        size="sm"
        variant="outline"
        className={danger ? "border-rose-500 text-rose-600" : undefined}
        onClick={() => onAction(kind, [id])}
      >
        {label}
      </Button>,
    );
  if (item.kind === "volumes") {
    const id = item.row.volumeId;
    act("s", "Snapshot", "snapshot", id);
    if (item.row.volumeType === "gp2") act("g", "To gp3", "gp3", id);
    if (item.row.state === "available")
      act("d", "Delete", "delete-volumes", id, true);
  } else if (item.kind === "snapshots") {
    if (snapshotEligible(item.row))
      act("d", "Delete", "delete-snapshots", item.row.snapshotId, true);
  } else if (!isProtected(item.row)) {
    act("d", "Deregister", "deregister", item.row.imageId, true);
  }
  const id =
    item.kind === "volumes"
      ? item.row.volumeId
      : item.kind === "snapshots"
        ? item.row.snapshotId
        : item.row.imageId;
  return (
    <section aria-label="Details" className="flex h-full min-h-0 flex-col">
      {showBar ? (
        <nav
          aria-label="Detail trail"
          className="flex flex-wrap items-center gap-1 border-b border-border px-3 py-1 text-xs"
        >
          {trail.length > 1 ? (
            <Button
              size="sm"
              variant="ghost"
              title="Back to the previous item"
              onClick={() => onCut(trail.length - 2)}
            >
              <ArrowLeft size={12} /> Back
            </Button>
          ) : null}
          {trail.map((t, i) =>
            i < trail.length - 1 ? (
              <Button
                key={`${t.kind}-${t.id}`}
                size="sm"
                variant="ghost"
                onClick={() => onCut(i)}
              >
                {`${KIND_WORDS[t.kind]} ${nameOf(t)}`} ›
              </Button>
            ) : (
              <span
                key={`${t.kind}-${t.id}`}
                className="font-medium"
              >{`${KIND_WORDS[t.kind]} ${nameOf(t)}`}</span>
            ),
          )}
          {entry.kind !== view ? (
            <Button
              size="sm"
              variant="outline"
              className="ml-auto"
              title={`Open the ${KIND_WORDS[entry.kind]} tab filtered to this item`}
              onClick={() => onShowInList(entry)}
            >
              Show in list
            </Button>
          ) : null}
        </nav>
      ) : null}
      <PanelHeader
        title={`${KIND_WORDS[item.kind]} ${item.row.name || id}`}
        leading={
          item.kind === "volumes" ? (
            <UsageBadge kind="volume" value={item.row.usage} />
          ) : item.kind === "snapshots" ? (
            <UsageBadge kind="snapshot" value={item.row.usage} />
          ) : (
            <AmiUsageBadges row={item.row} />
          )
        }
      >
        {buttons}
        <Button size="sm" variant="ghost" onClick={onClose}>
          <X size={12} /> Close
        </Button>
      </PanelHeader>
      <PillTabs
        label="Detail view"
        tabs={DETAIL_TABS}
        current={tab}
        onSelect={setTab}
      />
      <div className="min-h-0 flex-1 overflow-auto p-3">
        {tab === "raw" ? (
          <JsonBlock
            value={
              item.kind === "amis"
                ? stripDerived(item.row)
                : item.kind === "snapshots"
                  ? stripAmiUsage(item.row)
                  : item.row
            }
          />
        ) : item.kind === "volumes" ? (
          <VolumeOverview v={item.row} {...props} onWalk={onWalk} />
        ) : item.kind === "snapshots" ? (
          <SnapshotOverview s={item.row} {...props} />
        ) : (
          <AmiOverview a={item.row} {...props} />
        )}
      </div>
    </section>
  );
}

// The raw tab shows the record as the back end sent it, without the page's derived fields.
function stripAmiUsage(row: SnapshotRow) {
  const { amiUsage: _u, ...snapshot } = row;
  void _u;
  return snapshot;
}

function stripDerived(row: AmiRow) {
  const {
    references: _r,
    otherAccounts: _o,
    checkState: _c,
    usage: _u,
    record: _rec,
    ...ami
  } = row;
  void _r;
  void _o;
  void _c;
  void _u;
  void _rec;
  return ami;
}
