// One column drag at a time, for every grid. While it runs, text selection is off for the whole
// page (the `resizing-column` class), so the drag must end on every way a pointer can be lost, or
// every later selection in the app would copy nothing.
let ending: (() => void) | null = null;

export function followColumnDrag(
  onMove: (e: PointerEvent) => void,
  onEnd?: () => void,
): void {
  ending?.();
  const root = document.documentElement;
  root.classList.add("resizing-column");
  const end = () => {
    if (ending !== end) return;
    ending = null;
    root.classList.remove("resizing-column");
    window.removeEventListener("pointermove", onMove);
    window.removeEventListener("pointerup", end);
    window.removeEventListener("pointercancel", end);
    window.removeEventListener("blur", end);
    onEnd?.();
  };
  ending = end;
  window.addEventListener("pointermove", onMove);
  window.addEventListener("pointerup", end);
  window.addEventListener("pointercancel", end);
  window.addEventListener("blur", end);
}
