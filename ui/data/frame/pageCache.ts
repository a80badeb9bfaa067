import type { RowWindow } from "./types";

export const MAX_PAGES = 24;
export const ROW_HEIGHT = 28;

export interface GridPage {
  window: RowWindow;
  // Per shown column, the window positions whose value arrived cut short.
  truncated: Set<number>[];
}

// What a grid keeps for one file id; it outlives the grid so that showing the file again keeps
// its pages, widths and scroll offsets.
export interface FileCache {
  key: string;
  pages: Map<number, GridPage>;
  // Widths the user dragged, by column index; they win over the fitted ones.
  widths: Record<number, number>;
  // The widest each column's drawn cells have needed, its header's included (`grownNeeds`).
  needs: Record<number, number>;
  // The widest each column has been drawn, by column index (`holdWidths`).
  held: Record<number, number>;
  // The columns have been painted: the first drawn rows were in and measured before.
  shown: boolean;
  // Where the grid stands: the scroller's position, and the px of rows above the view there
  // (they differ once the rows outgrow the scroll space, `scrollSpace.ts`).
  scrollTop: number;
  offset: number;
  scrollLeft: number;
  failure: string | null;
}

const caches = new Map<string, FileCache>();

export function fileCache(id: string): FileCache {
  let cache = caches.get(id);
  if (!cache) {
    cache = {
      key: "",
      pages: new Map(),
      widths: {},
      needs: {},
      held: {},
      shown: false,
      scrollTop: 0,
      offset: 0,
      scrollLeft: 0,
      failure: null,
    };
    caches.set(id, cache);
  }
  return cache;
}

export function dropFileCache(id: string): void {
  caches.delete(id);
}

export function pageKey(
  columns: number[],
  generation: number,
  pageSize: number,
): string {
  return `${columns.join(",")}|${generation}|${pageSize}`;
}

// Moves the cache to a new key: pages and a failure belong to the old one, and the view
// returns to the top. True when the key changed.
export function switchKey(cache: FileCache, key: string): boolean {
  if (cache.key === key) return false;
  cache.key = key;
  cache.pages.clear();
  cache.failure = null;
  cache.scrollTop = 0;
  cache.offset = 0;
  return true;
}

export function pageSizeOf(suggested: number | undefined): number {
  return Math.max(16, suggested && suggested > 0 ? suggested : 128);
}

// Adds a page; past MAX_PAGES the page added first goes.
export function addPage(cache: FileCache, n: number, page: GridPage): void {
  cache.pages.delete(n);
  while (cache.pages.size >= MAX_PAGES) {
    const first = cache.pages.keys().next().value as number;
    cache.pages.delete(first);
  }
  cache.pages.set(n, page);
}

export function toGridPage(window: RowWindow): GridPage {
  return {
    window,
    truncated: window.columns.map((c) => new Set(c.truncated)),
  };
}

// Rows a page should hold; a held page with fewer (the file grew, or a stale answer) is
// fetched again.
export function rowsOfPage(
  n: number,
  pageSize: number,
  rowCount: number,
): number {
  return Math.max(0, Math.min(pageSize, rowCount - n * pageSize));
}

export function pageCovers(
  page: GridPage,
  n: number,
  pageSize: number,
  rowCount: number,
): boolean {
  return page.window.len >= rowsOfPage(n, pageSize, rowCount);
}

// The pages to fetch for the visible rows first..last: one page either side, within the row
// count, neither held (and covering) nor in flight.
export function pagesWanted(
  first: number,
  last: number,
  pageSize: number,
  rowCount: number,
  held: ReadonlyMap<number, GridPage>,
  inFlight: ReadonlySet<number>,
): number[] {
  if (rowCount <= 0 || last < first) return [];
  const lastPage = Math.floor((rowCount - 1) / pageSize);
  const from = Math.max(0, Math.floor(first / pageSize) - 1);
  const to = Math.min(lastPage, Math.floor(last / pageSize) + 1);
  const wanted: number[] = [];
  for (let n = from; n <= to; n++) {
    if (inFlight.has(n)) continue;
    const page = held.get(n);
    if (page && pageCovers(page, n, pageSize, rowCount)) continue;
    wanted.push(n);
  }
  return wanted;
}

export interface CellView {
  value: string | null;
  truncated: boolean;
  // The file row behind this grid position (differs from it in a filtered view).
  fileRow: number;
}

export function cellAt(
  cache: FileCache,
  position: number,
  columnSlot: number,
  pageSize: number,
): CellView | undefined {
  const n = Math.floor(position / pageSize);
  const page = cache.pages.get(n);
  if (!page) return undefined;
  const i = position - page.window.start;
  if (i < 0 || i >= page.window.len) return undefined;
  const column = page.window.columns[columnSlot];
  return {
    value: column ? (column.values[i] ?? null) : null,
    truncated: page.truncated[columnSlot]?.has(i) ?? false,
    fileRow: page.window.rowIndices ? page.window.rowIndices[i] : position,
  };
}

export function fileRowAt(
  cache: FileCache,
  position: number,
  pageSize: number,
): number | undefined {
  const page = cache.pages.get(Math.floor(position / pageSize));
  if (!page) return undefined;
  const i = position - page.window.start;
  if (i < 0 || i >= page.window.len) return undefined;
  return page.window.rowIndices ? page.window.rowIndices[i] : position;
}
