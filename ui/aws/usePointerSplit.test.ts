import { act, renderHook } from "@testing-library/react";
import type { PointerEvent as ReactPointerEvent } from "react";
import { describe, expect, it, vi } from "vitest";
import { usePointerSplit } from "./usePointerSplit";

const boxAt = (top: number, height: number) => {
  const el = document.createElement("div");
  el.getBoundingClientRect = () => ({ top, height }) as DOMRect;
  return { current: el };
};
const down = () =>
  ({ preventDefault: vi.fn() }) as unknown as ReactPointerEvent;
const moveTo = (clientY: number) =>
  window.dispatchEvent(new MouseEvent("pointermove", { clientY }));

describe("usePointerSplit", () => {
  it("reports the pointer's share of the box until let go", () => {
    const seen: number[] = [];
    const { result } = renderHook(() =>
      usePointerSplit(boxAt(100, 200), (p) => seen.push(p)),
    );
    act(() => result.current.start(down()));
    expect(result.current.dragging).toBe(true);
    act(() => moveTo(150));
    act(() => moveTo(300));
    act(() => {
      window.dispatchEvent(new MouseEvent("pointerup"));
    });
    expect(result.current.dragging).toBe(false);
    moveTo(200);
    expect(seen).toEqual([25, 100]);
  });

  it("ignores a drag on a box not laid out", () => {
    const onPercent = vi.fn();
    const { result } = renderHook(() =>
      usePointerSplit(boxAt(0, 0), onPercent),
    );
    const e = down();
    act(() => result.current.start(e));
    moveTo(10);
    expect(result.current.dragging).toBe(false);
    expect(e.preventDefault).not.toHaveBeenCalled();
    expect(onPercent).not.toHaveBeenCalled();
  });
});
