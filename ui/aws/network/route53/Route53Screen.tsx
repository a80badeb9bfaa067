import { useQuery } from "@tanstack/react-query";
import { Globe, Lock } from "lucide-react";
import { useMemo, useState } from "react";
import { CopyButton } from "../../../lib/CopyButton";
import type { FavoriteItem } from "../../../lib/favorites";
import { favoriteId, loadRoute53Favorites } from "../../../lib/favorites";
import { countActive, ToneBadge } from "../../../shell/kit";
import { listHostedZones, listResourceRecordSets } from "../../services";
import type { AwsKeys } from "../../signer";
import { useTabState } from "../../tabs/AccountScope";
import { ExplorerFrame } from "../shared/ExplorerFrame";
import {
  AllSelect,
  asOptions,
  EitherChips,
  PaneNotice,
} from "../shared/controls";
import { RowStar, useFavoriteWiring } from "../shared/favorites";
import {
  CopyableId,
  emptyRows,
  QueryGrid,
  gridTable,
  useGridTable,
} from "../shared/Grid";
import { DetailPane, FavoriteSplit, ListPane } from "../shared/Panes";
import {
  exportCsv,
  useIdentity,
  useReportFailure,
  useStarredFavorites,
} from "../shared/hooks";
import { grouped, oneLineError, unwrap } from "../shared/model";
import type { RecordRow, ZoneRow } from "./model";
import {
  CSV_HEADER,
  effectiveType,
  favoritesOfZone,
  filterRecords,
  filterZones,
  recordCsvLines,
  recordRows,
  sortRecords,
  sortZones,
  staleRecordFavorites,
  ttlText,
  typeOptions,
  zoneErrorLine,
  zoneFavoriteItems,
  zoneRows,
} from "./model";

const ZONE_TABLE = gridTable([
  ["Domain", "name", 300],
  ["Type", "type", 96],
  ["Zone ID", "id", 210],
  ["Records", "records", 84, true],
  ["Comment", "comment", 200],
]);
const RECORD_TABLE = gridTable([
  ["Name", "name", 280],
  ["Type", "type", 70],
  ["TTL", "ttl", 70],
  ["Routing", "routing", 160],
  ["Value", "value", 320],
]);

function ZoneType({ isPrivate }: { isPrivate: boolean }) {
  return isPrivate ? (
    <ToneBadge tone="violet">
      <Lock size={10} className="mr-1" /> Private
    </ToneBadge>
  ) : (
    <ToneBadge tone="sky">
      <Globe size={10} className="mr-1" /> Public
    </ToneBadge>
  );
}

export function Route53Screen() {
  return (
    <ExplorerFrame
      namespace="route53-explorer"
      toolName="Route 53"
      icon={Globe}
      explorer={Route53Explorer}
    />
  );
}

function Route53Explorer({ keys }: { keys: AwsKeys }) {
  const identity = useIdentity();
  const [selected, setSelected] = useTabState<string | null>(
    "selected-zone-id",
    null,
  );
  const [zoneFilter, setZoneFilter] = useTabState("zone-filter", "");
  const [recordFilter, setRecordFilter] = useTabState("record-filter", "");
  const [publicOnly, setPublicOnly] = useTabState("show-public-only", false);
  const [privateOnly, setPrivateOnly] = useTabState("show-private-only", false);
  const [storedType, setType] = useTabState("record-type-filter", "");
  const zoneTable = useGridTable("zone-sort", "route53-zoneCols", ZONE_TABLE);
  const { sort: zoneSort, setSort: setZoneSort } = zoneTable;
  const recordTable = useGridTable(
    "record-sort",
    "route53-recordCols",
    RECORD_TABLE,
  );
  const { sort: recordSort, setSort: setRecordSort } = recordTable;

  const zoneQuery = useQuery({
    queryKey: ["/api/aws/route53/zones"],
    queryFn: async () => zoneRows(unwrap(await listHostedZones(keys))),
  });
  useReportFailure(zoneQuery.error);
  const recordQuery = useQuery({
    queryKey: ["/api/aws/route53/records", selected],
    queryFn: async () =>
      recordRows(unwrap(await listResourceRecordSets(keys, selected ?? ""))),
    enabled: !!selected,
  });

  const { favorites, starred } = useStarredFavorites(
    "route53",
    loadRoute53Favorites,
    "Error loading Route53 favorites: ",
    "Route53Zone",
    "hostedZoneId",
  );
  const [exporting, setExporting] = useState(false);

  const allZones = useMemo(() => zoneQuery.data ?? [], [zoneQuery.data]);
  const shownZones = useMemo(
    () =>
      sortZones(
        filterZones(allZones, { publicOnly, privateOnly, text: zoneFilter }),
        zoneSort,
      ),
    [allZones, publicOnly, privateOnly, zoneFilter, zoneSort],
  );
  const zone = allZones.find((z) => z.id === selected) ?? null;
  const allRecords = useMemo(() => recordQuery.data ?? [], [recordQuery.data]);
  const type = effectiveType(storedType, allRecords);
  const shownRecords = useMemo(
    () =>
      sortRecords(filterRecords(allRecords, type, recordFilter), recordSort),
    [allRecords, type, recordFilter, recordSort],
  );

  const ctx = { account: identity.account, arn: identity.arn };

  const readRecords = async (z: ZoneRow) =>
    z.id === selected && recordQuery.data
      ? recordQuery.data
      : recordRows(unwrap(await listResourceRecordSets(keys, z.id)));

  // Zones are read one after another; each is saved with all its record sets.
  const saveZones = async (zones: ZoneRow[]) => {
    const items = [];
    for (const z of zones)
      items.push(...zoneFavoriteItems(z, await readRecords(z), ctx));
    await favorites.save(
      items,
      staleRecordFavorites(
        favorites.items,
        new Set(zones.map((z) => z.id)),
        new Set(items.map(favoriteId)),
      ),
    );
  };
  const removeZones = (zones: ZoneRow[]) =>
    favorites.remove(
      zones.flatMap((z) =>
        favoritesOfZone(favorites.items, z.id).map((f) => f.id),
      ),
    );
  const fav = useFavoriteWiring(starred, saveZones);

  const exportZones = async () => {
    setExporting(true);
    const account = identity.account;
    await exportCsv("route53", `${account || "account"}-zones`, async () => {
      const lines: unknown[][] = [CSV_HEADER];
      for (const z of shownZones) {
        const answer = await listResourceRecordSets(keys, z.id);
        if (answer.error)
          lines.push(zoneErrorLine(account, z, oneLineError(answer.error)));
        else lines.push(...recordCsvLines(account, z, recordRows(answer.data)));
      }
      return lines;
    });
    setExporting(false);
  };

  const zoneFilters = countActive(zoneFilter.trim(), publicOnly, privateOnly);
  const clearZoneFilters = () => {
    setZoneFilter("");
    setPublicOnly(false);
    setPrivateOnly(false);
  };
  const recordFilters = countActive(recordFilter.trim(), type);
  const clearRecordFilters = () => {
    setRecordFilter("");
    setType("");
  };
  const publicCount = allZones.filter((z) => !z.isPrivate).length;
  const privateCount = allZones.length - publicCount;
  const savedRecords = (z: ZoneRow) =>
    favoritesOfZone(favorites.items, z.id).filter(
      (f) => f.type === "Route53Record",
    ).length;

  const zoneBody = () => (
    <QueryGrid
      query={zoneQuery}
      loading="Loading hosted zones…"
      label="Hosted zones"
      table={zoneTable}
      rows={shownZones}
      rowKey={(z) => z.id}
      rowHeight={30}
      selectedId={selected}
      empty={emptyRows(
        shownZones.length,
        zoneFilters,
        clearZoneFilters,
        "No hosted zones in this account.",
      )}
      cells={(z: ZoneRow) => [
        <span className="flex min-w-0 items-center gap-1.5">
          <RowStar
            wiring={fav}
            row={z}
            addTitle="Add this zone and its records to favorites"
          />
          <button
            type="button"
            className="truncate text-primary hover:underline"
            onClick={() => setSelected(z.id)}
          >
            {z.domain}
          </button>
        </span>,
        <ZoneType isPrivate={z.isPrivate} />,
        <CopyableId text={z.zoneId} />,
        z.recordCount === null ? "—" : grouped(z.recordCount),
        <span className="truncate" title={z.comment}>
          {z.comment || "—"}
        </span>,
      ]}
    />
  );

  const recordBody = () => {
    if (!selected)
      return <PaneNotice>Click a domain above to see its records.</PaneNotice>;
    return (
      <QueryGrid
        query={recordQuery}
        loading="Loading records…"
        label="Records"
        table={recordTable}
        rows={shownRecords}
        rowKey={(r) => r.key}
        rowHeight={44}
        empty={emptyRows(
          shownRecords.length,
          recordFilters,
          clearRecordFilters,
          "This zone has no records.",
        )}
        cells={(r: RecordRow) => [
          <CopyableId text={r.name} />,
          r.isAlias ? (
            <ToneBadge tone="violet" title="Alias record">
              {r.type}
            </ToneBadge>
          ) : (
            <ToneBadge>{r.type}</ToneBadge>
          ),
          ttlText(r),
          <span className="flex min-w-0 flex-col leading-tight">
            <span className="truncate">{r.routing}</span>
            {r.setIdentifier ? (
              <span className="truncate text-xs text-muted-foreground">
                {r.setIdentifier}
              </span>
            ) : null}
          </span>,
          <RecordValues values={r.values} />,
        ]}
      />
    );
  };

  const top = (
    <ListPane
      title="Hosted zones"
      loaded={!!zoneQuery.data}
      shown={shownZones.length}
      all={allZones.length}
      fetching={zoneQuery.isFetching}
      csv={{
        title: "Every record of the zones shown",
        disabled: shownZones.length === 0,
        running: exporting,
        onClick: () => void exportZones(),
      }}
      fav={fav}
      filters={{
        count: zoneFilters,
        sort: zoneSort,
        onClear: clearZoneFilters,
        onSort: setZoneSort,
      }}
      search={{
        value: zoneFilter,
        onChange: setZoneFilter,
        placeholder: "Domain, zone ID, comment…",
      }}
      filterRow={
        <EitherChips
          first={{
            label: "Public",
            tone: "sky",
            count: zoneQuery.data ? publicCount : undefined,
            on: publicOnly,
            set: setPublicOnly,
          }}
          second={{
            label: "Private",
            tone: "violet",
            count: zoneQuery.data ? privateCount : undefined,
            on: privateOnly,
            set: setPrivateOnly,
          }}
        />
      }
    >
      {zoneBody()}
    </ListPane>
  );

  const bottom = (
    <DetailPane
      title="Records"
      loaded={!!recordQuery.data}
      shown={shownRecords.length}
      all={allRecords.length}
      selected={selected}
      heading={
        <>
          <span className="truncate text-sm">{zone?.domain ?? selected}</span>
          {zone ? <ZoneType isPrivate={zone.isPrivate} /> : null}
        </>
      }
      fetching={recordQuery.isFetching}
      fav={fav}
      row={zone ?? null}
      csv={{
        disabled: shownRecords.length === 0 || !zone,
        onClick: () =>
          zone &&
          void exportCsv("route53", `${zone.domain}-records`, () => [
            CSV_HEADER,
            ...recordCsvLines(identity.account, zone, shownRecords),
          ]),
      }}
      filters={{
        count: recordFilters,
        sort: recordSort,
        onClear: clearRecordFilters,
        onSort: setRecordSort,
      }}
      onClose={() => setSelected(null)}
      search={{
        value: recordFilter,
        onChange: setRecordFilter,
        placeholder: "Name, value, routing…",
      }}
      filterRow={
        <AllSelect
          value={type}
          onChange={setType}
          title="Record type"
          placeholder="Record type"
          allLabel="All types"
          options={asOptions(typeOptions(allRecords))}
        />
      }
    >
      {recordBody()}
    </DetailPane>
  );

  return (
    <FavoriteSplit
      storageKey="route53-split"
      top={top}
      bottom={bottom}
      dialogs={{
        wiring: fav,
        save: saveZones,
        remove: removeZones,
        shown: shownZones,
        ...zoneDialogs(favorites.items, savedRecords),
      }}
    />
  );
}

function RecordValues({ values }: { values: string[] }) {
  if (values.length === 0) return <span>—</span>;
  const all = values.join("\n");
  return (
    <span className="flex min-w-0 items-center gap-1" title={all}>
      <span className="flex min-w-0 flex-col leading-tight">
        <span className="truncate font-mono text-xs">{values[0]}</span>
        {values.length > 1 ? (
          <span className="truncate text-xs text-muted-foreground">
            {`+${values.length - 1} more: ${values.slice(1).join(", ")}`}
          </span>
        ) : null}
      </span>
      <CopyButton text={all} iconSize={12} title="Copy values" />
    </span>
  );
}

// The favourite dialogs' words for a hosted zone, saved with its record sets.
function zoneDialogs(
  items: FavoriteItem[],
  savedRecords: (z: ZoneRow) => number,
) {
  const fields = (z: ZoneRow) => [
    { label: "Domain", value: z.domain },
    { label: "Zone ID", value: z.zoneId },
    { label: "Type", value: z.isPrivate ? "Private" : "Public" },
    { label: "Saved record sets", value: savedRecords(z) },
    { label: "Record sets now", value: z.recordCount ?? "" },
  ];
  return {
    title: "Hosted zone",
    favorite: (z: ZoneRow) =>
      items.find((f) => f.type === "Route53Zone" && f.hostedZoneId === z.id),
    includes: (z: ZoneRow) => `its ${savedRecords(z)} record sets`,
    fields,
    noun: "hosted zones",
    where: "in this account",
    note: "Each zone is saved with all its record sets, read from Route 53 one zone at a time.",
  };
}
