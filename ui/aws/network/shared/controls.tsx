import { clsx } from "clsx";
import { Download, Search, X } from "lucide-react";
import type { ReactNode } from "react";
import { AwsErrorCard } from "../../../lib/AwsErrorCard";
import { AWS_REGIONS } from "../../../lib/awsRegions";
import { Button } from "../../../lib/components/Button";
import type { SelectOption } from "../../../lib/components/Select";
import { Input } from "../../../lib/components/Input";
import { Spinner } from "../../../lib/components/Spinner";
import { CopyButton } from "../../../lib/CopyButton";
import type { BadgeTone, SortState } from "../../../shell/kit";
import { ALL } from "./model";

export const NO_SORT: SortState = { key: "", desc: false };
import {
  ClearFiltersButton,
  FILTER_ACTIVE_BORDER,
  FilterChip,
  NO_AUTOFILL,
  OptionSelect,
  ToneBadge,
} from "../../../shell/kit";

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

export function RegionSelect({
  value,
  onChange,
}: {
  value: string;
  onChange: (region: string) => void;
}) {
  return (
    <OptionSelect
      value={value}
      onChange={onChange}
      placeholder="Region"
      title="Region"
      options={AWS_REGIONS.map((r) => ({
        value: r.value,
        label: r.value,
        hint: r.label,
      }))}
    />
  );
}

export function CsvButton({
  onClick,
  disabled,
  running,
  title,
}: {
  onClick: () => void;
  disabled?: boolean;
  running?: boolean;
  title?: string;
}) {
  return (
    <Button
      size="sm"
      variant="outline"
      title={title}
      disabled={disabled || running}
      onClick={onClick}
    >
      {running ? <Spinner size={12} /> : <Download size={12} />} CSV
    </Button>
  );
}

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

// What a pane shows instead of its grid: the error card, a waiting line or a plain message.
export function PaneNotice({ children }: { children: ReactNode }) {
  return (
    <div className="flex flex-1 items-center justify-center gap-2 p-6 text-sm text-muted-foreground">
      {children}
    </div>
  );
}

export function PaneError({ error }: { error: unknown }) {
  return (
    <div className="p-3">
      <AwsErrorCard error={error} />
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

export function StateBadge({
  state,
  tone,
}: {
  state: string;
  tone: BadgeTone;
}) {
  return state ? <ToneBadge tone={tone}>{state}</ToneBadge> : <span>—</span>;
}

// A pane's "Clear filters" and "Reset"; Reset clears the filters and the sort.
export function FilterReset({
  count,
  sort,
  onClear,
  onSort,
}: {
  count: number;
  sort: SortState;
  onClear: () => void;
  onSort: (sort: SortState) => void;
}) {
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

export const asOptions = (values: string[]): SelectOption[] =>
  values.map((v) => ({ value: v, label: v }));

// A filter select whose first choice is "all"; the empty value stands for it.
export function AllSelect({
  value,
  onChange,
  title,
  placeholder,
  allLabel,
  options,
}: {
  value: string;
  onChange: (value: string) => void;
  title: string;
  placeholder: string;
  allLabel: string;
  options: SelectOption[];
}) {
  return (
    <OptionSelect
      value={value || ALL}
      onChange={(v) => onChange(v === ALL ? "" : v)}
      title={title}
      placeholder={placeholder}
      active={!!value}
      options={[{ value: ALL, label: allLabel }, ...options]}
    />
  );
}

// The open resource in a lower pane's header: its name when it has one, its id to copy.
export function SelectedId({
  name,
  id,
  children,
}: {
  name: string | undefined;
  id: string;
  children?: ReactNode;
}) {
  return (
    <span className="flex min-w-0 items-center gap-1 truncate text-sm">
      {name ? `${name} · ` : ""}
      <span className="font-mono text-xs">{id}</span>
      <CopyButton text={id} iconSize={12} title={`Copy ${id}`} />
      {children}
    </span>
  );
}

// The row of filters under a pane's header.
export function FilterBar({ children }: { children: ReactNode }) {
  return (
    <div className="flex flex-wrap items-center gap-2 border-b border-border p-2">
      {children}
    </div>
  );
}

export type EitherChip = {
  label: string;
  tone: BadgeTone;
  count: number | undefined;
  on: boolean;
  set: (on: boolean) => void;
};

// Two filter chips of which at most one is on: turning one on turns the other off.
export function EitherChips({
  first,
  second,
}: {
  first: EitherChip;
  second: EitherChip;
}) {
  const chip = (c: EitherChip, other: EitherChip) => (
    <FilterChip
      label={c.label}
      tone={c.tone}
      count={c.count}
      on={c.on}
      onClick={() => {
        c.set(!c.on);
        other.set(false);
      }}
    />
  );
  return (
    <>
      {chip(first, second)}
      {chip(second, first)}
    </>
  );
}
