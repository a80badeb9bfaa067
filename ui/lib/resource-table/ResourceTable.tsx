import { useVirtualizer } from "@tanstack/react-virtual";
import { clsx } from "clsx";
import { AlertCircle, Columns3, Info, RefreshCw, X } from "lucide-react";
import type { PointerEvent as ReactPointerEvent, ReactNode } from "react";
import { useEffect, useMemo, useRef, useState } from "react";
import { needsByKey } from "../../shell/kit/fitColumns";
import { useColumnNeeds } from "../../shell/kit/useColumnNeeds";
import { NO_AUTOFILL } from "../../shell/kit/filters";
import { Button } from "../components/Button";
import { Input } from "../components/Input";
import {
  Menu,
  MenuCheckItem,
  MenuItem,
  MenuSeparator,
} from "../components/Menu";
import { Spinner } from "../components/Spinner";
import { useFillHeight } from "../useFillHeight";
import { usePersistentState } from "../usePersistentState";
import { sectionLayout } from "./fitLayout";
import type { ResourceColumn, ResourceRow } from "./model";
import {
  clampWidth,
  columnWidthOf,
  EMPTY_BODY_HEIGHT,
  countText,
  emptyText,
  HEADER_HEIGHT,
  isColumnHidden,
  layoutEntryKey,
  MAX_BODY_HEIGHT,
  OVERSCAN,
  ROW_ACTION_WIDTH,
  ROW_HEIGHT,
  rowIdentity,
  rowsShown,
  withoutLayoutKey,
} from "./model";
import { followColumnDrag } from "../columnDrag";
import { NamespacePicker } from "./NamespacePicker";
import { TableExportMenu } from "./TableExportMenu";

export type ResourceTableProps<R extends ResourceRow> = {
  layoutKey: string;
  layoutNamespace: string;
  columns: ResourceColumn<R>[];
  rows: R[];
  loading?: boolean;
  error?: string | null;
  notice?: ReactNode;
  label: string;
  // The label for one object ("Storage Class"), so that a count of one agrees with it.
  singular?: string;
  selectedNamespaces?: string[];
  namespaces?: string[];
  onNamespacesChange?: (namespaces: string[]) => void;
  onRefresh?: () => void;
  refreshTitle?: string;
  onSelect?: (row: R) => void;
  rowAction?: (row: R) => ReactNode;
  toolbarExtra?: ReactNode;
  toolbarEnd?: ReactNode;
  namespaceScoped?: boolean;
  showNamespaceControl?: boolean;
  showRefresh?: boolean;
  showExport?: boolean;
  filterMatch?: (row: R, needle: string) => boolean;
  fillRemaining?: boolean;
  bodyHeight?: number;
  title?: ReactNode;
  showCount?: boolean;
  compactFilter?: boolean;
};

// Stands in the place of the cluster viewer's error banner, with the same title.
function ListErrorBanner({ title, error }: { title: string; error: string }) {
  return (
    <div
      role="alert"
      className="flex gap-2 rounded-md border border-red-300 bg-red-50 p-3 text-sm text-red-900 dark:border-red-800 dark:bg-red-950/40 dark:text-red-200"
    >
      <AlertCircle size={16} className="mt-0.5 shrink-0" />
      <div className="min-w-0">
        <div className="font-semibold">{title}</div>
        <div className="break-words">{error}</div>
      </div>
    </div>
  );
}

export function ResourceTable<R extends ResourceRow>(
  props: ResourceTableProps<R>,
) {
  const {
    layoutKey,
    layoutNamespace,
    columns,
    rows,
    loading = false,
    label,
    selectedNamespaces = [],
    namespaceScoped = true,
    showNamespaceControl = true,
    showRefresh = true,
    showExport = true,
    fillRemaining = true,
    showCount = true,
    compactFilter = false,
    refreshTitle = "Reload this list from the cluster. Lists are snapshots; they do not stay live.",
  } = props;
  const [widths, setWidths] = usePersistentState<Record<string, number>>(
    "column-widths",
    {},
    layoutNamespace,
  );
  const [hidden, setHidden] = usePersistentState<Record<string, boolean>>(
    "hidden-columns",
    {},
    layoutNamespace,
  );
  const [filter, setFilter] = useState("");
  const [sort, setSort] = useState({ key: "name", desc: false });
  const [resizing, setResizing] = useState(false);
  const cardRef = useRef<HTMLDivElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const fillHeight = useFillHeight(cardRef, fillRemaining);

  const columnKeys = columns.map((c) => c.key).join("\u0000");
  useEffect(() => {
    setSort((s) =>
      columns.some((c) => c.key === s.key) ? s : { key: "name", desc: false },
    );
    // Only a change of the set of columns matters here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [columnKeys]);

  const visible = useMemo(
    () => columns.filter((c) => !isColumnHidden(c, layoutKey, hidden)),
    [columns, layoutKey, hidden],
  );
  const shown = useMemo(
    () =>
      rowsShown(rows, {
        selectedNamespaces,
        filter,
        filterMatch: props.filterMatch,
        columns,
        sortKey: sort.key,
        desc: sort.desc,
      }),
    [rows, selectedNamespaces, filter, props.filterMatch, columns, sort],
  );

  const virtualizer = useVirtualizer({
    count: shown.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: OVERSCAN,
  });
  const measured = useColumnNeeds(scrollRef);
  const needs = needsByKey(visible, measured.needs);
  const room = measured.room;
  const {
    template,
    shown: shownWidths,
    minWidth,
  } = sectionLayout(
    visible.map((c) => ({
      key: c.key,
      width: columnWidthOf(c, layoutKey, widths),
      dragged: widths[layoutEntryKey(layoutKey, c.key)] !== undefined,
    })),
    needs,
    room,
    props.rowAction ? ROW_ACTION_WIDTH : 0,
  );

  const startResize = (column: ResourceColumn<R>, event: ReactPointerEvent) => {
    event.preventDefault();
    event.stopPropagation();
    const startX = event.clientX;
    // From the width shown, which the fitting rule may have made other than its own.
    const startWidth =
      shownWidths[column.key] ?? columnWidthOf(column, layoutKey, widths);
    const key = layoutEntryKey(layoutKey, column.key);
    setResizing(true);
    followColumnDrag(
      (e) =>
        setWidths((w) => ({
          ...w,
          [key]: clampWidth(startWidth + e.clientX - startX),
        })),
      () => setResizing(false),
    );
  };

  const narrowed = shown.length !== rows.length;
  const bodyHeight = fillRemaining
    ? fillHeight
    : (props.bodyHeight ??
      // An empty list still needs room for its message below the header.
      Math.min(
        MAX_BODY_HEIGHT,
        (shown.length === 0 ? EMPTY_BODY_HEIGHT : shown.length * ROW_HEIGHT) +
          HEADER_HEIGHT,
      ));
  const filterLabel = `Filter ${label.toLowerCase()}...`;

  let emptyBody: ReactNode = null;
  if (shown.length === 0) {
    if (loading) {
      emptyBody = (
        <span className="flex items-center gap-2">
          <Spinner /> Loading…
        </span>
      );
    } else if (filter !== "") {
      emptyBody = (
        <span className="flex flex-col items-center gap-2">
          Nothing matches the current filter.
          <Button variant="outline" size="sm" onClick={() => setFilter("")}>
            Remove filter
          </Button>
        </span>
      );
    } else {
      emptyBody = emptyText(label, namespaceScoped, selectedNamespaces);
    }
  }

  return (
    <div className="flex min-w-0 flex-col gap-2">
      <div
        role="toolbar"
        aria-label={`${label} toolbar`}
        className="flex flex-wrap items-center gap-2"
      >
        {showNamespaceControl ? (
          namespaceScoped ? (
            <NamespacePicker
              namespaces={props.namespaces ?? []}
              selected={selectedNamespaces}
              onChange={(next) => props.onNamespacesChange?.(next)}
            />
          ) : (
            <span className="rounded-md border border-dashed border-border px-2 py-1 text-xs text-muted-foreground">
              Cluster-scoped
            </span>
          )
        ) : null}
        {props.title}
        <div className="relative" style={{ width: compactFilter ? 160 : 260 }}>
          <Input
            className="h-8 pr-7"
            placeholder={filterLabel}
            aria-label={filterLabel}
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            {...NO_AUTOFILL}
          />
          {filter ? (
            <button
              type="button"
              aria-label="Clear filter"
              onClick={() => setFilter("")}
              className="absolute right-1.5 top-1.5 rounded p-0.5 text-muted-foreground hover:bg-muted"
            >
              <X size={14} />
            </button>
          ) : null}
        </div>
        <Menu
          label="Show columns — drag a header edge to resize"
          trigger={
            <Button variant="outline" size="sm">
              <Columns3 size={14} /> Columns
            </Button>
          }
        >
          {columns.map((c) => (
            <MenuCheckItem
              key={c.key}
              checked={!isColumnHidden(c, layoutKey, hidden)}
              disabled={c.required}
              onCheckedChange={(checked) =>
                setHidden((h) => ({
                  ...h,
                  [layoutEntryKey(layoutKey, c.key)]: !checked,
                }))
              }
            >
              {c.header}
            </MenuCheckItem>
          ))}
          <MenuSeparator />
          <MenuItem
            onSelect={() => {
              setWidths((w) => withoutLayoutKey(w, layoutKey));
              setHidden((h) => withoutLayoutKey(h, layoutKey));
            }}
          >
            Reset widths and visibility
          </MenuItem>
        </Menu>
        {showExport ? (
          <TableExportMenu columns={visible} rows={shown} label={label} />
        ) : null}
        {props.toolbarExtra}
        <span className="ml-auto" />
        {showCount ? (
          <span
            className="text-sm tabular-nums text-muted-foreground"
            aria-label="Count"
          >
            {countText(
              shown.length,
              rows.length,
              label,
              narrowed,
              props.singular,
            )}
          </span>
        ) : null}
        {showRefresh ? (
          <Button
            variant="outline"
            size="sm"
            title={refreshTitle}
            disabled={loading}
            onClick={props.onRefresh}
          >
            <RefreshCw size={14} className={clsx(loading && "animate-spin")} />{" "}
            Refresh
          </Button>
        ) : null}
        {props.toolbarEnd}
      </div>
      {props.error ? (
        <ListErrorBanner
          title={`Could not list ${label}`}
          error={props.error}
        />
      ) : null}
      {props.notice ? (
        <div className="flex items-center gap-2 text-sm text-muted-foreground">
          <Info size={14} /> {props.notice}
        </div>
      ) : null}
      <div
        ref={cardRef}
        className="relative box-content overflow-hidden rounded-lg border border-border bg-card"
        style={{ height: bodyHeight }}
      >
        <div
          ref={scrollRef}
          className="h-full overflow-auto"
          role="table"
          aria-label={label}
          aria-rowcount={shown.length + 1}
        >
          <div style={{ minWidth }}>
            <div
              role="row"
              className="sticky top-0 z-10 grid border-b border-border bg-muted text-xs font-semibold text-muted-foreground"
              style={{ gridTemplateColumns: template, height: HEADER_HEIGHT }}
            >
              {visible.map((c) => {
                const active = sort.key === c.key;
                return (
                  <div
                    key={c.key}
                    role="columnheader"
                    aria-sort={
                      active ? (sort.desc ? "descending" : "ascending") : "none"
                    }
                    className="relative flex min-w-0 items-center"
                  >
                    <button
                      type="button"
                      onClick={() =>
                        setSort((s) =>
                          s.key === c.key
                            ? { key: c.key, desc: !s.desc }
                            : { key: c.key, desc: false },
                        )
                      }
                      className={clsx(
                        "flex h-full w-full min-w-0 items-center gap-1 px-2",
                        c.align === "right" && "justify-end",
                      )}
                    >
                      <span className="truncate">{c.header}</span>
                      {active ? (
                        <span aria-hidden>{sort.desc ? "↓" : "↑"}</span>
                      ) : null}
                    </button>
                    {c.headerAccessory?.(shown)}
                    <span
                      role="separator"
                      aria-orientation="vertical"
                      aria-label={`Resize ${c.header}`}
                      title={`Resize ${c.header}`}
                      onPointerDown={(e) => startResize(c, e)}
                      onClick={(e) => e.stopPropagation()}
                      className={clsx(
                        "absolute inset-y-0 right-0 w-1.5 cursor-col-resize hover:bg-primary/50",
                        resizing && "bg-primary/20",
                      )}
                    />
                  </div>
                );
              })}
              {props.rowAction ? (
                <div role="columnheader" aria-label="Actions" />
              ) : null}
            </div>
            {shown.length === 0 ? (
              <div
                style={{ minHeight: EMPTY_BODY_HEIGHT }}
                className="sticky left-0 flex items-center justify-center p-6 text-sm text-muted-foreground"
              >
                {emptyBody}
              </div>
            ) : (
              <div
                style={{
                  height: virtualizer.getTotalSize(),
                  position: "relative",
                }}
              >
                {virtualizer.getVirtualItems().map((item) => {
                  const row = shown[item.index];
                  return (
                    <div
                      key={rowIdentity(row)}
                      role="row"
                      aria-rowindex={item.index + 2}
                      onClick={() => props.onSelect?.(row)}
                      className={clsx(
                        "absolute left-0 right-0 grid items-center border-b border-border/60 text-sm hover:bg-muted/60",
                        props.onSelect && "cursor-pointer",
                      )}
                      style={{
                        gridTemplateColumns: template,
                        height: ROW_HEIGHT,
                        transform: `translateY(${item.start}px)`,
                      }}
                    >
                      {visible.map((c) => {
                        const value = c.value(row);
                        const content = c.render
                          ? c.render(row)
                          : value === null || value === undefined
                            ? ""
                            : String(value);
                        const right =
                          c.align === "right" && "text-right tabular-nums";
                        return (
                          <div
                            key={c.key}
                            role="cell"
                            className={clsx("min-w-0 truncate px-2", right)}
                          >
                            {content}
                          </div>
                        );
                      })}
                      {props.rowAction ? (
                        <div
                          role="cell"
                          className="flex justify-center"
                          onClick={(e) => e.stopPropagation()}
                        >
                          {props.rowAction(row)}
                        </div>
                      ) : null}
                    </div>
                  );
                })}
              </div>
            )}
          </div>
        </div>
        {loading && shown.length > 0 ? (
          <div className="absolute inset-0 flex items-center justify-center gap-2 bg-background/60 text-sm">
            <Spinner /> Loading…
          </div>
        ) : null}
      </div>
    </div>
  );
}
