import { useQuery } from "@tanstack/react-query";
import { ChipInput } from "../../lib/components/ChipInput";
import { Select } from "../../lib/components/Select";
import { usePersistentState } from "../../lib/usePersistentState";
import { ToneBadge } from "../../shell/kit";
import { listFamilies, searchEc2 } from "./api";
import type { CatalogColumn } from "./CatalogTable";
import { hardwareColumns } from "./hardwareColumns";
import { CatalogTable, QuickToggle, useCatalogSearch } from "./CatalogTable";
import { specOfEc2 } from "./compare";
import { MinimumInputs } from "./MinimumInputs";
import { useBrowserFilters } from "./useBrowserFilters";
import { NAMESPACE } from "./PricingCredentials";
import type { BrowserProps } from "./browserProps";
import type { Ec2Row } from "./types";

export const EC2_CATEGORIES = [
  "General purpose",
  "Compute optimized",
  "Memory optimized",
  "Storage optimized",
  "Accelerated computing",
  "HPC optimized",
];
const ARCH_OPTIONS = [
  { value: "any", label: "Any arch" },
  { value: "x86_64", label: "x86_64" },
  { value: "arm64", label: "arm64 (Graviton)" },
  { value: "x86_64_mac", label: "x86_64 Mac" },
  { value: "arm64_mac", label: "arm64 Mac" },
];
const ANY = "any";

const COLUMNS: CatalogColumn<Ec2Row>[] = [
  ...hardwareColumns<Ec2Row>({ arch: 100, processor: 140, network: 140 }),
  {
    key: "storage",
    header: "Instance storage",
    width: 130,
    sort: "storageGb",
    cell: (r) => (
      <span
        className={r.storageGb === null ? "text-muted-foreground" : undefined}
      >
        {r.storage}
      </span>
    ),
  },
  {
    key: "accelerators",
    header: "Accelerators",
    width: 120,
    sort: "gpuCount",
    cell: (r) => r.accelerators ?? "—",
  },
];

export function Ec2Browser({
  region,
  onRegion,
  info,
  onOpen,
  compared,
  onCompare,
}: BrowserProps<Ec2Row>) {
  const common = useBrowserFilters("");
  const { keywords, category, currentOnly, sort } = common;
  const [family, setFamily] = usePersistentState("family", "", NAMESPACE);
  const [arch, setArch] = usePersistentState("arch", "", NAMESPACE);
  const [acceleratedOnly, setAcceleratedOnly] = usePersistentState(
    "accelerated-only",
    false,
    NAMESPACE,
  );
  const families = useQuery({
    queryKey: ["ec2_list_families"],
    queryFn: listFamilies,
    staleTime: Infinity,
  });
  const sent = common.sent();
  const filters = {
    query: sent.query,
    region,
    ...(category ? { category } : {}),
    ...(family ? { family } : {}),
    ...(arch ? { architecture: arch } : {}),
    ...sent,
    acceleratedOnly,
  };
  const { main, counts } = useCatalogSearch(
    "ec2_search_instance_types",
    searchEc2,
    filters,
    { currentGenerationOnly: false, acceleratedOnly: false },
  );
  const countRows = counts.isPlaceholderData ? undefined : counts.data?.items;
  const active =
    common.active +
    [category, family, arch, acceleratedOnly].filter(Boolean).length;
  const clear = () => {
    common.clear();
    setFamily("");
    setArch("");
    setAcceleratedOnly(false);
  };
  const familyOptions = (families.data ?? [])
    .filter((f) => !category || f.category === category)
    .map((f) => ({ value: f.family, label: f.family, hint: String(f.count) }));

  return (
    <CatalogTable<Ec2Row>
      title="EC2 instance types"
      total={main.data?.total}
      catalogCount={info?.typeCount}
      region={region}
      onRegion={onRegion}
      regionTitle="Lists types offered in this region; Compare prices them here"
      scanned={info?.regions}
      unknownTitle="The catalog snapshot did not scan this region, so every type is listed. Prices still come from AWS."
      fetching={main.isFetching}
      activeFilters={active}
      onClear={clear}
      sort={sort}
      onSort={common.setSort}
      tableKey="ec2-catalog-tableCols"
      columns={COLUMNS}
      rows={main.data?.items}
      error={main.error}
      nameHeader="Instance type"
      nameOf={(r) => r.name}
      nameBadges={(r) => (
        <>
          {!r.currentGeneration ? <ToneBadge>prev gen</ToneBadge> : null}
          {r.burstable ? (
            <ToneBadge tone="sky" title="Burstable performance (CPU credits)">
              burst
            </ToneBadge>
          ) : null}
        </>
      )}
      onOpen={onOpen}
      compared={compared}
      onCompare={(r) => onCompare(r.name, { name: r.name, spec: specOfEc2(r) })}
      emptyText="No instance types match."
      filterBar={
        <>
          <ChipInput
            chips={keywords}
            onChange={common.setKeywords}
            placeholder="m7i, *.metal, g5 p5 - Enter adds"
          />
          <Select
            ariaLabel="Category"
            value={category || ANY}
            onValueChange={(v) => {
              common.setCategory(v === ANY ? "" : v);
              setFamily("");
            }}
            options={[
              { value: ANY, label: "All categories" },
              ...EC2_CATEGORIES.map((c) => ({ value: c, label: c })),
            ]}
          />
          <Select
            ariaLabel="Family"
            value={family || ANY}
            onValueChange={(v) => setFamily(v === ANY ? "" : v)}
            options={[{ value: ANY, label: "All families" }, ...familyOptions]}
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
            title="Hide previous-generation types"
            on={currentOnly}
            count={countRows?.filter((r) => r.currentGeneration).length}
            onToggle={() => common.setCurrentOnly(!currentOnly)}
          />
          <QuickToggle
            label="Accelerated"
            title="GPU, Inferentia/Trainium, FPGA or media accelerators"
            on={acceleratedOnly}
            count={countRows?.filter((r) => r.accelerators !== null).length}
            onToggle={() => setAcceleratedOnly(!acceleratedOnly)}
          />
        </>
      }
    />
  );
}
