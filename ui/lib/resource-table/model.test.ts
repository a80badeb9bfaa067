import { describe, expect, it } from "vitest";
import type { ResourceColumn } from "./model";
import {
  clampWidth,
  countText,
  emptyText,
  isColumnHidden,
  rowsShown,
  toTableData,
  withoutLayoutKey,
} from "./model";

type Pod = { name: string; namespace: string; restarts: number; node?: string };

const columns: ResourceColumn<Pod>[] = [
  {
    key: "name",
    header: "Name",
    width: 200,
    value: (r) => r.name,
    required: true,
  },
  {
    key: "namespace",
    header: "Namespace",
    width: 120,
    value: (r) => r.namespace,
  },
  {
    key: "restarts",
    header: "Restarts",
    width: 80,
    value: (r) => r.restarts,
    align: "right",
  },
  {
    key: "node",
    header: "Node",
    width: 120,
    value: (r) => r.node,
    defaultHidden: true,
  },
];

const pods: Pod[] = [
  { name: "api-10", namespace: "prod", restarts: 10, node: "n1" },
  { name: "api-9", namespace: "dev", restarts: 9 },
  { name: "web", namespace: "kube-system", restarts: -1 },
];

const shown = (o: Partial<Parameters<typeof rowsShown<Pod>>[1]>) =>
  rowsShown(pods, {
    selectedNamespaces: [],
    filter: "",
    columns,
    sortKey: "name",
    desc: false,
    ...o,
  }).map((p) => p.name);

describe("rows shown", () => {
  it("narrows by namespace only when two or more are selected", () => {
    expect(shown({ selectedNamespaces: ["prod", "dev"] })).toEqual([
      "api-9",
      "api-10",
    ]);
    expect(shown({ selectedNamespaces: ["prod"] })).toEqual([
      "api-9",
      "api-10",
      "web",
    ]);
  });

  it("filters on name, namespace or the screen's own match, trimmed and case-insensitive", () => {
    expect(shown({ filter: "  PROD " })).toEqual(["api-10"]);
    expect(
      shown({ filter: "n1", filterMatch: (p, needle) => p.node === needle }),
    ).toEqual(["api-10"]);
    expect(shown({ filter: "nothing" })).toEqual([]);
  });

  it("sorts numbers numerically and leaves the order for an unknown key", () => {
    expect(shown({ sortKey: "restarts" })).toEqual(["web", "api-9", "api-10"]);
    expect(shown({ sortKey: "restarts", desc: true })).toEqual([
      "api-10",
      "api-9",
      "web",
    ]);
    expect(shown({ sortKey: "gone" })).toEqual(["api-10", "api-9", "web"]);
  });
});

describe("layout", () => {
  it("clamps widths to 60..640", () => {
    expect([clampWidth(10), clampWidth(300.6), clampWidth(9000)]).toEqual([
      60, 301, 640,
    ]);
  });

  it("hides by the remembered flag, else by defaultHidden, never a required column", () => {
    expect(isColumnHidden(columns[3], "pods", {})).toBe(true);
    expect(isColumnHidden(columns[3], "pods", { "pods:node": false })).toBe(
      false,
    );
    expect(isColumnHidden(columns[0], "pods", { "pods:name": true })).toBe(
      false,
    );
    expect(
      isColumnHidden(columns[1], "pods", { "nodes:namespace": true }),
    ).toBe(false);
  });

  it("reset forgets only this list's entries", () => {
    expect(
      withoutLayoutKey(
        { "pods:name": 1, "pods-old:name": 2, "nodes:name": 3 },
        "pods",
      ),
    ).toEqual({
      "pods-old:name": 2,
      "nodes:name": 3,
    });
  });
});

describe("texts and export", () => {
  it("turns -1 and missing values into empty cells, 0 stays", () => {
    const data = toTableData(columns.slice(1), [
      pods[2],
      { ...pods[1], restarts: 0 },
    ]);
    expect(data).toEqual({
      headers: ["Namespace", "Restarts", "Node"],
      rows: [
        ["kube-system", "", ""],
        ["dev", "0", ""],
      ],
    });
  });

  it("words the count and the empty list", () => {
    expect(countText(12, 40, "Pods", true)).toBe("12 of 40 Pods");
    expect(countText(40, 40, "Pods", false)).toBe("40 Pods");
    const classes = ["Storage Classes", "Storage Class"] as const;
    expect(countText(1, 1, classes[0], false, classes[1])).toBe(
      "1 Storage Class",
    );
    expect(countText(0, 1, classes[0], true, classes[1])).toBe(
      "0 of 1 Storage Class",
    );
    expect(countText(1, 2, classes[0], true, classes[1])).toBe(
      "1 of 2 Storage Classes",
    );
    expect(countText(0, 0, classes[0], false, classes[1])).toBe(
      "0 Storage Classes",
    );
    expect(emptyText("Pods", true, [])).toBe("No pods in any namespace.");
    expect(emptyText("Pods", true, ["prod"])).toBe("No pods in prod.");
    expect(emptyText("Pods", true, ["a", "b"])).toBe(
      "No pods in 2 namespaces.",
    );
    expect(emptyText("Nodes", false, [])).toBe("No nodes on this cluster.");
  });
});
