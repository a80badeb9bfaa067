import type { ReactNode } from "react";
import type { Field } from "../../shell/kit";
import { CopyText, FieldCard, ToneBadge } from "../../shell/kit";
import type { TrailEntry } from "./actions";
import { AmiUsageBadges, UsageBadge } from "./EbsGrid";
import type { AmiRow, SnapshotRow } from "./model";
import {
  CHECK_HINTS,
  IMAGE_LABELS,
  SNAPSHOT_LABELS,
  VOLUME_LABELS,
  ageDays,
  formatDate,
  formatDateTime,
  formatMoney,
  formatSize,
  gp3Plan,
  gp3Saving,
  monthlyCost,
  refLabel,
} from "./model";
import type { EbsVolume, PriceTable } from "./types";

// What the overview cards read: the listed items, prices and the way to walk to another item.
export interface CardContext {
  volumes: EbsVolume[];
  snapshots: SnapshotRow[];
  amis: AmiRow[];
  prices: PriceTable | null;
  modifications: Record<string, string>;
  account: string | null;
  onWalk: (entry: TrailEntry) => void;
}

export const lastPart = (text: string, seps: RegExp) =>
  text.split(seps).pop() ?? text;
const Link = ({
  children,
  onClick,
}: {
  children: ReactNode;
  onClick: () => void;
}) => (
  <button
    type="button"
    className="font-mono text-xs text-primary hover:underline"
    onClick={onClick}
  >
    {children}
  </button>
);
const yes = (b: boolean) => (b ? "yes" : "no");

function kmsField(key: string | null): Field {
  return {
    label: "KMS key",
    value: key ? lastPart(key, /\//) : "",
    copy: key ?? "",
    mono: true,
    title: key ?? undefined,
  };
}

export function tagsCard(tags: { key: string; value: string }[]) {
  return (
    <FieldCard
      title={`Tags (${tags.length})`}
      fields={tags.map((t) => ({ label: t.key, value: t.value }))}
    />
  );
}

const grid = "grid gap-3 md:grid-cols-2";

export function VolumeOverview({
  v,
  snapshots,
  prices,
  modifications,
  onWalk,
}: CardContext & { v: EbsVolume }) {
  const label = VOLUME_LABELS[v.usage];
  const cost = monthlyCost(v, prices);
  const saving = gp3Saving(v, prices);
  const plan = gp3Plan(v.sizeGib);
  const idle = ageDays(v.idleSince);
  const own = snapshots
    .filter((s) => s.volumeId === v.volumeId)
    .sort((a, b) => (b.startTime ?? "").localeCompare(a.startTime ?? ""));
  const mod = modifications[v.volumeId];
  return (
    <div className={grid}>
      <FieldCard
        title="Volume"
        fields={[
          { label: "Volume ID", value: v.volumeId, mono: true },
          { label: "Name", value: v.name },
          { label: "State", value: v.state },
          {
            label: "Type",
            value: mod ? `${v.volumeType} · ${mod}` : v.volumeType,
          },
          { label: "Size", value: formatSize(v.sizeGib) },
          { label: "IOPS", value: v.iops ?? "" },
          {
            label: "Throughput",
            value: v.throughput !== null ? `${v.throughput} MiB/s` : "",
          },
          { label: "Availability zone", value: v.availabilityZone ?? "" },
          { label: "Created", value: formatDateTime(v.createTime) },
          { label: "From snapshot", value: v.snapshotId ?? "", mono: true },
          { label: "Encrypted", value: yes(v.encrypted) },
          kmsField(v.kmsKeyId),
          { label: "Multi-attach", value: v.multiAttach ? "enabled" : "no" },
        ]}
      />
      <FieldCard
        title="Usage and cost"
        fields={[
          {
            label: "Usage",
            value: <UsageBadge kind="volume" value={v.usage} />,
          },
          { label: "Why", value: label?.tip ?? "" },
          ...(v.idleSince
            ? [
                {
                  label: "Idle since",
                  value: `${formatDateTime(v.idleSince)} (${idle} d)`,
                },
              ]
            : []),
          { label: "Est. cost / month", value: formatMoney(cost) },
          {
            label: "Est. cost / year",
            value: formatMoney(cost === null ? null : cost * 12),
          },
          ...(saving !== null
            ? [
                {
                  label: "As gp3",
                  value: `save ${formatMoney(saving)}/mo at ${plan.iops} IOPS, ${plan.throughput} MiB/s`,
                },
              ]
            : []),
        ]}
      />
      <FieldCard
        title={`Attachments (${v.attachments.length})`}
        fields={v.attachments.map((a) => ({
          label: a.device ?? "",
          title: `Attached ${formatDateTime(a.attachTime)} · delete on termination: ${a.deleteOnTermination ? "yes" : "no"}`,
          value: (
            <span className="inline-flex items-center gap-1">
              {a.instanceName || a.instanceId}{" "}
              <span className="font-mono text-xs">{a.instanceId}</span>
              <ToneBadge
                tone={
                  a.instanceState === "running"
                    ? "emerald"
                    : a.instanceState === "stopped"
                      ? "amber"
                      : "muted"
                }
              >
                {a.instanceState ?? "?"}
              </ToneBadge>
            </span>
          ),
        }))}
      />
      <FieldCard
        title={`Snapshots of this volume (${own.length})`}
        action={
          own.length === 0 ? (
            <ToneBadge tone="amber">no backup</ToneBadge>
          ) : undefined
        }
        fields={own.slice(0, 25).map((s) => ({
          label: formatDate(s.startTime),
          value: (
            <Link
              onClick={() => onWalk({ kind: "snapshots", id: s.snapshotId })}
            >
              {s.snapshotId}
            </Link>
          ),
        }))}
      />
      {tagsCard(v.tags)}
    </div>
  );
}

export function SnapshotOverview({
  s,
  volumes,
  amis,
  onWalk,
}: CardContext & { s: SnapshotRow }) {
  const age = ageDays(s.startTime);
  const sourceListed = s.volumeId
    ? volumes.some((v) => v.volumeId === s.volumeId)
    : false;
  const firstAmi = amis.find((a) => a.imageId === s.amis[0]?.imageId);
  return (
    <div className={grid}>
      <FieldCard
        title="Snapshot"
        fields={[
          { label: "Snapshot ID", value: s.snapshotId, mono: true },
          { label: "Name", value: s.name },
          { label: "Description", value: s.description },
          {
            label: "State",
            value:
              s.state !== "completed" && s.progress
                ? `${s.state} (${s.progress})`
                : s.state,
          },
          {
            label: "Created",
            value: s.startTime
              ? `${formatDateTime(s.startTime)} (${age} d)`
              : "",
          },
          { label: "Volume size", value: formatSize(s.volumeSizeGib) },
          {
            label: "Data size",
            value:
              s.dataSizeBytes === null
                ? "not reported"
                : `${Math.round(s.dataSizeBytes / 1024 ** 3)} GiB`,
          },
          { label: "Storage tier", value: s.storageTier },
          { label: "Created by", value: s.managedBy ?? "Manual / other" },
          { label: "Encrypted", value: yes(s.encrypted) },
          kmsField(s.kmsKeyId),
        ]}
      />
      <div className="grid gap-3">
        <FieldCard
          title="Usage and cost"
          fields={[
            {
              label: "Usage",
              value: <UsageBadge kind="snapshot" value={s.usage} />,
            },
            { label: "Why", value: SNAPSHOT_LABELS[s.usage]?.tip ?? "" },
            {
              label: "Source volume",
              value: !s.volumeId ? (
                ""
              ) : sourceListed ? (
                <Link
                  onClick={() => onWalk({ kind: "volumes", id: s.volumeId! })}
                >
                  {s.volumeName || s.volumeId}
                </Link>
              ) : (
                `${s.volumeId} (deleted)`
              ),
            },
            ...s.amis.map((ref) => {
              const row = amis.find((a) => a.imageId === ref.imageId);
              return {
                label: "Used by AMI",
                value: (
                  <span className="inline-flex items-center gap-1">
                    {row ? <AmiUsageBadges row={row} /> : null}
                    <Link
                      onClick={() => onWalk({ kind: "amis", id: ref.imageId })}
                    >
                      {ref.imageId}
                    </Link>
                  </span>
                ),
              };
            }),
            ...(s.amis.length > 0
              ? [{ label: "AMI name", value: firstAmi?.name ?? s.amis[0].name }]
              : []),
          ]}
        />
        {s.managedBy === "AWS Backup" ||
        s.managedBy === "Data Lifecycle Manager" ? (
          <p className="text-sm text-amber-700 dark:text-amber-300">{`Created by ${s.managedBy}: its retention policy deletes it. Change the policy rather than deleting by hand.`}</p>
        ) : null}
      </div>
      {tagsCard(s.tags)}
    </div>
  );
}

const REPORT_TONES = {
  "not-shared": "muted",
  pending: "sky",
  available: "emerald",
  error: "rose",
} as const;

export function AmiOverview({
  a,
  snapshots,
  account,
  onWalk,
}: CardContext & { a: AmiRow }) {
  const age = ageDays(a.creationDate);
  const launched = ageDays(a.lastLaunchedTime);
  const deprecated =
    a.deprecationTime && Date.parse(a.deprecationTime) < Date.now();
  const label = a.usage === "unknown" ? null : IMAGE_LABELS[a.usage];
  const r = a.record;
  const others = (r?.entries ?? []).filter((e) => e.accountId !== account);
  return (
    <div className={grid}>
      <FieldCard
        title="AMI"
        fields={[
          { label: "AMI ID", value: a.imageId, mono: true },
          { label: "Name", value: a.name },
          { label: "Description", value: a.description },
          { label: "State", value: a.state },
          {
            label: "Created",
            value: a.creationDate
              ? `${formatDateTime(a.creationDate)} (${age} d)`
              : "",
          },
          { label: "Platform", value: a.platform },
          { label: "Architecture", value: a.architecture ?? "" },
          { label: "Root device", value: a.rootDeviceName ?? "" },
          {
            label: "Source instance",
            value: a.sourceInstanceId ?? "",
            mono: true,
          },
          { label: "Public", value: a.public ? "public" : "no" },
          {
            label: "Deprecation",
            value: a.deprecationTime
              ? `${formatDateTime(a.deprecationTime)}${deprecated ? " (deprecated)" : ""}`
              : "",
          },
          {
            label: "Deregistration protection",
            value: a.deregistrationProtection || "disabled",
          },
        ]}
      />
      <FieldCard
        title="Usage and cost"
        fields={[
          { label: "Usage", value: <AmiUsageBadges row={a} /> },
          {
            label: "Why",
            value: label ? label.tip : CHECK_HINTS[a.checkState],
          },
          ...(a.otherAccounts > 0
            ? [
                {
                  label: "Other accounts",
                  value: `${a.otherAccounts} instance(s) / launch template(s)`,
                },
              ]
            : []),
          {
            label: "Last launched",
            value: a.lastLaunchedTime
              ? `${formatDateTime(a.lastLaunchedTime)} (${launched} d ago)`
              : "never",
          },
        ]}
      />
      <FieldCard
        title={`Referenced by in this account (${a.references === null ? "?" : a.references.length})`}
        fields={
          a.references === null
            ? [
                {
                  label: "Not checked",
                  value: r?.referencesError ?? "Run the usage report",
                },
              ]
            : a.references.map((ref) => ({
                label: refLabel(ref.resourceType),
                value: (
                  <CopyText text={ref.arn} title={ref.arn}>
                    {lastPart(ref.arn, /[:/]/)}
                  </CopyText>
                ),
              }))
        }
      />
      <FieldCard
        title={`Snapshots (${a.blockDevices.filter((b) => b.snapshotId).length})`}
        fields={a.blockDevices.map((b) => ({
          label: `${b.deviceName}${b.sizeGib !== null ? ` · ${formatSize(b.sizeGib)}` : ""}${b.volumeType ? ` · ${b.volumeType}` : ""}`,
          value: !b.snapshotId ? (
            "instance store / no snapshot"
          ) : snapshots.some((s) => s.snapshotId === b.snapshotId) ? (
            <Link
              onClick={() => onWalk({ kind: "snapshots", id: b.snapshotId! })}
            >
              {b.snapshotId}
            </Link>
          ) : (
            b.snapshotId
          ),
        }))}
      />
      <FieldCard
        title="Use by other accounts"
        fields={
          !r
            ? [
                {
                  label: "Not checked",
                  value: "Run the usage report from the AMIs tab",
                },
              ]
            : [
                {
                  label: "Shared with",
                  value: r.sharedWith.length
                    ? r.sharedWith.join(", ")
                    : "nobody (private)",
                },
                {
                  label: "Report",
                  value: (
                    <ToneBadge tone={REPORT_TONES[r.state] ?? "muted"}>
                      {r.state === "not-shared" ? "not needed" : r.state}
                    </ToneBadge>
                  ),
                },
                ...(r.stateReason
                  ? [{ label: "Reason", value: r.stateReason }]
                  : []),
                { label: "Checked", value: formatDateTime(r.checkedAt) },
                ...(r.state === "available" && others.length === 0
                  ? [{ label: "Other accounts", value: "none use it" }]
                  : others.map((e) => ({
                      label: e.accountId,
                      value: `${e.usageCount} ${refLabel(e.resourceType).toLowerCase()}${e.usageCount === 1 ? "" : "s"}`,
                    }))),
              ]
        }
      />
      {tagsCard(a.tags)}
    </div>
  );
}
