import { describe, expect, it } from "vitest";
import { rawToYaml, toYaml } from "./yaml";

describe("YAML writer", () => {
  it("writes nested objects and lists in key order", () => {
    const text = toYaml({
      kind: "Node",
      metadata: { name: "n1", labels: { "kubernetes.io/os": "linux" } },
      spec: {
        taints: [{ key: "a", effect: "NoSchedule" }],
        empty: [],
        none: {},
      },
      status: {
        ready: true,
        count: 3,
        note: "yes",
        text: "a: b",
        version: "1.30",
      },
    });
    expect(text).toBe(
      [
        "kind: Node",
        "metadata:",
        "  name: n1",
        "  labels:",
        "    kubernetes.io/os: linux",
        "spec:",
        "  taints:",
        "  - key: a",
        "    effect: NoSchedule",
        "  empty: []",
        "  none: {}",
        "status:",
        "  ready: true",
        "  count: 3",
        '  note: "yes"',
        '  text: "a: b"',
        '  version: "1.30"',
        "",
      ].join("\n"),
    );
  });

  it("drops managed fields unless asked, and passes non-JSON through", () => {
    const raw = JSON.stringify({
      metadata: { name: "x", managedFields: [{ manager: "k" }] },
    });
    expect(rawToYaml(raw, false)).toBe("metadata:\n  name: x\n");
    expect(rawToYaml(raw, true)).toContain("managedFields:\n  - manager: k");
    expect(rawToYaml("not json", false)).toBe("not json");
  });
});
