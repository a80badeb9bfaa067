import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { forgetLogTab } from "./keptTarget";
import type { LogLine } from "./model";
import { DEFAULT_HIDDEN_FIELDS } from "./model";
import { useViewFilters } from "./useViewFilters";

const line = (seq: number, message: string): LogLine => ({
  seq,
  ts: `2024-01-01T00:00:0${seq}Z`,
  tsMillis: Date.UTC(2024, 0, 1, 0, 0, seq),
  pod: "web-1",
  container: "app",
  level: "info",
  format: "plain",
  message,
});

// Another tool or cluster tab removed the viewer; it comes back in the same or another tab.
function chooseThenRemount(
  tab: string,
  full: boolean,
  back: { tab?: string; conn?: string; forget?: boolean } = {},
) {
  const first = renderHook(() => useViewFilters(tab, full, "conn-a"));
  act(() => {
    first.result.current.setHiddenLevels(new Set(["debug"]));
    first.result.current.setHiddenPods(new Set(["web-2"]));
    first.result.current.setHiddenFields(new Set(["caller"]));
    first.result.current.togglePin(line(3, "kept line"));
  });
  first.unmount();
  if (back.forget) forgetLogTab(tab);
  return renderHook(({ conn }) => useViewFilters(back.tab ?? tab, full, conn), {
    initialProps: { conn: back.conn ?? "conn-a" },
  }).result.current;
}

describe("the log view's filters and pins outlive the viewer (Issue60)", () => {
  it("come back in the same cluster tab", () => {
    const v = chooseThenRemount("t-same", true);
    expect([...v.hiddenLevels]).toEqual(["debug"]);
    expect([...v.hiddenPods]).toEqual(["web-2"]);
    expect([...v.hiddenFields]).toEqual(["caller"]);
    expect(v.pins.map((p) => p.message)).toEqual(["kept line"]);
  });

  it.each([
    ["in another cluster tab", { tab: "t-other" }, true],
    ["after the tab was closed", { forget: true }, true],
    ["in the embedded viewer", {}, false],
  ])("start afresh %s", (_, back, full) => {
    const v = chooseThenRemount(`t-${String(_)}`, full, back);
    expect(v.hiddenLevels.size).toBe(0);
    expect(v.hiddenPods.size).toBe(0);
    expect([...v.hiddenFields]).toEqual(DEFAULT_HIDDEN_FIELDS);
    expect(v.pins).toEqual([]);
  });

  it("another cluster drops the pins and hidden pods, and keeps the levels", () => {
    const first = renderHook(
      ({ conn }) => useViewFilters("t-conn", true, conn),
      {
        initialProps: { conn: "conn-a" },
      },
    );
    act(() => {
      first.result.current.setHiddenLevels(new Set(["debug"]));
      first.result.current.setHiddenPods(new Set(["web-2"]));
      first.result.current.togglePin(line(1, "from a"));
    });
    // Still resolving is no other cluster.
    first.rerender({ conn: "" });
    first.rerender({ conn: "conn-a" });
    expect(first.result.current.pins).toHaveLength(1);
    first.rerender({ conn: "conn-b" });
    expect(first.result.current.pins).toEqual([]);
    expect(first.result.current.hiddenPods.size).toBe(0);
    expect([...first.result.current.hiddenLevels]).toEqual(["debug"]);
  });

  it("a fresh start of the view drops the pins and hidden pods, and keeps the levels_Issue64", () => {
    const first = renderHook(
      ({ fresh }) => useViewFilters("t-fresh", true, "c", fresh),
      { initialProps: { fresh: 3 } },
    );
    act(() => {
      first.result.current.setHiddenLevels(new Set(["debug"]));
      first.result.current.setHiddenPods(new Set(["web-2"]));
      first.result.current.togglePin(line(1, "before"));
    });
    // A render without a new start changes nothing.
    first.rerender({ fresh: 3 });
    expect(first.result.current.pins).toHaveLength(1);
    first.rerender({ fresh: 4 });
    expect(first.result.current.pins).toEqual([]);
    expect(first.result.current.hiddenPods.size).toBe(0);
    expect([...first.result.current.hiddenLevels]).toEqual(["debug"]);
  });

  it("a pin is the line, not its number: a re-read session's copy unpins it", () => {
    const { result } = renderHook(() => useViewFilters("t-pin", true, "c"));
    act(() => result.current.togglePin(line(3, "pinned")));
    // The section showed again: history read afresh numbers the same line 0.
    act(() => result.current.togglePin({ ...line(3, "pinned"), seq: 0 }));
    expect(result.current.pins).toEqual([]);
    act(() => {
      for (const i of [1, 2, 3, 4, 5, 6])
        result.current.togglePin(line(i, `l${i}`));
    });
    expect(result.current.pins.map((p) => p.message)).toEqual([
      "l6",
      "l5",
      "l4",
      "l3",
      "l2",
    ]);
  });
});
