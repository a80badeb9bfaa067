import { useCallback, useMemo } from "react";
import type { RefObject } from "react";
import { usePersistentState } from "../../lib/usePersistentState";
import type { SortState } from "../../shell/kit";
import { useTabState } from "../tabs/AccountScope";
import { usePointerSplit } from "../usePointerSplit";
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

// The list's share of the screen height in per cent: 55 at first, the details keep at least 15
// and the list at least 20; remembered page-wide.
export function useListSplit(container: RefObject<HTMLDivElement | null>) {
  const [stored, setStored] = usePersistentState<number>(
    "ebs-viewer-split",
    55,
  );
  const share = Math.min(85, Math.max(20, Number(stored) || 55));
  const drag = usePointerSplit(container, (percent) =>
    setStored(Math.round(Math.min(85, Math.max(20, percent)))),
  );
  return { share, dragging: drag.dragging, startDrag: drag.start };
}
