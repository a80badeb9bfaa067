// One tab's compare list: stored with its prices and errors, priced when the tool is signed in.
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "../../lib/toast";
import { usePersistentState } from "../../lib/usePersistentState";
import { isCredentialProblem } from "../credentials/credentialSets";
import type { CompareEntry, Spec } from "./compare";
import { entryName, needsFetch, specOfAttributes } from "./compare";
import { engineLabel } from "./prices";
import { NAMESPACE, usePricingCredentials } from "./PricingCredentials";
import type { TabSpec } from "./tabs";
import { catalogSpec, lookup, makeEntry } from "./tabs";

const messageOf = (error: unknown) =>
  error instanceof Error ? error.message : String(error);

export interface CatalogHandOver {
  name: string;
  spec: Spec | null;
}

export interface CompareList {
  entries: CompareEntry[];
  loading: ReadonlySet<string>;
  add: (
    name: string,
    region: string,
    engine?: string,
    row?: CatalogHandOver,
  ) => Promise<boolean>;
  refresh: (id: string) => void;
  refreshAll: () => void;
  remove: (id: string) => void;
  clear: () => void;
}

export function useCompareList(tab: TabSpec): CompareList {
  const pricing = usePricingCredentials();
  const [entries, setEntries, , loaded] = usePersistentState<CompareEntry[]>(
    tab.keys.compare,
    [],
    NAMESPACE,
  );
  const [loading, setLoading] = useState<ReadonlySet<string>>(new Set());
  const busy = useRef(new Set<string>());
  const { credentials, reportFailure } = pricing;

  const mark = (id: string, on: boolean) => {
    if (on) busy.current.add(id);
    else busy.current.delete(id);
    setLoading(new Set(busy.current));
  };

  // Lookups finish in any order: each one rewrites only its own entry of the latest list.
  const fetchEntry = useCallback(
    async (entry: CompareEntry) => {
      if (!credentials || busy.current.has(entry.id)) return;
      mark(entry.id, true);
      try {
        const sheet = await lookup(
          tab,
          credentials,
          entryName(entry),
          entry.region,
          entry.engine,
        );
        setEntries((list) =>
          list.map((e) => {
            if (e.id !== entry.id) return e;
            if (sheet.prices.length === 0)
              return {
                ...e,
                pricing: undefined,
                error: `AWS lists no price in ${e.region}`,
              };
            let spec = e.spec;
            if (
              sheet.attributes &&
              ((tab.kind === "ec2" && e.source === "pricing") ||
                (tab.kind !== "ec2" && !spec))
            )
              spec = specOfAttributes(sheet.attributes);
            return { ...e, spec, pricing: sheet, error: undefined };
          }),
        );
      } catch (error) {
        reportFailure(error);
        setEntries((list) =>
          list.map((e) =>
            e.id === entry.id ? { ...e, error: messageOf(error) } : e,
          ),
        );
      } finally {
        mark(entry.id, false);
      }
    },
    [credentials, reportFailure, setEntries, tab],
  );

  // On sign-in or new credentials, price what has no prices and no lasting error.
  const latest = useRef(entries);
  latest.current = entries;
  useEffect(() => {
    if (!loaded || !credentials) return;
    for (const e of latest.current)
      if (needsFetch(e, isCredentialProblem)) void fetchEntry(e);
  }, [loaded, credentials, fetchEntry]);

  const add = useCallback(
    async (
      name: string,
      region: string,
      engine?: string,
      row?: CatalogHandOver,
    ) => {
      const noun = tab.service?.noun ?? "";
      const probe = makeEntry(tab, name, region, "catalog", null, engine);
      if (latest.current.some((e) => e.id === probe.id)) {
        const what =
          tab.kind === "rds"
            ? `${name} (${engineLabel(engine ?? "")}) in ${region}`
            : `${name} in ${region}`;
        toast({ title: "Already in the list", description: what });
        return false;
      }
      let found: CatalogHandOver | undefined = row;
      if (!found) {
        try {
          found = await catalogSpec(tab, name, engine);
        } catch {
          found = undefined;
        }
      }
      if (found) {
        const entry = makeEntry(
          tab,
          found.name,
          region,
          "catalog",
          found.spec,
          engine,
        );
        setEntries((list) =>
          list.some((e) => e.id === entry.id) ? list : [...list, entry],
        );
        if (credentials) void fetchEntry(entry);
        return true;
      }
      if (!credentials) {
        const title =
          tab.kind === "ec2"
            ? `${name} is not in the catalog`
            : tab.kind === "rds"
              ? `${name} is not in the ${engineLabel(engine ?? "")} catalog`
              : `${name} is not in the ${tab.label} catalog`;
        toast({
          title,
          description: "Sign in so it can be looked up in the Pricing API.",
          variant: "destructive",
        });
        return false;
      }
      mark(probe.id, true);
      try {
        const sheet = await lookup(tab, credentials, name, region, engine);
        if (sheet.prices.length === 0) {
          const title =
            tab.kind === "ec2"
              ? `Unknown instance type in ${region}`
              : tab.kind === "rds"
                ? `Unknown class for ${engineLabel(engine ?? "")} in ${region}`
                : `Unknown ${noun} in ${region}`;
          toast({
            title,
            description: `Neither the catalog nor the Pricing API knows "${name}".`,
            variant: "destructive",
          });
          return false;
        }
        const entry = {
          ...makeEntry(
            tab,
            name,
            region,
            "pricing",
            sheet.attributes ? specOfAttributes(sheet.attributes) : null,
            engine,
          ),
          pricing: sheet,
        };
        setEntries((list) =>
          list.some((e) => e.id === entry.id) ? list : [...list, entry],
        );
        return true;
      } catch (error) {
        reportFailure(error);
        toast({
          title: "Pricing API lookup failed",
          description: messageOf(error),
          variant: "destructive",
        });
        return false;
      } finally {
        mark(probe.id, false);
      }
    },
    [credentials, fetchEntry, reportFailure, setEntries, tab],
  );

  return {
    entries,
    loading,
    add,
    refresh: (id) => {
      const entry = latest.current.find((e) => e.id === id);
      if (entry) void fetchEntry(entry);
    },
    refreshAll: () => latest.current.forEach((e) => void fetchEntry(e)),
    remove: (id) => setEntries((list) => list.filter((e) => e.id !== id)),
    clear: () => setEntries([]),
  };
}
