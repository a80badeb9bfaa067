import { describe, expect, it } from "vitest";
import { helmStatusTone, statusLabel, valuesText } from "./helmModel";

describe("Helm screen texts", () => {
  it("labels and colours release statuses", () => {
    expect(statusLabel("pending-rollback")).toBe("Pending Rollback");
    expect(statusLabel("")).toBe("\u2014");
    expect(helmStatusTone("pending-rollback")).toBe("amber");
    expect(helmStatusTone("superseded")).toBe("muted");
    expect(helmStatusTone("unknown-state")).toBeNull();
  });

  it("shows values as YAML in the JSON's order, and nothing for empty views", () => {
    expect(valuesText('{"b":1,"a":{"x":[1,2]}}')).toBe(
      "b: 1\na:\n  x:\n    - 1\n    - 2\n",
    );
    expect(valuesText('{"replicas":12345678901234567890,"ratio":1.10}')).toBe(
      "replicas: 12345678901234567890\nratio: 1.10\n",
    );
    for (const empty of ["{}", "[]", "null", "3", "not json"]) {
      expect(valuesText(empty)).toBe("");
    }
  });
});
