import { clsx } from "clsx";
import { Search, X } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "../components/Button";
import { Input } from "../components/Input";
import { Spinner } from "../components/Spinner";
import type { SortState } from "../../shell/kit";
import {
  ClearFiltersButton,
  FILTER_ACTIVE_BORDER,
  NO_AUTOFILL,
} from "../../shell/kit";

export const NO_SORT: SortState = { key: "", desc: false };

export function CountChip({ text }: { text: string }) {
  return (
    <span className="rounded-full bg-muted px-2 text-xs tabular-nums text-muted-foreground">
      {text}
    </span>
  );
}

export function Fetching({ on }: { on: boolean }) {
  return on ? <Spinner size={12} /> : null;
}

// What a pane shows instead of its rows: a waiting line or a plain message.
export function PaneNotice({ children }: { children: ReactNode }) {
  return (
    <div className="flex flex-1 items-center justify-center gap-2 p-6 text-sm text-muted-foreground">
      {children}
    </div>
  );
}

export function Loading({ text }: { text: string }) {
  return (
    <PaneNotice>
      <Spinner size={14} /> {text}
    </PaneNotice>
  );
}

export type PaneFilters = {
  // How many filters are on.
  count: number;
  sort: SortState;
  onClear: () => void;
  onSort: (sort: SortState) => void;
};

// A pane's "Clear filters" and "Reset"; Reset clears the filters and the sort.
export function FilterReset({ count, sort, onClear, onSort }: PaneFilters) {
  return (
    <>
      <ClearFiltersButton count={count} onClear={onClear} />
      <Button
        size="sm"
        variant="outline"
        disabled={count === 0 && !sort.key}
        onClick={() => {
          onClear();
          onSort(NO_SORT);
        }}
      >
        Reset
      </Button>
    </>
  );
}

export function CloseButton({
  disabled,
  onClick,
}: {
  disabled: boolean;
  onClick: () => void;
}) {
  return (
    <Button size="sm" variant="ghost" disabled={disabled} onClick={onClick}>
      <X size={12} /> Close
    </Button>
  );
}

// The row of filters under a pane's header.
export function FilterRow({ children }: { children: ReactNode }) {
  return (
    <div className="flex flex-wrap items-center gap-2 border-b border-border p-2">
      {children}
    </div>
  );
}

// A filter row's text search; amber while it holds text.
export function SearchBox({
  value,
  onChange,
  placeholder,
}: {
  value: string;
  onChange: (text: string) => void;
  placeholder: string;
}) {
  return (
    <div className="relative w-72 max-w-full">
      <Search
        size={14}
        className="pointer-events-none absolute left-2.5 top-1/2 -translate-y-1/2 text-muted-foreground"
      />
      <Input
        {...NO_AUTOFILL}
        type="search"
        aria-label={placeholder}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        className={clsx("h-8 pl-8", value.trim() && FILTER_ACTIVE_BORDER)}
      />
    </div>
  );
}
