import type { CSSProperties, PointerEvent as ReactPointerEvent } from "react";
import { useCallback, useMemo, useState } from "react";
import { followColumnDrag } from "../../lib/columnDrag";
import { usePersistentState } from "../../lib/usePersistentState";
import { needsByKey } from "./fitColumns";
import type { GridColumn, RememberedWidths } from "./gridColumns";
import { dragWidth, gridLayout } from "./gridColumns";
import type { ColumnMeasure } from "./useColumnNeeds";
import { NO_MEASURE } from "./useColumnNeeds";

export interface GridColumns {
  style: CSSProperties;
  minWidth: number;
  columns: readonly GridColumn[];
  widths: Record<string, number>;
  startResize: (key: string, event: ReactPointerEvent | PointerEvent) => void;
  measured: (measure: ColumnMeasure) => void;
  reset: (key?: string) => void;
}

// Column widths a user can drag, remembered per table under "stratodesk-table-columns-<key>".
// The columns the user has not dragged are sized to their content by the rule of every list,
// from what the table's `GridHeader` measures (`measured`) over the rows drawn beside it.
export function useGridColumns(
  tableKey: string,
  columns: readonly GridColumn[],
): GridColumns {
  const [measure, measured] = useState<ColumnMeasure>(NO_MEASURE);
  const fitted = useMemo(
    () => needsByKey(columns, measure.needs),
    [columns, measure],
  );
  const room = measure.room;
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
      followColumnDrag((e) => {
        const width = dragWidth(column, startWidth, e.clientX - startX);
        setRemembered((r) => ({ ...r, [key]: width }));
      });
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
    measured,
  };
}
