import { describe, expect, it } from "vitest";
import type { SchemaField } from "./crdModel";
import {
  conditionTone,
  crStatusTone,
  parentPath,
  printerWidth,
  visibleFields,
} from "./crdModel";

const field = (path: string, description = ""): SchemaField => ({
  path,
  name: path.split(".").pop() ?? path,
  depth: path.split(".").length - 1,
  fieldType: "string",
  required: false,
  description,
  format: null,
  enumValues: [],
  default: null,
  preserveUnknown: false,
});

describe("custom-resource screen rules", () => {
  it("colours statuses by the whole trimmed text, any case", () => {
    for (const [text, tone] of [
      [" Ready ", "green"],
      ["Not Ready yet", "red"],
      ["NotReady", "red"],
      ["Reconciling", "amber"],
      ["Readyish", null],
      [null, null],
    ] as const) {
      expect(crStatusTone(text)).toBe(tone);
    }
    expect(conditionTone("Degraded", "False")).toBe("green");
    expect(conditionTone("Ready", "False")).toBe("red");
    expect(conditionTone("Ready", "Unknown")).toBe("amber");
  });

  it("sizes printer columns by type and name length", () => {
    const col = (name: string, columnType: string) => ({
      name,
      columnType,
      format: null,
      description: null,
      priority: 0,
      jsonPath: ".x",
    });
    expect(printerWidth(col("N", "integer"))).toBe(90);
    expect(printerWidth(col("Replicas Ready", "number"))).toBe(156);
    expect(printerWidth(col("Age", "date"))).toBe(100);
    expect(printerWidth(col("A", "string"))).toBe(110);
    expect(printerWidth(col("x".repeat(40), "string"))).toBe(260);
  });

  it("hides fields under a collapsed parent, through arrays and maps", () => {
    expect(parentPath("spec.items[].name")).toBe("spec.items");
    expect(parentPath("spec.labels{}.x")).toBe("spec.labels");
    const fields = [
      field("spec"),
      field("spec.items"),
      field("spec.items[].name", "the item name"),
      field("status"),
    ];
    expect(
      visibleFields(fields, "", new Set(["spec"])).map((f) => f.path),
    ).toEqual(["spec", "status"]);
    expect(
      visibleFields(fields, "ITEM NAME", new Set(["spec"])).map((f) => f.path),
    ).toEqual(["spec.items[].name"]);
    expect(visibleFields(fields, "nothing", new Set())).toEqual([]);
  });
});
