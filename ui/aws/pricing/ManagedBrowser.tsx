import { useQuery } from "@tanstack/react-query";
import { useMemo } from "react";
import { ChipInput } from "../../lib/components/ChipInput";
import { Select } from "../../lib/components/Select";
import { listServices, searchManaged } from "./api";
import type { CatalogColumn } from "./CatalogTable";
import {
  CatalogTable,
  QuickToggle,
  sizeColumns,
  useCatalogSearch,
} from "./CatalogTable";
import { specOfManaged } from "./compare";
import type { ManagedService } from "./prices";
import { MinimumInputs } from "./MinimumInputs";
import { useBrowserFilters } from "./useBrowserFilters";
import type { BrowserProps } from "./browserProps";
import type { ManagedType } from "./types";

const ANY = "any";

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

export function ManagedBrowser({
  service,
  region,
  onRegion,
  info,
  onOpen,
  compared,
  onCompare,
}: ManagedBrowserProps) {
  const s = service.id;
  const common = useBrowserFilters(`${s}-`);
  const { keywords, category, currentOnly, sort } = common;
  const services = useQuery({
    queryKey: ["managed_list_services"],
    queryFn: listServices,
    staleTime: Infinity,
  });
  const summary = services.data?.find((x) => x.service === s);
  const categories = summary?.categories ?? [];
  const categorySent = categories.includes(category) ? category : "";
  const columns = useMemo(() => columnsOf(service), [service]);
  const sent = common.sent();
  const filters = {
    service: s,
    query: sent.query,
    region,
    ...(categorySent ? { category: categorySent } : {}),
    ...sent,
  };
  const { main, counts } = useCatalogSearch(
    "managed_search_types",
    searchManaged,
    filters,
    { currentGenerationOnly: false },
  );
  const countRows = counts.isPlaceholderData ? undefined : counts.data?.items;
  const active = common.active + (categorySent ? 1 : 0);
  const clear = common.clear;
  const noun = service.noun;

  return (
    <CatalogTable<ManagedType>
      title={`${service.tabLabel} ${noun}s`}
      total={main.data?.total}
      catalogCount={summary?.typeCount}
      region={region}
      onRegion={onRegion}
      regionTitle="Lists types offered in this region; Compare prices them here"
      scanned={info?.regions}
      unknownTitle="The catalog has no price-list entry for this region, so every type is listed."
      fetching={main.isFetching}
      activeFilters={active}
      onClear={clear}
      sort={sort}
      onSort={common.setSort}
      tableKey={`managed-${s}-catalog`}
      columns={columns}
      rows={main.data?.items}
      error={main.error}
      nameHeader={`${noun.charAt(0).toUpperCase()}${noun.slice(1)}`}
      nameOf={(t) => t.name}
      nameBadges={() => null}
      onOpen={onOpen}
      compared={compared}
      onCompare={(t) =>
        onCompare(t.name, { name: t.name, spec: specOfManaged(t) })
      }
      emptyText={`No ${noun}s match.`}
      filterBar={
        <>
          <ChipInput
            chips={keywords}
            onChange={common.setKeywords}
            placeholder={`${service.example}, r7g - Enter adds`}
          />
          <Select
            ariaLabel="Category"
            value={categorySent || ANY}
            onValueChange={(v) => common.setCategory(v === ANY ? "" : v)}
            options={[
              { value: ANY, label: "All categories" },
              ...categories.map((c) => ({ value: c, label: c })),
            ]}
          />
          <MinimumInputs
            vcpus={common.minVcpus}
            memory={common.minMemory}
            onVcpus={common.setMinVcpus}
            onMemory={common.setMinMemory}
          />
          <QuickToggle
            label="Current gen"
            title="Hide types the price list marks as previous generation"
            on={currentOnly}
            count={
              countRows?.filter((t) => t.currentGeneration !== false).length
            }
            onToggle={() => common.setCurrentOnly(!currentOnly)}
          />
        </>
      }
    />
  );
}
