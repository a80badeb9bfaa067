import { describe, expect, it } from "vitest";
import type { KindDef } from "./sectionModel";
import { createdText, listNamespace, rowsOf, sameObject } from "./sectionModel";

const claim: KindDef = {
  id: "persistentVolumeClaim",
  singular: "Persistent Volume Claim",
  plural: "Persistent Volume Claims",
  apiKind: "PersistentVolumeClaim",
  variant: "persistentVolumeClaims",
  clusterScoped: false,
};
const volume: KindDef = {
  ...claim,
  id: "persistentVolume",
  clusterScoped: true,
};

describe("section model", () => {
  it("lists one namespace only when exactly one is chosen, never for cluster kinds", () => {
    expect(listNamespace([], claim)).toBe("");
    expect(listNamespace(["ci"], claim)).toBe("ci");
    expect(listNamespace(["ci", "prod"], claim)).toBe("");
    expect(listNamespace(["ci"], volume)).toBe("");
  });

  it("drops a list answer tagged for another kind", () => {
    const result = { kind: "persistentVolumes", items: [{ name: "a" }] };
    expect(rowsOf(result, "persistentVolumes")).toHaveLength(1);
    expect(rowsOf(result, "persistentVolumeClaims")).toEqual([]);
  });

  it("matches a deleted object, ignoring the namespace of cluster kinds", () => {
    const open = { kind: "persistentVolume", namespace: "", name: "pv" };
    expect(sameObject(open, { ...open, namespace: "x" }, true)).toBe(true);
    expect(sameObject(open, { ...open, namespace: "x" }, false)).toBe(false);
  });

  it("shows a creation time that is not a date unchanged", () => {
    expect(createdText("soon")).toBe("soon");
    expect(createdText(null)).toBe("-");
  });
});
