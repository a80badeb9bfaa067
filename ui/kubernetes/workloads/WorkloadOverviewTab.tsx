import { CopyButton } from "../../lib/CopyButton";
import {
  TONE_TEXT,
  ageText,
  cpuText,
  memoryText,
  readyTone,
  statusTone,
  timestampText,
} from "../formats";
import { Block, Facts, PairsCard } from "./DetailParts";
import type { WorkloadDetail } from "./types";

function conditionTone(type: string, status: string): string {
  const bad = /fail|error|pressure|unavailable/i.test(type);
  if (status === "True") return bad ? TONE_TEXT.red : TONE_TEXT.green;
  if (status === "False") return bad ? TONE_TEXT.green : TONE_TEXT.amber;
  return TONE_TEXT.muted;
}

function Table({
  headers,
  rows,
}: {
  headers: string[];
  rows: React.ReactNode[][];
}) {
  return (
    <table className="w-full text-sm">
      <thead className="text-left text-muted-foreground">
        <tr>
          {headers.map((h) => (
            <th key={h} className="px-2 py-1 font-medium">
              {h}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {rows.map((r, i) => (
          <tr key={i} className="border-t border-border">
            {r.map((c, j) => (
              <td key={j} className="px-2 py-1 align-top">
                {c}
              </td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function WorkloadOverviewTab({
  detail: d,
  singular,
}: {
  detail: WorkloadDetail;
  singular: string;
}) {
  const facts: [string, React.ReactNode][] = [
    ["Kind", singular],
    ["Namespace", d.namespace],
    ["Age", ageText(d.ageSeconds)],
    ["Created", d.createdAt ? timestampText(d.createdAt) : "—"],
  ];
  if (d.replicas.desired > 0 || d.replicas.ready > 0) {
    const text = `${d.replicas.ready} / ${d.replicas.desired}`;
    const tone = readyTone(`${d.replicas.ready}/${d.replicas.desired}`);
    facts.push([
      "Ready",
      <span className={tone ? TONE_TEXT[tone] : undefined}>{text}</span>,
    ]);
  }
  d.strategy.forEach((line, i) => {
    if (i === 0) {
      facts.push(["Strategy", line]);
    } else {
      const at = line.indexOf(":");
      facts.push(
        at < 0
          ? [line, "—"]
          : [line.slice(0, at), line.slice(at + 1).trim() || "—"],
      );
    }
  });
  if (d.scheduling.serviceAccount)
    facts.push(["Service account", d.scheduling.serviceAccount]);
  if (d.scheduling.priorityClass)
    facts.push(["Priority class", d.scheduling.priorityClass]);
  for (const [k, v] of Object.entries(d.extra)) {
    facts.push([
      k,
      k === "Status" ? (
        <span className={TONE_TEXT[statusTone(v)]}>{v}</span>
      ) : (
        v
      ),
    ]);
  }
  const probes = d.containers.flatMap((c) => c.probes);
  const none = <span className="text-muted-foreground">&lt;none&gt;</span>;
  return (
    <div className="flex flex-col gap-4">
      <Facts rows={facts} />
      {d.ingressAccess && d.ingressAccess.length > 0 ? (
        <Block title="Access URL">
          {d.ingressAccess.map((a) => (
            <div key={a.ingress + a.url} className="text-sm">
              <div className="flex items-center gap-1 font-mono">
                {a.url} <CopyButton text={a.url} iconSize={12} />
                {a.rewrite ? (
                  <>
                    <span className="text-muted-foreground">
                      rewrite {a.rewrite}
                    </span>
                    <CopyButton text={a.rewrite} iconSize={12} />
                  </>
                ) : null}
              </div>
              <div className="text-xs text-muted-foreground">
                {a.ingress} · {a.path} → {a.backend}
              </div>
            </div>
          ))}
        </Block>
      ) : null}
      <Block title={`Containers (${d.containers.length})`}>
        {d.containers.length === 0 ? (
          <p className="text-sm text-muted-foreground">
            No containers on this object.
          </p>
        ) : (
          <Table
            headers={[
              "Name",
              "Image",
              "CPU Req",
              "CPU Limit",
              "Mem Req",
              "Mem Limit",
              "Ports",
            ]}
            rows={d.containers.map((c) => [
              c.name + (c.isSidecar ? " (sidecar)" : c.isInit ? " (init)" : ""),
              <span className="flex items-center gap-1 font-mono text-xs">
                {c.image}
                <CopyButton text={c.image} iconSize={12} />
              </span>,
              cpuText(c.cpuRequestMilli),
              cpuText(c.cpuLimitMilli),
              memoryText(c.memRequestBytes),
              memoryText(c.memLimitBytes),
              c.ports.join(", "),
            ])}
          />
        )}
      </Block>
      {probes.length > 0 ? (
        <Block title={`Probes (${probes.length})`}>
          <Table
            headers={["Container", "Probe", "Handler", "Target"]}
            rows={probes.map((p) => [
              p.container,
              p.kind,
              p.handler,
              p.url ?? p.summary,
            ])}
          />
        </Block>
      ) : null}
      <Block title={`Pods (${d.pods.length})`}>
        {!d.metricsAvailable && d.metricsUnavailableReason ? (
          <p className="text-xs text-amber-600">{d.metricsUnavailableReason}</p>
        ) : null}
        {d.pods.length === 0 ? (
          <p className="text-sm text-muted-foreground">
            No pods match this object&apos;s selector.
          </p>
        ) : (
          <Table
            headers={[
              "Name",
              "Ready",
              "Status",
              "Age",
              "CPU",
              "Memory",
              "Restarts",
              "Node",
              "Pod IP",
            ]}
            rows={d.pods.map((p) => [
              p.name,
              String(p.ready ?? ""),
              <span className={TONE_TEXT[statusTone(String(p.status ?? ""))]}>
                {String(p.status ?? "")}
              </span>,
              ageText(p.ageSeconds),
              cpuText(p.cpuMilli),
              memoryText(p.memBytes),
              String(p.restarts ?? 0),
              String(p.node ?? "–"),
              String(p.podIp ?? "–"),
            ])}
          />
        )}
      </Block>
      <Block title="Conditions">
        {d.conditions.length === 0 ? (
          none
        ) : (
          <Table
            headers={["Type", "Status", "Reason", "Message", "Last transition"]}
            rows={d.conditions.map((c) => [
              c.typeName,
              <span className={conditionTone(c.typeName, c.status)}>
                {c.status}
              </span>,
              c.reason ?? "",
              c.message ?? "",
              c.lastTransition ? timestampText(c.lastTransition) : "",
            ])}
          />
        )}
      </Block>
      <Block title="Scheduling">
        <Facts
          rows={[
            [
              "Node selector",
              Object.keys(d.scheduling.nodeSelector).length
                ? Object.entries(d.scheduling.nodeSelector)
                    .map(([k, v]) => `${k}=${v}`)
                    .join(", ")
                : "<none>",
            ],
            ["Node affinity", d.scheduling.nodeAffinity.join("; ") || "<none>"],
            [
              "Topology spread",
              d.scheduling.topologySpread.join("; ") || "<none>",
            ],
            ["Tolerations", d.scheduling.tolerations.join("; ") || "<none>"],
          ]}
        />
      </Block>
      <PairsCard title="Labels" pairs={d.labels} />
      <PairsCard title="Annotations" pairs={d.annotations} />
    </div>
  );
}
