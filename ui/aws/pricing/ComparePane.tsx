// The "Compare & pricing" pane of one tab: the list of compared types with their specs and
// live prices, quick add, the unit and reserved option, CSV export.
import { clsx } from "clsx";
import { RefreshCw, Trash2 } from "lucide-react";
import type { ReactNode } from "react";
import { useState } from "react";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { Select } from "../../lib/components/Select";
import { AWS_REGIONS } from "../../lib/awsRegions";
import { saveTextWithDialog } from "../../lib/dialogs";
import { exportFileName } from "../../lib/format";
import { toast } from "../../lib/toast";
import { usePersistentState } from "../../lib/usePersistentState";
import { keptLinesStyle } from "../../lib/virtualRows";
import type { GridColumn } from "../../shell/kit";
import { GridHeader, ToneBadge, useGridColumns } from "../../shell/kit";
import type { CompareEntry, TabKind } from "./compare";
import {
  bestPrice,
  checkQuickAdd,
  columnRow,
  compareCsv,
  entryName,
  referenceRow,
  reservedOffer,
} from "./compare";
import type { ManagedService } from "./prices";
import {
  engineLabel,
  HOURS_PER_MONTH,
  memoryText,
  money,
  offerTooltip,
  RDS_ENGINES,
  savingNote,
} from "./prices";
import {
  NAMESPACE,
  PricingChip,
  usePricingCredentials,
} from "./PricingCredentials";
import type { TabSpec } from "./tabs";
import type { CompareList } from "./useCompareList";

type Unit = "hourly" | "monthly";

const REGION_OPTIONS = AWS_REGIONS.map((r) => ({
  value: r.value,
  label: r.value,
  hint: r.label,
}));
const ENGINE_OPTIONS = RDS_ENGINES.map((e) => ({
  value: e.engine,
  label: e.label,
}));

// The on-demand price columns of a tab: (column key, header).
function priceColumns(
  kind: TabKind,
  service?: ManagedService,
): [string, string][] {
  if (kind === "ec2")
    return [
      ["linux", "Linux"],
      ["windows", "Windows"],
    ];
  if (kind === "rds")
    return [
      ["Single-AZ", "Single-AZ"],
      ["Multi-AZ", "Multi-AZ"],
    ];
  return (service?.headline ?? []).map((h) => [h.key, h.label]);
}

function PriceCell({
  perHour,
  unit,
  best,
}: {
  perHour: number | null | undefined;
  unit: Unit;
  best: boolean;
}) {
  if (perHour === null || perHour === undefined)
    return <span className="text-muted-foreground">—</span>;
  const main =
    unit === "hourly"
      ? `${money(perHour, 4)}/hr`
      : `${money(perHour * HOURS_PER_MONTH, 2)}/mo`;
  const other =
    unit === "hourly"
      ? `${money(perHour * HOURS_PER_MONTH, 2)}/mo`
      : `${money(perHour, 4)}/hr`;
  return (
    <span
      className={clsx(
        "flex flex-col leading-tight",
        best && "font-semibold text-emerald-600 dark:text-emerald-400",
      )}
    >
      <span>{main}</span>
      <span className="text-[0.7rem] text-muted-foreground">{other}</span>
    </span>
  );
}

export type ComparePaneProps = {
  tab: TabSpec;
  list: CompareList;
  region: string;
  engine?: string;
  onOpen: (name: string, region: string, engine?: string) => void;
};

export function ComparePane({
  tab,
  list,
  region,
  engine,
  onOpen,
}: ComparePaneProps) {
  const pricing = usePricingCredentials();
  const [unit, setUnit] = usePersistentState<Unit>(
    "price-unit",
    "hourly",
    NAMESPACE,
  );
  const [option, setOption] = usePersistentState<string>(
    tab.keys.ri,
    tab.riDefault,
    NAMESPACE,
  );
  const [quickRegion, setQuickRegion] = usePersistentState<string>(
    tab.keys.quickRegion,
    region,
    NAMESPACE,
  );
  const [quickEngine, setQuickEngine] = usePersistentState<string>(
    "rds-quick-engine",
    engine ?? "postgres",
    NAMESPACE,
  );
  const [draft, setDraft] = useState("");
  const { kind, service } = tab;
  const reserved = kind !== "managed" || Boolean(service?.reserved);
  const optionLabel =
    tab.riOptions.find((o) => o.value === option)?.label ?? option;
  const columns = priceColumns(kind, service);
  const noun = service?.noun ?? "";

  const gridColumns: GridColumn[] = [
    { key: "name", width: 190, min: 120 },
    ...(kind === "rds" ? [{ key: "engine", width: 110 }] : []),
    { key: "region", width: 100 },
    { key: "vcpu", width: 56 },
    { key: "memory", width: 80 },
    ...(kind !== "managed" ? [{ key: "arch", width: 90 }] : []),
    ...(kind === "ec2" || kind === "managed"
      ? [{ key: "network", width: 130 }]
      : []),
    ...columns.map(([key]) => ({ key: `price-${key}`, width: 110 })),
    ...(reserved
      ? [
          { key: "ri1", width: 110 },
          { key: "ri3", width: 110 },
        ]
      : []),
    { key: "actions", width: 90 },
  ];
  const grid = useGridColumns(tab.keys.compareWidths, gridColumns);

  const riTooltip =
    kind === "ec2"
      ? `Linux, ${optionLabel}, effective rate`
      : kind === "rds"
        ? `Single-AZ, ${optionLabel}, effective rate`
        : `${service?.headline[0]?.label ?? ""}, ${optionLabel}, effective rate`;
  const headers: ReactNode[] = [
    kind === "ec2" ? "Instance type" : kind === "rds" ? "Instance class" : noun,
    ...(kind === "rds" ? ["Engine"] : []),
    "Region",
    "vCPU",
    "Memory",
    ...(kind !== "managed" ? ["Arch"] : []),
    ...(kind === "ec2"
      ? ["Network"]
      : kind === "managed"
        ? [service?.id === "elasticache" ? "Network" : "Storage"]
        : []),
    ...columns.map(([, label]) => label),
    ...(reserved
      ? [
          <span key="ri1" title={riTooltip}>
            1-yr RI
          </span>,
          <span key="ri3" title={riTooltip}>
            3-yr RI
          </span>,
        ]
      : []),
    "",
  ];

  const best = Object.fromEntries(
    columns.map(([key]) => [
      key,
      bestPrice(
        list.entries.map((e) => columnRow(kind, e.pricing, key)?.onDemand),
      ),
    ]),
  );

  const quickAdd = async () => {
    const checked = checkQuickAdd(kind, draft, service);
    if ("refused" in checked) {
      toast({
        title: checked.refused,
        description: checked.description,
        variant: "destructive",
      });
      return;
    }
    if (
      await list.add(
        checked.name,
        quickRegion,
        kind === "rds" ? quickEngine : undefined,
      )
    )
      setDraft("");
  };

  const exportCsv = async () => {
    try {
      const part =
        kind === "ec2"
          ? "ec2-instances"
          : kind === "rds"
            ? "rds-instances"
            : tab.id;
      await saveTextWithDialog(
        exportFileName(part, "compare", "csv"),
        compareCsv(kind, list.entries, optionLabel, option, service),
        "csv",
        "CSV",
      );
    } catch (error) {
      toast({
        title: "Export failed",
        description: error instanceof Error ? error.message : String(error),
        variant: "destructive",
      });
    }
  };

  const anyLoading = list.loading.size > 0;
  const placeholder =
    kind === "ec2"
      ? "Quick add: any type, e.g. m8i.large"
      : kind === "rds"
        ? "Quick add: any class, e.g. db.r8g.large"
        : `Quick add: any ${noun}, e.g. ${service?.example ?? ""}`;
  const hint =
    kind === "ec2"
      ? "Types missing from the catalog are looked up in the AWS Pricing API."
      : kind === "rds"
        ? "Classes missing from the catalog are looked up in the AWS Pricing API."
        : `${noun.charAt(0).toUpperCase()}${noun.slice(1)}s missing from the catalog are looked up in the AWS Pricing API.`;
  const emptyTarget =
    kind === "ec2"
      ? " on an instance type above, or use "
      : kind === "rds"
        ? " on a class above, or use "
        : ` on a ${noun} above, or use `;

  return (
    <section
      aria-label="Compare & pricing"
      className="flex h-full min-h-0 flex-col"
    >
      <header className="flex flex-wrap items-center gap-2 border-b border-border px-3 py-2">
        <h3 className="text-sm font-semibold">Compare &amp; pricing</h3>
        <ToneBadge>{String(list.entries.length)}</ToneBadge>
        <div className="ml-auto flex flex-wrap items-center gap-2">
          <div
            className="flex overflow-hidden rounded-md border border-border text-xs"
            role="group"
            aria-label="Price unit"
          >
            <button
              type="button"
              className={clsx(
                "px-2 py-1",
                unit === "hourly" && "bg-primary text-primary-foreground",
              )}
              onClick={() => setUnit("hourly")}
            >
              Hourly
            </button>
            <button
              type="button"
              title="730 hours, as AWS bills a month"
              className={clsx(
                "px-2 py-1",
                unit === "monthly" && "bg-primary text-primary-foreground",
              )}
              onClick={() => setUnit("monthly")}
            >
              Monthly
            </button>
          </div>
          {reserved ? (
            <Select
              ariaLabel="Reserved option"
              title={
                kind === "ec2"
                  ? "Reserved Instance columns (Linux)"
                  : kind === "rds"
                    ? "Reserved Instance columns (Single-AZ)"
                    : `Reserved columns (${service?.headline[0]?.label ?? ""})`
              }
              value={option}
              onValueChange={setOption}
              options={tab.riOptions.map((o) => ({
                value: o.value,
                label: o.label,
              }))}
            />
          ) : null}
          <Button
            size="sm"
            variant="outline"
            title={
              kind === "ec2"
                ? "Fetch current prices again from the AWS Pricing API"
                : undefined
            }
            disabled={
              !pricing.isAuthenticated ||
              list.entries.length === 0 ||
              anyLoading
            }
            onClick={list.refreshAll}
          >
            <RefreshCw size={12} /> Refresh prices
          </Button>
          <Button size="sm" variant="outline" onClick={() => void exportCsv()}>
            CSV
          </Button>
          <Button size="sm" variant="ghost" onClick={list.clear}>
            Clear
          </Button>
        </div>
      </header>
      <div className="flex flex-wrap items-center gap-2 border-b border-border px-3 py-2">
        <div className="w-72">
          <Input
            aria-label={placeholder}
            placeholder={placeholder}
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void quickAdd();
            }}
            className="h-8"
          />
        </div>
        {kind === "rds" ? (
          <Select
            ariaLabel="Quick add engine"
            value={quickEngine}
            onValueChange={setQuickEngine}
            options={ENGINE_OPTIONS}
          />
        ) : null}
        <Select
          ariaLabel="Quick add region"
          value={quickRegion}
          onValueChange={setQuickRegion}
          options={REGION_OPTIONS}
        />
        <Button size="sm" onClick={() => void quickAdd()}>
          Add
        </Button>
        <span className="text-xs text-muted-foreground">{hint}</span>
        <span className="ml-auto">
          <PricingChip />
        </span>
      </div>
      <div
        role="grid"
        aria-label="Compared types"
        className="overflow-auto"
        style={keptLinesStyle("2rem")}
      >
        {list.entries.length === 0 ? (
          <p className="p-4 text-sm text-muted-foreground">
            Click <b>Compare</b>
            {emptyTarget}
            <b>Quick add</b>, to compare specs and live prices side by side.
          </p>
        ) : (
          <div style={{ minWidth: grid.minWidth }}>
            <GridHeader grid={grid}>{headers}</GridHeader>
            {list.entries.map((e) => (
              <CompareRow
                key={e.id}
                tab={tab}
                entry={e}
                unit={unit}
                option={option}
                optionLabel={optionLabel}
                columns={columns}
                best={best}
                gridStyle={grid.style}
                loading={list.loading.has(e.id)}
                onOpen={onOpen}
                onRefresh={() => list.refresh(e.id)}
                onRemove={() => list.remove(e.id)}
              />
            ))}
          </div>
        )}
      </div>
    </section>
  );
}

type CompareRowProps = {
  tab: TabSpec;
  entry: CompareEntry;
  unit: Unit;
  option: string;
  optionLabel: string;
  columns: [string, string][];
  best: Record<string, number | null>;
  gridStyle: React.CSSProperties;
  loading: boolean;
  onOpen: (name: string, region: string, engine?: string) => void;
  onRefresh: () => void;
  onRemove: () => void;
};

function CompareRow({
  tab,
  entry: e,
  unit,
  option,
  optionLabel,
  columns,
  best,
  gridStyle,
  loading,
  onOpen,
  onRefresh,
  onRemove,
}: CompareRowProps) {
  const pricing = usePricingCredentials();
  const { kind, service } = tab;
  const spec = e.spec;
  const reserved = kind !== "managed" || Boolean(service?.reserved);
  const name = entryName(e);
  const reference = referenceRow(kind, e.pricing, service);
  const placeholder = loading
    ? "Fetching prices…"
    : pricing.isAuthenticated
      ? "No prices yet"
      : "Sign in for prices";
  const riCell = (term: "1yr" | "3yr") => {
    const offer = reservedOffer(kind, e.pricing, term, option, service);
    if (!offer) return <span className="text-muted-foreground">—</span>;
    const note = savingNote(offer, reference?.onDemand ?? null);
    return (
      <span
        className="flex flex-col leading-tight"
        title={offerTooltip(offer, optionLabel)}
      >
        <span>
          {unit === "hourly"
            ? `${money(offer.effectiveHourly, 4)}/hr`
            : `${money(offer.effectiveHourly * HOURS_PER_MONTH, 2)}/mo`}
        </span>
        {note ? (
          <span className="text-[0.7rem] text-muted-foreground">{note}</span>
        ) : null}
      </span>
    );
  };
  const cells: ReactNode[] = [
    <span key="name" className="flex min-w-0 flex-col">
      <span className="flex items-center gap-1">
        <button
          type="button"
          className="truncate font-mono text-primary hover:underline"
          onClick={() => onOpen(name, e.region, e.engine)}
        >
          {name}
        </button>
        {e.source === "pricing" ? (
          <ToneBadge
            tone="amber"
            title={
              kind === "ec2"
                ? "Not in the embedded catalog yet: specs come from the AWS Pricing API"
                : undefined
            }
          >
            not in catalog
          </ToneBadge>
        ) : null}
      </span>
      {e.error ? (
        <span
          className="truncate text-[0.7rem] text-rose-600 dark:text-rose-400"
          title={e.error}
        >
          {e.error}
        </span>
      ) : null}
    </span>,
    ...(kind === "rds"
      ? [<span key="engine">{engineLabel(e.engine ?? "")}</span>]
      : []),
    <span key="region">{e.region}</span>,
    <span key="vcpu">{spec ? spec.vcpus : "—"}</span>,
    <span key="memory">{spec ? memoryText(spec.memoryGib) : "—"}</span>,
    ...(kind !== "managed"
      ? [
          <span key="arch">
            {spec?.architectures.filter((a) => a !== "i386").join(", ") || "—"}
          </span>,
        ]
      : []),
    ...(kind === "ec2" || kind === "managed"
      ? [
          <span
            key="net"
            className="truncate"
            title={
              kind === "managed" && service?.id !== "elasticache"
                ? (spec?.storage ?? "")
                : (spec?.networkPerformance ?? "")
            }
          >
            {(kind === "managed" && service?.id !== "elasticache"
              ? spec?.storage
              : spec?.networkPerformance) || "—"}
          </span>,
        ]
      : []),
  ];
  if (!e.pricing) {
    cells.push(
      <span
        key="prices"
        className="text-xs text-muted-foreground"
        style={{ gridColumn: `span ${columns.length + (reserved ? 2 : 0)}` }}
      >
        {placeholder}
      </span>,
    );
  } else {
    for (const [key] of columns) {
      const price = columnRow(kind, e.pricing, key)?.onDemand;
      cells.push(
        <PriceCell
          key={`p-${key}`}
          perHour={price}
          unit={unit}
          best={price !== null && price !== undefined && price === best[key]}
        />,
      );
    }
    if (reserved)
      cells.push(
        <span key="ri1">{riCell("1yr")}</span>,
        <span key="ri3">{riCell("3yr")}</span>,
      );
  }
  cells.push(
    <span key="actions" className="flex justify-end gap-1">
      <Button
        size="icon"
        variant="ghost"
        title="Refresh prices"
        aria-label="Refresh prices"
        disabled={!pricing.isAuthenticated || loading}
        onClick={onRefresh}
      >
        <RefreshCw size={12} className={clsx(loading && "animate-spin")} />
      </Button>
      <Button
        size="icon"
        variant="ghost"
        title="Remove"
        aria-label="Remove"
        onClick={onRemove}
      >
        <Trash2 size={12} />
      </Button>
    </span>,
  );
  return (
    <div
      role="row"
      style={gridStyle}
      className="items-center border-b border-border/50 px-0 py-1 text-sm [&>*]:px-2"
    >
      {cells}
    </div>
  );
}
