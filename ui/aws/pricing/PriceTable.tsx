// The Pricing tab of a detail panel: every priced variant of a sheet with on-demand and
// reserved rates; and the price attribute table shown where the catalogue has no record.
import { clsx } from "clsx";
import { Loader2 } from "lucide-react";
import { useState } from "react";
import { AWS_REGIONS } from "../../lib/awsRegions";
import type { Attributes, PriceRow, PriceSheet } from "./prices";
import { attributeRows, findOffer, money, savingNote } from "./prices";

const OPTIONS: [string, string][] = [
  ["No Upfront", "No upfront"],
  ["Partial Upfront", "Partial upfront"],
  ["All Upfront", "All upfront"],
];

export const regionLabel = (region: string) =>
  AWS_REGIONS.find((r) => r.value === region)?.label ?? region;

function ReservedCell({
  row,
  term,
  offeringClass,
  option,
}: {
  row: PriceRow;
  term: "1yr" | "3yr";
  offeringClass: string;
  option: string;
}) {
  const offer = findOffer(row, term, offeringClass, option);
  if (!offer) return <td className="px-2 py-1 text-muted-foreground">—</td>;
  const note = savingNote(offer, row.onDemand);
  return (
    <td
      className="px-2 py-1"
      title={`${money(offer.hourly, 4)}/hr + ${money(offer.upfront, 0)} upfront`}
    >
      <div>{money(offer.effectiveHourly, 4)}</div>
      {note ? (
        <div className="text-[0.7rem] text-muted-foreground">{note}</div>
      ) : null}
    </td>
  );
}

export type PriceTableProps = {
  sheet: PriceSheet | undefined;
  error: string | null;
  loading: boolean;
  region: string;
  rowLabel: string;
  reserved: boolean;
  // EC2 lets the user pick the offering class of the reserved columns.
  classToggle: boolean;
};

export function PriceTable({
  sheet,
  error,
  loading,
  region,
  rowLabel,
  reserved,
  classToggle,
}: PriceTableProps) {
  const [offeringClass, setOfferingClass] = useState<
    "standard" | "convertible"
  >("standard");
  if (!sheet) {
    if (error)
      return (
        <p className="text-sm text-rose-600 dark:text-rose-400">{error}</p>
      );
    if (loading)
      return (
        <Loader2
          size={16}
          className="animate-spin text-muted-foreground"
          aria-label="Loading prices"
        />
      );
    return null;
  }
  if (sheet.prices.length === 0)
    return (
      <p className="text-sm text-muted-foreground">{`AWS lists no price for it in ${regionLabel(region)}.`}</p>
    );
  const klass = classToggle ? offeringClass : "standard";
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center gap-2 text-xs text-muted-foreground">
        <span>{`${regionLabel(region)}${reserved ? " · Reserved = effective $/hr" : ""}`}</span>
        {classToggle ? (
          <span
            className="ml-auto flex overflow-hidden rounded-md border border-border"
            role="group"
            aria-label="Offering class"
          >
            {(["standard", "convertible"] as const).map((c) => (
              <button
                key={c}
                type="button"
                className={clsx(
                  "px-2 py-0.5",
                  offeringClass === c && "bg-primary text-primary-foreground",
                )}
                onClick={() => setOfferingClass(c)}
              >
                {c}
              </button>
            ))}
          </span>
        ) : null}
      </div>
      <table className="w-full text-sm" aria-label="Prices">
        <thead className="text-left text-xs text-muted-foreground">
          <tr>
            <th rowSpan={2} className="px-2 py-1">
              {rowLabel}
            </th>
            <th rowSpan={2} className="px-2 py-1">
              On-demand
            </th>
            {reserved ? (
              <>
                <th colSpan={3} className="px-2 py-1">
                  1-year reserved
                </th>
                <th colSpan={3} className="px-2 py-1">
                  3-year reserved
                </th>
              </>
            ) : null}
          </tr>
          {reserved ? (
            <tr>
              {[...OPTIONS, ...OPTIONS].map(([value, label], i) => (
                <th key={`${value}-${i}`} className="px-2 py-1 font-normal">
                  {label}
                </th>
              ))}
            </tr>
          ) : null}
        </thead>
        <tbody>
          {sheet.prices.map((row) => (
            <tr key={row.key} className="border-t border-border/50">
              <td className="px-2 py-1">{row.label}</td>
              <td className="px-2 py-1">
                <div>
                  {row.onDemand === null ? "—" : `${money(row.onDemand, 4)}/hr`}
                </div>
                {row.onDemand !== null ? (
                  <div className="text-[0.7rem] text-muted-foreground">{`${money(row.onDemand * 730, 2)}/mo`}</div>
                ) : null}
              </td>
              {reserved
                ? (["1yr", "3yr"] as const).flatMap((term) =>
                    OPTIONS.map(([option]) => (
                      <ReservedCell
                        key={`${term}-${option}`}
                        row={row}
                        term={term}
                        offeringClass={klass}
                        option={option}
                      />
                    )),
                  )
                : null}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export function AttributeTable({
  attributes,
}: {
  attributes: Attributes | null | undefined;
}) {
  const rows = attributeRows(attributes);
  return (
    <table className="w-full text-sm" aria-label="Price attributes">
      <tbody>
        {rows.map(([name, value]) => (
          <tr key={name} className="border-t border-border/50">
            <td className="px-2 py-1 font-mono text-xs text-muted-foreground">
              {name}
            </td>
            <td className="px-2 py-1">{value}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
