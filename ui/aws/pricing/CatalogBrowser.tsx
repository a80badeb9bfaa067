// What every catalogue browser does with its filters: the search they send, how many are on,
// clearing them, and the filter bar. A browser declares only what it adds: members sent with
// every search, pick lists after the category and quick toggles after "Current gen".
import { ChipInput } from "../../lib/components/ChipInput";
import type { SelectOption } from "../../lib/components/Select";
import { Select } from "../../lib/components/Select";
import type { BrowserProps } from "./browserProps";
import type { CatalogTableProps, QuickToggleProps } from "./CatalogTable";
import { CatalogTable, QuickToggle, useCatalogSearch } from "./CatalogTable";
import type { Spec } from "./compare";
import { MinimumInputs } from "./MinimumInputs";
import type { SearchResult } from "./types";
import type { BrowserFilters } from "./useBrowserFilters";

const ANY = "any";

// A pick list whose "" is its first, "any" choice; a choice is sent as `member`.
export interface BrowserPick {
  label: string;
  member: string;
  value: string;
  set: (value: string) => void;
  anyLabel: string;
  options: SelectOption[];
}

// A quick toggle sent as `member`; its count is of the rows it keeps, with the toggles off.
export type BrowserToggle<T> = Pick<
  QuickToggleProps,
  "label" | "title" | "on"
> & {
  member: string;
  set: (on: boolean) => void;
  keeps: (row: T) => boolean;
};

export type CatalogBrowserProps<T extends { name: string }> = BrowserProps<T> &
  Pick<
    CatalogTableProps<T>,
    | "title"
    | "catalogCount"
    | "unknownTitle"
    | "beforeRegion"
    | "tableKey"
    | "columns"
    | "nameHeader"
    | "nameBadges"
    | "emptyText"
  > & {
    filters: BrowserFilters;
    // The category in force, where the browser drops a stored one it does not list.
    category?: string;
    categories: string[];
    onCategory?: () => void;
    command: string;
    search: (filters: Record<string, unknown>) => Promise<SearchResult<T>>;
    // Sent ahead of the filters with every search.
    members?: Record<string, unknown>;
    keywordHint: string;
    currentTitle: string;
    isCurrent: (row: T) => boolean;
    picks?: BrowserPick[];
    toggles?: BrowserToggle<T>[];
    specOf: (row: T) => Spec | null;
  };

function AnySelect({
  label,
  value,
  set,
  anyLabel,
  options,
}: Omit<BrowserPick, "member">) {
  return (
    <Select
      ariaLabel={label}
      value={value || ANY}
      onValueChange={(v) => set(v === ANY ? "" : v)}
      options={[{ value: ANY, label: anyLabel }, ...options]}
    />
  );
}

export function CatalogBrowser<T extends { name: string }>({
  filters: f,
  category = f.category,
  categories,
  onCategory,
  command,
  search,
  members,
  keywordHint,
  currentTitle,
  isCurrent,
  picks = [],
  toggles = [],
  specOf,
  info,
  onCompare,
  ...table
}: CatalogBrowserProps<T>) {
  const sent = f.sent();
  const { main, counts } = useCatalogSearch(
    command,
    search,
    {
      ...members,
      region: table.region,
      ...(category ? { category } : {}),
      ...Object.fromEntries(
        picks.filter((p) => p.value).map((p) => [p.member, p.value]),
      ),
      ...sent,
      ...Object.fromEntries(toggles.map((t) => [t.member, t.on])),
    },
    {
      currentGenerationOnly: false,
      ...Object.fromEntries(toggles.map((t) => [t.member, false])),
    },
  );
  const countRows = counts.isPlaceholderData ? undefined : counts.data?.items;
  const count = (keeps: (row: T) => boolean) => countRows?.filter(keeps).length;
  const on = [
    category,
    ...picks.map((p) => p.value),
    ...toggles.map((t) => t.on),
  ];
  const clear = () => {
    f.clear();
    for (const p of picks) p.set("");
    for (const t of toggles) t.set(false);
  };

  return (
    <CatalogTable<T>
      {...table}
      total={main.data?.total}
      regionTitle="Lists types offered in this region; Compare prices them here"
      scanned={info?.regions}
      fetching={main.isFetching}
      activeFilters={f.active + on.filter(Boolean).length}
      onClear={clear}
      sort={f.sort}
      onSort={f.setSort}
      rows={main.data?.items}
      error={main.error}
      nameOf={(r) => r.name}
      onCompare={(r) => onCompare(r.name, { name: r.name, spec: specOf(r) })}
      filterBar={
        <>
          <ChipInput
            chips={f.keywords}
            onChange={f.setKeywords}
            placeholder={keywordHint}
          />
          <AnySelect
            label="Category"
            value={category}
            set={(v) => {
              f.setCategory(v);
              onCategory?.();
            }}
            anyLabel="All categories"
            options={categories.map((c) => ({ value: c, label: c }))}
          />
          {picks.map((p) => (
            <AnySelect key={p.member} {...p} />
          ))}
          <MinimumInputs
            vcpus={f.minVcpus}
            memory={f.minMemory}
            onVcpus={f.setMinVcpus}
            onMemory={f.setMinMemory}
          />
          <QuickToggle
            label="Current gen"
            title={currentTitle}
            on={f.currentOnly}
            count={count(isCurrent)}
            onToggle={() => f.setCurrentOnly(!f.currentOnly)}
          />
          {toggles.map((t) => (
            <QuickToggle
              key={t.member}
              label={t.label}
              title={t.title}
              on={t.on}
              count={count(t.keeps)}
              onToggle={() => t.set(!t.on)}
            />
          ))}
        </>
      }
    />
  );
}
