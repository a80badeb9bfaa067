import { Spinner } from "../../lib/components/Spinner";
import type { Field } from "../../shell/kit";
import { FieldCard, ToneBadge } from "../../shell/kit";
import { errorText } from "../../lib/ipc";
import { JsonBlock } from "../JsonBlock";
import {
  checkTone,
  DASH,
  findingLabel,
  findingTone,
  formatTime,
  lookbackText,
  metricLabel,
  metricValue,
  monthlySavingText,
  profileName,
  riskText,
  vcpuText,
  yesNo,
} from "./model";
import type {
  InstanceRow,
  InstanceStatus,
  Metric,
  OptimizerRecommendation,
} from "./types";

const text = (v: string | number | null | undefined): string =>
  v === null || v === undefined || v === "" ? DASH : String(v);

const checkBadge = (check: string | null) =>
  check ? <ToneBadge tone={checkTone(check)}>{check}</ToneBadge> : DASH;

function CardGrid({ children }: { children: React.ReactNode }) {
  return (
    <div className="grid grid-cols-1 gap-3 p-3 xl:grid-cols-2">{children}</div>
  );
}

export function OverviewBody({
  row,
  status,
}: {
  row: InstanceRow;
  status: InstanceStatus | undefined;
}) {
  const instance: Field[] = [
    {
      label: "Instance ID",
      value: row.instanceId,
      copy: row.instanceId,
      mono: true,
    },
    { label: "Name", value: text(row.name) },
    { label: "Type", value: text(row.instanceType) },
    {
      label: "State",
      value: row.stateReason
        ? `${row.state} (${row.stateReason})`
        : text(row.state),
    },
    { label: "Lifecycle", value: text(row.lifecycle) },
    { label: "Launched", value: formatTime(row.launchTime) },
    { label: "Availability zone", value: text(row.availabilityZone) },
    { label: "Tenancy", value: text(row.tenancy) },
    { label: "Platform", value: text(row.platform) },
    {
      label: "AMI",
      value: text(row.imageId),
      copy: row.imageId ?? "",
      mono: true,
    },
    { label: "Key pair", value: text(row.keyName), copy: row.keyName ?? "" },
    {
      label: "IAM profile",
      value: row.iamInstanceProfile
        ? profileName(row.iamInstanceProfile)
        : DASH,
      copy: row.iamInstanceProfile ?? "",
      title: row.iamInstanceProfile ?? undefined,
    },
  ];
  const checks: Field[] = status
    ? [
        { label: "System", value: checkBadge(status.systemStatus) },
        { label: "Instance", value: checkBadge(status.instanceStatus) },
        { label: "Attached EBS", value: checkBadge(status.ebsStatus) },
        ...status.events.map((e) => ({
          label: `Event: ${e.code}`,
          value:
            (e.description ?? "") +
            (e.notBefore ? ` · from ${formatTime(e.notBefore)}` : ""),
        })),
      ]
    : [];
  const tokens =
    row.imdsTokens === "required" ? (
      <ToneBadge tone="emerald">IMDSv2 required</ToneBadge>
    ) : row.imdsTokens === "optional" ? (
      <ToneBadge tone="rose">IMDSv1 allowed</ToneBadge>
    ) : (
      DASH
    );
  return (
    <CardGrid>
      <FieldCard title="Instance" fields={instance} />
      <FieldCard title="Status checks" fields={checks} />
      <FieldCard
        title="Instance metadata (IMDS)"
        fields={[
          { label: "IMDS tokens", value: tokens },
          { label: "Hop limit", value: text(row.imdsHopLimit) },
          { label: "Endpoint", value: text(row.imdsEndpoint) },
          { label: "Tags in metadata", value: text(row.imdsTags) },
        ]}
      />
      <FieldCard
        title="Hardware and options"
        fields={[
          { label: "Architecture", value: text(row.architecture) },
          { label: "vCPU", value: vcpuText(row) },
          { label: "Hypervisor", value: text(row.hypervisor) },
          { label: "Virtualization", value: text(row.virtualizationType) },
          { label: "Boot mode", value: text(row.bootMode) },
          { label: "EBS optimized", value: yesNo(row.ebsOptimized) },
          { label: "ENA", value: yesNo(row.enaSupport) },
          { label: "Hibernation", value: yesNo(row.hibernation) },
          { label: "Nitro Enclaves", value: yesNo(row.nitroEnclave) },
          { label: "Detailed monitoring", value: text(row.monitoring) },
        ]}
      />
      <FieldCard
        title={`Tags (${row.tags.length})`}
        fields={row.tags.map((t) => ({ label: t.key, value: t.value }))}
      />
    </CardGrid>
  );
}

export function NetworkBody({ row }: { row: InstanceRow }) {
  return (
    <CardGrid>
      <FieldCard
        title="Addressing"
        fields={[
          {
            label: "VPC",
            value: text(row.vpcId),
            copy: row.vpcId ?? "",
            mono: true,
          },
          {
            label: "Subnet",
            value: text(row.subnetId),
            copy: row.subnetId ?? "",
            mono: true,
          },
          { label: "Private IP", value: text(row.privateIp), mono: true },
          { label: "Private DNS", value: text(row.privateDns) },
          { label: "Public IP", value: text(row.publicIp), mono: true },
          { label: "Public DNS", value: text(row.publicDns) },
          { label: "IPv6", value: text(row.ipv6), mono: true },
          { label: "Source/dest check", value: yesNo(row.sourceDestCheck) },
        ]}
      />
      <FieldCard
        title={`Security groups (${row.securityGroups.length})`}
        fields={row.securityGroups.map((g) => ({
          label: g.name,
          value: g.id,
          copy: g.id,
          mono: true,
        }))}
      />
      {row.networkInterfaces.map((nic) => (
        <FieldCard
          key={nic.id}
          title={`ENI ${nic.deviceIndex ?? ""} · ${nic.id}`}
          fields={[
            { label: "Interface", value: nic.id, copy: nic.id, mono: true },
            { label: "Status", value: text(nic.status) },
            { label: "Type", value: nic.interfaceType || "interface" },
            { label: "Subnet", value: text(nic.subnetId), mono: true },
            {
              label: "Private IPs",
              value: text(nic.privateIps.join(", ")),
              mono: true,
            },
            { label: "Public IP", value: text(nic.publicIp), mono: true },
            { label: "IPv6", value: text(nic.ipv6.join(", ")), mono: true },
            { label: "MAC", value: text(nic.mac), mono: true },
            {
              label: "Security groups",
              value: text(nic.securityGroups.map((g) => g.name).join(", ")),
            },
            ...(nic.description
              ? [{ label: "Description", value: nic.description }]
              : []),
          ]}
        />
      ))}
    </CardGrid>
  );
}

const metricFields = (metrics: Metric[], prefix = ""): Field[] =>
  metrics.map((m) => ({
    label: prefix + metricLabel(m),
    value: metricValue(m),
  }));

export type OptimizationBodyProps = {
  advice: OptimizerRecommendation | undefined;
  loading: boolean;
  error: unknown;
};

export function OptimizationBody({
  advice,
  loading,
  error,
}: OptimizationBodyProps) {
  if (loading) {
    return (
      <div className="flex items-center gap-2 p-6 text-sm text-muted-foreground">
        <Spinner /> Loading…
      </div>
    );
  }
  if (error) {
    return (
      <p className="p-6 text-sm text-muted-foreground">
        Compute Optimizer is not available: {errorText(error)}. It must be opted
        in for the account (Compute Optimizer console → Get started).
      </p>
    );
  }
  if (!advice) {
    return (
      <p className="p-6 text-sm text-muted-foreground">
        No recommendation for this instance yet (Compute Optimizer needs about
        30 hours of metrics).
      </p>
    );
  }
  return (
    <CardGrid>
      <FieldCard
        title="Finding"
        fields={[
          {
            label: "Finding",
            value: (
              <ToneBadge tone={findingTone(advice.finding)}>
                {findingLabel(advice.finding)}
              </ToneBadge>
            ),
          },
          {
            label: "Reasons",
            value: text(advice.reasons.join(", ")),
            title: advice.reasons.join("\n"),
          },
          { label: "Current type", value: text(advice.currentType) },
          { label: "Look-back", value: lookbackText(advice.lookbackDays) },
          { label: "Idle", value: text(advice.idle) },
          { label: "Refreshed", value: formatTime(advice.lastRefresh) },
        ]}
      />
      <FieldCard title="Utilization" fields={metricFields(advice.metrics)} />
      {advice.options.map((o) => (
        <FieldCard
          key={`${o.rank}-${o.instanceType}`}
          title={`Option ${o.rank}: ${o.instanceType}`}
          fields={[
            { label: "Monthly saving", value: monthlySavingText(o) },
            { label: "Performance risk", value: riskText(o.performanceRisk) },
            { label: "Migration effort", value: text(o.migrationEffort) },
            ...(o.platformDifferences.length > 0
              ? [
                  {
                    label: "Differences",
                    value: o.platformDifferences.join(", "),
                  },
                ]
              : []),
            ...metricFields(o.projectedMetrics, "Projected "),
          ]}
        />
      ))}
    </CardGrid>
  );
}

export function RawBody({ row }: { row: InstanceRow }) {
  return (
    <div className="p-3">
      <JsonBlock value={row} />
    </div>
  );
}
