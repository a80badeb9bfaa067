import { describe, expect, it } from "vitest";
import { boxValue, exportRange } from "../frame/exportRange";
import { isEmptyFilter, withQuickSearch } from "../frame/filterModel";
import { defaultPredicate, EMPTY_FILTER } from "./filterModel";
import { fieldCountWarning, fieldLines, rowJsonText } from "./rowJson";
import type { CsvColumn } from "./types";

const col = (index: number, name: string, family = "string"): CsvColumn => ({
  index,
  name,
  dataType: family,
  family,
});

describe("export row range", () => {
  it.each([
    ["", "", 10, { start: 0, end: 9, count: 10 }],
    ["5", "2", 10, { start: 5, end: 5, count: 1 }],
    ["3", "99", 10, { start: 3, end: 9, count: 7 }],
    ["abc", "4", 10, { start: 0, end: 4, count: 5 }],
    [" 2 ", "", 10, { start: 2, end: 9, count: 8 }],
    ["50", "", 10, { start: 9, end: 9, count: 1 }],
    ["", "", 0, { start: 0, end: 0, count: 0 }],
  ])("from %j to %j of %d rows", (from, to, rows, want) => {
    expect(exportRange(rows, from, to)).toEqual(want);
  });

  it("counts a box only when it is all digits and a safe integer", () => {
    expect(
      ["12", "1e3", "-1", "1.5", "", "99999999999999999"].map(boxValue),
    ).toEqual([12, null, null, null, null, null]);
  });
});

describe("filter model", () => {
  it("adds a compare for number columns and a text test for the rest", () => {
    expect(defaultPredicate(col(2, "n", "integer"))).toEqual({
      kind: "compare",
      column: 2,
      op: "eq",
      value: "",
    });
    expect(defaultPredicate(col(1, "s", "mixed"))).toEqual({
      kind: "text",
      column: 1,
      op: "contains",
      value: "",
      caseSensitive: false,
    });
  });

  it("a quick search of nothing is no search", () => {
    const spec = withQuickSearch(EMPTY_FILTER, "abc");
    expect(spec.quickSearch).toEqual({
      text: "abc",
      columns: [],
      caseSensitive: false,
    });
    expect(isEmptyFilter(spec)).toBe(false);
    expect(withQuickSearch(spec, "").quickSearch).toBeNull();
    expect(isEmptyFilter(withQuickSearch(spec, ""))).toBe(true);
  });
});

describe("record view", () => {
  const columns = [col(0, "id"), col(1, "name")];

  it("keys a field without a column by its 1-based position", () => {
    expect(JSON.parse(rowJsonText(["1", "a", "extra"], columns))).toEqual({
      id: "1",
      name: "a",
      column_3: "extra",
    });
    expect(rowJsonText(["1"], columns)).toBe('{\n  "id": "1"\n}');
  });

  it("keeps every field when header names repeat or look like object internals", () => {
    const odd = [col(0, "a"), col(1, "a"), col(2, "__proto__"), col(3, 'q"')];
    expect(rowJsonText(["1", "2", "3", "x\ny"], odd)).toBe(
      '{\n  "a": "1",\n  "a": "2",\n  "__proto__": "3",\n  "q\\"": "x\\ny"\n}',
    );
    expect(rowJsonText([], odd)).toBe("{}");
  });

  it("lists missing and extra fields with the matching warning", () => {
    expect(fieldLines(["1"], columns)).toEqual([
      { label: "id", value: "1" },
      { label: "name", value: null },
    ]);
    expect(fieldCountWarning(1, 2)).toBe(
      "This row has 1 field, but the header declares 2. The missing fields are shown as absent, which is not the same as empty.",
    );
    expect(fieldLines(["1", "a", "x"], columns)[2].label).toBe(
      "(extra field 3)",
    );
    expect(fieldCountWarning(3, 2)).toBe(
      "This row has 3 fields, but the header declares 2. The extra fields are listed below without a name — they have no column to belong to.",
    );
    expect(fieldCountWarning(2, 2)).toBeNull();
  });
});
