import { clsx } from "clsx";
import { RefreshCw } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "../../../lib/components/Button";
import { formatBytes } from "../../../lib/format";
import { usePersistentState } from "../../../lib/usePersistentState";
import { useAccountSession } from "../../tabs/AccountScope";
import type { S3Service } from "../service";
import {
  buildSeries,
  DEFAULT_RANGE_DAYS,
  formatCount,
  RANGE_CHOICES,
  summarize,
} from "./capacity";
import { CapacityChart } from "./CapacityChart";
import { ruleCountWords } from "./lifecycleWords";
import { estimateMonthlyCost, formatMoney, formatRate } from "./pricing";
import {
  queryError,
  useCapacity,
  useLifecycleQuery,
  useStoragePrices,
} from "./queries";
import { STANDARD_STORAGE } from "./storageTypes";

export type BucketCapacityViewProps = {
  service: S3Service;
  bucket: string;
  // The bucket row's region, else the tab's current region.
  region: string;
  // Switches the explorer to the bucket's "Lifecycle" tab; without it the cost card has no link.
  onOpenLifecycle?: () => void;
};

const NO_DATA =
  "CloudWatch has no storage datapoints for this bucket in the range. S3 publishes them once a day; an empty or brand-new bucket has none yet.";
const NO_RULES_NOTE =
  "No lifecycle rules: objects in other classes were written there directly or moved by hand. ";
const PRICE_NOTE =
  "Storage only, at this region's on-demand list price (AWS Pricing API). Requests, retrievals, data transfer, Intelligent-Tiering monitoring and minimum-duration charges are not included; Standard's volume tiers are applied to this bucket alone.";

function Card({
  title,
  children,
  className,
}: {
  title: string;
  children: ReactNode;
  className?: string;
}) {
  return (
    <section
      aria-label={title}
      className={clsx("rounded-lg border border-border bg-card p-4", className)}
    >
      <h3 className="mb-3 text-sm font-semibold">{title}</h3>
      {children}
    </section>
  );
}

function Figure({ label, value }: { label: ReactNode; value: ReactNode }) {
  return (
    <div className="flex items-baseline justify-between gap-4 py-1 text-sm">
      <dt className="text-muted-foreground">{label}</dt>
      <dd className="text-right font-medium tabular-nums">{value}</dd>
    </div>
  );
}

const validRange = (days: number) =>
  RANGE_CHOICES.some((c) => c.days === days) ? days : DEFAULT_RANGE_DAYS;

export function BucketCapacityView({
  service,
  bucket,
  region,
  onOpenLifecycle,
}: BucketCapacityViewProps) {
  const [storedDays, setDays] = usePersistentState<number>(
    "s3-capacity-days",
    DEFAULT_RANGE_DAYS,
    "s3-file-manager",
  );
  const days = validRange(storedDays);
  const capacity = useCapacity(service, bucket, region, days);
  const lifecycle = useLifecycleQuery(service, bucket);
  const { credentials } = useAccountSession();
  const priceRegion = capacity.data?.region || region || null;
  // Prices matter only once there is a day to price.
  const prices = useStoragePrices(
    credentials,
    capacity.data?.days.length ? priceRegion : null,
  );

  const answer = capacity.data;
  const summary = answer ? summarize(answer.days) : null;
  const series = answer ? buildSeries(answer.days) : null;
  // Days with only an object count have nothing to price.
  const estimate =
    answer && prices.data
      ? (estimateMonthlyCost(answer.days, prices.data) ?? {
          rows: [],
          total: 0,
        })
      : null;
  const ruleCount = lifecycle.data?.length;
  const dash = "—";

  return (
    <div className="space-y-4">
      <div
        className="flex flex-wrap items-center gap-2"
        role="group"
        aria-label="Range"
      >
        <span className="text-sm text-muted-foreground">Range</span>
        {RANGE_CHOICES.map((choice) => (
          <Button
            key={choice.days}
            size="sm"
            variant={choice.days === days ? "default" : "outline"}
            aria-pressed={choice.days === days}
            onClick={() => setDays(choice.days)}
          >
            {choice.label}
          </Button>
        ))}
        <Button
          size="sm"
          variant="outline"
          title="Read CloudWatch again"
          onClick={() => void capacity.refetch()}
          disabled={capacity.isFetching}
        >
          <RefreshCw
            size={14}
            className={clsx(capacity.isFetching && "animate-spin")}
            aria-hidden
          />
          Refresh
        </Button>
      </div>

      {capacity.error ? (
        <p
          role="alert"
          className="rounded-md border border-destructive/40 p-3 text-sm text-destructive"
        >
          {queryError(capacity.error)}
        </p>
      ) : answer && answer.days.length === 0 ? (
        <p className="rounded-md border border-border p-4 text-sm text-muted-foreground">
          {NO_DATA}
        </p>
      ) : (
        <>
          <div className="grid gap-4 md:grid-cols-2">
            <Card title="Capacity">
              <dl aria-busy={!summary}>
                <Figure
                  label="Total storage"
                  value={
                    summary?.totalBytes != null
                      ? formatBytes(summary.totalBytes)
                      : dash
                  }
                />
                <Figure
                  label="Object count"
                  value={
                    summary?.objectCount != null
                      ? formatCount(summary.objectCount)
                      : dash
                  }
                />
                <Figure
                  label="Average object size"
                  value={
                    summary?.averageBytes != null
                      ? formatBytes(summary.averageBytes)
                      : dash
                  }
                />
                <Figure
                  label={
                    summary?.changeSince
                      ? `Change since ${summary.changeSince}`
                      : "Change over the range"
                  }
                  value={summary?.change ?? dash}
                />
                <Figure label="As of" value={summary?.asOf ?? dash} />
                <Figure label="Region" value={answer?.region || dash} />
              </dl>
            </Card>
            <Card title="Approximate monthly storage cost">
              {estimate ? (
                <dl>
                  {estimate.rows.map((row) => (
                    <Figure
                      key={row.type}
                      label={
                        <span className="flex items-center gap-1.5">
                          <span
                            aria-hidden
                            className="inline-block h-2.5 w-2.5 rounded-sm"
                            style={{ background: row.colour }}
                          />
                          {row.label}
                        </span>
                      }
                      value={`${formatBytes(row.bytes)} · ${
                        row.monthly !== null && row.rate !== null
                          ? `${formatMoney(row.monthly)} (${formatRate(row.rate)}/GB)`
                          : "no price"
                      }`}
                    />
                  ))}
                  <div className="mt-2 border-t border-border pt-2">
                    <Figure
                      label="Estimated storage / month"
                      value={formatMoney(estimate.total)}
                    />
                  </div>
                </dl>
              ) : (
                <dl aria-busy={!prices.error}>
                  <Figure label="Standard" value={dash} />
                  <Figure label="Other classes" value={dash} />
                  <div className="mt-2 border-t border-border pt-2">
                    <Figure label="Estimated storage / month" value={dash} />
                  </div>
                </dl>
              )}
              {ruleCount !== undefined && ruleCount > 0 && onOpenLifecycle ? (
                <button
                  type="button"
                  className="mt-3 text-sm text-primary hover:underline"
                  title="Lifecycle rules move data between these storage classes"
                  onClick={onOpenLifecycle}
                >
                  {`Lifecycle · ${ruleCountWords(ruleCount)} →`}
                </button>
              ) : null}
            </Card>
          </div>
          <p className="text-xs text-muted-foreground">
            {ruleCount === 0 &&
            series?.types.some((t) => t !== STANDARD_STORAGE)
              ? NO_RULES_NOTE
              : ""}
            {prices.error
              ? `Prices unavailable: Error: ${queryError(prices.error)}`
              : PRICE_NOTE}
          </p>
          <Card title="Storage by class & objects, daily">
            <p className="-mt-2 mb-2 text-xs text-muted-foreground">
              CloudWatch · AWS/S3
            </p>
            {series ? (
              <CapacityChart series={series} rangeDays={days} />
            ) : (
              <div
                className="flex h-64 items-center justify-center text-sm text-muted-foreground"
                aria-busy
              >
                Reading CloudWatch…
              </div>
            )}
          </Card>
        </>
      )}
    </div>
  );
}
