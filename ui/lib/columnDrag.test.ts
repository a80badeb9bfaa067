import { afterEach, expect, it, vi } from "vitest";
import { followColumnDrag } from "./columnDrag";

const resizing = () =>
  document.documentElement.classList.contains("resizing-column");

afterEach(() => window.dispatchEvent(new Event("pointerup")));

it.each([
  ["a released pointer", "pointerup"],
  ["a cancelled pointer", "pointercancel"],
  ["the window losing focus", "blur"],
])("a column drag ends on %s, giving selection back", (_, type) => {
  const moved = vi.fn();
  const ended = vi.fn();
  followColumnDrag(moved, ended);
  expect(resizing()).toBe(true);
  window.dispatchEvent(new Event("pointermove"));
  expect(moved).toHaveBeenCalledTimes(1);
  window.dispatchEvent(new Event(type));
  expect(resizing()).toBe(false);
  expect(ended).toHaveBeenCalledTimes(1);
  // Nothing of it is left listening.
  window.dispatchEvent(new Event("pointermove"));
  window.dispatchEvent(new Event("pointerup"));
  expect(moved).toHaveBeenCalledTimes(1);
  expect(ended).toHaveBeenCalledTimes(1);
});

it("a second drag ends the first, so only one moves and one end clears the page", () => {
  const first = vi.fn();
  const firstEnded = vi.fn();
  const second = vi.fn();
  followColumnDrag(first, firstEnded);
  followColumnDrag(second);
  expect(firstEnded).toHaveBeenCalledTimes(1);
  window.dispatchEvent(new Event("pointermove"));
  expect(first).not.toHaveBeenCalled();
  expect(second).toHaveBeenCalledTimes(1);
  window.dispatchEvent(new Event("pointerup"));
  expect(resizing()).toBe(false);
});
