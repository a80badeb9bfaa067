import { useMemo } from "react";
import type { SortState } from "../../shell/kit";
import { usePersistentState } from "../../lib/usePersistentState";
import { useTabState } from "../tabs/AccountScope";
import type { QueueFilters } from "./model";
import { NAMESPACE, NO_FILTERS } from "./model";

export type Period = "off" | "15" | "30" | "60";

export const PERIODS: { value: Period; label: string }[] = [
  { value: "off", label: "Auto-refresh: off" },
  { value: "15", label: "Auto-refresh: 15 s" },
  { value: "30", label: "Auto-refresh: 30 s" },
  { value: "60", label: "Auto-refresh: 1 min" },
];

const NO_SORT: SortState = { key: "", desc: false };

// The screen's settings, each kept per account tab.
export function useSqsSettings() {
  const [region, setRegion] = useTabState("selected-region", "us-east-1");
  const [keywords, setKeywords] = useTabState<string[]>("name-keywords", []);
  const [type, setType] = useTabState("queue-type", "");
  const [role, setRole] = useTabState("queue-role", "");
  const [state, setState] = useTabState("queue-state", "");
  const [health, setHealth] = useTabState("queue-health", "");
  const [sort, setSort] = useTabState<SortState>("queue-sort", NO_SORT);
  const [autoRefresh, setAutoRefresh] = useTabState<Period>(
    "auto-refresh",
    "off",
  );
  const [detailRefresh, setDetailRefresh] = useTabState<Period>(
    "detail-auto-refresh",
    "15",
  );
  const [selected, setSelected] = useTabState<string | null>(
    "selected-queue",
    null,
  );
  const filters = useMemo<QueueFilters>(
    () => ({ keywords, type, role, state, health }),
    [keywords, type, role, state, health],
  );
  const setFilter = <K extends keyof QueueFilters>(
    key: K,
    value: QueueFilters[K],
  ) => {
    const setters: { [P in keyof QueueFilters]: (v: QueueFilters[P]) => void } =
      {
        keywords: setKeywords,
        type: setType,
        role: setRole,
        state: setState,
        health: setHealth,
      };
    setters[key](value);
  };
  const clearFilters = () => {
    setKeywords(NO_FILTERS.keywords);
    setType("");
    setRole("");
    setState("");
    setHealth("");
  };
  return {
    region,
    setRegion: (r: string) => {
      setRegion(r);
      setSelected(null);
    },
    filters,
    setFilter,
    clearFilters,
    sort,
    setSort,
    autoRefresh,
    setAutoRefresh,
    detailRefresh,
    setDetailRefresh,
    selected,
    setSelected,
  };
}

export type SqsSettings = ReturnType<typeof useSqsSettings>;

// Tool-wide settings of the detail view and the workbench.
export function useToolSetting<T>(key: string, defaultValue: T) {
  return usePersistentState<T>(key, defaultValue, NAMESPACE);
}
