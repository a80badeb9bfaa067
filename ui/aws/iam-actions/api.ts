// The offline IAM commands as cached queries: the catalogue never changes while the program
// runs, so answers are never stale.
import { keepPreviousData, useQueries, useQuery } from "@tanstack/react-query";
import { invoke } from "../../lib/ipc";
import type { ActionRow, PolicyType, ValidationReport } from "./model";

export interface CatalogInfo {
  generatedAt: string;
  source: string;
  serviceCount: number;
  actionCount: number;
}
export interface ServiceSummary {
  prefix: string;
  actionCount: number;
}
export interface CatalogService {
  prefix: string;
  actions?: { name: string; resources: string[]; conditionKeys: string[] }[];
  resources: { name: string; arnFormats: string[]; conditionKeys: string[] }[];
  conditionKeys: { name: string; types: string[] }[];
}
export interface SearchResult {
  total: number;
  items: ActionRow[];
}

function useCatalogQuery<T>(
  key: unknown[],
  command: string,
  args: Record<string, unknown>,
  enabled = true,
) {
  return useQuery({
    queryKey: ["iam-actions", command, ...key],
    queryFn: () => invoke<T>(command, args),
    staleTime: Infinity,
    retry: false,
    enabled,
    placeholderData: keepPreviousData,
  });
}

export const useCatalogInfo = () =>
  useCatalogQuery<CatalogInfo>([], "iam_catalog_info", {});
export const useServices = () =>
  useCatalogQuery<ServiceSummary[]>([], "iam_list_services", {});
export const useGlobalKeys = () =>
  useCatalogQuery<{ name: string; types: string[] }[]>(
    [],
    "iam_global_condition_keys",
    {},
  );
export const useService = (prefix: string | null) =>
  useCatalogQuery<CatalogService>(
    [prefix],
    "iam_get_service",
    { prefix },
    prefix !== null,
  );
export const useSearch = (query: string, service: string, levels: string[]) =>
  useCatalogQuery<SearchResult>(
    [query, service, levels],
    "iam_search_actions",
    {
      filters: {
        query,
        services: service ? [service] : [],
        accessLevels: levels,
        limit: 30000,
      },
    },
  );
export const useValidation = (text: string, policyType: PolicyType) =>
  useCatalogQuery<ValidationReport>([text, policyType], "iam_validate_policy", {
    text,
    policyType,
  });

export interface ManagedPolicySummary {
  name: string;
  arn: string;
  description: string;
  type: string;
  version: string;
  updated: string;
  attachable: boolean;
}
export interface ManagedPolicy {
  name: string;
  arn: string;
  path: string;
  description: string;
  type: string;
  version: string;
  updated: string;
  document: string;
}
export const useManagedInfo = () =>
  useCatalogQuery<{ generatedAt: string; source: string; policyCount: number }>(
    [],
    "iam_managed_policies_info",
    {},
  );
export const useManagedSearch = (
  query: string,
  includeServiceLinked: boolean,
) =>
  useCatalogQuery<ManagedPolicySummary[]>(
    [query, includeServiceLinked],
    "iam_search_managed_policies",
    { query, includeServiceLinked },
  );
export const useManagedPolicy = (arn: string | null) =>
  useCatalogQuery<ManagedPolicy>(
    [arn],
    "iam_get_managed_policy",
    { arn },
    arn !== null,
  );

// The services named by a statement's actions, each answer cached; a failed lookup stays failed.
export function useServicesOf(prefixes: string[]): Map<string, CatalogService> {
  const answers = useQueries({
    queries: prefixes.map((prefix) => ({
      queryKey: ["iam-actions", "iam_get_service", prefix],
      queryFn: () => invoke<CatalogService>("iam_get_service", { prefix }),
      staleTime: Infinity,
      retry: false,
    })),
  });
  const out = new Map<string, CatalogService>();
  answers.forEach((a, i) => {
    if (a.data) out.set(prefixes[i], a.data);
  });
  return out;
}

export const usePickerSearch = (query: string) =>
  useCatalogQuery<SearchResult>(
    ["picker", query],
    "iam_search_actions",
    { filters: { query, limit: 40 } },
    query.length > 1,
  );
