import type { CatalogInfo } from "./types";
import type { CatalogHandOver } from "./useCompareList";

export type BrowserProps<T> = {
  region: string;
  onRegion: (region: string) => void;
  info: CatalogInfo | undefined;
  onOpen: (name: string) => void;
  // Whether a name is compared already in the tab's region (and engine).
  compared: (name: string) => boolean;
  onCompare: (name: string, row: CatalogHandOver) => void;
  // Rows are typed by the browser; this only keeps T in the props' type.
  rowType?: T;
};

// A minimum filter is sent only when it reads as a number above 0.
export function minimum(text: string): number | undefined {
  const value = Number(text);
  return text.trim() !== "" && Number.isFinite(value) && value > 0
    ? value
    : undefined;
}

export function processorText(
  manufacturer: string | null,
  clockGhz: number | null,
): string {
  const parts = [
    manufacturer ?? "",
    clockGhz !== null ? `${clockGhz} GHz` : "",
  ].filter(Boolean);
  return parts.length ? parts.join(" · ") : "—";
}
