import { describe, expect, it } from "vitest";
import type { LiveRow } from "./liveRows";
import {
  applyChange,
  countSummary,
  foldRows,
  listTag,
  withCount,
} from "./liveRows";

const row = (name: string, extra: LiveRow = {}): LiveRow => ({
  name,
  namespace: "shop",
  uid: `u-${name}`,
  ...extra,
});

describe("folding changes into rows", () => {
  it("keeps the list command's own fields across replace and upsert", () => {
    const old = [
      row("a", { cpuMilli: 250, memBytes: 1024, status: "Pending" }),
      row("b", { bindingCount: 3 }),
    ];
    const replaced = foldRows(old, {
      type: "replace",
      items: [
        row("b", { bindingCount: null }),
        row("a", { cpuMilli: null, status: "Running" }),
        row("c"),
      ],
    });
    expect(replaced.map((r) => r.name)).toEqual(["b", "a", "c"]);
    expect(replaced[0].bindingCount).toBe(3);
    expect(replaced[1]).toMatchObject({
      cpuMilli: 250,
      memBytes: 1024,
      status: "Running",
    });
    expect(replaced[2].cpuMilli).toBeUndefined();

    const upserted = foldRows(replaced, {
      type: "upsert",
      item: row("a", { cpuMilli: null, status: "Failed" }),
    });
    expect(upserted.map((r) => r.name)).toEqual(["b", "a", "c"]);
    expect(upserted[1]).toMatchObject({ cpuMilli: 250, status: "Failed" });
    // A row the list command measured anew wins over the old value.
    expect(
      foldRows(old, { type: "upsert", item: row("a", { cpuMilli: 7 }) })[0]
        .cpuMilli,
    ).toBe(7);
  });

  it.each([
    ["by uid", { uid: "u-a", name: "x", namespace: "y" }, ["b", "a2"]],
    [
      "by name and namespace without uid",
      { uid: "", name: "a2", namespace: "shop" },
      ["a", "b"],
    ],
    [
      "nothing for another namespace",
      { uid: "", name: "a2", namespace: "team" },
      ["a", "b", "a2"],
    ],
  ])("deletes %s", (_label, key, left) => {
    const rows = [
      row("a"),
      row("b"),
      { name: "a2", namespace: "shop", uid: "" },
    ];
    expect(
      foldRows(rows, { type: "delete", ...key }).map((r) => r.name),
    ).toEqual(left);
  });

  it("upserts a row without uid in place by name and namespace, else appends", () => {
    const rows = [{ name: "p", namespace: "shop", uid: "", status: "Pending" }];
    const same = foldRows(rows, {
      type: "upsert",
      item: { name: "p", namespace: "shop", uid: "", status: "Running" },
    });
    expect(same).toEqual([
      { name: "p", namespace: "shop", uid: "", status: "Running" },
    ]);
    const other = foldRows(rows, {
      type: "upsert",
      item: { name: "p", namespace: "team", uid: "" },
    });
    expect(other).toHaveLength(2);
  });
});

describe("cached answers per section", () => {
  it.each([
    [
      "workloads",
      "pod",
      {
        rows: { kind: "pods", items: [] },
        metricsAvailable: false,
        metricsUnavailableReason: null,
      },
    ],
    [
      "networking",
      "gateway",
      { rows: { kind: "gateways", items: [] }, availability: null },
    ],
    [
      "access",
      "clusterRoleBinding",
      {
        rows: { kind: "clusterRoleBindings", items: [] },
        degradedReason: null,
      },
    ],
    [
      "configuration",
      "podDisruptionBudget",
      { kind: "podDisruptionBudgets", items: [] },
    ],
    ["storage", "storageClass", { kind: "storageClasses", items: [] }],
    ["crds", "customResourceDefinition", { kind: "definitions", items: [] }],
  ] as const)("creates an absent %s entry for %s", (section, kind, shape) => {
    expect(
      applyChange(section, kind, undefined, { type: "replace", items: [] }),
    ).toEqual(shape);
  });

  it("keeps what the list command said beside the rows", () => {
    const cached = {
      rows: { kind: "pods", items: [row("a", { cpuMilli: 5 })] },
      metricsAvailable: true,
      metricsUnavailableReason: null,
    };
    const next = applyChange("workloads", "pod", cached, {
      type: "upsert",
      item: row("b"),
    }) as typeof cached;
    expect(next.metricsAvailable).toBe(true);
    expect(next.rows.items.map((r) => r.name)).toEqual(["a", "b"]);
    // Rows of another kind's tag are not this kind's rows.
    const wrong = applyChange("workloads", "job", cached, {
      type: "upsert",
      item: row("j"),
    }) as typeof cached;
    expect(wrong.rows).toEqual({ kind: "jobs", items: [row("j")] });
  });

  it("leaves custom resources alone until their columns are known", () => {
    const change = { type: "upsert", item: row("w1") } as const;
    expect(
      applyChange("crds", "cr:widgets.example.com@v1", undefined, change),
    ).toBeUndefined();
    const cached = {
      kind: "resources",
      columns: [{ name: "Replicas" }],
      items: [],
      version: "v1",
      namespaced: true,
    };
    expect(
      applyChange("crds", "cr:widgets.example.com@v1", cached, change),
    ).toEqual({
      ...cached,
      items: [row("w1")],
    });
    expect(listTag("crds", "cr:x")).toBe("resources");
  });
});

describe("workloads overview counts", () => {
  it.each([
    [
      "pod",
      [{ status: "Running" }, { status: "Pending" }],
      { total: 2, ready: 1 },
    ],
    [
      "deployment",
      [
        { ready: 2, desired: 2 },
        { ready: 1, desired: 2 },
        { ready: 0, desired: 0 },
      ],
      { total: 3, ready: 1 },
    ],
    [
      "statefulSet",
      [{ ready: "3/3" }, { ready: "0/0" }, { ready: "1/3" }],
      { total: 3, ready: 1 },
    ],
    [
      "replicaSet",
      [
        { ready: 1, desired: 1 },
        { ready: 0, desired: 0 },
      ],
      { total: 1, ready: 1 },
    ],
    [
      "job",
      [{ status: "Complete" }, { status: "Running" }],
      { total: 2, ready: 1 },
    ],
    [
      "cronJob",
      [{ suspend: true }, { suspend: false }],
      { total: 2, ready: 1 },
    ],
    ["other", [{}], { total: 1, ready: 0 }],
  ])("counts %s rows", (kind, rows, want) => {
    expect(countSummary(kind, rows)).toEqual(want);
  });

  it("merges a kind's count into an overview, or appends it", () => {
    const overview = {
      counts: [{ kind: "pod", total: 1, ready: 1, extra: "kept" }],
      recentWarnings: [],
    };
    expect(withCount(overview, "pod", { total: 4, ready: 2 })).toEqual({
      counts: [{ kind: "pod", total: 4, ready: 2, extra: "kept" }],
      recentWarnings: [],
    });
    expect(
      (withCount(overview, "job", { total: 1, ready: 0 }) as typeof overview)
        .counts,
    ).toHaveLength(2);
    expect(withCount(undefined, "pod", { total: 1, ready: 1 })).toBeUndefined();
  });
});
