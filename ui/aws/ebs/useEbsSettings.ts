import { useCallback, useMemo } from "react";
import type { SortState } from "../../shell/kit";
import { useTabState } from "../tabs/AccountScope";
import type { Filters } from "./model";

export const NO_SORT: SortState = { key: "", desc: false };

// The filters and sorts of one account tab, each kept under its own per-tab name.
export function useEbsSettings() {
  const [keywords, setKeywords] = useTabState<string[]>("name-keywords", []);
  const [volumeUsage, setVolumeUsage] = useTabState("volume-usage", "");
  const [volumeType, setVolumeType] = useTabState("volume-type", "");
  const [snapshotUsage, setSnapshotUsage] = useTabState("snapshot-usage", "");
  const [snapshotManaged, setSnapshotManaged] = useTabState(
    "snapshot-managed",
    "",
  );
  const [encryption, setEncryption] = useTabState("encryption", "");
  const [amiUsage, setAmiUsage] = useTabState("ami-usage", "");
  const [minAge, setMinAge] = useTabState("min-age", "0");
  const [volumeSort, setVolumeSort] = useTabState<SortState>(
    "volume-sort",
    NO_SORT,
  );
  const [snapshotSort, setSnapshotSort] = useTabState<SortState>(
    "snapshot-sort",
    NO_SORT,
  );
  const [amiSort, setAmiSort] = useTabState<SortState>("ami-sort", NO_SORT);

  const filters: Filters = useMemo(
    () => ({
      keywords,
      volumeUsage,
      volumeType,
      snapshotUsage,
      snapshotManaged,
      encryption,
      amiUsage,
      minAge,
    }),
    [
      keywords,
      volumeUsage,
      volumeType,
      snapshotUsage,
      snapshotManaged,
      encryption,
      amiUsage,
      minAge,
    ],
  );
  const setters = useMemo(
    () => ({
      keywords: setKeywords,
      volumeUsage: setVolumeUsage,
      volumeType: setVolumeType,
      snapshotUsage: setSnapshotUsage,
      snapshotManaged: setSnapshotManaged,
      encryption: setEncryption,
      amiUsage: setAmiUsage,
      minAge: setMinAge,
    }),
    [
      setKeywords,
      setVolumeUsage,
      setVolumeType,
      setSnapshotUsage,
      setSnapshotManaged,
      setEncryption,
      setAmiUsage,
      setMinAge,
    ],
  );
  const setFilter = useCallback(
    (key: keyof Filters, value: string | string[]) =>
      (setters[key] as (v: string | string[]) => void)(value),
    [setters],
  );
  const clearFilters = useCallback(() => {
    setKeywords([]);
    for (const key of [
      "volumeUsage",
      "volumeType",
      "snapshotUsage",
      "snapshotManaged",
      "encryption",
      "amiUsage",
    ] as const)
      setters[key]("");
    setMinAge("0");
  }, [setters, setKeywords, setMinAge]);
  const clearSorts = useCallback(() => {
    setVolumeSort(NO_SORT);
    setSnapshotSort(NO_SORT);
    setAmiSort(NO_SORT);
  }, [setVolumeSort, setSnapshotSort, setAmiSort]);

  return {
    filters,
    setFilter,
    clearFilters,
    sorts: { volumes: volumeSort, snapshots: snapshotSort, amis: amiSort },
    setSorts: {
      volumes: setVolumeSort,
      snapshots: setSnapshotSort,
      amis: setAmiSort,
    },
    clearSorts,
    anySort: [volumeSort, snapshotSort, amiSort].some((s) => s.key !== ""),
  };
}
