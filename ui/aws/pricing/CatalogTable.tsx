// The frame every catalogue browser shares: the header with count, region and filters reset,
// the filter bar, and a virtual table the user sorts, with a Compare button per row.
import { useQuery } from "@tanstack/react-query";
import { keepPreviousData } from "@tanstack/react-query";
import { useVirtualizer } from "@tanstack/react-virtual";
import { clsx } from "clsx";
import { Loader2 } from "lucide-react";
import type { ReactNode } from "react";
import { useEffect, useMemo, useRef } from "react";
import { Button } from "../../lib/components/Button";
import { Select } from "../../lib/components/Select";
import { AWS_REGIONS } from "../../lib/awsRegions";
import { keptRowsStyle } from "../../lib/virtualRows";
import type { GridColumn } from "../../shell/kit";
import {
  ClearFiltersButton,
  GridHeader,
  ToneBadge,
  useDebouncedValue,
  useGridColumns,
} from "../../shell/kit";
import type { CatalogSort } from "./catalogSort";
import { nextCatalogSort, sortCatalog } from "./catalogSort";
import { memoryText } from "./prices";
import type { SearchResult } from "./types";

const ROW_HEIGHT = 30;
const OVERSCAN = 20;
const SEARCH_DELAY_MS = 150;

export const REGION_OPTIONS = AWS_REGIONS.map((r) => ({
  value: r.value,
  label: r.value,
  hint: r.label,
}));

export interface CatalogColumn<T> {
  key: string;
  header: string;
  width: number;
  // The row field it sorts by; not sortable without one.
  sort?: string;
  cell: (row: T) => ReactNode;
}

// The vCPU and memory columns every catalogue shows, "—" where a class has no figure.
export function sizeColumns<
  T extends { vcpus: number | null; memoryGib: number | null },
>(): CatalogColumn<T>[] {
  return [
    {
      key: "vcpus",
      header: "vCPU",
      width: 60,
      sort: "vcpus",
      cell: (r) => r.vcpus ?? "—",
    },
    {
      key: "memory",
      header: "Memory",
      width: 90,
      sort: "memoryGib",
      cell: (r) => (r.memoryGib === null ? "—" : memoryText(r.memoryGib)),
    },
  ];
}

// A search answered from the cache per filter object (never stale); the previous answer stays
// on screen while the next loads. The same filters with the quick toggles off give the counts.
export function useCatalogSearch<T>(
  command: string,
  run: (filters: Record<string, unknown>) => Promise<SearchResult<T>>,
  filters: Record<string, unknown>,
  togglesOff: Record<string, unknown>,
) {
  const sent = useDebouncedValue(filters, SEARCH_DELAY_MS);
  const sentOff = useDebouncedValue(
    { ...filters, ...togglesOff },
    SEARCH_DELAY_MS,
  );
  const main = useQuery({
    queryKey: [command, sent],
    queryFn: () => run(sent),
    staleTime: Infinity,
    placeholderData: keepPreviousData,
  });
  const counts = useQuery({
    queryKey: [command, sentOff],
    queryFn: () => run(sentOff),
    staleTime: Infinity,
    placeholderData: keepPreviousData,
  });
  return { main, counts };
}

export type QuickToggleProps = {
  label: string;
  title: string;
  on: boolean;
  count: number | undefined;
  onToggle: () => void;
};

export function QuickToggle({
  label,
  title,
  on,
  count,
  onToggle,
}: QuickToggleProps) {
  return (
    <button
      type="button"
      title={title}
      aria-pressed={on}
      disabled={!on && count === 0}
      onClick={onToggle}
      className={clsx(
        "rounded-full border px-2.5 py-0.5 text-xs disabled:opacity-50",
        on
          ? "border-primary bg-primary/10 text-primary"
          : "border-border text-muted-foreground",
      )}
    >
      {label} {count === undefined ? "…" : count.toLocaleString()}
    </button>
  );
}

export type CatalogTableProps<T> = {
  title: string;
  total: number | undefined;
  catalogCount: number | undefined;
  region: string;
  onRegion: (region: string) => void;
  regionTitle: string;
  // Regions the catalogue scanned; a region outside lists every type.
  scanned: string[] | undefined;
  unknownTitle: string;
  beforeRegion?: ReactNode;
  fetching: boolean;
  activeFilters: number;
  onClear: () => void;
  sort: CatalogSort;
  onSort: (sort: CatalogSort) => void;
  filterBar: ReactNode;
  tableKey: string;
  columns: CatalogColumn<T>[];
  rows: T[] | undefined;
  error: unknown;
  nameOf: (row: T) => string;
  nameBadges: (row: T) => ReactNode;
  nameHeader: string;
  onOpen: (name: string) => void;
  compared: (name: string) => boolean;
  onCompare: (row: T) => void;
  emptyText: string;
};

export function CatalogTable<T extends object>(p: CatalogTableProps<T>) {
  const gridColumns: GridColumn[] = useMemo(
    () => [
      { key: "name", width: 170, min: 120 },
      ...p.columns.map((c) => ({ key: c.key, width: c.width })),
      { key: "compare", width: 90 },
    ],
    [p.columns],
  );
  const grid = useGridColumns(p.tableKey, gridColumns);
  const sorted = useMemo(
    () => sortCatalog(p.rows ?? [], p.sort),
    [p.rows, p.sort],
  );
  const scroller = useRef<HTMLDivElement>(null);
  const virtual = useVirtualizer({
    count: sorted.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: OVERSCAN,
  });
  const filterKey = JSON.stringify([p.sort, p.activeFilters, p.rows?.length]);
  useEffect(() => {
    scroller.current?.scrollTo({ top: 0 });
  }, [filterKey]);

  const header = (label: string, key: string | undefined) =>
    key ? (
      <button
        type="button"
        className="flex w-full min-w-0 items-center uppercase"
        onClick={() => p.onSort(nextCatalogSort(p.sort, key))}
      >
        <span className="truncate">
          {label}
          {p.sort.key === key ? (p.sort.desc ? " ↓" : " ↑") : ""}
        </span>
      </button>
    ) : (
      <span className="truncate">{label}</span>
    );

  const unknownRegion =
    p.scanned !== undefined && !p.scanned.includes(p.region);
  const format = (n: number | undefined) =>
    n === undefined ? "…" : n.toLocaleString();
  return (
    <section aria-label={p.title} className="flex h-full min-h-0 flex-col">
      <header className="flex flex-wrap items-center gap-2 border-b border-border px-3 py-2">
        <h3 className="text-sm font-semibold">{p.title}</h3>
        <ToneBadge>{`${format(p.total)} / ${format(p.catalogCount)}`}</ToneBadge>
        <div className="ml-auto flex flex-wrap items-center gap-2">
          {p.beforeRegion}
          <Select
            ariaLabel="Region"
            title={p.regionTitle}
            value={p.region}
            onValueChange={p.onRegion}
            options={REGION_OPTIONS}
          />
          {p.fetching ? (
            <Loader2
              size={14}
              className="animate-spin text-muted-foreground"
              aria-label="Loading"
            />
          ) : null}
          {unknownRegion ? (
            <ToneBadge tone="amber" title={p.unknownTitle}>
              Availability unknown
            </ToneBadge>
          ) : null}
          <ClearFiltersButton count={p.activeFilters} onClear={p.onClear} />
          <Button
            size="sm"
            variant="outline"
            disabled={
              p.activeFilters === 0 && p.sort.key === "default" && !p.sort.desc
            }
            onClick={() => {
              p.onClear();
              p.onSort({ key: "default", desc: false });
            }}
          >
            Reset
          </Button>
        </div>
      </header>
      <div className="flex flex-wrap items-center gap-2 border-b border-border px-3 py-2">
        {p.filterBar}
      </div>
      <div
        ref={scroller}
        role="grid"
        aria-label={p.title}
        aria-rowcount={sorted.length}
        className="overflow-auto"
        style={keptRowsStyle(ROW_HEIGHT)}
      >
        <div style={{ minWidth: grid.minWidth }}>
          <GridHeader grid={grid}>
            {[
              header(p.nameHeader, "default"),
              ...p.columns.map((c) => header(c.header, c.sort)),
              "",
            ]}
          </GridHeader>
          {sorted.length === 0 && p.rows !== undefined ? (
            p.activeFilters > 0 ? (
              <div className="flex flex-col items-center gap-2 p-6 text-sm text-muted-foreground">
                Nothing matches the current filter.
                <Button size="sm" variant="outline" onClick={p.onClear}>
                  Remove filter
                </Button>
              </div>
            ) : (
              <p className="p-6 text-center text-sm text-muted-foreground">
                {p.emptyText}
              </p>
            )
          ) : (
            <div
              style={{ height: virtual.getTotalSize(), position: "relative" }}
            >
              {virtual.getVirtualItems().map((item) => {
                const row = sorted[item.index];
                const name = p.nameOf(row);
                const added = p.compared(name);
                return (
                  <div
                    key={name}
                    role="row"
                    style={{
                      ...grid.style,
                      position: "absolute",
                      top: 0,
                      left: 0,
                      right: 0,
                      height: ROW_HEIGHT,
                      transform: `translateY(${item.start}px)`,
                    }}
                    className={clsx(
                      "items-center border-b border-border/50 text-sm [&>*]:truncate [&>*]:px-2",
                      added
                        ? "bg-primary/10"
                        : item.index % 2 === 1 && "bg-muted/40",
                    )}
                  >
                    <span className="flex min-w-0 items-center gap-1">
                      <button
                        type="button"
                        className="truncate font-mono text-primary hover:underline"
                        onClick={() => p.onOpen(name)}
                      >
                        {name}
                      </button>
                      {p.nameBadges(row)}
                    </span>
                    {p.columns.map((c) => (
                      <span key={c.key}>{c.cell(row)}</span>
                    ))}
                    <span>
                      <Button
                        size="sm"
                        variant="outline"
                        disabled={added}
                        title={
                          added
                            ? `Already comparing in ${p.region}`
                            : `Add to Compare & pricing (${p.region})`
                        }
                        onClick={() => p.onCompare(row)}
                      >
                        {added ? "Added" : "Compare"}
                      </Button>
                    </span>
                  </div>
                );
              })}
            </div>
          )}
        </div>
        {p.error ? (
          <p className="p-3 text-sm text-rose-600 dark:text-rose-400">
            {p.error instanceof Error ? p.error.message : String(p.error)}
          </p>
        ) : null}
      </div>
    </section>
  );
}
