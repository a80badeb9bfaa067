import { clsx } from "clsx";
import { ArrowLeft, Box, RefreshCw } from "lucide-react";
import { useEffect, useState } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { Button } from "../../lib/components/Button";
import { Spinner } from "../../lib/components/Spinner";
import { errorText, invoke } from "../../lib/ipc";
import { useClusterVersion, useEksConnection } from "../ClusterContext";
import { ageText } from "../formats";
import { CommandPanel, commandConnectionOf } from "../KubectlCommands";
import { LiveWatchBadge } from "../live/LiveWatchBadge";
import { RelatedObjectsPanel } from "../related/RelatedObjectsPanel";
import { ErrorBox, EventsList, Notice, RawView, TabBar } from "./DetailParts";
import type {
  OpenObject,
  RevisionView,
  WorkloadDetail as Detail,
} from "./types";
import { kindLabels } from "./types";
import { EmbeddedLogViewer } from "../logs";
import { useObjectDetail } from "./useObjectDetail";
import { relatedJump, useSectionJump } from "../sectionNav";
import { WorkloadOverviewTab } from "./WorkloadOverviewTab";

type Tab =
  | "overview"
  | "related"
  | "revisions"
  | "logs"
  | "yaml"
  | "kyaml"
  | "events"
  | "cli";

export function WorkloadDetail({
  target,
  onBack,
}: {
  target: OpenObject;
  onBack: () => void;
}) {
  const { connection } = useEksConnection();
  const { supportsKyaml } = useClusterVersion();
  const { kind, namespace, name } = target;
  const [singular, plural] = kindLabels(kind);
  const [tab, setTab] = useState<Tab>(
    (target.tab as Tab | undefined) ?? "overview",
  );
  const [revisions, setRevisions] = useState<RevisionView[] | null>(null);
  const jump = useSectionJump();
  const args = connection ? { connection, kind, namespace, name } : null;
  const { detail, error, loading, events, raw, problem, setProblem, reload } =
    useObjectDetail<Detail>({
      commands: {
        detail: "k8s_workload_detail",
        events: "k8s_workload_events",
        raw: "k8s_workload_raw",
      },
      args,
      wantRaw: tab === "yaml" || tab === "kyaml",
    });

  useEffect(() => {
    if (!connection || tab !== "revisions" || revisions !== null) return;
    invoke<RevisionView[]>("k8s_workload_revisions", {
      connection,
      namespace,
      name,
    })
      .then(setRevisions)
      .catch((e: unknown) => {
        setRevisions([]);
        setProblem(errorText(e));
      });
  }, [tab, revisions, connection, namespace, name, setProblem]);

  const tabs: [Tab, string][] = [
    ["overview", "Overview"],
    ["related", "Related"],
    ...(kind === "deployment"
      ? ([["revisions", "Revisions"]] as [Tab, string][])
      : []),
    ["logs", "Logs"],
    ["yaml", "YAML"],
    ...(supportsKyaml ? ([["kyaml", "KYAML"]] as [Tab, string][]) : []),
    ["events", events ? `Events (${events.length})` : "Events"],
    ["cli", "CLI"],
  ];

  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center gap-2">
        <Button
          size="sm"
          variant="ghost"
          title={`Back to ${plural}`}
          onClick={onBack}
        >
          <ArrowLeft size={14} /> Back
        </Button>
        <Box size={16} aria-hidden />
        <CopyButton text={name} title={`Copy ${name}`} />
        <span className="text-sm text-muted-foreground">{namespace} /</span>
        <h2 className="text-lg font-semibold">{name}</h2>
        <span className="ml-auto" />
        <LiveWatchBadge label="Live watch" />
        <Button
          size="sm"
          variant="outline"
          title="Refresh"
          disabled={loading}
          onClick={() => {
            setRevisions(null);
            reload();
          }}
        >
          <RefreshCw size={14} className={clsx(loading && "animate-spin")} />{" "}
          Refresh
        </Button>
      </div>
      <TabBar tabs={tabs} current={tab} onChange={setTab} />
      {problem ? <Notice>{problem}</Notice> : null}
      {error ? (
        <ErrorBox title={`Could not load this ${singular}`} text={error} />
      ) : null}
      {tab === "overview" ? (
        detail ? (
          <WorkloadOverviewTab detail={detail} singular={singular} />
        ) : loading ? (
          <Spinner />
        ) : null
      ) : null}
      {tab === "related" ? (
        <RelatedObjectsPanel
          kind={kind}
          namespace={namespace}
          name={name}
          onOpen={(k, ns, n) => {
            const to = relatedJump(k, ns, n);
            if (to) jump(to);
          }}
        />
      ) : null}
      {tab === "revisions" ? <Revisions revisions={revisions} /> : null}
      {tab === "logs" ? (
        <EmbeddedLogViewer
          target={{
            namespace,
            selector:
              kind === "pod"
                ? { kind: "pod", name }
                : { kind: "workload", workloadKind: kind, name },
            label: `${singular} ${name}`,
          }}
          // The viewer has handed the target to the logs section; show that section.
          onOpenFull={() => jump({ section: "logs" })}
        />
      ) : null}
      {tab === "yaml" ? <RawView raw={raw} format="yaml" /> : null}
      {tab === "kyaml" ? <RawView raw={raw} format="kyaml" /> : null}
      {tab === "events" ? <EventsList events={events} /> : null}
      {tab === "cli" ? (
        <CommandPanel
          connection={commandConnectionOf(connection)}
          target={{ kind, name, namespace }}
          containers={detail?.containers
            .filter((c) => !c.isInit)
            .map((c) => c.name)}
        />
      ) : null}
    </div>
  );
}

function Revisions({ revisions }: { revisions: RevisionView[] | null }) {
  if (revisions === null) return <Spinner />;
  if (revisions.length === 0)
    return (
      <p className="text-sm text-muted-foreground">
        No ReplicaSets found for this Deployment.
      </p>
    );
  return (
    <table className="w-full text-sm">
      <thead className="text-left text-muted-foreground">
        <tr>
          {[
            "Revision",
            "ReplicaSet",
            "Ready",
            "Images",
            "Change Cause",
            "Age",
          ].map((h) => (
            <th key={h} className="px-2 py-1 font-medium">
              {h}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {revisions.map((r) => (
          <tr key={r.name} className={clsx(r.active && "bg-emerald-500/10")}>
            <td className="px-2 py-1">{r.revision ?? "-"}</td>
            <td className="px-2 py-1">
              {r.name}
              {r.active ? (
                <span className="ml-2 rounded bg-emerald-600 px-1 text-xs text-white">
                  current
                </span>
              ) : null}
            </td>
            <td className="px-2 py-1">
              {r.ready}/{r.desired}
            </td>
            <td className="px-2 py-1">
              {r.images.length ? r.images.join(", ") : "-"}
            </td>
            <td className="px-2 py-1">{r.changeCause ?? "-"}</td>
            <td className="px-2 py-1">{ageText(r.ageSeconds)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
