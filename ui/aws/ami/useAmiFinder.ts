import { useCallback, useMemo } from "react";
import { AWS_REGIONS } from "../../lib/awsRegions";
import { toast } from "../../lib/toast";
import {
  getAmiImageDetails,
  listAmiImages,
  listEcsOptimizedAmis,
  listEksOptimizedAmis,
} from "../services";
import type { ImageRecord } from "../services";
import type { AwsKeys } from "../signer";
import { useAccountSession, useTabState } from "../tabs/AccountScope";
import { isKubernetesVersion, VERSION_HINT } from "./cli";
import type { AmiFilters, AmiMode, ImageLister } from "./model";
import {
  changeFilters,
  DEFAULT_FILTERS,
  differingFilters,
  filtersOfKey,
  isIdList,
  mergeFilters,
  pageFetcher,
  parseAmiIds,
  regionOfKey,
  searchKey,
  searchPass,
} from "./model";
import type { AmiResults, WorkingState } from "./workingState";
import {
  EMPTY_RESULTS,
  epochOf,
  IDLE_SCAN,
  useWorkingState,
} from "./workingState";

const messageOf = (error: unknown) =>
  error instanceof Error ? error.message : String(error);

// Everything the finder screen reads and does for one account tab.
export function useAmiFinder(keys: AwsKeys) {
  const session = useAccountSession();
  const tabId = session.tab.id;
  const { reportFailure } = session;
  const [region, setRegion] = useTabState("selected-region", "us-east-1");
  const [mode, setMode] = useTabState<AmiMode>("mode", "search");
  const [idInput, setIdInput] = useTabState("id-input", "");
  const [storedFilters, setStoredFilters] = useTabState<unknown>(
    "search-filters",
    DEFAULT_FILTERS,
  );
  const [selectedId, setSelectedId] = useTabState<string | null>(
    "selected-ami-id",
    null,
  );
  const [working, update] = useWorkingState(tabId);

  const filters = useMemo(() => mergeFilters(storedFilters), [storedFilters]);
  const parsedIds = useMemo(() => parseAmiIds(idInput), [idInput]);
  const nameIds = useMemo(
    () => parseAmiIds(filters.namePattern),
    [filters.namePattern],
  );
  const nameIsIdList = mode === "search" && isIdList(nameIds);

  const setFilters = useCallback(
    (change: Partial<AmiFilters>) =>
      setStoredFilters((previous: unknown) =>
        changeFilters(mergeFilters(previous), change),
      ),
    [setStoredFilters],
  );

  const currentKey = searchKey(
    mode,
    region,
    mode === "id" ? parsedIds.ids : [],
    filters,
  );
  const { results } = working;
  const hasResults = results.images.length > 0 || results.notFound.length > 0;
  const stale = hasResults && results.key !== currentKey;

  // A write from a search that outlived its tab goes nowhere.
  const guard = useCallback(() => {
    const epoch = epochOf(tabId);
    return (change: (s: WorkingState) => Partial<WorkingState>) => {
      if (epochOf(tabId) !== epoch) return false;
      update(change);
      return true;
    };
  }, [tabId, update]);

  const fail = useCallback(
    (write: ReturnType<typeof guard>, error: unknown) => {
      write(() => ({ loading: null, error }));
      reportFailure(error);
    },
    [reportFailure],
  );

  const lister = useCallback(
    (inRegion: string): ImageLister =>
      (options) =>
        listAmiImages(keys, inRegion, options),
    [keys],
  );

  const lookUp = useCallback(
    async (ids: string[], inRegion: string) => {
      const write = guard();
      write(() => ({ loading: "search", error: null, scan: IDLE_SCAN }));
      const answers = await Promise.all(
        ids.map((id) => getAmiImageDetails(keys, inRegion, id)),
      );
      const images: ImageRecord[] = [];
      const notFound: string[] = [];
      answers.forEach((answer, i) => {
        if (answer.data) images.push(answer.data);
        else notFound.push(ids[i]);
        if (answer.error) reportFailure(answer.error);
      });
      const key = searchKey("id", inRegion, ids, filters);
      if (
        write(() => ({
          loading: null,
          results: { images, nextToken: null, notFound, key },
        }))
      )
        setSelectedId(null);
    },
    [guard, keys, filters, reportFailure, setSelectedId],
  );

  const search = useCallback(async () => {
    if (working.loading) return;
    update(() => ({ error: null, scan: IDLE_SCAN }));
    if (nameIsIdList) {
      setMode("id");
      setIdInput(nameIds.ids.join(" "));
      setFilters({ namePattern: "" });
      await lookUp(nameIds.ids, region);
      return;
    }
    if (mode === "id") {
      if (!isIdList(parsedIds)) return;
      setIdInput(parsedIds.ids.join(" "));
      await lookUp(parsedIds.ids, region);
      return;
    }
    const write = guard();
    const key = searchKey("search", region, [], filters);
    const namePattern = filters.namePattern.trim() || undefined;
    write(() => ({ loading: "search" }));
    try {
      let answer: { images: ImageRecord[]; nextToken: string | null };
      if (filters.owner === "aws-eks" || filters.owner === "aws-ecs") {
        const version = filters.eksVersion.trim();
        if (filters.owner === "aws-eks" && !isKubernetesVersion(version))
          throw new Error(VERSION_HINT);
        const listed =
          filters.owner === "aws-eks"
            ? await listEksOptimizedAmis(keys, region, {
                version,
                distro: filters.eksDistro,
                architecture: filters.architecture,
                flavor: filters.eksFlavor,
                namePattern,
              })
            : await listEcsOptimizedAmis(keys, region, {
                version: "",
                distro: filters.ecsDistro,
                architecture: filters.architecture,
                flavor: filters.ecsFlavor,
                namePattern,
              });
        if (listed.error) throw new Error(listed.error);
        answer = { images: listed.data.images, nextToken: null };
      } else {
        answer = await searchPass(
          pageFetcher(lister(region), filters),
          filters.platform,
          [],
          null,
        );
      }
      write(() => ({
        loading: null,
        results: { ...answer, notFound: [], key },
      }));
    } catch (error) {
      fail(write, error);
    }
  }, [
    working.loading,
    update,
    nameIsIdList,
    nameIds,
    mode,
    parsedIds,
    guard,
    region,
    filters,
    setMode,
    setIdInput,
    setFilters,
    lookUp,
    keys,
    lister,
    fail,
  ]);

  const loadMore = useCallback(async () => {
    if (working.loading || !results.nextToken) return;
    const write = guard();
    const shown: AmiResults = results;
    const f = filtersOfKey(shown.key);
    const inRegion = regionOfKey(shown.key, region);
    write(() => ({ loading: "more" }));
    try {
      const answer = await searchPass(
        pageFetcher(lister(inRegion), f),
        f.platform,
        shown.images,
        shown.nextToken,
      );
      write((s) => ({
        loading: null,
        results: { ...s.results, ...answer },
      }));
    } catch (error) {
      write(() => ({ loading: null }));
      reportFailure(error);
      toast({
        title: "Load more failed",
        description: messageOf(error),
        variant: "destructive",
      });
    }
  }, [working.loading, results, guard, region, lister, reportFailure]);

  const scanOtherRegions = useCallback(async () => {
    if (working.scan.running || results.notFound.length === 0) return;
    const write = guard();
    const missing = results.notFound;
    const home = regionOfKey(results.key, region);
    write(() => ({ scan: { running: true, found: {}, done: false } }));
    await Promise.all(
      AWS_REGIONS.filter((r) => r.value !== home).map(async ({ value }) => {
        const answers = await Promise.all(
          missing.map((id) => getAmiImageDetails(keys, value, id)),
        );
        // A failure there counts as not found there.
        const found = missing.filter((_, i) => answers[i].data);
        if (found.length)
          write((s) => ({
            scan: { ...s.scan, found: { ...s.scan.found, [value]: found } },
          }));
      }),
    );
    write((s) => ({ scan: { ...s.scan, running: false, done: true } }));
  }, [working.scan.running, results, guard, region, keys]);

  const lookUpIn = useCallback(
    async (target: string, ids: string[]) => {
      if (working.loading) return;
      setRegion(target);
      setMode("id");
      setIdInput(ids.join(" "));
      update(() => ({ scan: IDLE_SCAN, error: null }));
      await lookUp(ids, target);
    },
    [working.loading, setRegion, setMode, setIdInput, update, lookUp],
  );

  const reset = useCallback(() => {
    setStoredFilters(DEFAULT_FILTERS);
    setIdInput("");
    setSelectedId(null);
    update(() => ({ results: EMPTY_RESULTS, scan: IDLE_SCAN, error: null }));
  }, [setStoredFilters, setIdInput, setSelectedId, update]);

  const differing = differingFilters(mode, filters);
  const clearDiffering = useCallback(() => {
    const change: Partial<AmiFilters> = {};
    for (const field of differingFilters(mode, filters))
      Object.assign(change, { [field]: DEFAULT_FILTERS[field] });
    setFilters(change);
  }, [mode, filters, setFilters]);

  const searchOwner = useCallback(
    (owner: string) => {
      setMode("search");
      setFilters({ owner });
    },
    [setMode, setFilters],
  );

  return {
    keys,
    region,
    setRegion,
    mode,
    setMode,
    idInput,
    setIdInput,
    parsedIds,
    filters,
    setFilters,
    nameIsIdList,
    selectedId,
    setSelectedId,
    working,
    stale,
    differing,
    clearDiffering,
    search,
    loadMore,
    scanOtherRegions,
    lookUpIn,
    reset,
    searchOwner,
  };
}

export type AmiFinderModel = ReturnType<typeof useAmiFinder>;
