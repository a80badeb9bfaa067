import { useQuery } from "@tanstack/react-query";
import { invoke } from "../../lib/ipc";
import type {
  CatalogInfo,
  Ec2Detail,
  Ec2Row,
  FamilySummary,
  ManagedServiceSummary,
  ManagedType,
  RdsDetail,
  RdsEngineSummary,
  RdsRow,
  SearchResult,
} from "./types";

export const catalogInfo = (kind: "ec2" | "rds" | "managed") =>
  invoke<CatalogInfo>(`${kind}_catalog_info`);
export const searchEc2 = (filters: Record<string, unknown>) =>
  invoke<SearchResult<Ec2Row>>("ec2_search_instance_types", { filters });
export const getEc2 = (name: string) =>
  invoke<Ec2Detail | null>("ec2_get_instance_type", { name });
export const searchRds = (filters: Record<string, unknown>) =>
  invoke<SearchResult<RdsRow>>("rds_search_instance_classes", { filters });
export const getRds = (engine: string, name: string) =>
  invoke<RdsDetail | null>("rds_get_instance_class", { engine, name });
export const searchManaged = (filters: Record<string, unknown>) =>
  invoke<SearchResult<ManagedType>>("managed_search_types", { filters });
export const getManaged = (service: string, name: string) =>
  invoke<ManagedType | null>("managed_get_type", { service, name });

// A catalogue's own lists (families, engines, services) do not change while the page runs.
const useCatalogList = <T>(command: string) =>
  useQuery({
    queryKey: [command],
    queryFn: () => invoke<T>(command),
    staleTime: Infinity,
  });
export const useFamilies = () =>
  useCatalogList<FamilySummary[]>("ec2_list_families");
export const useEngines = () =>
  useCatalogList<RdsEngineSummary[]>("rds_list_engines");
export const useServices = () =>
  useCatalogList<ManagedServiceSummary[]>("managed_list_services");
