import { TONE_TEXT } from "../formats";
import type { ResourceColumn } from "../../lib/resource-table";
import { EN_DASH, joinedCell, muted } from "../storage/cells";
import { ageColumn } from "../storage/ObjectSection";
import type { KindDef } from "../storage/sectionModel";
import type { ConfigRow } from "./configModel";
import { percentTone } from "./configModel";

const immutable: ResourceColumn<ConfigRow> = {
  key: "immutable",
  header: "Immutable",
  width: 100,
  value: (r) => (r.immutable ? 1 : 0),
  render: (r) =>
    r.immutable ? <span className={TONE_TEXT.amber}>Yes</span> : muted("No"),
};

export function configColumns(kind: KindDef): ResourceColumn<ConfigRow>[] {
  switch (kind.id) {
    case "configMap":
      return [
        {
          key: "count",
          header: "Count",
          width: 80,
          align: "right",
          value: (r) => r.count ?? 0,
        },
        {
          key: "keys",
          header: "Keys",
          width: 340,
          value: (r) => (r.keys ?? []).join(", "),
          render: (r) =>
            joinedCell([...(r.keys ?? []), ...(r.binaryKeys ?? [])]),
        },
        {
          key: "binary",
          header: "Binary",
          width: 80,
          align: "right",
          value: (r) => r.binaryKeys?.length ?? 0,
          render: (r) =>
            r.binaryKeys?.length ? String(r.binaryKeys.length) : muted(EN_DASH),
        },
        immutable,
        ageColumn(),
      ];
    case "limitRange":
      return [
        {
          key: "types",
          header: "Applies To",
          width: 200,
          value: (r) => (r.limitTypes ?? []).join(", "),
          render: (r) => joinedCell(r.limitTypes),
        },
        {
          key: "resources",
          header: "Constrains",
          width: 300,
          value: (r) => (r.resources ?? []).join(", "),
          render: (r) => joinedCell(r.resources),
        },
        ageColumn(),
      ];
    case "resourceQuota":
      return [
        {
          key: "count",
          header: "Resources",
          width: 95,
          align: "right",
          value: (r) => r.count ?? 0,
        },
        {
          key: "max",
          header: "Max Used",
          width: 100,
          align: "right",
          value: (r) =>
            typeof r.maxPercentUsed === "number" ? r.maxPercentUsed : -1,
          render: (r) =>
            typeof r.maxPercentUsed === "number" ? (
              <span className={TONE_TEXT[percentTone(r.maxPercentUsed)]}>
                {r.maxPercentUsed}%
              </span>
            ) : (
              muted(EN_DASH)
            ),
        },
        {
          key: "summary",
          header: "Usage",
          width: 320,
          value: (r) => r.summary ?? "",
          render: (r) => (
            <span
              className="block truncate text-muted-foreground"
              title={r.summary}
            >
              {r.summary || EN_DASH}
            </span>
          ),
        },
        {
          key: "scopes",
          header: "Scopes",
          width: 160,
          value: (r) => (r.scopes ?? []).join(", "),
          render: (r) => joinedCell(r.scopes),
        },
        ageColumn(),
      ];
    case "podDisruptionBudget":
      return [
        {
          key: "min",
          header: "Min Available",
          width: 115,
          align: "right",
          value: (r) => r.minAvailable ?? "",
          render: (r) => r.minAvailable ?? EN_DASH,
        },
        {
          key: "max",
          header: "Max Unavailable",
          width: 130,
          align: "right",
          value: (r) => r.maxUnavailable ?? "",
          render: (r) => r.maxUnavailable ?? EN_DASH,
        },
        {
          key: "healthy",
          header: "Healthy",
          width: 95,
          align: "right",
          value: (r) => r.currentHealthy ?? 0,
          render: (r) => (
            <span
              className={
                (r.currentHealthy ?? 0) < (r.desiredHealthy ?? 0)
                  ? TONE_TEXT.amber
                  : undefined
              }
            >
              {r.currentHealthy ?? 0}/{r.desiredHealthy ?? 0}
            </span>
          ),
        },
        {
          key: "allowed",
          header: "Allowed Disruptions",
          width: 155,
          align: "right",
          value: (r) => r.disruptionsAllowed ?? 0,
          render: (r) =>
            r.blocking ? (
              <span
                className="rounded border border-red-500 px-1 text-xs text-red-700 dark:text-red-300"
                title={
                  "No voluntary disruption allowed \u2014 this will block a drain"
                }
              >
                0 · blocking
              </span>
            ) : (
              String(r.disruptionsAllowed ?? 0)
            ),
        },
        {
          key: "expected",
          header: "Expected Pods",
          width: 120,
          align: "right",
          value: (r) => r.expectedPods ?? 0,
        },
        ageColumn(),
      ];
    default:
      return [
        {
          key: "type",
          header: "Type",
          width: 220,
          value: (r) => r.secretType ?? "",
          render: (r) => muted(r.secretType ?? ""),
        },
        {
          key: "count",
          header: "Count",
          width: 80,
          align: "right",
          value: (r) => r.count ?? 0,
        },
        {
          key: "keys",
          header: "Keys",
          width: 300,
          value: (r) => (r.keys ?? []).join(", "),
          render: (r) => joinedCell(r.keys),
        },
        immutable,
        ageColumn(),
      ];
  }
}
