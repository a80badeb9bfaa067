// The panel that slides in from the right for one type: its catalogue record in readable
// sections, the regions that offer it, live prices when signed in, and the raw JSON.
import { useQuery } from "@tanstack/react-query";
import { clsx } from "clsx";
import { X } from "lucide-react";
import type { ReactNode } from "react";
import { useEffect, useState } from "react";
import { Button } from "../../lib/components/Button";
import { CopyButton } from "../../lib/CopyButton";
import { ToneBadge } from "../../shell/kit";
import { JsonViewer } from "../sqs/JsonViewer";
import { getEc2, getManaged, getRds } from "./api";
import { entryName } from "./compare";
import type { SpecSection } from "./ec2Sections";
import { ec2Sections } from "./ec2Sections";
import type { Attributes, PriceSheet } from "./prices";
import { engineLabel, memoryText } from "./prices";
import { AttributeTable, PriceTable, regionLabel } from "./PriceTable";
import { usePricingCredentials } from "./PricingCredentials";
import type { TabSpec } from "./tabs";
import { lookup } from "./tabs";
import type { CatalogInfo, Ec2Detail, ManagedType, RdsDetail } from "./types";
import type { CompareList } from "./useCompareList";

const PRICE_FRESH_MS = 10 * 60 * 1000;

export type DetailTarget = { name: string; region: string; engine?: string };

type Record_ =
  | { kind: "ec2"; detail: Ec2Detail }
  | { kind: "rds"; detail: RdsDetail }
  | { kind: "managed"; type: ManagedType }
  | null;

function useRecord(tab: TabSpec, target: DetailTarget) {
  return useQuery({
    queryKey: ["pricing-detail", tab.id, target.name, target.engine ?? ""],
    staleTime: Infinity,
    queryFn: async (): Promise<Record_> => {
      if (tab.kind === "ec2") {
        const detail = await getEc2(target.name);
        return detail ? { kind: "ec2", detail } : null;
      }
      if (tab.kind === "rds") {
        const detail = await getRds(target.engine ?? "", target.name);
        return detail ? { kind: "rds", detail } : null;
      }
      const type = await getManaged(tab.id, target.name);
      return type ? { kind: "managed", type } : null;
    },
  });
}

function Sections({ sections }: { sections: SpecSection[] }) {
  return (
    <>
      {sections.map((s) => (
        <section key={s.title} className="mb-3">
          <h4 className="mb-1 text-xs font-semibold uppercase tracking-wider text-muted-foreground">
            {s.title}
          </h4>
          <dl className="grid grid-cols-[12rem_1fr] gap-x-3 gap-y-0.5 text-sm">
            {s.rows.map(([label, value], i) => (
              <div key={`${label}-${i}`} className="contents">
                <dt className="text-muted-foreground">{label}</dt>
                <dd>{value}</dd>
              </div>
            ))}
          </dl>
        </section>
      ))}
    </>
  );
}

function RegionsStrip({
  offered,
  scanned,
  region,
}: {
  offered: string[];
  scanned: string[];
  region: string;
}) {
  const count = scanned.filter((r) => offered.includes(r)).length;
  return (
    <section className="mt-3">
      <h4 className="text-xs font-semibold uppercase tracking-wider text-muted-foreground">
        Regions
      </h4>
      <p className="mb-1 text-xs text-muted-foreground">{`Offered in ${count} of the ${scanned.length} regions the catalog scanned.`}</p>
      <div className="flex flex-wrap gap-1">
        {scanned.map((r) => {
          const on = offered.includes(r);
          return (
            <span
              key={r}
              title={regionLabel(r)}
              className={clsx(
                "rounded border px-1.5 text-xs",
                on
                  ? "border-border"
                  : "border-transparent text-muted-foreground line-through opacity-60",
                on &&
                  r === region &&
                  "border-primary bg-primary/10 text-primary",
              )}
            >
              {r}
            </span>
          );
        })}
      </div>
    </section>
  );
}

function managedSections(type: ManagedType): SpecSection[] {
  const rows: [string, string][] = [];
  if (type.vcpus !== null) rows.push(["vCPUs", String(type.vcpus)]);
  if (type.memoryGib !== null)
    rows.push(["Memory", memoryText(type.memoryGib)]);
  if (type.category) rows.push(["Category", type.category]);
  if (type.currentGeneration !== null)
    rows.push(["Current generation", type.currentGeneration ? "Yes" : "No"]);
  if (type.network) rows.push(["Network", type.network]);
  if (type.storage) rows.push(["Storage", type.storage]);
  for (const [key, value] of Object.entries(type.extra))
    rows.push([
      key === "io" ? "I/O" : `${key.charAt(0).toUpperCase()}${key.slice(1)}`,
      value,
    ]);
  return [{ title: "Specifications", rows }];
}

function rdsSection(detail: RdsDetail): SpecSection {
  const r = detail.row;
  const rows: [string, string][] = [["Engine", engineLabel(r.engine)]];
  const add = (label: string, value: string | null | undefined) => {
    if (value) rows.push([label, value]);
  };
  add("Major versions", r.majorVersions.join(", "));
  add("Storage types", r.storageTypes.join(", "));
  add("License models", r.licenseModels.join(", "));
  rows.push(
    ["Multi-AZ instance", r.multiAz ? "Yes" : "No"],
    ["Read replicas", r.readReplica ? "Yes" : "No"],
  );
  add("Optimized variant", r.variant);
  add("Based on EC2 type", r.ec2Type);
  return { title: "RDS", rows };
}

export type DetailPanelProps = {
  tab: TabSpec;
  target: DetailTarget;
  info: CatalogInfo | undefined;
  list: CompareList;
  onClose: () => void;
};

type PanelTab = "specs" | "pricing" | "raw";

export function DetailPanel({
  tab,
  target,
  info,
  list,
  onClose,
}: DetailPanelProps) {
  const pricing = usePricingCredentials();
  const record = useRecord(tab, target);
  const [view, setView] = useState<PanelTab>("specs");
  const { name, region, engine } = target;
  const held = list.entries.find(
    (e) =>
      entryName(e) === name &&
      e.region === region &&
      (tab.kind !== "rds" || e.engine === engine),
  );
  const heldPrices = held?.pricing;
  const prices = useQuery({
    queryKey: ["pricing-lookup", tab.id, name, region, engine ?? ""],
    queryFn: () => lookup(tab, pricing.credentials!, name, region, engine),
    enabled: pricing.isAuthenticated && !heldPrices,
    staleTime: PRICE_FRESH_MS,
    retry: false,
  });
  const { reportFailure } = pricing;
  useEffect(() => {
    if (prices.error) reportFailure(prices.error);
  }, [prices.error, reportFailure]);
  // A Pricing tab withdrawn by a sign-out falls back to the specifications.
  const shown: PanelTab =
    view === "pricing" && !pricing.isAuthenticated ? "specs" : view;
  const sheet: PriceSheet | undefined = heldPrices ?? prices.data;
  const attributes: Attributes | null = sheet?.attributes ?? null;
  const rec = record.data ?? null;
  const noun = tab.service?.noun ?? (tab.kind === "rds" ? "class" : "type");

  const badges: ReactNode[] = [];
  let description: string;
  let specs: ReactNode;
  let raw: unknown = attributes;
  if (rec?.kind === "ec2") {
    const r = rec.detail.row;
    badges.push(<ToneBadge key="c">{r.category}</ToneBadge>);
    if (!r.currentGeneration)
      badges.push(<ToneBadge key="p">previous generation</ToneBadge>);
    description = `${r.vcpus} vCPU · ${r.memoryGib} GiB · ${r.networkPerformance} · ${r.storage}`;
    specs = (
      <>
        <Sections sections={ec2Sections(rec.detail.raw)} />
        <RegionsStrip
          offered={rec.detail.regions}
          scanned={info?.regions ?? []}
          region={region}
        />
      </>
    );
    raw = rec.detail.raw;
  } else if (rec?.kind === "rds") {
    const r = rec.detail.row;
    badges.push(
      <ToneBadge key="e">{engineLabel(r.engine)}</ToneBadge>,
      <ToneBadge key="c">{r.category}</ToneBadge>,
    );
    if (r.currentGeneration === false)
      badges.push(<ToneBadge key="p">previous generation</ToneBadge>);
    description = [
      r.vcpus !== null ? `${r.vcpus} vCPU` : "",
      r.memoryGib !== null ? `${r.memoryGib} GiB` : "",
      r.networkPerformance ?? "",
      r.majorVersions.length ? `versions ${r.majorVersions.join(", ")}` : "",
    ]
      .filter(Boolean)
      .join(" · ");
    const ec2 = rec.detail.ec2;
    specs = (
      <>
        <Sections
          sections={[
            rdsSection(rec.detail),
            ...(ec2
              ? ec2Sections(ec2.raw).filter((s) => s.title !== "Accelerators")
              : []),
          ]}
        />
        {!ec2 && attributes ? <AttributeTable attributes={attributes} /> : null}
        <RegionsStrip
          offered={rec.detail.regions}
          scanned={info?.regions ?? []}
          region={region}
        />
      </>
    );
    raw = { rds: { ...r, regions: rec.detail.regions }, ec2: ec2?.raw ?? null };
  } else if (rec?.kind === "managed") {
    const t = rec.type;
    badges.push(
      <ToneBadge key="l">{tab.label}</ToneBadge>,
      <ToneBadge key="c">{t.category}</ToneBadge>,
    );
    description = [
      t.vcpus !== null ? `${t.vcpus} vCPU` : "",
      t.memoryGib !== null ? memoryText(t.memoryGib) : "",
      t.network ?? "",
      t.storage ?? "",
    ]
      .filter(Boolean)
      .join(" · ");
    specs = (
      <>
        <Sections sections={managedSections(t)} />
        <RegionsStrip
          offered={t.regions}
          scanned={info?.regions ?? []}
          region={region}
        />
      </>
    );
    raw = t;
  } else {
    if (tab.kind === "rds")
      badges.push(<ToneBadge key="e">{engineLabel(engine ?? "")}</ToneBadge>);
    if (tab.kind === "managed")
      badges.push(<ToneBadge key="l">{tab.label}</ToneBadge>);
    if (!record.isPending)
      badges.push(
        <ToneBadge key="n" tone="amber">
          not in catalog
        </ToneBadge>,
      );
    if (record.isPending) description = "Loading…";
    else if (attributes)
      description = "Specs from the AWS Pricing API (newer than the catalog).";
    else
      description =
        tab.kind === "rds"
          ? "Not in the catalog for this engine."
          : "Not in the catalog.";
    specs = attributes ? (
      <AttributeTable attributes={attributes} />
    ) : record.isPending ? null : (
      <p className="text-sm text-muted-foreground">{`No specifications available offline for this ${noun}.`}</p>
    );
  }

  const comparing = Boolean(held);
  const tabs: [PanelTab, string][] = [
    ["specs", "Specifications"],
    ...(pricing.isAuthenticated
      ? [["pricing", "Pricing"] as [PanelTab, string]]
      : []),
    ["raw", "Raw JSON"],
  ];
  const rawText =
    raw === null || raw === undefined ? "" : JSON.stringify(raw, null, 2);
  return (
    <aside
      role="dialog"
      aria-label={name}
      className="fixed inset-y-0 right-0 z-30 flex w-[760px] max-w-[95vw] flex-col border-l border-border bg-card shadow-xl"
    >
      <header className="flex flex-col gap-1 border-b border-border p-3">
        <div className="flex items-center gap-2">
          <h3 className="font-mono text-base font-semibold">{name}</h3>
          <CopyButton text={name} title="Copy name" />
          {badges}
          <span className="ml-auto flex items-center gap-2">
            <Button
              size="sm"
              disabled={comparing}
              onClick={() => void list.add(name, region, engine)}
            >
              {comparing ? `Comparing in ${region}` : `Compare in ${region}`}
            </Button>
            <Button
              size="icon"
              variant="ghost"
              aria-label="Close"
              onClick={onClose}
            >
              <X size={14} />
            </Button>
          </span>
        </div>
        <p className="text-sm text-muted-foreground">{description}</p>
        <div role="tablist" className="mt-1 flex gap-1">
          {tabs.map(([key, label]) => (
            <button
              key={key}
              role="tab"
              type="button"
              aria-selected={shown === key}
              onClick={() => setView(key)}
              className={clsx(
                "rounded-md px-2 py-1 text-sm",
                shown === key
                  ? "bg-primary/10 text-primary"
                  : "text-muted-foreground hover:text-foreground",
              )}
            >
              {label}
            </button>
          ))}
        </div>
      </header>
      <div className="min-h-0 flex-1 overflow-auto p-3">
        {shown === "specs" ? specs : null}
        {shown === "pricing" ? (
          <PriceTable
            sheet={sheet}
            error={
              prices.error
                ? prices.error instanceof Error
                  ? prices.error.message
                  : String(prices.error)
                : null
            }
            loading={prices.isFetching}
            region={region}
            rowLabel={
              tab.kind === "ec2"
                ? "Operating system"
                : tab.kind === "rds"
                  ? "Deployment"
                  : (tab.service?.rowLabel ?? "")
            }
            reserved={tab.kind !== "managed" || Boolean(tab.service?.reserved)}
            classToggle={tab.kind === "ec2"}
          />
        ) : null}
        {shown === "raw" ? (
          rawText ? (
            <JsonViewer text={rawText} label="Raw JSON" />
          ) : (
            <p className="text-sm text-muted-foreground">Nothing to show.</p>
          )
        ) : null}
      </div>
    </aside>
  );
}
