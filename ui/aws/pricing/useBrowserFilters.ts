// The filters every catalogue browser keeps: keyword chips, category, minimums, the
// current-generation toggle and the sort, stored under the tab's key prefix.
import { usePersistentState } from "../../lib/usePersistentState";
import type { CatalogSort } from "./catalogSort";
import { DEFAULT_SORT } from "./catalogSort";
import { minimum } from "./browserProps";
import { NAMESPACE } from "./PricingCredentials";

export type BrowserFilters = ReturnType<typeof useBrowserFilters>;

export function useBrowserFilters(prefix: string) {
  const [keywords, setKeywords] = usePersistentState<string[]>(
    `${prefix}keywords`,
    [],
    NAMESPACE,
  );
  const [category, setCategory] = usePersistentState(
    `${prefix}category`,
    "",
    NAMESPACE,
  );
  const [minVcpus, setMinVcpus] = usePersistentState(
    `${prefix}min-vcpus`,
    "",
    NAMESPACE,
  );
  const [minMemory, setMinMemory] = usePersistentState(
    `${prefix}min-memory`,
    "",
    NAMESPACE,
  );
  const [currentOnly, setCurrentOnly] = usePersistentState(
    `${prefix}current-only`,
    true,
    NAMESPACE,
  );
  const [sort, setSort] = usePersistentState<CatalogSort>(
    `${prefix}sort`,
    DEFAULT_SORT,
    NAMESPACE,
  );
  const vcpus = minimum(minVcpus);
  const memory = minimum(minMemory);
  return {
    keywords,
    setKeywords,
    category,
    setCategory,
    minVcpus,
    setMinVcpus,
    minMemory,
    setMinMemory,
    currentOnly,
    setCurrentOnly,
    sort,
    setSort,
    // The members these filters add to a search (a minimum only when above 0).
    sent: (): Record<string, unknown> => ({
      query: keywords.join(","),
      ...(vcpus !== undefined ? { minVcpus: vcpus } : {}),
      ...(memory !== undefined ? { minMemoryGib: memory } : {}),
      currentGenerationOnly: currentOnly,
    }),
    // How many of them are on, the category counted by the caller.
    active: [
      keywords.length > 0,
      vcpus !== undefined,
      memory !== undefined,
      !currentOnly,
    ].filter(Boolean).length,
    clear: () => {
      setKeywords([]);
      setCategory("");
      setMinVcpus("");
      setMinMemory("");
      setCurrentOnly(true);
    },
  };
}
