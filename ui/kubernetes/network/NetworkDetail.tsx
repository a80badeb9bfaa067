import { clsx } from "clsx";
import { AlertTriangle, ArrowLeft, Network, RefreshCw } from "lucide-react";
import { useState } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { Button } from "../../lib/components/Button";
import { Spinner } from "../../lib/components/Spinner";
import { useClusterVersion, useEksConnection } from "../ClusterContext";
import { ageText, timestampText } from "../formats";
import { CommandPanel, commandConnectionOf } from "../KubectlCommands";
import { LiveWatchBadge } from "../live/LiveWatchBadge";
import {
  Block,
  ErrorBox,
  EventsList,
  Facts,
  Notice,
  PairsCard,
  RawView,
  TabBar,
} from "../workloads/DetailParts";
import type { NetworkDetail as Detail, OpenNetworkObject } from "./types";
import { networkLabels } from "./types";
import { useObjectDetail } from "../workloads/useObjectDetail";
import { IngressRulesTable } from "./IngressRulesTable";

type Tab = "overview" | "yaml" | "kyaml" | "events" | "cli";

function selectorPairs(text: string | null): Record<string, string> {
  const out: Record<string, string> = {};
  for (const part of (text ?? "").split(",")) {
    if (!part.trim()) continue;
    const at = part.indexOf("=");
    if (at < 0) out[part] = "";
    else out[part.slice(0, at)] = part.slice(at + 1);
  }
  return out;
}

const yn = (v: boolean | null) =>
  v === true ? "Yes" : v === false ? "No" : "–";

export function NetworkDetail({
  target,
  onBack,
}: {
  target: OpenNetworkObject;
  onBack: () => void;
}) {
  const { connection } = useEksConnection();
  const { supportsKyaml } = useClusterVersion();
  const { kind, namespace, name } = target;
  const labels = networkLabels(kind);
  const [tab, setTab] = useState<Tab>(
    (target.tab as Tab | undefined) ?? "overview",
  );
  const args = connection ? { connection, kind, namespace, name } : null;
  const { detail, error, loading, events, raw, problem, reload } =
    useObjectDetail<Detail>({
      commands: {
        detail: "k8s_network_detail",
        events: "k8s_network_events",
        raw: "k8s_network_raw",
      },
      args,
      wantRaw: tab === "yaml" || tab === "kyaml",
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
      <div className="flex items-center gap-2">
        <Button
          size="sm"
          variant="ghost"
          title={`Back to ${labels.plural}`}
          onClick={onBack}
        >
          <ArrowLeft size={14} /> Back
        </Button>
        <Network size={16} aria-hidden />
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
          onClick={reload}
        >
          <RefreshCw size={14} className={clsx(loading && "animate-spin")} />{" "}
          Refresh
        </Button>
      </div>
      {problem ? <Notice>{problem}</Notice> : null}
      <TabBar tabs={tabs} current={tab} onChange={setTab} />
      {error ? (
        <ErrorBox
          title={`Could not load this ${labels.singular}`}
          text={error}
        />
      ) : null}
      {tab === "overview" ? (
        detail ? (
          <Overview detail={detail} />
        ) : loading ? (
          <Spinner />
        ) : null
      ) : null}
      {tab === "yaml" ? <RawView raw={raw} format="yaml" /> : null}
      {tab === "kyaml" ? <RawView raw={raw} format="kyaml" /> : null}
      {tab === "events" ? <EventsList events={events} /> : null}
      {tab === "cli" ? (
        <CommandPanel
          connection={commandConnectionOf(connection)}
          target={{ kind, name, namespace }}
        />
      ) : null}
    </div>
  );
}

function Overview({ detail: d }: { detail: Detail }) {
  const labels = networkLabels(d.kind);
  const facts: [string, string][] = [
    ["Kind", labels.kindName],
    ["Namespace", d.namespace],
    ["Age", ageText(d.ageSeconds)],
    ["Created", d.createdAt ? timestampText(d.createdAt) : "—"],
    ...Object.entries(d.extra).filter(([k]) => k !== "Applies To"),
  ];
  return (
    <div className="flex flex-col gap-4">
      <Facts rows={facts} />
      {d.ports.length > 0 ? (
        <Block title={d.kind === "gateway" ? "Listeners" : "Ports"}>
          {d.ports.map((p, i) => (
            <div key={i} className="flex gap-2 text-sm">
              <span className="min-w-[120px] text-muted-foreground">
                {p.label}
              </span>
              <span>{p.value}</span>
            </div>
          ))}
        </Block>
      ) : null}
      {d.paths.length > 0 ? (
        <Block title={`Rules (${d.paths.length})`}>
          <IngressRulesTable paths={d.paths} />
        </Block>
      ) : null}
      {d.endpoints.length > 0 ? (
        <Block title={`Endpoints (${d.endpoints.length})`}>
          <table className="w-full text-sm">
            <thead className="text-left text-muted-foreground">
              <tr>
                {[
                  "Addresses",
                  "Ready",
                  "Serving",
                  "Terminating",
                  "Target",
                  "Node",
                  "Zone",
                ].map((h) => (
                  <th key={h}>{h}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {d.endpoints.map((e, i) => (
                <tr key={i} className="border-t border-border">
                  <td>{e.addresses.join(", ")}</td>
                  <td
                    className={e.ready ? "text-emerald-600" : "text-amber-600"}
                  >
                    {e.ready ? "Yes" : "No"}
                  </td>
                  <td>{yn(e.serving)}</td>
                  <td>{yn(e.terminating)}</td>
                  <td>{e.target ?? "–"}</td>
                  <td>{e.node ?? "–"}</td>
                  <td>{e.zone ?? "–"}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </Block>
      ) : null}
      {d.rules.length > 0 ? (
        <Block title="Rules">
          {d.rules.map((r, i) => (
            <div
              key={i}
              className={clsx(
                "flex items-center gap-2 rounded px-1 text-sm",
                r.value.startsWith("denies") && "bg-red-500/10 text-red-700",
              )}
            >
              <span className="rounded bg-muted px-1 text-xs">{r.label}</span>
              {r.value.startsWith("denies") ? (
                <AlertTriangle size={12} aria-hidden />
              ) : null}
              <span>{r.value}</span>
            </div>
          ))}
        </Block>
      ) : null}
      <PairsCard title="Selector" pairs={selectorPairs(d.selector)} />
      <PairsCard title="Labels" pairs={d.labels} />
      <PairsCard title="Annotations" pairs={d.annotations} />
    </div>
  );
}
