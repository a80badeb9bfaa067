import type { ReactNode } from "react";
import { useEffect, useRef, useState } from "react";
import { Button } from "../../lib/components/Button";

export type FilterBarProps = {
  search: ReactNode;
  selects?: ReactNode;
  quick?: ReactNode;
};

// Two columns where the pane is wide; in a narrower pane (a split screen in a small window)
// the search, the selects and the chips fold into one wrapping flow, which takes fewer rows
// than the selects and chips wrapping each beside the search.
export function FilterBar({ search, selects, quick }: FilterBarProps) {
  return (
    <div className="@container">
      <div className="flex flex-wrap items-center gap-2 @3xl:grid @3xl:grid-cols-[minmax(12rem,20rem)_1fr] @3xl:grid-rows-[auto_auto]">
        <div className="w-64 max-w-full self-start @3xl:row-span-2 @3xl:w-auto">
          {search}
        </div>
        <div className="contents flex-wrap items-center gap-2 @3xl:flex">
          {selects}
        </div>
        <div className="contents flex-wrap items-center gap-2 @3xl:flex">
          {quick}
        </div>
      </div>
    </div>
  );
}

export type ClearFiltersButtonProps = {
  count: number;
  onClear: () => void;
  title?: string;
};

export function clearFiltersLabel(count: number): string {
  return `Clear ${count} ${count === 1 ? "filter" : "filters"}`;
}

export function ClearFiltersButton({
  count,
  onClear,
  title,
}: ClearFiltersButtonProps) {
  if (count === 0) return null;
  const tip =
    title ??
    `${count} ${count === 1 ? "filter is" : "filters are"} on (amber borders and chips); click to clear`;
  return (
    <Button
      variant="outline"
      size="sm"
      title={tip}
      onClick={onClear}
      className="border-amber-500 text-amber-700 dark:text-amber-300"
    >
      {" "}
      {clearFiltersLabel(count)}
    </Button>
  );
}

export type NoMatchProps = { onRemove: () => void; label?: string };

export function NoMatch({ onRemove, label = "Remove filter" }: NoMatchProps) {
  return (
    <div className="flex flex-col items-center gap-2 text-sm text-muted-foreground">
      <span>Nothing matches the current filter.</span>
      <Button variant="outline" size="sm" onClick={onRemove}>
        {label}
      </Button>
    </div>
  );
}

function scrollingAncestor(node: HTMLElement): HTMLElement | null {
  for (let p = node.parentElement; p; p = p.parentElement) {
    const style = getComputedStyle(p);
    if (/(auto|scroll)/.test(style.overflowX)) return p;
  }
  return null;
}

export type EmptyStateProps = { children: ReactNode };

// Stays centred in the visible part of a grid that scrolls sideways.
export function EmptyState({ children }: EmptyStateProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState<number | undefined>(undefined);
  useEffect(() => {
    const node = ref.current;
    const scroller = node ? scrollingAncestor(node) : null;
    if (!scroller) return;
    const measure = () => setWidth(scroller.clientWidth);
    measure();
    const observer =
      typeof ResizeObserver === "undefined"
        ? undefined
        : new ResizeObserver(measure);
    observer?.observe(scroller);
    return () => observer?.disconnect();
  }, []);
  return (
    <div
      ref={ref}
      className="sticky left-0 flex min-h-40 items-center justify-center p-6 text-center"
      style={width ? { width } : undefined}
    >
      {children}
    </div>
  );
}
