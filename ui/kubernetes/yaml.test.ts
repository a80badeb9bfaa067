import { describe, expect, it } from "vitest";
import { AS_WRITTEN_NUMBERS } from "../lib/jsonNumbers.fixture";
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

  it.each(AS_WRITTEN_NUMBERS)(
    "writes the object's %s as written, not as %s",
    (written) => {
      const raw = `{"metadata":{"name":"x","managedFields":[{"k":${written}}],"generation":${written}},"spec":{"v":[${written}]}}`;
      expect(rawToYaml(raw, false)).toBe(
        `metadata:\n  name: x\n  generation: ${written}\nspec:\n  v:\n  - ${written}\n`,
      );
      expect(rawToYaml(raw, true)).toContain(
        `managedFields:\n  - k: ${written}\n`,
      );
    },
  );

  it("keeps members in the order the server wrote them, integer-like keys included", () => {
    expect(rawToYaml('{"data":{"b":"1","10":"x","2":"y"}}', false)).toBe(
      'data:\n  b: "1"\n  "10": x\n  "2": "y"\n',
    );
  });
});
