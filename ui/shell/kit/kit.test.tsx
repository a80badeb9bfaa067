import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { FieldCard } from "./FieldCard";
import { FilterChip } from "./Chips";
import { ClearFiltersButton } from "./Filters";
import { countActive, positiveNumber } from "./filters";
import { dragWidth, gridLayout } from "./gridColumns";
import { nextSort, sortRows } from "./sort";

describe("sortRows", () => {
  const rows = [
    { name: "web-2", n: 9 },
    { name: "web-10", n: 10 },
    { name: "web-1", n: 100 },
  ];
  const names = (key: string, desc: boolean) =>
    sortRows(rows, { key, desc }, (r) => r).map((r) => r.name);

  it("sorts text with numeric collation and numbers numerically", () => {
    expect(names("name", false)).toEqual(["web-1", "web-2", "web-10"]);
    expect(names("name", true)).toEqual(["web-10", "web-2", "web-1"]);
    expect(names("n", false)).toEqual(["web-2", "web-10", "web-1"]);
  });

  it("keeps the order without a sort key", () => {
    expect(names("", false)).toEqual(["web-2", "web-10", "web-1"]);
  });

  it("a header click flips the sort column or starts another ascending", () => {
    expect(nextSort({ key: "name", desc: false }, "name")).toEqual({
      key: "name",
      desc: true,
    });
    expect(nextSort({ key: "name", desc: true }, "size")).toEqual({
      key: "size",
      desc: false,
    });
  });
});

describe("grid widths", () => {
  const columns = [
    { key: "id", width: 120 },
    { key: "state", width: 30 },
    { key: "size", width: 80, min: 70 },
  ];

  it("takes remembered widths, never below the minimum, and adds the filler", () => {
    const layout = gridLayout(columns, { id: 200, size: 10 });
    expect(layout.widths).toEqual({ id: 200, state: 48, size: 70 });
    expect(layout.template).toBe("200px 48px 70px minmax(0, 1fr)");
    expect(layout.minWidth).toBe(200 + 48 + 70);
  });

  it("sizes the undragged columns to their content in the row's room", () => {
    // id needs 260, state less than its width, size was dragged (it keeps 90).
    const needs = { id: 259.2, state: 20, size: 300 };
    expect(gridLayout(columns, { size: 90 }, needs, 600).template).toBe(
      "260px 48px 90px minmax(0, 1fr)",
    );
    // Too narrow for every text: each keeps its text's width and the row scrolls sideways.
    const narrow = gridLayout(columns, { size: 90 }, needs, 300);
    expect(narrow.template).toBe("260px 24px 90px minmax(0, 1fr)");
    // A drag of the id starts from the width drawn.
    expect(narrow.shown).toEqual({ id: 260, state: 24, size: 90 });
    expect(narrow.minWidth).toBe(374);
  });

  it("a drag stops at the minimum and has no upper limit", () => {
    expect(dragWidth(columns[2], 80, -500)).toBe(70);
    expect(dragWidth(columns[0], 120, 5000.4)).toBe(5120);
  });
});

describe("filter helpers", () => {
  it("countActive counts non-empty lists and truthy values", () => {
    expect(countActive([], ["a"], "", "x", 0, 3, null, true)).toBe(4);
  });

  it.each([
    ["0", undefined],
    ["-3", undefined],
    ["abc", undefined],
    ["", undefined],
    ["2.5", 2.5],
    ["Infinity", undefined],
  ])("positiveNumber(%s)", (text, expected) =>
    expect(positiveNumber(text)).toBe(expected),
  );

  it("ClearFiltersButton words its count and hides at zero", () => {
    const { rerender, container } = render(
      <ClearFiltersButton count={1} onClear={() => undefined} />,
    );
    expect(screen.getByRole("button").textContent?.trim()).toBe(
      "Clear 1 filter",
    );
    expect(screen.getByRole("button").title).toBe(
      "1 filter is on (amber borders and chips); click to clear",
    );
    rerender(<ClearFiltersButton count={3} onClear={() => undefined} />);
    expect(screen.getByRole("button").textContent?.trim()).toBe(
      "Clear 3 filters",
    );
    rerender(<ClearFiltersButton count={0} onClear={() => undefined} />);
    expect(container.innerHTML).toBe("");
  });

  it("FilterChip is disabled at count 0 unless on, and shows - without a count", () => {
    const { rerender } = render(
      <FilterChip
        label="Idle"
        count={0}
        on={false}
        onClick={() => undefined}
      />,
    );
    expect((screen.getByRole("button") as HTMLButtonElement).disabled).toBe(
      true,
    );
    rerender(
      <FilterChip label="Idle" count={0} on onClick={() => undefined} />,
    );
    expect((screen.getByRole("button") as HTMLButtonElement).disabled).toBe(
      false,
    );
    rerender(<FilterChip label="Idle" on={false} onClick={() => undefined} />);
    expect(screen.getByRole("button").textContent).toBe("Idle-");
  });
});

it("FieldCard shows an em dash and no copy button for an empty value", () => {
  render(
    <FieldCard
      title="Details"
      fields={[
        { label: "Name", value: "" },
        { label: "Id", value: "i-1" },
      ]}
    />,
  );
  expect(screen.getByText("—")).toBeTruthy();
  expect(screen.queryByRole("button", { name: "Copy Name" })).toBeNull();
  expect(screen.getByRole("button", { name: "Copy Id" })).toBeTruthy();
});
