import { Select } from "../../lib/components/Select";
import { usePersistentState } from "../../lib/usePersistentState";
import { ToneBadge } from "../../shell/kit";
import { searchRds, useEngines } from "./api";
import type { CatalogColumn } from "./CatalogTable";
import { hardwareColumns } from "./hardwareColumns";
import { CatalogBrowser } from "./CatalogBrowser";
import { specOfRds } from "./compare";
import { ARCH_OPTIONS, ARCH_PICK, EC2_CATEGORIES } from "./Ec2Browser";
import { RDS_ENGINES } from "./prices";
import { useBrowserFilters } from "./useBrowserFilters";
import { NAMESPACE } from "./PricingCredentials";
import type { BrowserProps } from "./browserProps";
import type { RdsRow } from "./types";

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

export function RdsBrowser({ engine, onEngine, ...props }: RdsBrowserProps) {
  const filters = useBrowserFilters("rds-");
  const [arch, setArch] = usePersistentState("rds-arch", "", NAMESPACE);
  const [major, setMajor] = usePersistentState("rds-major", "", NAMESPACE);
  const [multiAzOnly, setMultiAzOnly] = usePersistentState(
    "rds-multi-az-only",
    false,
    NAMESPACE,
  );
  const engines = useEngines();
  const summary = engines.data?.find((e) => e.engine === engine);
  // A stored version applies only while the engine has it.
  const versions = [...(summary?.majorVersions ?? [])].sort((a, b) =>
    b.localeCompare(a, undefined, { numeric: true }),
  );

  return (
    <CatalogBrowser<RdsRow>
      {...props}
      filters={filters}
      categories={[...EC2_CATEGORIES, "Serverless"]}
      command="rds_search_instance_classes"
      search={searchRds}
      members={{ engine }}
      keywordHint="r7g, db.m6i.*, serverless - Enter adds"
      picks={[
        {
          label: "Version",
          member: "majorVersion",
          value: versions.includes(major) ? major : "",
          set: setMajor,
          anyLabel: "Any version",
          options: versions.map((v) => ({ value: v, label: `Version ${v}` })),
        },
        {
          ...ARCH_PICK,
          value: arch,
          set: setArch,
          options: ARCH_OPTIONS.slice(0, 2),
        },
      ]}
      currentTitle="Hide previous-generation classes"
      isCurrent={(r) => r.currentGeneration !== false}
      toggles={[
        {
          label: "Multi-AZ",
          title: "Only classes that support a Multi-AZ instance deployment",
          member: "multiAzOnly",
          on: multiAzOnly,
          set: setMultiAzOnly,
          keeps: (r) => r.multiAz,
        },
      ]}
      title="RDS instance classes"
      catalogCount={summary?.classCount}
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
      tableKey="rds-catalog-tableCols"
      columns={COLUMNS}
      nameHeader="Instance class"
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
      specOf={specOfRds}
      emptyText="No instance classes match."
    />
  );
}
