import { predicateFor } from "../frame/filterModel";
import type { FilterSpec } from "../frame/types";

export const EMPTY_FILTER: FilterSpec = {
  predicates: [],
  combine: "all",
  quickSearch: null,
  raggedOnly: false,
};

// Only number columns get a comparison; every other column starts on a text test.
export const defaultPredicate = predicateFor(new Set(["integer", "float"]));
