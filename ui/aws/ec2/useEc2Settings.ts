import { useMemo } from "react";
import type { SortState } from "../../shell/kit";
import { useTabState } from "../tabs/AccountScope";
import type { Ec2Filters } from "./model";
import { NO_FILTERS } from "./model";

export type AutoRefresh = "off" | "15" | "30" | "60";

export interface Ec2Settings {
  region: string;
  setRegion: (region: string) => void;
  filters: Ec2Filters;
  setFilter: <K extends keyof Ec2Filters>(key: K, value: Ec2Filters[K]) => void;
  clearFilters: () => void;
  sort: SortState;
  setSort: (sort: SortState) => void;
  autoRefresh: AutoRefresh;
  setAutoRefresh: (value: AutoRefresh) => void;
  selectedId: string | null;
  setSelectedId: (id: string | null) => void;
}

const NO_SORT: SortState = { key: "", desc: false };

const text = (v: unknown): string => (typeof v === "string" ? v : "");

// The screen's settings, each kept per account tab under its own name.
export function useEc2Settings(): Ec2Settings {
  const [region, setRegionValue] = useTabState("selected-region", "us-east-1");
  const [keywords, setKeywords] = useTabState<string[]>("name-keywords", []);
  const [state, setState] = useTabState("state-filter", "");
  const [vpc, setVpc] = useTabState("vpc-filter", "");
  const [type, setType] = useTabState("type-filter", "");
  const [publicIp, setPublicIp] = useTabState("public-ip-filter", false);
  const [over, setOver] = useTabState("over-provisioned-filter", false);
  const [under, setUnder] = useTabState("under-provisioned-filter", false);
  const [imdsv1, setImdsv1] = useTabState("imdsv1-only", false);
  const [issues, setIssues] = useTabState("issues-only", false);
  const [stopped, setStopped] = useTabState("stopped-only", false);
  const [sort, setSort] = useTabState<SortState>("sort", NO_SORT);
  const [autoRefresh, setAutoRefresh] = useTabState<AutoRefresh>(
    "auto-refresh",
    "off",
  );
  const [selectedId, setSelectedId] = useTabState<string | null>(
    "selected-instance-id",
    null,
  );

  const sortValue = useMemo<SortState>(
    () =>
      sort && typeof sort.key === "string"
        ? { key: sort.key, desc: sort.desc === true }
        : NO_SORT,
    [sort],
  );

  // Stored values are read back as they were written; anything else counts as unset.
  const filters = useMemo<Ec2Filters>(
    () => ({
      keywords: Array.isArray(keywords)
        ? keywords.filter((k) => typeof k === "string")
        : [],
      state: text(state),
      vpc: text(vpc),
      type: text(type),
      publicIp: publicIp === true,
      overProvisioned: over === true,
      underProvisioned: under === true,
      imdsv1: imdsv1 === true,
      issues: issues === true,
      stopped: stopped === true,
    }),
    [
      keywords,
      state,
      vpc,
      type,
      publicIp,
      over,
      under,
      imdsv1,
      issues,
      stopped,
    ],
  );

  const setters: { [K in keyof Ec2Filters]: (v: Ec2Filters[K]) => void } = {
    keywords: setKeywords,
    state: setState,
    vpc: setVpc,
    type: setType,
    publicIp: setPublicIp,
    overProvisioned: (on) => {
      setOver(on);
      if (on) setUnder(false);
    },
    underProvisioned: (on) => {
      setUnder(on);
      if (on) setOver(false);
    },
    imdsv1: setImdsv1,
    issues: setIssues,
    stopped: setStopped,
  };

  return {
    region: text(region) || "us-east-1",
    setRegion: (next) => {
      setRegionValue(next);
      setSelectedId(null);
      setVpc("");
    },
    filters,
    setFilter: (key, value) => setters[key](value),
    clearFilters: () => {
      for (const key of Object.keys(NO_FILTERS) as (keyof Ec2Filters)[]) {
        (setters[key] as (v: unknown) => void)(NO_FILTERS[key]);
      }
    },
    sort: sortValue,
    setSort,
    autoRefresh: ["off", "15", "30", "60"].includes(autoRefresh)
      ? autoRefresh
      : "off",
    setAutoRefresh,
    selectedId: typeof selectedId === "string" ? selectedId : null,
    setSelectedId,
  };
}
