import { useQuery } from "@tanstack/react-query";
import { ChipInput } from "../../lib/components/ChipInput";
import { Select } from "../../lib/components/Select";
import { usePersistentState } from "../../lib/usePersistentState";
import { ToneBadge } from "../../shell/kit";
import { listEngines, searchRds } from "./api";
import type { CatalogColumn } from "./CatalogTable";
import { hardwareColumns } from "./hardwareColumns";
import { CatalogTable, QuickToggle, useCatalogSearch } from "./CatalogTable";
import { specOfRds } from "./compare";
import { EC2_CATEGORIES } from "./Ec2Browser";
import { RDS_ENGINES } from "./prices";
import { MinimumInputs } from "./MinimumInputs";
import { useBrowserFilters } from "./useBrowserFilters";
import { NAMESPACE } from "./PricingCredentials";
import type { BrowserProps } from "./browserProps";
import type { RdsRow } from "./types";

const ANY = "any";
const ARCH_OPTIONS = [
  { value: ANY, label: "Any arch" },
  { value: "x86_64", label: "x86_64" },
  { value: "arm64", label: "arm64 (Graviton)" },
];

const COLUMNS: CatalogColumn<RdsRow>[] = [
  ...hardwareColumns<RdsRow>({ arch: 90, processor: 150, network: 130 }),
  {
    key: "versions",
    header: "Versions",
    width: 130,
    cell: (r) => r.majorVersions.join(", "),
  },
  {
    key: "storage",
    header: "Storage",
    width: 130,
    cell: (r) => r.storageTypes.join(", "),
  },
  {
    key: "multiaz",
    header: "Multi-AZ",
    width: 70,
    cell: (r) => (r.multiAz ? "Yes" : "—"),
  },
];

export type RdsBrowserProps = BrowserProps<RdsRow> & {
  engine: string;
  onEngine: (engine: string) => void;
};

export function RdsBrowser({
  region,
  onRegion,
  info,
  onOpen,
  compared,
  onCompare,
  engine,
  onEngine,
}: RdsBrowserProps) {
  const common = useBrowserFilters("rds-");
  const { keywords, category, currentOnly, sort } = common;
  const [arch, setArch] = usePersistentState("rds-arch", "", NAMESPACE);
  const [major, setMajor] = usePersistentState("rds-major", "", NAMESPACE);
  const [multiAzOnly, setMultiAzOnly] = usePersistentState(
    "rds-multi-az-only",
    false,
    NAMESPACE,
  );
  const engines = useQuery({
    queryKey: ["rds_list_engines"],
    queryFn: listEngines,
    staleTime: Infinity,
  });
  const summary = engines.data?.find((e) => e.engine === engine);
  // A stored version applies only while the engine has it.
  const versions = [...(summary?.majorVersions ?? [])].sort((a, b) =>
    b.localeCompare(a, undefined, { numeric: true }),
  );
  const majorSent = versions.includes(major) ? major : "";
  const sent = common.sent();
  const filters = {
    engine,
    query: sent.query,
    region,
    ...(category ? { category } : {}),
    ...(arch ? { architecture: arch } : {}),
    ...(majorSent ? { majorVersion: majorSent } : {}),
    ...sent,
    multiAzOnly,
  };
  const { main, counts } = useCatalogSearch(
    "rds_search_instance_classes",
    searchRds,
    filters,
    { currentGenerationOnly: false, multiAzOnly: false },
  );
  const countRows = counts.isPlaceholderData ? undefined : counts.data?.items;
  const active =
    common.active +
    [category, arch, majorSent, multiAzOnly].filter(Boolean).length;
  const clear = () => {
    common.clear();
    setArch("");
    setMajor("");
    setMultiAzOnly(false);
  };

  return (
    <CatalogTable<RdsRow>
      title="RDS instance classes"
      total={main.data?.total}
      catalogCount={summary?.classCount}
      region={region}
      onRegion={onRegion}
      regionTitle="Lists types offered in this region; Compare prices them here"
      scanned={info?.regions}
      unknownTitle="The catalog snapshot did not scan this region, so every class is listed. Prices still come from AWS."
      beforeRegion={
        <Select
          ariaLabel="Engine"
          value={engine}
          onValueChange={onEngine}
          options={RDS_ENGINES.map((e) => ({
            value: e.engine,
            label: e.label,
          }))}
        />
      }
      fetching={main.isFetching}
      activeFilters={active}
      onClear={clear}
      sort={sort}
      onSort={common.setSort}
      tableKey="rds-catalog-tableCols"
      columns={COLUMNS}
      rows={main.data?.items}
      error={main.error}
      nameHeader="Instance class"
      nameOf={(r) => r.name}
      nameBadges={(r) => (
        <>
          {r.currentGeneration === false ? (
            <ToneBadge>prev gen</ToneBadge>
          ) : null}
          {r.variant ? (
            <ToneBadge
              tone="violet"
              title="Optimized-memory class: vCPU and memory come from the Pricing API"
            >
              optimized
            </ToneBadge>
          ) : null}
        </>
      )}
      onOpen={onOpen}
      compared={compared}
      onCompare={(r) => onCompare(r.name, { name: r.name, spec: specOfRds(r) })}
      emptyText="No instance classes match."
      filterBar={
        <>
          <ChipInput
            chips={keywords}
            onChange={common.setKeywords}
            placeholder="r7g, db.m6i.*, serverless - Enter adds"
          />
          <Select
            ariaLabel="Category"
            value={category || ANY}
            onValueChange={(v) => common.setCategory(v === ANY ? "" : v)}
            options={[
              { value: ANY, label: "All categories" },
              ...[...EC2_CATEGORIES, "Serverless"].map((c) => ({
                value: c,
                label: c,
              })),
            ]}
          />
          <Select
            ariaLabel="Version"
            value={majorSent || ANY}
            onValueChange={(v) => setMajor(v === ANY ? "" : v)}
            options={[
              { value: ANY, label: "Any version" },
              ...versions.map((v) => ({ value: v, label: `Version ${v}` })),
            ]}
          />
          <Select
            ariaLabel="Architecture"
            value={arch || ANY}
            onValueChange={(v) => setArch(v === ANY ? "" : v)}
            options={ARCH_OPTIONS}
          />
          <MinimumInputs
            vcpus={common.minVcpus}
            memory={common.minMemory}
            onVcpus={common.setMinVcpus}
            onMemory={common.setMinMemory}
          />
          <QuickToggle
            label="Current gen"
            title="Hide previous-generation classes"
            on={currentOnly}
            count={
              countRows?.filter((r) => r.currentGeneration !== false).length
            }
            onToggle={() => common.setCurrentOnly(!currentOnly)}
          />
          <QuickToggle
            label="Multi-AZ"
            title="Only classes that support a Multi-AZ instance deployment"
            on={multiAzOnly}
            count={countRows?.filter((r) => r.multiAz).length}
            onToggle={() => setMultiAzOnly(!multiAzOnly)}
          />
        </>
      }
    />
  );
}
