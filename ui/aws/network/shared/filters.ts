// A pane's filters kept in the tab: its text search, a select over one field of its rows, two
// chips of which at most one is on.
import type { PaneFilters } from "../../../lib/explorer";
import type { SortState } from "../../../shell/kit";
import { countActive } from "../../../shell/kit";
import { useTabState } from "../../tabs/AccountScope";
import type { Choice } from "./model";

// The search text, how many of the pane's filters are on, and one reset for them all.
export type PaneSearch = {
  text: string;
  search: {
    value: string;
    onChange: (text: string) => void;
    placeholder: string;
  };
  count: number;
  clear: () => void;
};

// `others` are the pane's other filters' values (each counts as on while set) and `clearOthers`
// resets them; the text is cleared with them.
export function usePaneSearch(
  key: string,
  placeholder: string,
  others: unknown[] = [],
  clearOthers?: () => void,
): PaneSearch {
  const [text, setText] = useTabState(key, "");
  return {
    text,
    search: { value: text, onChange: setText, placeholder },
    count: countActive(text.trim(), ...others),
    clear: () => {
      setText("");
      clearOthers?.();
    },
  };
}

// The header's "Clear filters" and "Reset" of a pane's search and sort.
export const paneFilters = (
  search: PaneSearch,
  sort: SortState,
  onSort: (sort: SortState) => void,
): PaneFilters => ({
  count: search.count,
  sort,
  onClear: search.clear,
  onSort,
});

export type ChoiceState = {
  // The stored choice while the rows offer it, else "" (all).
  value: string;
  set: (value: string) => void;
  options: string[];
};

export function useChoice<R>(
  key: string,
  choice: Choice<R>,
  rows: R[] | undefined,
): ChoiceState {
  const [stored, set] = useTabState(key, "");
  const all = rows ?? [];
  return {
    value: choice.effective(stored, all),
    set,
    options: choice.options(all),
  };
}

export type EitherFilter = {
  first: boolean;
  second: boolean;
  setFirst: (on: boolean) => void;
  setSecond: (on: boolean) => void;
  clear: () => void;
};

export function useEitherFilter(
  firstKey: string,
  secondKey: string,
): EitherFilter {
  const [first, setFirst] = useTabState(firstKey, false);
  const [second, setSecond] = useTabState(secondKey, false);
  return {
    first,
    second,
    setFirst,
    setSecond,
    clear: () => {
      setFirst(false);
      setSecond(false);
    },
  };
}
