import { Download } from "lucide-react";
import type { ComponentProps, ReactNode } from "react";
import { AWS_REGIONS } from "../../../lib/awsRegions";
import { Button } from "../../../lib/components/Button";
import type { SelectOption } from "../../../lib/components/Select";
import { Spinner } from "../../../lib/components/Spinner";
import { CopyButton } from "../../../lib/CopyButton";
import type { BadgeTone } from "../../../shell/kit";
import { FilterChip, OptionSelect, ToneBadge } from "../../../shell/kit";
import type { ChoiceState, EitherFilter } from "./filters";
import { ALL } from "./model";

// The pane pieces every list–detail screen shares live in lib/explorer.
export {
  CloseButton,
  CountChip,
  Fetching,
  FilterReset,
  FilterRow as FilterBar,
  Loading,
  NO_SORT,
  PaneError,
  PaneNotice,
  SearchBox,
} from "../../../lib/explorer";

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

export function StateBadge({
  state,
  tone,
}: {
  state: string;
  tone: BadgeTone;
}) {
  return state ? <ToneBadge tone={tone}>{state}</ToneBadge> : <span>—</span>;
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

// A choice select's title, placeholder and first ("all") choice.
export type ChoiceWords = Pick<
  ComponentProps<typeof AllSelect>,
  "title" | "placeholder" | "allLabel"
>;

// A filter select over one field of the rows.
export function ChoiceSelect({
  choice,
  words,
}: {
  choice: ChoiceState;
  words: ChoiceWords;
}) {
  return (
    <AllSelect
      {...words}
      value={choice.value}
      onChange={choice.set}
      options={asOptions(choice.options)}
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

export type ChipLabels = [
  Pick<EitherChip, "label" | "tone">,
  Pick<EitherChip, "label" | "tone">,
];

// The chips of an either filter, with the rows each keeps (`counts`) once they are known.
export function EitherFilterChips({
  filter,
  chips: [first, second],
  counts,
}: {
  filter: EitherFilter;
  chips: ChipLabels;
  counts: [number, number] | undefined;
}) {
  return (
    <EitherChips
      first={{
        ...first,
        count: counts?.[0],
        on: filter.first,
        set: filter.setFirst,
      }}
      second={{
        ...second,
        count: counts?.[1],
        on: filter.second,
        set: filter.setSecond,
      }}
    />
  );
}
