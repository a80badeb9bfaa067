// Hosted zones and record sets as rows: names, values and routing as shown, filters, sorts,
// CSV lines and the zone + record favourite records.
import type { FavoriteInput, FavoriteItem } from "../../../lib/favorites";
import type { SortState } from "../../../shell/kit";
import { sortRows } from "../../../shell/kit";
import { asList, asText } from "../../xml";
import { choiceOf, isTrue, matching } from "../shared/model";

export interface ZoneRow {
  id: string;
  zoneId: string;
  domain: string;
  isPrivate: boolean;
  comment: string;
  recordCount: number | null;
}

export interface RecordRow {
  key: string;
  name: string;
  type: string;
  ttl: number | null;
  isAlias: boolean;
  values: string[];
  routing: string;
  setIdentifier: string;
}

type Item = Record<string, unknown>;

const withoutDot = (text: string) => text.replace(/\.$/, "");

export function toZoneRow(item: Item): ZoneRow {
  const id = asText(item.Id);
  const config = (item.Config ?? {}) as Item;
  const count = Number(asText(item.ResourceRecordSetCount));
  return {
    id,
    zoneId: id.replace(/^\/hostedzone\//, ""),
    domain: withoutDot(asText(item.Name)) || "Unknown domain",
    isPrivate: isTrue(config.PrivateZone),
    comment: asText(config.Comment),
    recordCount:
      asText(item.ResourceRecordSetCount) !== "" && Number.isFinite(count)
        ? count
        : null,
  };
}

export const recordName = (name: unknown) =>
  withoutDot(asText(name).replace(/\\052/g, "*"));

export function routingOf(item: Item): string {
  const present = (v: unknown) => v !== undefined && v !== null && v !== "";
  if (present(item.Weight)) return `Weighted ${asText(item.Weight)}`;
  if (present(item.Region)) return `Latency ${asText(item.Region)}`;
  if (present(item.Failover)) return `Failover ${asText(item.Failover)}`;
  if (item.GeoLocation !== undefined) {
    const geo = (item.GeoLocation ?? {}) as Item;
    const codes = [geo.ContinentCode, geo.CountryCode, geo.SubdivisionCode]
      .map(asText)
      .filter(Boolean);
    return `Geolocation ${codes.length ? codes.join("-") : "*"}`;
  }
  if (item.GeoProximityLocation !== undefined) return "Geoproximity";
  if (item.CidrRoutingConfig !== undefined) return "IP-based";
  if (isTrue(item.MultiValueAnswer)) return "Multivalue";
  return "Simple";
}

export function toRecordRow(item: Item, index: number): RecordRow {
  const alias = item.AliasTarget as Item | undefined;
  const ttlText = asText(item.TTL);
  const values = alias
    ? [
        `ALIAS → ${withoutDot(asText(alias.DNSName))}${isTrue(alias.EvaluateTargetHealth) ? " (evaluate health)" : ""}`,
      ]
    : asList<Item>(
        (item.ResourceRecords as Item | undefined)?.ResourceRecord,
      ).map((r) => asText(r.Value));
  const setIdentifier = asText(item.SetIdentifier);
  const name = recordName(item.Name);
  const type = asText(item.Type);
  return {
    key: `${index}-${name}-${type}-${setIdentifier}`,
    name,
    type,
    ttl:
      ttlText !== "" && Number.isFinite(Number(ttlText))
        ? Number(ttlText)
        : null,
    isAlias: !!alias,
    values,
    routing: routingOf(item),
    setIdentifier,
  };
}

export const zoneRows = (data: unknown) => asList<Item>(data).map(toZoneRow);
export const recordRows = (data: unknown) =>
  asList<Item>(data).map(toRecordRow);

export function filterZones(
  zones: ZoneRow[],
  options: { publicOnly: boolean; privateOnly: boolean; text: string },
): ZoneRow[] {
  return matching(
    zones,
    options.text,
    (z) => [z.domain, z.zoneId, z.comment],
    (z) =>
      !(options.publicOnly && z.isPrivate) &&
      !(options.privateOnly && !z.isPrivate),
  );
}

export function sortZones(zones: ZoneRow[], sort: SortState): ZoneRow[] {
  return sortRows(zones, sort, (z) => ({
    name: z.domain,
    type: z.isPrivate ? "private" : "public",
    id: z.zoneId,
    records: z.recordCount ?? 0,
    comment: z.comment,
  }));
}

export const typeChoice = choiceOf((r: RecordRow) => r.type);
export const effectiveType = typeChoice.effective;

export function filterRecords(
  records: RecordRow[],
  type: string,
  text: string,
): RecordRow[] {
  return matching(
    records,
    text,
    (r) => [r.name, r.type, r.setIdentifier, r.routing, ...r.values],
    (r) => typeChoice.keeps(r, type),
  );
}

export function sortRecords(
  records: RecordRow[],
  sort: SortState,
): RecordRow[] {
  return sortRows(records, sort, (r) => ({
    name: r.name,
    type: r.type,
    ttl: r.ttl ?? -1,
    routing: r.routing,
    value: r.values[0] ?? "",
  }));
}

export function ttlText(r: RecordRow): string {
  if (r.ttl !== null) return String(r.ttl);
  return r.isAlias ? "alias" : "—";
}

export const CSV_HEADER = [
  "AWS Account ID",
  "Domain",
  "Zone ID",
  "Zone type",
  "Record name",
  "Type",
  "TTL",
  "Routing",
  "Set identifier",
  "Value",
];

const zoneCells = (account: string, z: ZoneRow) => [
  account,
  z.domain,
  z.zoneId,
  z.isPrivate ? "Private" : "Public",
];

// One line per value: a record without values gives none.
export function recordCsvLines(
  account: string,
  zone: ZoneRow,
  records: RecordRow[],
): unknown[][] {
  return records.flatMap((r) =>
    r.values.map((value) => [
      ...zoneCells(account, zone),
      r.name,
      r.type,
      r.ttl ?? "",
      r.routing,
      r.setIdentifier,
      value,
    ]),
  );
}

export function zoneErrorLine(
  account: string,
  zone: ZoneRow,
  error: string,
): unknown[] {
  return [...zoneCells(account, zone), "", "", "", "", "", `Error: ${error}`];
}

export interface FavoriteContext {
  account: string;
  arn: string;
}

// A zone with all its record sets, as one batch for the favourites store.
export function zoneFavoriteItems(
  zone: ZoneRow,
  records: RecordRow[],
  ctx: FavoriteContext,
): FavoriteInput[] {
  const base = {
    accountId: ctx.account || "unknown",
    userArn: ctx.arn || undefined,
    region: "global",
  };
  const shared = {
    hostedZoneId: zone.id,
    domainName: zone.domain,
    isPrivate: zone.isPrivate,
  };
  return [
    {
      ...base,
      type: "Route53Zone",
      name: zone.domain,
      resourceId: zone.id,
      ...shared,
      recordCount: records.length,
    },
    ...records.map((r): FavoriteInput => ({
      ...base,
      type: "Route53Record",
      name: r.name,
      resourceId: [zone.id, r.name, r.type, r.setIdentifier]
        .filter(Boolean)
        .join("-"),
      ...shared,
      recordName: r.name,
      recordType: r.type,
      ttl: r.ttl !== null ? String(r.ttl) : r.isAlias ? "Alias" : "Default",
      recordValue: r.values.join("\n"),
      ...(r.setIdentifier ? { setIdentifier: r.setIdentifier } : {}),
      routingPolicy: r.routing,
    })),
  ];
}

// Record favourites of the saved zones whose id is not among the ids just saved.
export function staleRecordFavorites(
  favorites: FavoriteItem[],
  zoneIds: Set<string>,
  savedIds: Set<string>,
): string[] {
  return favorites
    .filter(
      (f) =>
        f.type === "Route53Record" &&
        zoneIds.has(String(f.hostedZoneId ?? "")) &&
        !savedIds.has(f.id),
    )
    .map((f) => f.id);
}
