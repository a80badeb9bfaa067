import {
  act,
  fireEvent,
  render,
  renderHook,
  screen,
  waitFor,
} from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { persistentStorage } from "../../lib/storage";
import { GridHeader } from "./GridHeader";
import type { GridColumn } from "./gridColumns";
import { useDebouncedValue } from "./useDebouncedValue";
import { useGridColumns } from "./useGridColumns";

const KEY = "stratodesk-table-columns-volumes";
const columns: GridColumn[] = [
  { key: "id", width: 120 },
  { key: "size", width: 80, min: 60 },
];

function Grid() {
  const grid = useGridColumns("volumes", columns);
  return (
    <div>
      <GridHeader grid={grid}>
        {[<span key="id">Id</span>, <span key="size">Size</span>]}
      </GridHeader>
      <output aria-label="template">
        {String(grid.style.gridTemplateColumns)}
      </output>
    </div>
  );
}

beforeEach(async () => {
  window.localStorage.clear();
  await persistentStorage.removeItem(KEY);
});

afterEach(() => vi.useRealTimers());

it("a drag resizes a column, stops at its minimum, survives a remount and a double-click resets it", async () => {
  const { unmount } = render(<Grid />);
  const template = () => screen.getByLabelText("template").textContent;
  await waitFor(() => expect(template()).toBe("120px 80px minmax(0, 1fr)"));
  const [idHandle, sizeHandle] = screen.getAllByRole("separator");
  fireEvent.pointerDown(idHandle, { clientX: 100 });
  fireEvent.pointerMove(window, { clientX: 145.6 });
  expect(document.documentElement.classList.contains("resizing-column")).toBe(
    true,
  );
  fireEvent.pointerUp(window);
  expect(document.documentElement.classList.contains("resizing-column")).toBe(
    false,
  );
  fireEvent.pointerDown(sizeHandle, { clientX: 300 });
  fireEvent.pointerMove(window, { clientX: 0 });
  fireEvent.pointerUp(window);
  await waitFor(() =>
    expect(window.localStorage.getItem(KEY)).toBe('{"id":166,"size":60}'),
  );
  unmount();

  render(<Grid />);
  await waitFor(() => expect(template()).toBe("166px 60px minmax(0, 1fr)"));
  fireEvent.doubleClick(screen.getAllByRole("separator")[0]);
  await waitFor(() => expect(template()).toBe("120px 60px minmax(0, 1fr)"));
  expect(window.localStorage.getItem(KEY)).toBe('{"size":60}');
});

it("useDebouncedValue restarts on a new value but not on an equal one", () => {
  vi.useFakeTimers();
  const { result, rerender } = renderHook(
    ({ v }) => useDebouncedValue(v, 300),
    { initialProps: { v: { q: "a" } } },
  );
  rerender({ v: { q: "ab" } });
  act(() => vi.advanceTimersByTime(200));
  rerender({ v: { q: "ab" } });
  act(() => vi.advanceTimersByTime(100));
  expect(result.current).toEqual({ q: "ab" });
  rerender({ v: { q: "abc" } });
  act(() => vi.advanceTimersByTime(299));
  expect(result.current).toEqual({ q: "ab" });
  act(() => vi.advanceTimersByTime(1));
  expect(result.current).toEqual({ q: "abc" });
});
