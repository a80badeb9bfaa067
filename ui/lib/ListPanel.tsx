import { clsx } from "clsx";
import { Download, Filter, RefreshCw } from "lucide-react";
import type { ReactNode } from "react";
import { useId, useState } from "react";
import { KeywordFilterInput } from "./KeywordFilterInput";
import { AwsErrorCard } from "./AwsErrorCard";
import { AWS_REGIONS } from "./awsRegions";
import { Button } from "./components/Button";
import { Select } from "./components/Select";
import { Spinner } from "./components/Spinner";
import { useShortWindow } from "./useShortWindow";
import {
  ClearFiltersButton,
  EmptyState,
  FilterBar,
  FilterChip,
  NoMatch,
  OptionSelect,
  Panel,
  PanelHeader,
} from "../shell/kit";
import type { BadgeTone } from "../shell/kit";

const ALL = "__all__";

// One select filter: its options as [value, label], the first (value "") meaning "any".
export type ListSelect<K extends string> = {
  key: K;
  options: [string, string][];
};

// One quick-filter chip as the list has worked it out.
export type ListChip = {
  key: string;
  label: string;
  tone: BadgeTone;
  count: number | undefined;
  on: boolean;
  onClick: () => void;
  title: string;
};

// What the panel uses of a screen's saved settings; T is the screen's timer choice.
export type ListSettings<T extends string> = {
  region: string;
  setRegion: (region: string) => void;
  autoRefresh: T;
  setAutoRefresh: (value: T) => void;
  clearFilters: () => void;
  sort: { key: string };
};

export type ListPanelProps<K extends string, T extends string> = {
  title: string;
  count: string;
  settings: ListSettings<T>;
  status: { loading: boolean; reloading: boolean; error: unknown };
  loadingText: string;
  onRefresh: () => void;
  timer: { options: { value: T; label: string }[]; title: string };
  onCsv: () => void;
  csvDisabled: boolean;
  // Controls after CSV, in the same wrapping row.
  tools?: ReactNode;
  activeFilters: number;
  clearLabel?: string;
  onReset: () => void;
  search: {
    value: string[];
    onChange: (v: string[]) => void;
    placeholder: string;
  };
  selects: ListSelect<K>[];
  selectValue: (key: K) => string;
  onSelect: (key: K, value: string) => void;
  chips: ListChip[];
  // The grid, given what it shows when no row is left.
  grid: (empty: ReactNode) => ReactNode;
  // Said when the region has no rows at all.
  none: string;
};

// A resource list: its header of region, refresh, timer and CSV, the filter bar, and the grid
// or what stands for it while loading or failed. In a short window the filter bar folds away
// behind a "Filters" toggle that counts the filters on, so that the list's split has room to
// move.
export function ListPanel<K extends string, T extends string>(
  p: ListPanelProps<K, T>,
) {
  const { settings, status } = p;
  const short = useShortWindow();
  const [filtersOpen, setFiltersOpen] = useState(false);
  const filtersId = useId();
  const filtersShown = !short || filtersOpen;
  let body: ReactNode;
  if (status.error) {
    body = (
      <div className="p-3">
        <AwsErrorCard error={status.error} />
      </div>
    );
  } else if (status.loading) {
    body = (
      <div className="flex items-center gap-2 p-6 text-sm text-muted-foreground">
        <Spinner /> {p.loadingText}
      </div>
    );
  } else {
    body = p.grid(
      <EmptyState>
        {p.activeFilters > 0 ? (
          <NoMatch onRemove={settings.clearFilters} label={p.clearLabel} />
        ) : (
          <span className="text-sm text-muted-foreground">{p.none}</span>
        )}
      </EmptyState>,
    );
  }

  return (
    <Panel>
      <PanelHeader
        // Its count is never squeezed to "…" by the wrapping controls beside it.
        wholeTitle
        title={
          <span>
            {p.title}{" "}
            <span className="ml-1 rounded-full bg-muted px-2 text-xs font-normal tabular-nums text-muted-foreground">
              {p.count}
            </span>
          </span>
        }
        leading={
          <div
            // Takes all of the squeeze and wraps, so every control stays in view at any width.
            style={{ flexShrink: 1000 }}
            className="flex min-w-0 flex-wrap items-center gap-1 whitespace-nowrap [&>*]:shrink-0"
          >
            <Select
              value={settings.region}
              onValueChange={settings.setRegion}
              options={AWS_REGIONS.map((r) => ({
                value: r.value,
                label: r.value,
                hint: r.label,
              }))}
              ariaLabel="Region"
              className="w-36"
            />
            <Button
              size="sm"
              variant="outline"
              onClick={p.onRefresh}
              disabled={status.loading}
            >
              <RefreshCw
                size={12}
                className={clsx(status.reloading && "animate-spin")}
              />{" "}
              Refresh
            </Button>
            <Select
              value={settings.autoRefresh}
              onValueChange={(v) => settings.setAutoRefresh(v as T)}
              options={p.timer.options}
              title={p.timer.title}
              ariaLabel="Auto-refresh"
              className="shrink-0 whitespace-nowrap"
            />
            <Button
              size="sm"
              variant="outline"
              onClick={p.onCsv}
              disabled={p.csvDisabled}
            >
              <Download size={12} /> CSV
            </Button>
            {short ? (
              <Button
                size="sm"
                variant="outline"
                aria-expanded={filtersOpen}
                aria-controls={filtersId}
                onClick={() => setFiltersOpen((open) => !open)}
                title={
                  filtersOpen ? "Hide the filter bar" : "Show the filter bar"
                }
                className={clsx(
                  filtersOpen && "bg-muted",
                  p.activeFilters > 0 && "border-amber-500",
                )}
              >
                <Filter size={12} /> Filters
                {p.activeFilters > 0 ? (
                  <span className="ml-1 rounded-full bg-amber-100 px-1.5 text-xs tabular-nums text-amber-800 dark:bg-amber-900 dark:text-amber-200">
                    {p.activeFilters}
                  </span>
                ) : null}
              </Button>
            ) : null}
            {p.tools}
          </div>
        }
      >
        <ClearFiltersButton
          count={p.activeFilters}
          onClear={settings.clearFilters}
        />
        <Button
          size="sm"
          variant="ghost"
          onClick={p.onReset}
          disabled={p.activeFilters === 0 && !settings.sort.key}
        >
          Reset
        </Button>
      </PanelHeader>
      <div
        id={filtersId}
        hidden={!filtersShown}
        className="border-b border-border p-2"
      >
        <FilterBar
          search={
            <KeywordFilterInput
              value={p.search.value}
              onChange={p.search.onChange}
              mode="or"
              placeholder={p.search.placeholder}
              chipsBelow
              showModeLabel={false}
            />
          }
          selects={
            <>
              {p.selects.map(({ key, options }) => {
                const value = p.selectValue(key);
                return (
                  <OptionSelect
                    key={key}
                    value={value || ALL}
                    onChange={(v) => p.onSelect(key, v === ALL ? "" : v)}
                    options={options.map(([v, label]) => ({
                      value: v || ALL,
                      label,
                    }))}
                    placeholder={options[0][1]}
                    active={value !== ""}
                  />
                );
              })}
            </>
          }
          quick={p.chips.map((chip) => (
            <FilterChip
              key={chip.key}
              label={chip.label}
              tone={chip.tone}
              count={chip.count}
              on={chip.on}
              onClick={chip.onClick}
              title={chip.title}
            />
          ))}
        />
      </div>
      {body}
    </Panel>
  );
}
