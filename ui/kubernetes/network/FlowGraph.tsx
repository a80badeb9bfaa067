import { clsx } from "clsx";
import { Maximize, Minus, Plus } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { Button } from "../../lib/components/Button";
import type { NameWidth, PlacedNode } from "./flowLayout";
import { layoutFlow, reachSet } from "./flowLayout";
import type { Viewport } from "./flowViewport";
import { overlaps, visibleRect } from "./flowViewport";
import type { Offsets } from "./useFlowCanvas";
import { useFlowCanvas } from "./useFlowCanvas";
import type { FlowEdge, FlowNode } from "./types";

// How wide a card's name is drawn: its line is small text of medium weight in the page's font.
function nameWidths(): NameWidth {
  const context = document.createElement("canvas").getContext("2d");
  if (!context) return () => 0;
  const rem = parseFloat(getComputedStyle(document.documentElement).fontSize);
  context.font = `500 ${(rem || 16) * 0.875}px ${getComputedStyle(document.body).fontFamily}`;
  return (n) => context.measureText(n.name).width;
}

const KIND_LABEL: Record<string, string> = {
  internet: "ENTRANCE",
  ingress: "INGRESS",
  gateway: "GATEWAY",
  service: "SERVICE",
  deployment: "DEPLOYMENT",
  pod: "POD",
  podGroup: "PODS",
};
const KIND_COLOUR: Record<string, string> = {
  internet: "#84cc16",
  ingress: "#06b6d4",
  gateway: "#14b8a6",
  service: "#3b82f6",
  deployment: "#6366f1",
  pod: "#8b5cf6",
  podGroup: "#8b5cf6",
};
const DOT: Record<string, string> = {
  healthy: "bg-emerald-500",
  degraded: "bg-amber-500",
  unhealthy: "bg-red-500",
  unknown: "bg-slate-400",
};

function stepPath(a: PlacedNode, b: PlacedNode): string {
  const x1 = a.x + a.width;
  const y1 = a.y + a.height / 2;
  const x2 = b.x;
  const y2 = b.y + b.height / 2;
  const mx = x1 + 16 + Math.max(0, (x2 - x1 - 32) / 2);
  if (Math.abs(y2 - y1) < 1) return `M${x1},${y1} L${x2},${y2}`;
  const r = Math.min(16, Math.abs(y2 - y1) / 2);
  const dir = y2 > y1 ? 1 : -1;
  return `M${x1},${y1} L${mx - r},${y1} Q${mx},${y1} ${mx},${y1 + dir * r} L${mx},${y2 - dir * r} Q${mx},${y2} ${mx + r},${y2} L${x2},${y2}`;
}

export function FlowGraph({
  nodes,
  edges,
  onDetail,
  viewport,
  onViewport,
  fit = false,
  fitKey = "",
  veil = null,
}: {
  nodes: FlowNode[];
  edges: FlowEdge[];
  onDetail: (node: FlowNode) => void;
  // The remembered view, restored when there is no filter; `fit` fits the graph instead,
  // again whenever `fitKey` changes.
  viewport?: Viewport;
  onViewport?: (view: Viewport) => void;
  fit?: boolean;
  fitKey?: string;
  // Shown over the graph while it is about to change (a reload, a filter still waiting).
  veil?: string | null;
}) {
  const [active, setActiveNow] = useState<string | null>(null);
  // Leaving a card releases it after 200 ms, so the pointer can reach its hover card.
  const leave = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(leave.current), []);
  const hold = (id: string) => {
    clearTimeout(leave.current);
    setActiveNow(id);
  };
  const release = () => {
    clearTimeout(leave.current);
    leave.current = setTimeout(() => setActiveNow(null), 200);
  };
  const [selected, setSelected] = useState<string | null>(null);
  // Large graphs are laid out after the current frame, behind a veil.
  const [ready, setReady] = useState(nodes.length < 40);
  useEffect(() => {
    if (nodes.length < 40) {
      setReady(true);
      return;
    }
    setReady(false);
    const id = requestAnimationFrame(() => setReady(true));
    return () => cancelAnimationFrame(id);
  }, [nodes, edges]);
  const layout = useMemo(
    () => (ready ? layoutFlow(nodes, edges, nameWidths()) : null),
    [ready, nodes, edges],
  );
  const [offsets, setOffsets] = useState<Offsets>({});
  // A new graph starts from its own layout.
  useEffect(() => setOffsets({}), [layout]);
  const placed = useMemo(
    () =>
      (layout?.nodes ?? []).map((p) => {
        const o = offsets[p.node.id];
        return o ? { ...p, x: p.x + o.x, y: p.y + o.y } : p;
      }),
    [layout, offsets],
  );
  const canvas = useFlowCanvas({
    rects: layout?.nodes ?? [],
    initial: viewport,
    fit,
    fitKey,
    onViewport,
    offsets,
    setOffsets,
  });
  const focus = active ?? selected;
  const lit = useMemo(
    () => (focus ? reachSet([focus], edges) : null),
    [focus, edges],
  );
  const { view, size } = canvas;
  const seen = size.width > 0 ? visibleRect(view, size) : null;
  const inView = (p: PlacedNode) => !seen || overlaps(seen, p);
  const byId = new Map(placed.map((p) => [p.node.id, p]));
  const hover = active ? byId.get(active) : undefined;
  return (
    <div className="relative">
      <div className="absolute right-2 top-2 z-40 flex gap-1">
        <Button
          size="icon"
          variant="outline"
          aria-label="Zoom out"
          onClick={canvas.zoomOut}
        >
          <Minus size={14} />
        </Button>
        <Button
          size="icon"
          variant="outline"
          aria-label="Zoom in"
          onClick={canvas.zoomIn}
        >
          <Plus size={14} />
        </Button>
        <Button
          size="icon"
          variant="outline"
          aria-label="Fit view"
          onClick={canvas.fitNow}
        >
          <Maximize size={14} />
        </Button>
      </div>
      <div
        ref={canvas.box}
        role="figure"
        aria-label="Traffic flow"
        className="relative cursor-grab touch-none overflow-hidden rounded-md border border-border bg-[radial-gradient(circle,rgba(148,163,184,0.35)_1px,transparent_1px)]"
        style={{
          height: canvas.height,
          backgroundSize: `${20 * view.zoom}px ${20 * view.zoom}px`,
          backgroundPosition: `${view.x}px ${view.y}px`,
        }}
        data-zoom={view.zoom.toFixed(2)}
        {...canvas.pointer(null)}
        onClick={() => {
          if (!canvas.wasDrag()) setSelected(null);
        }}
      >
        {!layout || veil ? (
          <div
            role="status"
            className="absolute inset-0 z-30 flex items-center justify-center bg-background/60 text-sm text-muted-foreground"
          >
            {veil ?? "Drawing graph…"}
          </div>
        ) : null}
        <div
          className="absolute left-0 top-0 origin-top-left"
          style={{
            transform: `translate(${view.x}px, ${view.y}px) scale(${view.zoom})`,
            transition: canvas.animate ? "transform 180ms ease-out" : undefined,
          }}
        >
          <svg
            className="pointer-events-none absolute left-0 top-0 overflow-visible"
            width={1}
            height={1}
          >
            <defs>
              {Object.entries(KIND_COLOUR).map(([k, c]) => (
                <marker
                  key={k}
                  id={`arrow-${k}`}
                  viewBox="0 0 10 10"
                  refX="9"
                  refY="5"
                  markerWidth="8"
                  markerHeight="8"
                  orient="auto"
                >
                  <path d="M0,0 L10,5 L0,10 z" fill={c} />
                </marker>
              ))}
            </defs>
            {edges
              .filter((e) => !e.layoutOnly)
              .map((e) => {
                const a = byId.get(e.source);
                const b = byId.get(e.target);
                if (!a || !b || (!inView(a) && !inView(b))) return null;
                const on = !lit || (lit.has(e.source) && lit.has(e.target));
                return (
                  <path
                    key={e.id}
                    d={stepPath(a, b)}
                    fill="none"
                    stroke={KIND_COLOUR[a.node.kind]}
                    strokeDasharray="7 5"
                    strokeWidth={lit && on ? 2.35 : 1.75}
                    opacity={on ? 1 : 0.2}
                    markerEnd={`url(#arrow-${a.node.kind})`}
                  >
                    {lit && on ? (
                      // The focus's paths flow towards their targets.
                      <animate
                        attributeName="stroke-dashoffset"
                        from="24"
                        to="0"
                        dur="1s"
                        repeatCount="indefinite"
                      />
                    ) : null}
                  </path>
                );
              })}
          </svg>
          {(layout?.titles ?? []).map((t) => (
            <div
              key={t.lane}
              className="absolute text-xs font-semibold uppercase text-muted-foreground"
              style={{ left: t.x, top: t.y, width: 420, height: 24 }}
            >
              {t.title}
            </div>
          ))}
          {placed.filter(inView).map((p) => {
            const n = p.node;
            const dim = lit && !lit.has(n.id);
            return (
              <div
                key={n.id}
                role="button"
                tabIndex={0}
                aria-label={`${KIND_LABEL[n.kind] ?? n.kind} ${n.name}`}
                data-node-id={n.id}
                className={clsx(
                  "absolute flex cursor-pointer select-none flex-col justify-center gap-0.5 rounded-lg border bg-background px-2 text-left shadow-sm",
                  selected === n.id && "ring-2 ring-primary",
                  focus === n.id ? "z-20" : lit?.has(n.id) ? "z-10" : undefined,
                )}
                style={{
                  left: p.x,
                  top: p.y,
                  width: p.width,
                  height: p.height,
                  opacity: dim ? 0.35 : 1,
                  borderColor: KIND_COLOUR[n.kind],
                }}
                {...canvas.pointer(n.id)}
                onMouseEnter={() => hold(n.id)}
                onMouseLeave={release}
                onClick={(ev) => {
                  ev.stopPropagation();
                  if (!canvas.wasDrag()) setSelected(n.id);
                }}
              >
                <div
                  className="flex items-center gap-1 text-[10px] font-semibold"
                  style={{ color: KIND_COLOUR[n.kind] }}
                >
                  {KIND_LABEL[n.kind] ?? n.kind}
                  <span
                    className={clsx(
                      "ml-auto h-2 w-2 rounded-full",
                      DOT[n.status],
                    )}
                    title={n.status}
                  />
                </div>
                <div className="truncate text-sm font-medium">{n.name}</div>
                {n.kind !== "internet" ? (
                  <div className="flex gap-2 truncate text-xs text-muted-foreground">
                    <span className="truncate">{n.subtitle}</span>
                    {n.warning ? (
                      <span className="ml-auto text-amber-600">
                        {n.warning}
                      </span>
                    ) : null}
                  </div>
                ) : null}
              </div>
            );
          })}
          {hover ? (
            <div
              role="tooltip"
              className="absolute z-30 max-h-60 w-[300px] overflow-auto rounded-md border border-border bg-background p-2 text-xs shadow-lg"
              style={{ left: hover.x + hover.width + 8, top: hover.y }}
              onMouseEnter={() => hold(hover.node.id)}
              onMouseLeave={release}
            >
              {(hover.node.details && hover.node.details.length > 0
                ? hover.node.details
                : [
                    { label: "Name", value: hover.node.name },
                    ...(hover.node.namespace
                      ? [{ label: "Namespace", value: hover.node.namespace }]
                      : []),
                    ...(hover.node.subtitle &&
                    hover.node.subtitle !== hover.node.name
                      ? [{ label: "Info", value: hover.node.subtitle }]
                      : []),
                  ]
              ).map((d, i) => (
                <div key={i} className="flex items-center gap-1">
                  <span className="w-24 shrink-0 text-muted-foreground">
                    {d.label}
                  </span>
                  <span className="min-w-0 break-all">{d.value}</span>
                  <CopyButton
                    text={d.value}
                    iconSize={11}
                    title={`Copy ${d.label}`}
                  />
                </div>
              ))}
              {hover.node.kind !== "internet" &&
              hover.node.kind !== "podGroup" &&
              hover.node.kind !== "deployment" ? (
                <Button
                  size="sm"
                  variant="outline"
                  className="mt-1"
                  onClick={() => onDetail(hover.node)}
                >
                  Detail
                </Button>
              ) : null}
            </div>
          ) : null}
        </div>
      </div>
    </div>
  );
}
