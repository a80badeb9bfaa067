import { describe, expect, it } from "vitest";
import {
  CARD_MAX_W,
  CARD_PAD_W,
  CARD_W,
  COLUMN_GAP,
  ROW_PITCH,
  filterFlow,
  layoutFlow,
  reachSet,
} from "./flowLayout";
import type { FlowEdge, FlowNode } from "./types";

const node = (
  id: string,
  kind: FlowNode["kind"],
  lane: FlowNode["lane"] = "northSouth",
): FlowNode => ({
  id,
  kind,
  name: id.split("/").pop() ?? id,
  namespace: kind === "internet" ? "" : "shop",
  status: "healthy",
  subtitle: "",
  lane,
});
const edge = (
  source: string,
  target: string,
  layoutOnly = false,
): FlowEdge => ({
  id: `${source}->${target}`,
  source,
  target,
  type: "routesTo",
  layoutOnly,
});

describe("flow layout", () => {
  const nodes = [
    node("internet", "internet"),
    node("ingress/shop/web", "ingress"),
    node("service/shop/web", "service"),
    node("pod/shop/a", "pod"),
    node("pod/shop/b", "pod"),
    node("service/shop/lonely", "service", "isolated"),
  ];
  const edges = [
    edge("internet", "ingress/shop/web"),
    edge("ingress/shop/web", "service/shop/web"),
    edge("service/shop/web", "pod/shop/a"),
    edge("service/shop/web", "pod/shop/b"),
  ];

  it("puts kinds in columns, pods under their service and lanes one below another", () => {
    const l = layoutFlow(nodes, edges);
    const at = (id: string) => l.nodes.find((p) => p.node.id === id)!;
    expect(at("internet").x).toBe(0);
    expect(at("ingress/shop/web").x).toBe(126 + COLUMN_GAP);
    expect(at("service/shop/web").x).toBe(
      126 + COLUMN_GAP + CARD_W + COLUMN_GAP,
    );
    expect(at("pod/shop/b").y - at("pod/shop/a").y).toBe(ROW_PITCH);
    // The service sits between its two pods (the backward pass).
    const mid = (at("pod/shop/a").y + at("pod/shop/b").y) / 2;
    expect(at("service/shop/web").y).toBe(mid);
    expect(l.titles.map((t) => t.title)).toEqual([
      "Entrance → Ingress → Service → Pods",
      "Services",
    ]);
    expect(at("service/shop/lonely").y).toBeGreaterThan(at("pod/shop/b").y);
    // A pure function: the same input gives the same layout.
    expect(layoutFlow(nodes, edges)).toEqual(l);
  });

  it("lays out a large graph without overlapping cards", () => {
    const many: FlowNode[] = [node("service/shop/s", "service", "inCluster")];
    const links: FlowEdge[] = [];
    for (let i = 0; i < 45; i++) {
      many.push(node(`pod/shop/p${i}`, "pod", "inCluster"));
      links.push(edge("service/shop/s", `pod/shop/p${i}`));
    }
    const l = layoutFlow(many, links);
    const ys = l.nodes
      .filter((p) => p.node.kind === "pod")
      .map((p) => p.y)
      .sort((a, b) => a - b);
    for (let i = 1; i < ys.length; i++)
      expect(ys[i] - ys[i - 1]).toBeGreaterThanOrEqual(ROW_PITCH);
  });

  it("sizes each card to its name within the cap, and each column to its widest card, Issue69", () => {
    // Ten pixels a character stands in for the page's font.
    const wide = (n: FlowNode) => n.name.length * 10;
    const long = "prometheus-node-exporter-longname-7d9f8b6c5-x2k4q"; // 49 characters
    const huge = "p".repeat(90);
    const graph = [
      node("ingress/shop/web", "ingress"),
      node("service/shop/web", "service"),
      node(`pod/shop/${long}`, "pod"),
      node("pod/shop/a", "pod"),
      node("ingress/shop/side", "ingress", "inCluster"),
      node("service/shop/side", "service", "inCluster"),
      node(`pod/shop/${huge}`, "pod", "inCluster"),
    ];
    const links = [
      edge("ingress/shop/web", "service/shop/web"),
      edge("service/shop/web", `pod/shop/${long}`),
      edge("service/shop/web", "pod/shop/a"),
      edge("ingress/shop/side", "service/shop/side"),
      edge("service/shop/side", `pod/shop/${huge}`),
    ];
    const l = layoutFlow(graph, links, wide);
    const at = (id: string) => l.nodes.find((p) => p.node.id === id)!;
    for (const [id, width] of [
      [`pod/shop/${long}`, 490 + CARD_PAD_W],
      ["pod/shop/a", CARD_W],
      ["service/shop/web", CARD_W],
      [`pod/shop/${huge}`, CARD_MAX_W],
    ] as const)
      expect(at(id).width, id).toBe(width);
    expect(l.width).toBe(at(`pod/shop/${huge}`).x + CARD_MAX_W);
    // A wide name in an earlier column moves the next column on: no card covers another.
    const service = node(
      "service/shop/web-with-a-name-far-longer-than-a-card",
      "service",
    );
    const pushed = layoutFlow(
      [service, node("pod/shop/a", "pod")],
      [edge(service.id, "pod/shop/a")],
      wide,
    );
    const [svc, pod] = [service.id, "pod/shop/a"].map((id) =>
      pushed.nodes.find((p) => p.node.id === id)!,
    );
    expect(svc.width).toBe(service.name.length * 10 + CARD_PAD_W);
    expect(pod.x).toBe(svc.x + svc.width + COLUMN_GAP);
    // Without a measure every card keeps its own width, as before.
    expect(
      layoutFlow(graph, links).nodes.every((p) => p.width === CARD_W),
    ).toBe(true);
  });

  it("filters by service and by card text with everything connected", () => {
    expect(reachSet(["service/shop/web"], edges).size).toBe(5);
    expect(reachSet(["x"], [edge("x", "y", true)])).toEqual(new Set(["x"]));
    const bySvc = filterFlow(nodes, edges, " web ", "");
    expect(bySvc.nodes.map((n) => n.id)).not.toContain("service/shop/lonely");
    const byCard = filterFlow(nodes, edges, "", "LONE");
    expect(byCard.nodes.map((n) => n.id)).toEqual(["service/shop/lonely"]);
    expect(filterFlow(nodes, edges, "none", "").nodes).toEqual([]);
  });
});
