import { describe, expect, it, vi } from "vitest";
import { closeIfDeleted } from "./deletedObject";

const open = { kind: "deployment", namespace: "shop", name: "web" };
const gone = (over = {}) => ({ ...open, uid: "u", ...over });

describe("the open object deleted in the cluster", () => {
  it.each([
    ["the same object", gone(), true],
    ["another kind of the same name", gone({ kind: "replicaSet" }), false],
    ["the same name in another namespace", gone({ namespace: "dev" }), false],
  ])("%s", (_, deleted, closes) => {
    const close = vi.fn();
    expect(closeIfDeleted(open, deleted, close)).toBe(closes);
    expect(close).toHaveBeenCalledTimes(closes ? 1 : 0);
  });

  it("a cluster-scoped object matches across namespaces", () => {
    const close = vi.fn();
    expect(closeIfDeleted(open, gone({ namespace: "" }), close, true)).toBe(
      true,
    );
    expect(closeIfDeleted(null, gone(), close)).toBe(false);
  });
});
