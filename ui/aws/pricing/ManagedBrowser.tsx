import { useMemo } from "react";
import { searchManaged, useServices } from "./api";
import type { CatalogColumn } from "./CatalogTable";
import { CatalogBrowser } from "./CatalogBrowser";
import { sizeColumns } from "./CatalogTable";
import { specOfManaged } from "./compare";
import type { ManagedService } from "./prices";
import { useBrowserFilters } from "./useBrowserFilters";
import type { BrowserProps } from "./browserProps";
import type { ManagedType } from "./types";

function columnsOf(service: ManagedService): CatalogColumn<ManagedType>[] {
  const columns: CatalogColumn<ManagedType>[] = [
    ...sizeColumns<ManagedType>(),
    {
      key: "category",
      header: "Category",
      width: 140,
      cell: (t) => t.category,
    },
  ];
  if (service.id === "elasticache")
    columns.push({
      key: "network",
      header: "Network",
      width: 140,
      cell: (t) => t.network ?? "—",
    });
  if (service.id !== "msk")
    columns.push({
      key: "storage",
      header: "Storage",
      width: 140,
      cell: (t) => t.storage ?? "—",
    });
  if (service.id === "elasticache")
    columns.push({
      key: "engines",
      header: "Engines",
      width: 140,
      cell: (t) => t.extra.engines ?? "",
    });
  if (service.id === "redshift")
    columns.push({
      key: "io",
      header: "I/O",
      width: 120,
      cell: (t) => t.extra.io ?? "",
    });
  return columns;
}

export type ManagedBrowserProps = BrowserProps<ManagedType> & {
  service: ManagedService;
};

export function ManagedBrowser({ service, ...props }: ManagedBrowserProps) {
  const s = service.id;
  const filters = useBrowserFilters(`${s}-`);
  const services = useServices();
  const summary = services.data?.find((x) => x.service === s);
  const categories = summary?.categories ?? [];
  const columns = useMemo(() => columnsOf(service), [service]);
  const noun = service.noun;

  return (
    <CatalogBrowser<ManagedType>
      {...props}
      filters={filters}
      category={categories.includes(filters.category) ? filters.category : ""}
      categories={categories}
      command="managed_search_types"
      search={searchManaged}
      members={{ service: s }}
      keywordHint={`${service.example}, r7g - Enter adds`}
      currentTitle="Hide types the price list marks as previous generation"
      isCurrent={(t) => t.currentGeneration !== false}
      title={`${service.tabLabel} ${noun}s`}
      catalogCount={summary?.typeCount}
      unknownTitle="The catalog has no price-list entry for this region, so every type is listed."
      tableKey={`managed-${s}-catalog`}
      columns={columns}
      nameHeader={`${noun.charAt(0).toUpperCase()}${noun.slice(1)}`}
      nameBadges={() => null}
      specOf={specOfManaged}
      emptyText={`No ${noun}s match.`}
    />
  );
}
