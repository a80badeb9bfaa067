import { ArrowLeft, Puzzle, RefreshCw } from "lucide-react";
import { clsx } from "clsx";
import { useEffect, useMemo, useState } from "react";
import { CodeEditor } from "../../aws/s3/preview/CodeEditor";
import { CopyButton } from "../../lib/CopyButton";
import { Button } from "../../lib/components/Button";
import { Spinner } from "../../lib/components/Spinner";
import { errorText, invoke } from "../../lib/ipc";
import { ClusterErrorBanner } from "../ClusterErrorBanner";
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
import {
  CellView,
  Conditions,
  StatusText,
  useObjectEvents,
  useRawObject,
} from "./CrdParts";
import type { ResourceTarget } from "./CrdSection";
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
  const [detail, setDetail] = useState<CustomResourceDetail | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [refreshes, setRefreshes] = useState(0);
  const [visit, setVisit] = useState(0);
  const args = useMemo(
    () =>
      connection
        ? {
            connection,
            crd: crd.name,
            version: crd.version,
            namespace: crd.namespaced ? target.namespace : "",
            name: target.name,
          }
        : null,
    [connection, crd, target],
  );
  useEffect(() => {
    if (!args) return;
    let cancelled = false;
    setLoading(true);
    invoke<CustomResourceDetail>("k8s_crd_resource_detail", args)
      .then((d) => {
        if (cancelled) return;
        setDetail(d);
        setError(null);
      })
      .catch((e: unknown) => {
        if (cancelled) return;
        setDetail(null);
        setError(errorText(e));
      })
      .finally(() => !cancelled && setLoading(false));
    return () => {
      cancelled = true;
    };
  }, [args, refreshes]);
  const events = useObjectEvents(
    connection,
    {
      apiKind: crd.kind,
      namespace: args?.namespace ?? "",
      name: target.name,
    },
    detail?.uid,
  );
  const showsRaw = tab === "yaml" || tab === "kyaml";
  const raw = useRawObject("k8s_crd_resource_raw", args, showsRaw, visit);
  const tabs: [Tab, string][] = [
    ["overview", "Overview"],
    ["yaml", "YAML"],
    ...(supportsKyaml ? ([["kyaml", "KYAML"]] as [Tab, string][]) : []),
    ["events", events ? `Events (${events.length})` : "Events"],
    ["cli", "CLI"],
  ];
  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-wrap items-center gap-2">
        <Button
          size="sm"
          variant="ghost"
          title={`Back to ${crd.kind} list`}
          onClick={onBack}
        >
          <ArrowLeft size={14} /> Back
        </Button>
        <Puzzle size={16} aria-hidden />
        <CopyButton text={target.name} title="Copy name" />
        {crd.namespaced ? (
          <span className="text-muted-foreground">{target.namespace} /</span>
        ) : null}
        <h2 className="text-lg font-semibold">{target.name}</h2>
        <span className="rounded border border-border px-1 text-xs">
          {crd.kind}
        </span>
        {detail?.status ? (
          <span className="rounded border border-border px-1 text-xs">
            <StatusText text={detail.status} />
          </span>
        ) : null}
        {detail?.deleting ? (
          <span
            className={clsx("rounded border px-1 text-xs", TONE_TEXT.amber)}
          >
            Terminating
          </span>
        ) : null}
        <LiveWatchBadge />
        <Button
          size="icon"
          variant="ghost"
          title="Refresh"
          aria-label="Refresh"
          disabled={loading}
          onClick={() => setRefreshes((n) => n + 1)}
        >
          <RefreshCw size={14} className={clsx(loading && "animate-spin")} />
        </Button>
      </div>
      {error ? (
        <ClusterErrorBanner
          title={`Could not load this ${crd.kind}`}
          error={error}
        />
      ) : null}
      <TabBar
        tabs={tabs}
        current={tab}
        onChange={(next) => {
          const nextRaw = next === "yaml" || next === "kyaml";
          if (nextRaw && !showsRaw) setVisit((v) => v + 1);
          setTab(next);
        }}
      />
      {tab === "overview" ? (
        detail ? (
          <ResourceOverview detail={detail} />
        ) : loading ? (
          <Spinner />
        ) : null
      ) : showsRaw ? (
        raw.error ? (
          <ClusterErrorBanner
            title="Could not load the manifest"
            error={raw.error}
          />
        ) : (
          <RawView raw={raw.raw} format={tab === "kyaml" ? "kyaml" : "yaml"} />
        )
      ) : tab === "events" ? (
        <EventsList events={events} />
      ) : (
        <CommandPanel
          connection={commandConnectionOf(connection)}
          target={{
            kind: "customResource",
            name: target.name,
            namespace: target.namespace,
            resource: crd.name,
            apiKind: crd.kind,
            apiVersion: `${crd.group}/${crd.version}`,
            clusterScoped: !crd.namespaced,
          }}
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
