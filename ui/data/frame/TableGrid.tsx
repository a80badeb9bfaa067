import { useVirtualizer } from "@tanstack/react-virtual";
import { clsx } from "clsx";
import { Eye, PanelRightOpen } from "lucide-react";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useReducer,
  useRef,
  useState,
} from "react";
import { errorText, invoke } from "../../lib/ipc";
import { COLUMN } from "../../shell/kit/useColumnNeeds";
import { MIN_COLUMN_WIDTH } from "./columnWidths";
import { formatCount, formatSize } from "./format";
import type { FileCache } from "./pageCache";
import {
  addPage,
  cellAt,
  fileCache,
  pageKey,
  pageSizeOf,
  pagesWanted,
  ROW_HEIGHT,
  switchKey,
  toGridPage,
} from "./pageCache";
import { followColumnDrag } from "../../lib/columnDrag";
import { rowY, shownRows } from "./scrollSpace";
import type { RowWindow, TableColumn, TableFile } from "./types";
import { useGridWidths } from "./useGridWidths";
import { useRowScroll } from "./useRowScroll";

const FETCH_DELAY_MS = 80;
const OVERSCAN_ROWS = 12;
const NUMBER_WIDTH = 72;
const RIGHT_ALIGNED = new Set(["integer", "float", "decimal"]);

export type CellOpen = {
  row: number;
  column: number;
  view: "fields" | "inspect";
};

// What the grid needs of an open file.
export type GridFile = Pick<
  TableFile,
  "id" | "columns" | "suggestedPageRows" | "avgRecordBytes"
>;

export type TableGridProps = {
  file: GridFile;
  rowCount: number;
  shownColumns: number[];
  generation: number;
  height: number;
  onOpenRecord: (open: CellOpen) => void;
  // Set when cells may be edited; resolves once the edit is stored (or rejects with the text).
  onEditCell?: (row: number, column: number, value: string) => Promise<void>;
  // Asks the grid to re-read the page holding a file row after an edit.
  refreshRow?: { row: number; tick: number };
  // Command prefix of the file's viewer: its windows are "<prefix>_read_window".
  prefix: string;
  // Called while the last visible row is within NEAR_END_ROWS of the end (growing a preview).
  onNearEnd?: () => void;
  // Shown beside the loading status (for example why a read is as large as it is).
  progressNote?: string;
};

const NEAR_END_ROWS = 40;

// The buttons a hovered cell shows: the row's inspector, or its fields, on that value.
const CELL_ACTIONS = [
  {
    view: "inspect",
    title: "Inspect this value — opens the row's inspector on this field",
    Icon: Eye,
  },
  {
    view: "fields",
    title: "Open the whole row, focused on this value",
    Icon: PanelRightOpen,
  },
] as const;

export function TableGrid({
  file,
  rowCount,
  shownColumns,
  generation,
  height,
  onOpenRecord,
  onEditCell,
  refreshRow,
  prefix,
  onNearEnd,
  progressNote,
}: TableGridProps) {
  const cache: FileCache = fileCache(file.id);
  const pageSize = pageSizeOf(file.suggestedPageRows);
  const key = pageKey(shownColumns, generation, pageSize);
  const scrollRef = useRef<HTMLDivElement>(null);
  const inFlight = useRef(new Set<number>());
  const [, render] = useReducer((n: number) => n + 1, 0);
  const [lastWindow, setLastWindow] = useState<RowWindow | null>(null);
  const [editing, setEditing] = useState<{
    position: number;
    slot: number;
    value: string;
    error?: string;
  } | null>(null);

  if (switchKey(cache, key)) {
    inFlight.current = new Set();
    if (scrollRef.current) scrollRef.current.scrollTop = 0;
  }

  const columns: TableColumn[] = shownColumns.map(
    (i) =>
      file.columns[i] ?? {
        index: i,
        name: `column_${i + 1}`,
        dataType: "",
        family: "",
      },
  );
  // Grid height less the header row and the status line.
  const scroll = useRowScroll(
    scrollRef,
    cache,
    rowCount,
    height - 2 * ROW_HEIGHT,
  );
  const { space, place } = scroll;
  const { first: visibleFirst, last: visibleLast } = shownRows(
    space,
    place.offset,
  );
  const drawnFirst = Math.max(0, visibleFirst - OVERSCAN_ROWS);
  const drawnLast = Math.min(rowCount - 1, visibleLast + OVERSCAN_ROWS);
  const items: number[] = [];
  for (let r = drawnFirst; r <= drawnLast; r++) items.push(r);
  const missingVisible = (() => {
    for (let p = visibleFirst; p <= visibleLast; p++) {
      if (!cache.pages.has(Math.floor(p / pageSize))) return true;
    }
    return false;
  })();

  const { widthOf, shown } = useGridWidths(
    cache,
    scrollRef,
    shownColumns,
    NUMBER_WIDTH,
    rowCount === 0 || !missingVisible || cache.failure !== null,
  );
  const widthKey = shownColumns.map((_, slot) => widthOf(slot)).join(",");
  const cols = useVirtualizer({
    horizontal: true,
    count: columns.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: widthOf,
    overscan: 2,
    initialOffset: cache.scrollLeft,
  });

  useLayoutEffect(() => {
    cols.measure();
  }, [cols, widthKey]);

  const fetchPages = useCallback(
    (wanted: number[], forKey: string) => {
      for (const n of wanted) {
        inFlight.current.add(n);
        invoke<RowWindow>(`${prefix}_read_window`, {
          id: file.id,
          start: n * pageSize,
          limit: pageSize,
          columns: shownColumns,
        })
          .then((window) => {
            if (cache.key !== forKey) return; // answered for an older key
            addPage(cache, n, toGridPage(window));
            setLastWindow(window);
          })
          .catch((error: unknown) => {
            if (cache.key === forKey) cache.failure = errorText(error);
          })
          .finally(() => {
            if (cache.key === forKey) inFlight.current.delete(n);
            render();
          });
      }
      render();
    },
    [cache, file.id, pageSize, shownColumns, prefix],
  );

  const nearEnd = rowCount > 0 && visibleLast >= rowCount - NEAR_END_ROWS;
  useEffect(() => {
    if (nearEnd && onNearEnd) onNearEnd();
  }, [nearEnd, onNearEnd, rowCount]);

  // Pages are asked for together once the visible range has stood still for a moment.
  useEffect(() => {
    if (cache.failure) return;
    const timer = setTimeout(() => {
      if (cache.failure) return;
      const wanted = pagesWanted(
        visibleFirst,
        visibleLast,
        pageSize,
        rowCount,
        cache.pages,
        inFlight.current,
      );
      if (wanted.length) fetchPages(wanted, key);
    }, FETCH_DELAY_MS);
    return () => clearTimeout(timer);
  });

  useEffect(() => {
    if (!refreshRow) return;
    // An edited row: its page is read again so that the grid shows the stored text.
    for (const [n, page] of cache.pages) {
      const w = page.window;
      const holds = w.rowIndices
        ? w.rowIndices.includes(refreshRow.row)
        : refreshRow.row >= w.start && refreshRow.row < w.start + w.len;
      if (holds) cache.pages.delete(n);
    }
    render();
  }, [refreshRow, cache]);

  const flight = inFlight.current.size;
  let status: string;
  if (flight > 0) {
    const first = Math.floor(visibleFirst / pageSize) * pageSize;
    const last = Math.min(rowCount, first + pageSize * flight);
    status = `Fetching rows ${formatCount(first)}–${formatCount(last)}`;
    if (file.avgRecordBytes > 0) {
      status += ` · about ${formatSize(file.avgRecordBytes * pageSize * flight)}`;
    }
  } else if (missingVisible && cache.failure) {
    status = "These rows could not be read — the file is no longer open.";
  } else if (missingVisible && rowCount > 0) {
    status = `Loading rows ${formatCount(visibleFirst)}–${formatCount(visibleLast)}…`;
  } else {
    status = `Fetching ${formatCount(pageSize)} rows at a time`;
    if (file.avgRecordBytes > 0) {
      status += ` · ~${formatSize(file.avgRecordBytes)}/row`;
    }
    if (lastWindow) {
      status += ` · last took ${formatCount(lastWindow.elapsedMs)} ms for ${formatSize(lastWindow.bytesRead)}`;
      status +=
        lastWindow.bytesDownloaded > 0
          ? ` · ${formatSize(lastWindow.bytesDownloaded)} downloaded`
          : " · already cached";
    }
    status += ` · ${cache.pages.size} held`;
  }

  const commitEdit = async () => {
    if (!editing || !onEditCell) return;
    const fileRow = cellAt(
      cache,
      editing.position,
      editing.slot,
      pageSize,
    )?.fileRow;
    if (fileRow === undefined) return;
    try {
      await onEditCell(fileRow, shownColumns[editing.slot], editing.value);
      setEditing(null);
    } catch (error) {
      setEditing({ ...editing, error: errorText(error) });
    }
  };

  const totalWidth = cols.getTotalSize() + NUMBER_WIDTH;
  const colItems = cols.getVirtualItems();

  const startResize = (slot: number, startX: number) => {
    const startWidth = widthOf(slot);
    // While the pointer drags an edge the other columns hold still, so that the edge follows
    // it; afterwards only the dragged width is the user's, and the others grow with their text
    // again (never narrower than they were drawn).
    const stilled = shownColumns.filter((c, i) => {
      if (i === slot || cache.widths[c] !== undefined) return false;
      cache.widths[c] = widthOf(i);
      return true;
    });
    const move = (e: PointerEvent) => {
      cache.widths[shownColumns[slot]] = Math.max(
        MIN_COLUMN_WIDTH,
        startWidth + e.clientX - startX,
      );
      cols.measure();
      render();
    };
    followColumnDrag(move, () => {
      for (const c of stilled) Reflect.deleteProperty(cache.widths, c);
      cols.measure();
      render();
    });
  };

  // The height is the whole grid's: failure, rows and status line.
  return (
    <div className="flex flex-col gap-1" style={{ height }}>
      {cache.failure ? (
        <p role="alert" className="text-sm text-destructive">
          {cache.failure}
        </p>
      ) : null}
      <div
        ref={scrollRef}
        role="table"
        aria-label="Rows"
        aria-rowcount={rowCount}
        // Focusable, so that the keys move it once it is clicked.
        tabIndex={0}
        className="relative min-h-0 flex-1 overflow-auto rounded-md border border-border bg-card text-sm outline-none focus-visible:ring-2 focus-visible:ring-primary/40"
        // The grid places its rows itself; the browser must not move the scroller to keep them.
        style={{ overflowAnchor: "none" }}
        onScroll={scroll.onScroll}
        onKeyDown={scroll.onKeyDown}
      >
        <div
          style={{
            height: space.height + ROW_HEIGHT,
            width: totalWidth,
            // Columns narrower than the grid leave its header and row lines across the room.
            minWidth: "100%",
            position: "relative",
            // Hidden until the first rows are measured, so that no column is drawn at a width
            // its cells then take back.
            visibility: shown ? undefined : "hidden",
          }}
        >
          <div
            role="row"
            className="sticky top-0 z-20 flex border-b border-border bg-muted font-medium"
            style={{ height: ROW_HEIGHT, width: totalWidth, minWidth: "100%" }}
          >
            <div
              role="columnheader"
              className="sticky left-0 z-10 bg-muted px-2 leading-7 text-muted-foreground"
              style={{ width: NUMBER_WIDTH }}
            >
              #
            </div>
            {colItems.map((c) => (
              <div
                key={c.key}
                role="columnheader"
                {...{ [COLUMN]: shownColumns[c.index] }}
                title={`${columns[c.index].name} — ${columns[c.index].dataType || columns[c.index].family}`}
                className="absolute top-0 truncate px-2 leading-7"
                style={{ left: c.start + NUMBER_WIDTH, width: c.size }}
              >
                {columns[c.index].name}
                <span
                  aria-hidden
                  className="absolute right-0 top-0 h-full w-1.5 cursor-col-resize hover:bg-primary/40"
                  onPointerDown={(e) => {
                    e.preventDefault();
                    startResize(c.index, e.clientX);
                  }}
                />
              </div>
            ))}
          </div>
          {rowCount === 0 ? (
            <p className="p-4 text-muted-foreground">
              No rows match this filter.
            </p>
          ) : null}
          {/* The shown rows sit in one layer placed at the first of them: WebKit leaves content
              more than 2^24 px down a scroller unpainted unless it has a layer of its own. */}
          <div
            className="absolute left-0"
            style={{
              top: rowY(place, drawnFirst) + ROW_HEIGHT,
              width: totalWidth,
              minWidth: "100%",
              willChange: "transform",
            }}
          >
            {items.map((r) => {
              const first = cellAt(cache, r, 0, pageSize);
              const fileRow = first?.fileRow;
              return (
                <div
                  key={r}
                  role="row"
                  aria-rowindex={r + 1}
                  className="absolute left-0 flex border-b border-border/50 hover:bg-muted/40"
                  style={{
                    top: (r - drawnFirst) * ROW_HEIGHT,
                    height: ROW_HEIGHT,
                    width: totalWidth,
                    minWidth: "100%",
                  }}
                >
                  <div
                    role="rowheader"
                    className="sticky left-0 z-10 bg-card px-2 text-right leading-7 tabular-nums text-muted-foreground"
                    style={{ width: NUMBER_WIDTH }}
                  >
                    {fileRow === undefined ? "" : formatCount(fileRow)}
                  </div>
                  {colItems.map((c) => {
                    const cell = cellAt(cache, r, c.index, pageSize);
                    const isEditing =
                      editing?.position === r && editing.slot === c.index;
                    return (
                      <div
                        key={c.key}
                        role="cell"
                        {...(isEditing
                          ? {}
                          : { [COLUMN]: shownColumns[c.index] })}
                        className={clsx(
                          "group absolute top-0 truncate px-2 leading-7",
                          RIGHT_ALIGNED.has(columns[c.index].family) &&
                            "text-right tabular-nums",
                        )}
                        style={{ left: c.start + NUMBER_WIDTH, width: c.size }}
                        onDoubleClick={() => {
                          if (!onEditCell || !cell) return;
                          setEditing({
                            position: r,
                            slot: c.index,
                            value: cell.value ?? "",
                          });
                        }}
                      >
                        {isEditing ? (
                          <input
                            autoFocus
                            aria-label={`Edit ${columns[c.index].name}`}
                            title={editing.error}
                            className={clsx(
                              "h-6 w-full rounded border bg-background px-1",
                              editing.error
                                ? "border-destructive"
                                : "border-primary",
                            )}
                            value={editing.value}
                            onChange={(e) =>
                              setEditing({
                                ...editing,
                                value: e.target.value,
                                error: undefined,
                              })
                            }
                            data-own-escape=""
                            onKeyDown={(e) => {
                              if (e.key === "Enter") void commitEdit();
                              if (e.key === "Escape") setEditing(null);
                            }}
                          />
                        ) : !cell ? (
                          <span
                            aria-hidden
                            className="inline-block h-2 w-3/4 rounded bg-muted align-middle"
                          />
                        ) : cell.value === null ? (
                          <span className="italic text-muted-foreground">
                            null
                          </span>
                        ) : (
                          <>
                            {cell.value}
                            {cell.truncated ? "…" : ""}
                          </>
                        )}
                        {cell && !isEditing ? (
                          <span className="absolute right-1 top-1 hidden gap-0.5 rounded bg-card group-hover:flex">
                            {CELL_ACTIONS.map(({ view, title, Icon }) => (
                              <button
                                key={view}
                                type="button"
                                title={title}
                                aria-label={title}
                                className="rounded p-0.5 hover:bg-muted"
                                onClick={() =>
                                  onOpenRecord({
                                    row: cell.fileRow,
                                    column: shownColumns[c.index],
                                    view,
                                  })
                                }
                              >
                                <Icon size={13} />
                              </button>
                            ))}
                          </span>
                        ) : null}
                      </div>
                    );
                  })}
                </div>
              );
            })}
          </div>
        </div>
      </div>
      <p aria-label="Grid status" className="text-xs text-muted-foreground">
        {status}
        {progressNote ? ` · ${progressNote}` : ""}
        {editing?.error ? (
          <span role="alert" className="ml-2 text-destructive">
            {editing.error}
          </span>
        ) : null}
      </p>
    </div>
  );
}
