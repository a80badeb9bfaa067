import type { CSSProperties, PointerEvent as ReactPointerEvent } from "react";
import { useCallback, useMemo } from "react";
import { usePersistentState } from "../../lib/usePersistentState";
import type { FittedWidths, GridColumn, RememberedWidths } from "./gridColumns";
import { dragWidth, gridLayout } from "./gridColumns";

export interface GridColumns {
  style: CSSProperties;
  minWidth: number;
  columns: readonly GridColumn[];
  widths: Record<string, number>;
  startResize: (key: string, event: ReactPointerEvent | PointerEvent) => void;
  reset: (key?: string) => void;
}

// Column widths a user can drag, remembered per table under "stratodesk-table-columns-<key>";
// `fitted` lets undragged columns grow to their content where the row (`room` wide) has room.
export function useGridColumns(
  tableKey: string,
  columns: readonly GridColumn[],
  fitted?: FittedWidths,
  room?: number,
): GridColumns {
  const [remembered, setRemembered] = usePersistentState<RememberedWidths>(
    tableKey,
    {},
    "table-columns",
  );
  const layout = useMemo(
    () => gridLayout(columns, remembered, fitted, room),
    [columns, remembered, fitted, room],
  );

  const startResize = useCallback(
    (key: string, event: ReactPointerEvent | PointerEvent) => {
      const column = columns.find((c) => c.key === key);
      if (!column) return;
      event.preventDefault();
      const startX = event.clientX;
      const startWidth = layout.shown[key];
      const root = document.documentElement;
      root.classList.add("resizing-column");
      const move = (e: PointerEvent) => {
        const width = dragWidth(column, startWidth, e.clientX - startX);
        setRemembered((r) => ({ ...r, [key]: width }));
      };
      const up = () => {
        root.classList.remove("resizing-column");
        window.removeEventListener("pointermove", move);
        window.removeEventListener("pointerup", up);
      };
      window.addEventListener("pointermove", move);
      window.addEventListener("pointerup", up);
    },
    [columns, layout.shown, setRemembered],
  );

  const reset = useCallback(
    (key?: string) => {
      if (key === undefined) {
        setRemembered({});
        return;
      }
      setRemembered((r) => {
        const next = { ...r };
        delete next[key];
        return next;
      });
    },
    [setRemembered],
  );

  return {
    style: {
      display: "grid",
      gridTemplateColumns: layout.template,
      minWidth: layout.minWidth,
    },
    minWidth: layout.minWidth,
    columns,
    widths: layout.widths,
    startResize,
    reset,
  };
}
