// The offline instance-type catalogues of EC2, RDS and four managed services, with a compare
// list per tab priced live from the Price List.
import { useQuery } from "@tanstack/react-query";
import { clsx } from "clsx";
import { useRef } from "react";
import { useFillHeight } from "../../lib/useFillHeight";
import { usePersistentState } from "../../lib/usePersistentState";
import { catalogInfo } from "./api";
import { NAMESPACE, PricingCredentialsProvider } from "./PricingCredentials";
import { PricingTab } from "./PricingTab";
import { TABS, tabById } from "./tabs";

function CatalogChip({ kind }: { kind: "ec2" | "rds" | "managed" }) {
  const info = useQuery({
    queryKey: [`${kind}_catalog_info`],
    queryFn: () => catalogInfo(kind),
    staleTime: Infinity,
  });
  if (info.isPending)
    return (
      <span className="text-xs text-muted-foreground">Loading catalog…</span>
    );
  if (info.isError)
    return (
      <span className="text-xs text-rose-600 dark:text-rose-400">
        Catalog unavailable
      </span>
    );
  return (
    <span
      className="rounded-full border border-border px-2 py-0.5 text-xs text-muted-foreground"
      title={`Snapshot of ${info.data.source} across ${info.data.regions.join(", ")}`}
    >
      {`Catalog ${info.data.generatedAt.slice(0, 10)}`}
    </span>
  );
}

export function PricingTool() {
  const [selected, setSelected] = usePersistentState("tab", "ec2", NAMESPACE);
  const tab = tabById(selected);
  const box = useRef<HTMLDivElement>(null);
  const height = useFillHeight(box);
  const kind = tab.kind;
  const info = useQuery({
    queryKey: [`${kind}_catalog_info`],
    queryFn: () => catalogInfo(kind),
    staleTime: Infinity,
  });
  return (
    <PricingCredentialsProvider>
      <div ref={box} style={{ height }} className="flex flex-col gap-2">
        <div className="flex flex-wrap items-center gap-2">
          <div
            role="tablist"
            aria-label="Catalogs"
            className="flex gap-1 rounded-md border border-border p-0.5"
          >
            {TABS.map((t) => (
              <button
                key={t.id}
                role="tab"
                type="button"
                aria-selected={t.id === tab.id}
                onClick={() => setSelected(t.id)}
                className={clsx(
                  "rounded px-3 py-1 text-sm",
                  t.id === tab.id
                    ? "bg-primary text-primary-foreground"
                    : "text-muted-foreground hover:text-foreground",
                )}
              >
                {t.label}
              </button>
            ))}
          </div>
          <CatalogChip kind={kind} />
        </div>
        <div className="min-h-0 flex-1">
          <PricingTab key={tab.id} tab={tab} info={info.data} />
        </div>
      </div>
    </PricingCredentialsProvider>
  );
}
