import { describe, expect, it } from "vitest";
import type { RelatedObject } from "./related";
import {
  directionRank,
  missingNotice,
  missingText,
  openTargetOf,
  relatedFilter,
  statusRank,
} from "./related";

const row = (over: Partial<RelatedObject>): RelatedObject => ({
  kind: "ConfigMap",
  name: "cfg",
  relation: "uses",
  namespace: "prod",
  uid: over.name ?? "cfg",
  usages: [],
  optional: false,
  exists: true,
  ...over,
});

describe("related objects", () => {
  it("words the missing-references notice", () => {
    expect(
      missingNotice([
        row({ name: "a", exists: false }),
        row({ kind: "Secret", name: "b", exists: false }),
        row({ name: "c", exists: false, optional: true }),
      ]),
    ).toBe(
      "2 required references are missing from this namespace: ConfigMap/a, Secret/b. Pods will not start until they exist.",
    );
    expect(missingNotice([row({ exists: false })])).toMatch(
      /^1 required reference is missing/,
    );
    expect(missingNotice([row({ exists: false, optional: true })])).toBeNull();
  });

  it("orders directions and statuses", () => {
    const order = ["usedBy", "other", "ownedBy", "uses"].sort(
      (a, b) => directionRank(a) - directionRank(b),
    );
    expect(order).toEqual(["ownedBy", "uses", "usedBy", "other"]);
    expect(
      [
        row({ exists: true }),
        row({ exists: null }),
        row({ exists: false, optional: true }),
        row({ exists: false }),
      ].map(statusRank),
    ).toEqual([3, 2, 1, 0]);
  });

  it("filters on kind, usages and summary", () => {
    const sa = row({
      kind: "ServiceAccount",
      name: "api",
      usages: ["spec.serviceAccountName (pod identity)"],
    });
    expect(relatedFilter(sa, "pod identity")).toBe(true);
    expect(relatedFilter(sa, "nothing")).toBe(false);
  });

  it("maps kinds to sections and words absent objects", () => {
    expect(openTargetOf("Secret")).toEqual({
      section: "configuration",
      item: "secret",
    });
    expect(openTargetOf("PriorityClass")).toBeNull();
    expect(
      missingText(row({ kind: "Secret", name: "db", namespace: "" })).body,
    ).toBe(
      'No Secret named "db" in the cluster. Pods will stay in CreateContainerConfigError until it exists.',
    );
  });
});
