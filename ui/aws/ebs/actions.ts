// The batch actions: which items each may touch, the dialog's wording and the detail trail.
import type { AmiRow, SnapshotRow } from "./model";
import { formatSize, isProtected, referenceText } from "./model";
import type { EbsVolume, ViewKind } from "./types";

export type ActionKind =
  "snapshot" | "gp3" | "delete-volumes" | "delete-snapshots" | "deregister";

// The ids are frozen when the dialog opens: later selections never reach the command.
export interface PendingAction {
  kind: ActionKind;
  ids: readonly string[];
}

export const CONFIRM_PHRASE = "CnicacDx";

export interface ActionSpec {
  title: string;
  command: string;
  word: string;
  confirm: boolean;
  card: string;
}

export const ACTIONS: Record<ActionKind, ActionSpec> = {
  snapshot: {
    title: "Create snapshots",
    command: "ebs_create_snapshots",
    word: "Create",
    confirm: false,
    card: "Volumes",
  },
  gp3: {
    title: "Convert to gp3",
    command: "ebs_modify_to_gp3",
    word: "Convert",
    confirm: false,
    card: "Volumes",
  },
  "delete-volumes": {
    title: "Delete volumes",
    command: "ebs_delete_volumes",
    word: "Delete",
    confirm: true,
    card: "Volumes",
  },
  "delete-snapshots": {
    title: "Delete snapshots",
    command: "ebs_delete_snapshots",
    word: "Delete",
    confirm: true,
    card: "Snapshots",
  },
  deregister: {
    title: "Deregister AMIs",
    command: "ebs_deregister_images",
    word: "Deregister",
    confirm: true,
    card: "AMIs",
  },
};

export const DESCRIPTIONS: Record<ActionKind, string> = {
  snapshot:
    "Snapshots start now and complete in the background. Each is named after its volume.",
  gp3: "Online change, no detach or downtime. Each gp3 keeps the gp2 baseline (3 IOPS/GiB, at least 3000; 250 MiB/s above 170 GiB). A volume can be modified again only after 6 hours.",
  "delete-volumes":
    "Deleted volumes cannot be recovered. Only unattached volumes are deleted.",
  "delete-snapshots":
    "Deleted snapshots go to the Recycle Bin only if a retention rule exists; otherwise they are gone. Snapshots used by an AMI are skipped.",
  deregister:
    "Nobody can launch from a deregistered AMI; running instances are not affected. AMIs still referenced in this account, or with deregistration protection, are skipped. Shared AMIs: run the usage report first to see other accounts' use.",
};

// The typed text enables a destructive action only when it is the phrase, blanks around it aside.
export const confirmMatches = (typed: string) =>
  typed.trim() === CONFIRM_PHRASE;

export const volumeEligible = (kind: ActionKind, v: EbsVolume) =>
  kind === "snapshot" ||
  (kind === "gp3" ? v.volumeType === "gp2" : v.state === "available");
export const snapshotEligible = (s: SnapshotRow) => s.usage !== "ami";
export const amiEligible = (a: AmiRow) =>
  !isProtected(a) && !(a.deregistrationProtection ?? "").startsWith("enabled");

export interface ListItem {
  id: string;
  label: string;
  detail: string;
}

export interface ActionSplit {
  kind: ActionKind;
  eligibleIds: string[];
  items: ListItem[];
  skipped: string[];
  volumes: EbsVolume[];
  amis: AmiRow[];
}

export interface Listed {
  volumes: EbsVolume[];
  snapshots: SnapshotRow[];
  amis: AmiRow[];
}

export function amiSkipReason(a: AmiRow): string {
  if ((a.deregistrationProtection ?? "").startsWith("enabled"))
    return "deregistration protection";
  if (a.otherAccounts > 0 && a.usage !== "in-use")
    return "used by other accounts";
  if (a.checkState === "checking") return "usage check still running";
  return referenceText(a.references);
}

// Splits the ids an action was opened with into the items it acts on and those it skips; ids no
// longer listed are dropped.
export function splitAction(
  action: PendingAction,
  listed: Listed,
): ActionSplit {
  const split: ActionSplit = {
    kind: action.kind,
    eligibleIds: [],
    items: [],
    skipped: [],
    volumes: [],
    amis: [],
  };
  if (action.kind === "delete-snapshots") {
    const byId = new Map(listed.snapshots.map((s) => [s.snapshotId, s]));
    for (const id of action.ids) {
      const s = byId.get(id);
      if (!s) continue;
      if (!snapshotEligible(s)) {
        split.skipped.push(`${s.snapshotId} (used by AMI)`);
        continue;
      }
      split.eligibleIds.push(id);
      split.items.push({
        id,
        label: s.name || s.description || "unnamed",
        detail: `${id} · ${formatSize(s.volumeSizeGib)}`,
      });
    }
  } else if (action.kind === "deregister") {
    const byId = new Map(listed.amis.map((a) => [a.imageId, a]));
    for (const id of action.ids) {
      const a = byId.get(id);
      if (!a) continue;
      if (!amiEligible(a)) {
        split.skipped.push(`${a.name || a.imageId} (${amiSkipReason(a)})`);
        continue;
      }
      split.eligibleIds.push(id);
      split.amis.push(a);
      const snaps = a.blockDevices.filter((b) => b.snapshotId).length;
      split.items.push({
        id,
        label: a.name || "unnamed",
        detail: `${id} · ${snaps} snapshot(s)`,
      });
    }
  } else {
    const byId = new Map(listed.volumes.map((v) => [v.volumeId, v]));
    for (const id of action.ids) {
      const v = byId.get(id);
      if (!v) continue;
      if (!volumeEligible(action.kind, v)) {
        split.skipped.push(
          `${v.name || v.volumeId} (${action.kind === "gp3" ? v.volumeType : v.state})`,
        );
        continue;
      }
      split.eligibleIds.push(id);
      split.volumes.push(v);
      split.items.push({
        id,
        label: v.name || "unnamed",
        detail: `${id} · ${v.volumeType} · ${formatSize(v.sizeGib)}`,
      });
    }
  }
  return split;
}

export function actionTitle(kind: ActionKind, n: number): string {
  const s = n === 1 ? "" : "s";
  switch (kind) {
    case "snapshot":
      return `Snapshot ${n} volume${s}?`;
    case "gp3":
      return `Convert ${n} volume${s} to gp3?`;
    case "delete-volumes":
      return `Delete ${n} volume${s}?`;
    case "delete-snapshots":
      return `Delete ${n} snapshot${s}?`;
    case "deregister":
      return `Deregister ${n} AMI${s}?`;
  }
}

export function uncheckedLine(n: number): string {
  const one = n === 1;
  return `${n} of these ${one ? "has" : "have"} not been checked by the usage report: a launch template here or an account it is shared with may still use ${one ? "it" : "them"}. Run the usage report first to be sure.`;
}

export function resultSummary(results: { ok: boolean }[]): string {
  const ok = results.filter((r) => r.ok).length;
  return `${ok} succeeded, ${results.length - ok} failed.`;
}

// ---- detail trail

export interface TrailEntry {
  kind: ViewKind;
  id: string;
}

export const TRAIL_LIMIT = 12;

// From inside the details: back to an entry already walked, or one step further.
export function walkTo(trail: TrailEntry[], entry: TrailEntry): TrailEntry[] {
  const at = trail.findIndex((t) => t.kind === entry.kind && t.id === entry.id);
  if (at >= 0) return trail.slice(0, at + 1);
  return [...trail, entry].slice(-TRAIL_LIMIT);
}

export const KIND_WORDS: Record<ViewKind, string> = {
  volumes: "Volume",
  snapshots: "Snapshot",
  amis: "AMI",
};
