import { Puzzle } from "lucide-react";
import { useMemo, useState } from "react";
import { CodeEditor } from "../../aws/s3/preview/CodeEditor";
import { CopyButton } from "../../lib/CopyButton";
import { Spinner } from "../../lib/components/Spinner";
import { ClusterErrorBanner } from "../ClusterErrorBanner";
import { DetailHeader, Tag } from "../DetailHeader";
import { useClusterVersion, useEksConnection } from "../ClusterContext";
import { TONE_TEXT, ageText } from "../formats";
import { CommandPanel, commandConnectionOf } from "../KubectlCommands";
import { LiveWatchBadge } from "../live/LiveWatchBadge";
import { createdText } from "../storage/sectionModel";
import {
  Block,
  EventsList,
  Facts,
  PairsCard,
  RawView,
  TabBar,
} from "../workloads/DetailParts";
import { toYaml } from "../yaml";
import { useObjectDetail } from "../workloads/useObjectDetail";
import { CellView, Conditions, StatusText } from "./CrdParts";
import type { ResourceTarget } from "./CrdSection";
import { customResourceTarget } from "./CustomResourceList";
import type { CustomResourceDetail, OpenCrd } from "./crdModel";

type Tab = "overview" | "yaml" | "kyaml" | "events" | "cli";

export function CustomResourceDetailView({
  crd,
  target,
  onBack,
}: {
  crd: OpenCrd;
  target: ResourceTarget;
  onBack: () => void;
}) {
  const { connection } = useEksConnection();
  const { supportsKyaml } = useClusterVersion();
  const [tab, setTab] = useState<Tab>("overview");
  const args = useMemo(
    () =>
      connection
        ? {
            connection,
            crd: crd.name,
            version: crd.version,
            namespace: crd.namespaced ? target.namespace : "",
            name: target.name,
            apiKind: crd.kind,
          }
        : null,
    [connection, crd, target],
  );
  const showsRaw = tab === "yaml" || tab === "kyaml";
  const { detail, error, loading, events, raw, problem, reload } =
    useObjectDetail<CustomResourceDetail>({
      commands: {
        detail: "k8s_crd_resource_detail",
        events: "k8s_crd_events",
        raw: "k8s_crd_resource_raw",
      },
      args,
      wantRaw: showsRaw,
    });
  const tabs: [Tab, string][] = [
    ["overview", "Overview"],
    ["yaml", "YAML"],
    ...(supportsKyaml ? ([["kyaml", "KYAML"]] as [Tab, string][]) : []),
    ["events", events ? `Events (${events.length})` : "Events"],
    ["cli", "CLI"],
  ];
  return (
    <div className="flex flex-col gap-3">
      <DetailHeader
        backTitle={`Back to ${crd.kind} list`}
        onBack={onBack}
        icon={Puzzle}
        name={target.name}
        prefix={crd.namespaced ? `${target.namespace} /` : undefined}
        tags={
          <>
            <Tag>{crd.kind}</Tag>
            {detail?.status ? (
              <Tag>
                <StatusText text={detail.status} />
              </Tag>
            ) : null}
            {detail?.deleting ? <Tag tone="amber">Terminating</Tag> : null}
          </>
        }
        end={<LiveWatchBadge />}
        loading={loading}
        onRefresh={reload}
      />
      {error ? (
        <ClusterErrorBanner
          title={`Could not load this ${crd.kind}`}
          error={error}
        />
      ) : null}
      <TabBar tabs={tabs} current={tab} onChange={setTab} />
      {tab === "overview" ? (
        detail ? (
          <ResourceOverview detail={detail} />
        ) : loading ? (
          <Spinner />
        ) : null
      ) : showsRaw ? (
        problem ? (
          <ClusterErrorBanner
            title="Could not load the manifest"
            error={problem}
          />
        ) : (
          <RawView raw={raw} format={tab === "kyaml" ? "kyaml" : "yaml"} />
        )
      ) : tab === "events" ? (
        <EventsList events={events} />
      ) : (
        <CommandPanel
          connection={commandConnectionOf(connection)}
          target={customResourceTarget(crd, target)}
        />
      )}
    </div>
  );
}

function generationText(d: CustomResourceDetail) {
  if (d.generation === null) return "";
  if (d.observedGeneration === null) return String(d.generation);
  return (
    <span title="observedGeneration behind generation means the controller has not processed the latest spec yet">
      {d.observedGeneration} / {d.generation}
      {d.observedGeneration < d.generation ? (
        <span className={TONE_TEXT.amber}> · catching up</span>
      ) : null}
    </span>
  );
}

function ObjectPart({ title, value }: { title: string; value: unknown }) {
  const empty =
    value === null ||
    value === undefined ||
    (typeof value === "object" && Object.keys(value).length === 0);
  const text = useMemo(() => {
    if (empty) return "";
    try {
      return toYaml(value);
    } catch {
      return JSON.stringify(value);
    }
  }, [empty, value]);
  const lines = text ? text.replace(/\n$/, "").split("\n").length : 0;
  return (
    <Block title={title}>
      {empty ? (
        <p className="text-sm text-muted-foreground">{"<empty>"}</p>
      ) : (
        <>
          <div className="flex items-center gap-2 text-xs text-muted-foreground">
            {lines} lines
            <CopyButton text={text} title={`Copy ${title} YAML`} />
          </div>
          <div className="h-[420px] overflow-hidden rounded-md border border-border">
            <CodeEditor value={text} wrap={false} syntax="YAML" label={title} />
          </div>
        </>
      )}
    </Block>
  );
}

function ResourceOverview({ detail: d }: { detail: CustomResourceDetail }) {
  return (
    <div className="flex flex-col gap-4">
      <Facts
        rows={[
          ["Kind", d.kind],
          ["API Version", d.apiVersion],
          ...(d.namespace
            ? ([["Namespace", d.namespace]] as [string, React.ReactNode][])
            : []),
          ["Age", ageText(d.ageSeconds)],
          ["Created", d.createdAt ? createdText(d.createdAt) : ""],
          ...(d.generation !== null
            ? ([["Generation", generationText(d)]] as [
                string,
                React.ReactNode,
              ][])
            : []),
          ...d.printerValues.map((p): [string, React.ReactNode] => [
            p.name,
            <span key={p.name} title={p.description ?? undefined}>
              <CellView column={p} cell={p.cell} />
            </span>,
          ]),
          ...(d.owners.length
            ? ([
                [
                  "Owned By",
                  d.owners
                    .map(
                      (o) =>
                        `${o.kind}/${o.name}${o.controller ? " (controller)" : ""}`,
                    )
                    .join(", "),
                ],
              ] as [string, React.ReactNode][])
            : []),
          ...(d.finalizers.length
            ? ([["Finalizers", d.finalizers.join(", ")]] as [
                string,
                React.ReactNode,
              ][])
            : []),
        ]}
      />
      {d.conditions.length ? (
        <Conditions
          conditions={d.conditions}
          title={`Conditions (${d.conditions.length})`}
        />
      ) : null}
      <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
        <ObjectPart title="Spec" value={d.spec} />
        <ObjectPart title="Status" value={d.statusObject} />
      </div>
      <PairsCard title="Labels" pairs={d.labels} />
      <PairsCard title="Annotations" pairs={d.annotations} />
    </div>
  );
}
