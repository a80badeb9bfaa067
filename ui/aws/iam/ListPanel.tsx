// One list of the IAM screen: search, own filters, sortable and resizable columns, rows drawn
// near the view only, keyboard selection, CSV and JSON export of the rows shown.
import { useVirtualizer } from "@tanstack/react-virtual";
import { clsx } from "clsx";
import { ArrowDown, ArrowUp, FileJson, FileSpreadsheet, X } from "lucide-react";
import type { KeyboardEvent, PointerEvent, ReactNode } from "react";
import { useEffect, useMemo, useRef } from "react";
import { Button } from "../../lib/components/Button";
import { Spinner } from "../../lib/components/Spinner";
import { saveTextWithDialog } from "../../lib/dialogs";
import {
  ExplorerPane,
  Loading,
  PaneError,
  PaneNotice,
} from "../../lib/explorer";
import { errorText } from "../../lib/ipc";
import { toast } from "../../lib/toast";
import { usePersistentState } from "../../lib/usePersistentState";
import { keptRowsStyle } from "../../lib/virtualRows";
import { ClearFiltersButton, NoMatch } from "../../shell/kit";
import { fitTracks, needsByKey } from "../../shell/kit/fitColumns";
import { useColumnNeeds } from "../../shell/kit/useColumnNeeds";
import { useTabState } from "../tabs/AccountScope";
import type { Column, ListSort } from "./model";
import {
  countText,
  csvText,
  DEFAULT_SORT,
  exportFileName,
  NAMESPACE,
  searchRows,
  sortRows,
} from "./model";
import type { ListId } from "./types";
import { copyCellText } from "../../lib/cellCopy";
import { followColumnDrag } from "../../lib/columnDrag";

const ROW_HEIGHT = 34;
const EXPORTS = [
  { kind: "csv", label: "CSV", icon: <FileSpreadsheet size={12} /> },
  { kind: "json", label: "JSON", icon: <FileJson size={12} /> },
] as const;
const MIN_WIDTH = 56;

export type ListPanelProps<T> = {
  title: string;
  list: ListId;
  rows: T[] | undefined;
  fetching: boolean;
  error: unknown;
  columns: Column<T>[];
  rowKey: (row: T) => string;
  searchText: (row: T) => string;
  placeholder: string;
  selected: string | null;
  onSelect: (key: string) => void;
  controls?: ReactNode;
  filterCount: number;
  onClearFilters: () => void;
  rowFilter?: (row: T) => boolean;
  exportName: string;
  notice?: ReactNode;
};

export function ListPanel<T>(props: ListPanelProps<T>) {
  const { title, list, rows, columns, rowKey, selected, onSelect } = props;
  const [query, setQuery] = useTabState<string>(`${list}-query`, "");
  const [sort, setSort] = useTabState<ListSort>(`${list}-sort`, DEFAULT_SORT);
  const [widths, setWidths] = usePersistentState<Record<string, number>>(
    `${list}-widths`,
    {},
    NAMESPACE,
  );
  const shownColumns = columns.filter((c) => !c.exportOnly);

  const shown = useMemo(() => {
    const filtered = props.rowFilter
      ? (rows ?? []).filter(props.rowFilter)
      : (rows ?? []);
    return sortRows(
      searchRows(filtered, query, props.searchText),
      sort,
      columns,
    );
  }, [rows, props.rowFilter, props.searchText, query, sort, columns]);

  const activeFilters = (query.trim() ? 1 : 0) + props.filterCount;
  const clearAll = () => {
    setQuery("");
    props.onClearFilters();
  };

  const exportRows = async (kind: "csv" | "json") => {
    const text =
      kind === "csv" ? csvText(columns, shown) : JSON.stringify(shown, null, 2);
    try {
      await saveTextWithDialog(
        exportFileName(props.exportName, kind),
        text,
        kind,
        kind.toUpperCase(),
      );
    } catch (error) {
      toast({
        title: "Export failed",
        description: errorText(error),
        variant: "destructive",
      });
    }
  };

  const scroller = useRef<HTMLDivElement>(null);
  const measured = useColumnNeeds(scroller);
  const gridTemplate = fitTracks(
    shownColumns.map((c) => ({
      key: c.id,
      track: c.width,
      dragged: widths[c.id] || undefined,
    })),
    needsByKey(
      shownColumns.map((c) => ({ key: c.id })),
      measured.needs,
    ),
    measured.room,
    needsByKey(
      shownColumns.map((c) => ({ key: c.id })),
      measured.leasts,
    ),
  );
  const virtual = useVirtualizer({
    count: shown.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 20,
  });
  const selectedIndex = shown.findIndex((r) => rowKey(r) === selected);
  useEffect(() => {
    if (selectedIndex >= 0)
      virtual.scrollToIndex(selectedIndex, { align: "auto" });
  }, [selectedIndex, shown, virtual]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    if (shown.length === 0) return;
    e.preventDefault();
    const next =
      selectedIndex < 0
        ? 0
        : Math.min(
            shown.length - 1,
            Math.max(0, selectedIndex + (e.key === "ArrowDown" ? 1 : -1)),
          );
    onSelect(rowKey(shown[next]));
  };

  const header = useRef<HTMLDivElement>(null);
  const startResize = (e: PointerEvent, index: number) => {
    const cell = header.current?.children[index] as HTMLElement | undefined;
    if (!cell) return;
    e.preventDefault();
    const from = e.clientX;
    const base = cell.getBoundingClientRect().width;
    const id = shownColumns[index].id;
    let width = base;
    const move = (ev: globalThis.PointerEvent) => {
      width = Math.max(MIN_WIDTH, Math.round(base + ev.clientX - from));
      cell.parentElement?.style.setProperty(
        "grid-template-columns",
        shownColumns
          .map((c, i) =>
            i === index
              ? `${width}px`
              : widths[c.id]
                ? `${widths[c.id]}px`
                : c.width,
          )
          .join(" "),
      );
    };
    followColumnDrag(move, () => setWidths((w) => ({ ...w, [id]: width })));
  };

  const loaded = rows !== undefined;
  let body: ReactNode;
  if (props.error) body = <PaneError error={props.error} />;
  else if (!loaded) body = <Loading text="Loading every page…" />;
  else if (shown.length === 0)
    body = (
      <PaneNotice>
        {activeFilters > 0 ? (
          <NoMatch onRemove={clearAll} />
        ) : (
          `No ${title.toLowerCase()} in this account.`
        )}
      </PaneNotice>
    );
  else
    body = (
      <div
        ref={scroller}
        role="grid"
        aria-label={title}
        tabIndex={0}
        onKeyDown={onKeyDown}
        onCopy={copyCellText}
        style={keptRowsStyle(ROW_HEIGHT)}
        className="overflow-auto outline-none focus-visible:ring-1 focus-visible:ring-primary"
      >
        <div style={{ height: virtual.getTotalSize(), position: "relative" }}>
          {virtual.getVirtualItems().map((item) => {
            const row = shown[item.index];
            const key = rowKey(row);
            const isSelected = key === selected;
            return (
              <div
                key={key}
                role="row"
                aria-selected={isSelected}
                onClick={() => onSelect(key)}
                className={clsx(
                  "grid cursor-pointer items-center border-b border-border/50 px-2 text-sm",
                  isSelected ? "bg-primary/10" : "hover:bg-muted/60",
                )}
                style={{
                  gridTemplateColumns: gridTemplate,
                  position: "absolute",
                  top: 0,
                  left: 0,
                  right: 0,
                  height: ROW_HEIGHT,
                  transform: `translateY(${item.start}px)`,
                }}
              >
                {shownColumns.map((c) => (
                  <div
                    key={c.id}
                    role="gridcell"
                    className={clsx(
                      "min-w-0 truncate px-1",
                      c.right && "text-right",
                    )}
                  >
                    {c.render ? c.render(row) : c.csvValue?.(row)}
                  </div>
                ))}
              </div>
            );
          })}
        </div>
      </div>
    );

  return (
    <ExplorerPane
      title={title}
      count={countText(shown.length, rows?.length ?? 0, loaded)}
      leading={
        <>
          {props.fetching ? <Spinner size={12} /> : null}
          <ClearFiltersButton count={activeFilters} onClear={clearAll} />
          <span className="ml-auto" />
          {EXPORTS.map(({ kind, label, icon }) => (
            <Button
              key={kind}
              size="sm"
              variant="outline"
              title={`Export the rows shown as ${label}`}
              disabled={shown.length === 0}
              onClick={() => void exportRows(kind)}
            >
              {icon} {label}
            </Button>
          ))}
        </>
      }
      search={{
        value: query,
        onChange: setQuery,
        placeholder: props.placeholder,
      }}
      filterRow={
        <>
          {query ? (
            <Button
              size="icon"
              variant="ghost"
              title="Clear search"
              onClick={() => setQuery("")}
            >
              <X size={12} />
            </Button>
          ) : null}
          {props.controls}
        </>
      }
    >
      {props.notice ? (
        <div className="border-b border-border px-3 py-1 text-xs">
          {props.notice}
        </div>
      ) : null}
      {/* The header sits outside the scrolling rows: the box around both is the table measured. */}
      <div data-list-table className="flex flex-1 flex-col">
        <div
          ref={header}
          role="row"
          className="grid shrink-0 border-b border-border bg-muted/40 px-2 text-xs font-medium text-muted-foreground"
          style={{ gridTemplateColumns: gridTemplate }}
        >
          {shownColumns.map((c, i) => (
            <div
              key={c.id}
              role="columnheader"
              className={clsx(
                "relative flex h-8 min-w-0 items-center px-1",
                c.right && "justify-end",
              )}
            >
              {c.sortValue ? (
                <button
                  type="button"
                  className="flex min-w-0 items-center gap-1 truncate hover:text-foreground"
                  onClick={() =>
                    setSort(
                      sort.id === c.id
                        ? { id: c.id, dir: sort.dir === "asc" ? "desc" : "asc" }
                        : { id: c.id, dir: "asc" },
                    )
                  }
                >
                  {c.label}
                  {sort.id === c.id ? (
                    sort.dir === "asc" ? (
                      <ArrowUp size={11} />
                    ) : (
                      <ArrowDown size={11} />
                    )
                  ) : null}
                </button>
              ) : (
                <span className="truncate">{c.label}</span>
              )}
              {i < shownColumns.length - 1 ? (
                <span
                  role="separator"
                  title="Drag to resize, double-click to reset"
                  onPointerDown={(e) => startResize(e, i)}
                  onDoubleClick={() =>
                    setWidths((w) => {
                      const next = { ...w };
                      delete next[c.id];
                      return next;
                    })
                  }
                  className="absolute inset-y-1 right-0 w-1 cursor-col-resize rounded bg-border hover:bg-primary/60"
                />
              ) : null}
            </div>
          ))}
        </div>
        {body}
      </div>
    </ExplorerPane>
  );
}
