import { usePersistentState } from "../../lib/usePersistentState";
import { ToneBadge } from "../../shell/kit";
import { searchEc2, useFamilies } from "./api";
import type { CatalogColumn } from "./CatalogTable";
import { hardwareColumns } from "./hardwareColumns";
import { CatalogBrowser } from "./CatalogBrowser";
import { specOfEc2 } from "./compare";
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
// The architecture pick list both instance catalogues have; RDS offers the first two only.
export const ARCH_PICK = {
  label: "Architecture",
  member: "architecture",
  anyLabel: "Any arch",
};
export const ARCH_OPTIONS = [
  { value: "x86_64", label: "x86_64" },
  { value: "arm64", label: "arm64 (Graviton)" },
  { value: "x86_64_mac", label: "x86_64 Mac" },
  { value: "arm64_mac", label: "arm64 Mac" },
];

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

export function Ec2Browser(props: BrowserProps<Ec2Row>) {
  const filters = useBrowserFilters("");
  const [family, setFamily] = usePersistentState("family", "", NAMESPACE);
  const [arch, setArch] = usePersistentState("arch", "", NAMESPACE);
  const [acceleratedOnly, setAcceleratedOnly] = usePersistentState(
    "accelerated-only",
    false,
    NAMESPACE,
  );
  const families = useFamilies();
  const familyOptions = (families.data ?? [])
    .filter((f) => !filters.category || f.category === filters.category)
    .map((f) => ({ value: f.family, label: f.family, hint: String(f.count) }));

  return (
    <CatalogBrowser<Ec2Row>
      {...props}
      filters={filters}
      categories={EC2_CATEGORIES}
      onCategory={() => setFamily("")}
      command="ec2_search_instance_types"
      search={searchEc2}
      keywordHint="m7i, *.metal, g5 p5 - Enter adds"
      picks={[
        {
          label: "Family",
          member: "family",
          value: family,
          set: setFamily,
          anyLabel: "All families",
          options: familyOptions,
        },
        { ...ARCH_PICK, value: arch, set: setArch, options: ARCH_OPTIONS },
      ]}
      currentTitle="Hide previous-generation types"
      isCurrent={(r) => r.currentGeneration}
      toggles={[
        {
          label: "Accelerated",
          title: "GPU, Inferentia/Trainium, FPGA or media accelerators",
          member: "acceleratedOnly",
          on: acceleratedOnly,
          set: setAcceleratedOnly,
          keeps: (r) => r.accelerators !== null,
        },
      ]}
      title="EC2 instance types"
      catalogCount={props.info?.typeCount}
      unknownTitle="The catalog snapshot did not scan this region, so every type is listed. Prices still come from AWS."
      tableKey="ec2-catalog-tableCols"
      columns={COLUMNS}
      nameHeader="Instance type"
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
      specOf={specOfEc2}
      emptyText="No instance types match."
    />
  );
}
