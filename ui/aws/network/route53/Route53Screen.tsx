import { useQuery } from "@tanstack/react-query";
import { Globe, Lock } from "lucide-react";
import { useMemo, useState } from "react";
import { CopyButton } from "../../../lib/CopyButton";
import { ExplorerPane, SplitScreen } from "../../../lib/explorer";
import { BulkFavoritesButton } from "../../../lib/FavoriteControls";
import { favoriteId, loadRoute53Favorites } from "../../../lib/favorites";
import type { SortState } from "../../../shell/kit";
import { countActive, ToneBadge, useGridColumns } from "../../../shell/kit";
import { listHostedZones, listResourceRecordSets } from "../../services";
import type { AwsKeys } from "../../signer";
import { useTabState } from "../../tabs/AccountScope";
import { ExplorerFrame } from "../shared/ExplorerFrame";
import {
  AllSelect,
  asOptions,
  CsvButton,
  EitherChips,
  Fetching,
  NO_SORT,
  PaneNotice,
} from "../shared/controls";
import {
  FavoriteDialogs,
  OpenFavoriteToggle,
  RowStar,
  useFavoriteWiring,
} from "../shared/favorites";
import { CopyableId, emptyRows, QueryGrid } from "../shared/Grid";
import {
  exportCsv,
  useFavoriteFamily,
  useIdentity,
  useReportFailure,
  useStarredIds,
} from "../shared/hooks";
import { countLabel, grouped, oneLineError, unwrap } from "../shared/model";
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

const ZONE_COLUMNS = [
  { key: "c0", width: 300 },
  { key: "c1", width: 96 },
  { key: "c2", width: 210 },
  { key: "c3", width: 84 },
  { key: "c4", width: 200 },
];
const RECORD_COLUMNS = [
  { key: "c0", width: 280 },
  { key: "c1", width: 70 },
  { key: "c2", width: 70 },
  { key: "c3", width: 160 },
  { key: "c4", width: 320 },
];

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
  const [zoneSort, setZoneSort] = useTabState<SortState>("zone-sort", NO_SORT);
  const [recordSort, setRecordSort] = useTabState<SortState>(
    "record-sort",
    NO_SORT,
  );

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

  const favorites = useFavoriteFamily(
    "route53",
    loadRoute53Favorites,
    "Error loading Route53 favorites: ",
  );
  const starred = useStarredIds(favorites.items, "Route53Zone", "hostedZoneId");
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

  const zoneGrid = useGridColumns("route53-zoneCols", ZONE_COLUMNS);
  const recordGrid = useGridColumns("route53-recordCols", RECORD_COLUMNS);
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
      grid={zoneGrid}
      sort={zoneSort}
      setSort={setZoneSort}
      headers={[
        { label: "Domain", k: "name" },
        { label: "Type", k: "type" },
        { label: "Zone ID", k: "id" },
        { label: "Records", k: "records", right: true },
        { label: "Comment", k: "comment" },
      ]}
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
        grid={recordGrid}
        sort={recordSort}
        setSort={setRecordSort}
        headers={[
          { label: "Name", k: "name" },
          { label: "Type", k: "type" },
          { label: "TTL", k: "ttl" },
          { label: "Routing", k: "routing" },
          { label: "Value", k: "value" },
        ]}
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
    <ExplorerPane
      title="Hosted zones"
      count={countLabel(!!zoneQuery.data, shownZones.length, allZones.length)}
      leading={
        <>
          <Fetching on={zoneQuery.isFetching} />
          <CsvButton
            title="Every record of the zones shown"
            disabled={shownZones.length === 0}
            running={exporting}
            onClick={() => void exportZones()}
          />
          <BulkFavoritesButton
            disabled={shownZones.length === 0}
            onClick={() => fav.setBulkOpen(true)}
          />
        </>
      }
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
        <>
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
        </>
      }
    >
      {zoneBody()}
    </ExplorerPane>
  );

  const bottom = (
    <ExplorerPane
      title="Records"
      count={
        recordQuery.data
          ? countLabel(true, shownRecords.length, allRecords.length)
          : undefined
      }
      leading={
        selected ? (
          <>
            <span className="truncate text-sm">{zone?.domain ?? selected}</span>
            {zone ? <ZoneType isPrivate={zone.isPrivate} /> : null}
            <Fetching on={recordQuery.isFetching} />
            <OpenFavoriteToggle wiring={fav} id={selected} row={zone} />
            <CsvButton
              disabled={shownRecords.length === 0 || !zone}
              onClick={() =>
                zone &&
                void exportCsv("route53", `${zone.domain}-records`, () => [
                  CSV_HEADER,
                  ...recordCsvLines(identity.account, zone, shownRecords),
                ])
              }
            />
          </>
        ) : null
      }
      filters={{
        count: recordFilters,
        sort: recordSort,
        onClear: clearRecordFilters,
        onSort: setRecordSort,
      }}
      close={{ disabled: !selected, onClick: () => setSelected(null) }}
      search={{
        value: recordFilter,
        onChange: setRecordFilter,
        placeholder: "Name, value, routing…",
      }}
      filterRow={
        <>
          <AllSelect
            value={type}
            onChange={setType}
            title="Record type"
            placeholder="Record type"
            allLabel="All types"
            options={asOptions(typeOptions(allRecords))}
          />
        </>
      }
    >
      {recordBody()}
    </ExplorerPane>
  );

  return (
    <SplitScreen
      storageKey="route53-split"
      defaultPercent={40}
      top={top}
      bottom={bottom}
    >
      <FavoriteDialogs
        wiring={fav}
        save={saveZones}
        remove={removeZones}
        title="Hosted zone"
        favorite={(z) =>
          favorites.items.find(
            (f) => f.type === "Route53Zone" && f.hostedZoneId === z.id,
          )
        }
        includes={(z) => `its ${savedRecords(z)} record sets`}
        fields={(z) => [
          { label: "Domain", value: z.domain },
          { label: "Zone ID", value: z.zoneId },
          { label: "Type", value: z.isPrivate ? "Private" : "Public" },
          { label: "Saved record sets", value: savedRecords(z) },
          { label: "Record sets now", value: z.recordCount ?? "" },
        ]}
        noun="hosted zones"
        where="in this account"
        note="Each zone is saved with all its record sets, read from Route 53 one zone at a time."
        shown={shownZones}
      />
    </SplitScreen>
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
