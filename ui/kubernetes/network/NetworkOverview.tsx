import { clsx } from "clsx";
import { RefreshCw, X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { Spinner } from "../../lib/components/Spinner";
import { errorText, invoke } from "../../lib/ipc";
import { NamespacePicker } from "../../lib/resource-table/NamespacePicker";
import {
  useClusterQuery,
  useEksConnection,
  useNamespaces,
} from "../ClusterContext";
import { SearchPicker } from "../logs/SearchPicker";
import { ErrorBox } from "../workloads/DetailParts";
import { filterFlow } from "./flowLayout";
import { FlowGraph } from "./FlowGraph";
import type { Viewport } from "./flowViewport";
import type {
  FlowNode,
  NetworkFlow,
  NetworkKind,
  NetworkKindCount,
} from "./types";
import { networkLabels } from "./types";

// Card and service filters and the last view per flow key, for the life of the page.
const FLOW_MEMORY = new Map<
  string,
  { cards: string; service: string; viewport?: Viewport }
>();

// One entry per service name (the filter keeps every Service of that name); a name found in
// several namespaces is shown alone.
function serviceOptions(services: FlowNode[]) {
  const byName = new Map<string, FlowNode[]>();
  for (const s of services)
    byName.set(s.name, [...(byName.get(s.name) ?? []), s]);
  return [...byName].map(([name, list]) => ({
    value: name,
    label:
      list.length === 1 && list[0].namespace
        ? `${list[0].namespace} / ${name}`
        : name,
  }));
}

function CountCards({
  counts,
  onOpen,
}: {
  counts: NetworkKindCount[];
  onOpen: (k: NetworkKind) => void;
}) {
  return (
    <div className="grid grid-cols-2 gap-2 md:grid-cols-5">
      {counts.map((c) => {
        const { plural } = networkLabels(c.kind);
        const hasReady = c.ready !== null && c.total > 0;
        const all = hasReady && (c.ready ?? 0) >= c.total;
        const tone =
          c.total === 0
            ? "text-muted-foreground"
            : c.ready === null || all
              ? "text-emerald-600"
              : "text-amber-600";
        return (
          <button
            key={c.kind}
            type="button"
            title={
              c.readyLabel
                ? `${c.ready} of ${c.total} ${c.readyLabel}`
                : `${c.total} ${plural}`
            }
            onClick={() => onOpen(c.kind as NetworkKind)}
            className="flex flex-col gap-1 rounded-lg border border-border p-3 text-left hover:bg-muted/50"
          >
            <span className="text-sm font-medium">{plural}</span>
            {hasReady ? (
              <div className="h-1.5 w-full overflow-hidden rounded bg-muted">
                <div
                  className={clsx(
                    "h-full",
                    all ? "bg-emerald-500" : "bg-amber-500",
                  )}
                  style={{
                    width: `${Math.round(((c.ready ?? 0) / c.total) * 100)}%`,
                  }}
                />
              </div>
            ) : null}
            <span className={clsx("text-sm", tone)}>
              {c.total === 0
                ? "None"
                : c.ready !== null
                  ? `${c.ready} / ${c.total}${c.readyLabel ? " ready" : ""}`
                  : String(c.total)}
            </span>
          </button>
        );
      })}
    </div>
  );
}

export function NetworkOverview({
  namespace,
  selected,
  onNamespaces,
  onOpenKind,
  onOpenNode,
}: {
  namespace: string;
  selected: string[];
  onNamespaces: (next: string[]) => void;
  onOpenKind: (kind: NetworkKind) => void;
  onOpenNode: (node: FlowNode) => void;
}) {
  const { connectionKey } = useEksConnection();
  const namespaces = useNamespaces();
  const flowKey = `${connectionKey}::${[...selected].sort().join(",")}`;
  const [service, setService] = useState(
    FLOW_MEMORY.get(flowKey)?.service ?? "",
  );
  const [cards, setCards] = useState(FLOW_MEMORY.get(flowKey)?.cards ?? "");
  const [applied, setApplied] = useState(cards);
  useEffect(() => {
    const m = FLOW_MEMORY.get(flowKey);
    setService(m?.service ?? "");
    setCards(m?.cards ?? "");
    setApplied(m?.cards ?? "");
  }, [flowKey]);
  useEffect(() => {
    FLOW_MEMORY.set(flowKey, {
      ...FLOW_MEMORY.get(flowKey),
      cards,
      service,
    });
    const t = setTimeout(() => setApplied(cards), 160);
    return () => clearTimeout(t);
  }, [flowKey, cards, service]);
  const counts = useClusterQuery(["networking", "overview", namespace], (c) =>
    invoke<{ counts: NetworkKindCount[] }>("k8s_network_overview", {
      connection: c,
      namespace,
    }),
  );
  const flow = useClusterQuery(["networking", "flow", namespace], (c) =>
    invoke<NetworkFlow>("k8s_network_flow", {
      connection: c,
      namespace,
      service: null,
    }),
  );
  const data = flow.data;
  const shown = useMemo(
    () =>
      data
        ? filterFlow(data.nodes, data.edges, service, applied)
        : { nodes: [], edges: [] },
    [data, service, applied],
  );
  const services = (data?.nodes ?? []).filter((n) => n.kind === "service");
  const scope =
    selected.length === 0
      ? "any namespace"
      : selected.length === 1
        ? selected[0]
        : `${selected.length} namespaces`;
  const filtered = service !== "" || applied.trim() !== "";
  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-wrap items-center gap-2">
        <NamespacePicker
          namespaces={namespaces}
          selected={selected}
          onChange={onNamespaces}
        />
        <SearchPicker
          ariaLabel="Service"
          value={service}
          placeholder="Service"
          filterPlaceholder="Filter services..."
          options={[
            { value: "", label: "All services" },
            ...serviceOptions(services),
          ]}
          onChange={setService}
        />
        <div className="flex items-center gap-1">
          <Input
            aria-label="Filter cards"
            placeholder="Filter cards..."
            value={cards}
            onChange={(e) => setCards(e.target.value)}
            className="h-8 w-48"
          />
          {cards ? (
            <Button
              size="icon"
              variant="ghost"
              aria-label="Clear filter"
              onClick={() => setCards("")}
            >
              <X size={14} />
            </Button>
          ) : null}
        </div>
        <span className="ml-auto text-sm text-muted-foreground">
          {flow.isFetching ? (
            <span className="flex items-center gap-1">
              <Spinner size={14} /> Loading…
            </span>
          ) : (
            `${shown.nodes.filter((n) => n.kind !== "internet").length} resources`
          )}
        </span>
        <Button
          size="sm"
          variant="outline"
          disabled={flow.isFetching}
          title="Reload this graph from the cluster. Lists are snapshots; they do not stay live."
          onClick={() => {
            void flow.refetch();
            void counts.refetch();
          }}
        >
          <RefreshCw size={14} /> Refresh
        </Button>
      </div>
      {counts.data ? (
        <CountCards counts={counts.data.counts} onOpen={onOpenKind} />
      ) : counts.isFetching ? (
        <div className="grid grid-cols-2 gap-2 md:grid-cols-5">
          {[0, 1, 2, 3, 4].map((i) => (
            <div key={i} className="h-20 animate-pulse rounded-lg bg-muted" />
          ))}
        </div>
      ) : null}
      {flow.error ? (
        <ErrorBox
          title="Could not load network flow"
          text={errorText(flow.error)}
        />
      ) : null}
      {data?.requiresNamespaceFilter ? (
        <p role="note" className="text-sm text-muted-foreground">
          {data.warnings[0] ?? "Pick a namespace to draw the flow."}
        </p>
      ) : (
        <>
          {(data?.warnings ?? []).map((w) => (
            <p key={w} role="note" className="text-sm text-muted-foreground">
              {w}
            </p>
          ))}
          {!data && flow.isFetching ? (
            <div className="flex items-center gap-2 p-8 text-sm text-muted-foreground">
              <Spinner /> Loading network flow…
            </div>
          ) : data && shown.nodes.length === 0 ? (
            <div className="flex flex-col items-center gap-2 p-8 text-sm text-muted-foreground">
              {filtered ? (
                <>
                  Nothing matches the current filter.
                  <Button
                    size="sm"
                    variant="outline"
                    onClick={() => {
                      setService("");
                      setCards("");
                    }}
                  >
                    Remove filter
                  </Button>
                </>
              ) : (
                `No Services or Ingresses in ${scope}.`
              )}
            </div>
          ) : data ? (
            <FlowGraph
              key={flowKey}
              nodes={shown.nodes}
              edges={shown.edges}
              onDetail={onOpenNode}
              viewport={FLOW_MEMORY.get(flowKey)?.viewport}
              onViewport={(viewport) =>
                FLOW_MEMORY.set(flowKey, {
                  cards: "",
                  service: "",
                  ...FLOW_MEMORY.get(flowKey),
                  viewport,
                })
              }
              veil={
                flow.isFetching
                  ? "Loading network flow…"
                  : cards !== applied
                    ? "Drawing graph…"
                    : null
              }
              fit={filtered}
              fitKey={`${service}\n${applied}`}
            />
          ) : null}
        </>
      )}
    </div>
  );
}
