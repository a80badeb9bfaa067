import type { FlowEdge, FlowNode } from "./types";

export const CARD_W = 308;
// A card grows to show its name whole up to this width; a longer name is cut at its end.
export const CARD_MAX_W = 600;
// What a card takes beside its name: its side padding and borders.
export const CARD_PAD_W = 20;
export const CARD_H = 76;
export const INTERNET_W = 126;
export const INTERNET_H = 40;
export const COLUMN_GAP = 150;
export const ROW_PITCH = CARD_H + 40;
export const LANE_TITLE_H = 24;
export const LANE_TITLE_W = 420;

export const LANES: [FlowNode["lane"], string][] = [
  ["northSouth", "Entrance → Ingress → Service → Pods"],
  ["inCluster", "Service → Pods"],
  ["isolated", "Services"],
];

const COLUMN: Record<string, number> = {
  internet: 0,
  ingress: 1,
  gateway: 1,
  service: 2,
  deployment: 3,
  pod: 3,
  podGroup: 3,
};

export interface PlacedNode {
  node: FlowNode;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface LaneTitle {
  lane: FlowNode["lane"];
  title: string;
  x: number;
  y: number;
}

export interface FlowLayout {
  nodes: PlacedNode[];
  titles: LaneTitle[];
  width: number;
  height: number;
}

// The drawn width of a node's name in pixels.
export type NameWidth = (n: FlowNode) => number;

const sizeOf = (n: FlowNode, nameWidth?: NameWidth): [number, number] =>
  n.kind === "internet"
    ? [INTERNET_W, INTERNET_H]
    : [
        Math.min(
          CARD_MAX_W,
          Math.max(CARD_W, Math.ceil((nameWidth?.(n) ?? 0) + CARD_PAD_W)),
        ),
        CARD_H,
      ];

const byNsName = (a: FlowNode, b: FlowNode) =>
  a.namespace.localeCompare(b.namespace) || a.name.localeCompare(b.name);

function spread(column: { id: string; y: number }[]) {
  if (column.length === 0) return;
  const mean = column.reduce((s, c) => s + c.y, 0) / column.length;
  column.sort((a, b) => a.y - b.y || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  for (let i = 1; i < column.length; i++) {
    column[i].y = Math.max(column[i].y, column[i - 1].y + ROW_PITCH);
  }
  const after = column.reduce((s, c) => s + c.y, 0) / column.length;
  for (const c of column) c.y += mean - after;
}

// Places one lane's nodes in columns by kind; y values are relative to the lane's centre.
function layoutLane(
  nodes: FlowNode[],
  edges: FlowEdge[],
  nameWidth?: NameWidth,
) {
  const ids = new Set(nodes.map((n) => n.id));
  const own = edges.filter(
    (e) => !e.layoutOnly && ids.has(e.source) && ids.has(e.target),
  );
  const preds = new Map<string, string[]>();
  const succs = new Map<string, string[]>();
  for (const e of own) {
    preds.set(e.target, [...(preds.get(e.target) ?? []), e.source]);
    succs.set(e.source, [...(succs.get(e.source) ?? []), e.target]);
  }
  const cols = [0, 1, 2, 3]
    .map((c) => nodes.filter((n) => (COLUMN[n.kind] ?? 3) === c))
    .filter((c) => c.length > 0);
  const y = new Map<string, number>();
  const placed: { id: string; y: number }[][] = [];
  cols.forEach((col, ci) => {
    let entries: { id: string; y: number }[];
    if (ci === 0) {
      const sorted = [...col].sort(byNsName);
      entries = sorted.map((n, i) => ({
        id: n.id,
        y: (i - (sorted.length - 1) / 2) * ROW_PITCH,
      }));
    } else {
      const wish = new Map<string, number>();
      for (const n of col) {
        const ps = (preds.get(n.id) ?? []).filter((p) => y.has(p));
        if (ps.length)
          wish.set(
            n.id,
            ps.reduce((s, p) => s + (y.get(p) ?? 0), 0) / ps.length,
          );
      }
      const sorted = [...col].sort((a, b) => {
        const wa = wish.get(a.id);
        const wb = wish.get(b.id);
        if (wa !== undefined && wb !== undefined && wa !== wb) return wa - wb;
        if ((wa === undefined) !== (wb === undefined))
          return wa === undefined ? 1 : -1;
        return byNsName(a, b);
      });
      entries = [];
      for (const n of sorted) {
        const w = wish.get(n.id);
        const prev = entries.length ? entries[entries.length - 1].y : null;
        const at =
          w !== undefined
            ? prev === null
              ? w
              : Math.max(w, prev + ROW_PITCH)
            : prev === null
              ? 0
              : prev + ROW_PITCH;
        entries.push({ id: n.id, y: at });
      }
      const wishes = [...wish.values()];
      if (wishes.length) {
        const target = wishes.reduce((s, v) => s + v, 0) / wishes.length;
        const mean = entries.reduce((s, e) => s + e.y, 0) / entries.length;
        for (const e of entries) e.y += target - mean;
      }
      spread(entries);
    }
    for (const e of entries) y.set(e.id, e.y);
    placed.push(entries);
  });
  for (let ci = placed.length - 2; ci >= 0; ci--) {
    for (const e of placed[ci]) {
      const ss = (succs.get(e.id) ?? []).filter((s) => y.has(s));
      if (ss.length >= 2) {
        e.y = ss.reduce((s, v) => s + (y.get(v) ?? 0), 0) / ss.length;
      }
    }
    spread(placed[ci]);
    for (const e of placed[ci]) y.set(e.id, e.y);
  }
  const xs: number[] = [];
  let x = 0;
  for (const col of cols) {
    xs.push(x);
    x += Math.max(...col.map((n) => sizeOf(n, nameWidth)[0])) + COLUMN_GAP;
  }
  return cols.flatMap((col, ci) =>
    col.map((n) => ({ node: n, x: xs[ci], y: y.get(n.id) ?? 0 })),
  );
}

// The whole graph: lanes one below another, each with its title line; each card as wide as its
// name needs (`nameWidth`), within [CARD_W, CARD_MAX_W], and each column as wide as its widest
// card. Pure.
export function layoutFlow(
  nodes: FlowNode[],
  edges: FlowEdge[],
  nameWidth?: NameWidth,
): FlowLayout {
  const out: PlacedNode[] = [];
  const titles: LaneTitle[] = [];
  let top = 0;
  let width = 0;
  for (const [lane, title] of LANES) {
    const members = nodes.filter((n) => n.lane === lane);
    if (members.length === 0) continue;
    titles.push({ lane, title, x: 0, y: top });
    const placed = layoutLane(members, edges, nameWidth);
    const minY = Math.min(...placed.map((p) => p.y));
    const start = top + LANE_TITLE_H + 28;
    let bottom = start;
    for (const p of placed) {
      const [w, h] = sizeOf(p.node, nameWidth);
      const py = start + (p.y - minY);
      out.push({ node: p.node, x: p.x, y: py, width: w, height: h });
      bottom = Math.max(bottom, py + h);
      width = Math.max(width, p.x + w);
    }
    top = bottom + 56;
  }
  return {
    nodes: out,
    titles,
    width: Math.max(width, LANE_TITLE_W),
    height: Math.max(0, top - 56),
  };
}

// The nodes themselves, everything downstream along real edges, and everything upstream.
export function reachSet(
  ids: Iterable<string>,
  edges: FlowEdge[],
): Set<string> {
  const real = edges.filter((e) => !e.layoutOnly);
  const seeds = [...ids];
  const out = new Set(seeds);
  const walk = (forward: boolean) => {
    const queue = [...seeds];
    const seen = new Set(seeds);
    while (queue.length) {
      const id = queue.shift() as string;
      for (const e of real) {
        const [from, to] = forward
          ? [e.source, e.target]
          : [e.target, e.source];
        if (from === id && !seen.has(to)) {
          seen.add(to);
          out.add(to);
          queue.push(to);
        }
      }
    }
  };
  walk(true);
  walk(false);
  return out;
}

// The service filter, then the card filter (lower-cased substring of name, namespace or kind).
export function filterFlow(
  nodes: FlowNode[],
  edges: FlowEdge[],
  service: string,
  cards: string,
): { nodes: FlowNode[]; edges: FlowEdge[] } {
  let keep = nodes;
  const svc = service.trim();
  if (svc) {
    const seeds = nodes
      .filter((n) => n.kind === "service" && n.name === svc)
      .map((n) => n.id);
    const reach = reachSet(seeds, edges);
    keep = keep.filter((n) => reach.has(n.id));
  }
  const needle = cards.trim().toLowerCase();
  if (needle) {
    const keptEdges = edges.filter(
      (e) =>
        keep.some((n) => n.id === e.source) &&
        keep.some((n) => n.id === e.target),
    );
    const seeds = keep
      .filter((n) =>
        [n.name, n.namespace, n.kind].some((t) =>
          t.toLowerCase().includes(needle),
        ),
      )
      .map((n) => n.id);
    const reach = reachSet(seeds, keptEdges);
    keep = keep.filter((n) => reach.has(n.id));
  }
  const ids = new Set(keep.map((n) => n.id));
  return {
    nodes: keep,
    edges: edges.filter((e) => ids.has(e.source) && ids.has(e.target)),
  };
}
