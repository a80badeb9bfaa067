import { useQuery } from "@tanstack/react-query";
import { Globe, Lock } from "lucide-react";
import { useState } from "react";
import { CopyButton } from "../../../lib/CopyButton";
import { favoriteId, loadRoute53Favorites } from "../../../lib/favorites";
import { ToneBadge } from "../../../shell/kit";
import { listHostedZones, listResourceRecordSets } from "../../services";
import type { AwsKeys } from "../../signer";
import { useTabState } from "../../tabs/AccountScope";
import { explorerScreen } from "../shared/ExplorerFrame";
import type { ChipLabels, ChoiceWords } from "../shared/controls";
import {
  ChoiceSelect,
  EitherFilterChips,
  PaneNotice,
} from "../shared/controls";
import { RowStar } from "../shared/favorites";
import { CopyableId, ListGrid } from "../shared/Grid";
import { useChoice, useEitherFilter } from "../shared/filters";
import { DetailPane, FavoriteSplit, ListPane } from "../shared/Panes";
import { exportCsv, useIdentity, useReportFailure } from "../shared/hooks";
import { grouped, oneLineError, unwrap } from "../shared/model";
import { useListing } from "../shared/useListing";
import { useParentFavorites } from "../shared/useParentFavorites";
import { RECORD_TABLE, ZONE_TABLE } from "./columns";
import type { RecordRow, ZoneRow } from "./model";
import {
  CSV_HEADER,
  filterRecords,
  filterZones,
  recordCsvLines,
  recordRows,
  sortRecords,
  sortZones,
  staleRecordFavorites,
  ttlText,
  typeChoice,
  zoneErrorLine,
  zoneFavoriteItems,
  zoneRows,
} from "./model";

const ZONE_CHIPS: ChipLabels = [
  { label: "Public", tone: "sky" },
  { label: "Private", tone: "violet" },
];
const TYPE_SELECT: ChoiceWords = {
  title: "Record type",
  placeholder: "Record type",
  allLabel: "All types",
};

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

export const Route53Screen = explorerScreen(
  { namespace: "route53-explorer", toolName: "Route 53", icon: Globe },
  Route53Explorer,
);

function Route53Explorer({ keys }: { keys: AwsKeys }) {
  const identity = useIdentity();
  const [selected, setSelected] = useTabState<string | null>(
    "selected-zone-id",
    null,
  );
  const visibility = useEitherFilter("show-public-only", "show-private-only");
  const { first: publicOnly, second: privateOnly } = visibility;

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

  const [exporting, setExporting] = useState(false);

  const zones = useListing({
    query: zoneQuery,
    rows: zoneQuery.data,
    table: ["zone-sort", "route53-zoneCols", ZONE_TABLE],
    search: ["zone-filter", "Domain, zone ID, comment…"],
    filters: [publicOnly, privateOnly],
    clear: visibility.clear,
    keep: (rows, text, sort) =>
      sortZones(filterZones(rows, { publicOnly, privateOnly, text }), sort),
  });
  const type = useChoice("record-type-filter", typeChoice, recordQuery.data);
  const records = useListing({
    query: recordQuery,
    rows: recordQuery.data,
    table: ["record-sort", "route53-recordCols", RECORD_TABLE],
    search: ["record-filter", "Name, value, routing…"],
    choice: type,
    keep: (rows, text, sort) =>
      sortRecords(filterRecords(rows, type.value, text), sort),
  });

  const ctx = { account: identity.account, arn: identity.arn };
  const readRecords = async (z: ZoneRow) =>
    z.id === selected && recordQuery.data
      ? recordQuery.data
      : recordRows(unwrap(await listResourceRecordSets(keys, z.id)));
  const favs = useParentFavorites<ZoneRow>({
    family: "route53",
    load: loadRoute53Favorites,
    failurePrefix: "Error loading Route53 favorites: ",
    type: "Route53Zone",
    childType: "Route53Record",
    field: "hostedZoneId",
    // Zones are read one after another; each is saved with all its record sets.
    save: async (rows, favorites) => {
      const items = [];
      for (const z of rows)
        items.push(...zoneFavoriteItems(z, await readRecords(z), ctx));
      await favorites.save(
        items,
        staleRecordFavorites(
          favorites.items,
          new Set(rows.map((z) => z.id)),
          new Set(items.map(favoriteId)),
        ),
      );
    },
  });
  const fav = favs.wiring;

  const exportZones = async () => {
    setExporting(true);
    const account = identity.account;
    await exportCsv("route53", `${account || "account"}-zones`, async () => {
      const lines: unknown[][] = [CSV_HEADER];
      for (const z of zones.shown) {
        const answer = await listResourceRecordSets(keys, z.id);
        if (answer.error)
          lines.push(zoneErrorLine(account, z, oneLineError(answer.error)));
        else lines.push(...recordCsvLines(account, z, recordRows(answer.data)));
      }
      return lines;
    });
    setExporting(false);
  };

  const zone = zones.all.find((z) => z.id === selected) ?? null;
  const publicCount = zones.all.filter((z) => !z.isPrivate).length;
  const privateCount = zones.all.length - publicCount;

  const zoneBody = () => (
    <ListGrid
      list={zones}
      loading="Loading hosted zones…"
      label="Hosted zones"
      rowKey={(z) => z.id}
      rowHeight={30}
      selectedId={selected}
      empty="No hosted zones in this account."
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
      <ListGrid
        list={records}
        loading="Loading records…"
        label="Records"
        rowKey={(r) => r.key}
        rowHeight={44}
        empty="This zone has no records."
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
      list={zones}
      csv={{
        title: "Every record of the zones shown",
        running: exporting,
        onClick: () => void exportZones(),
      }}
      fav={fav}
      filterRow={
        <EitherFilterChips
          filter={visibility}
          chips={ZONE_CHIPS}
          counts={zoneQuery.data ? [publicCount, privateCount] : undefined}
        />
      }
    >
      {zoneBody()}
    </ListPane>
  );

  const bottom = (
    <DetailPane
      title="Records"
      list={records}
      selected={selected}
      heading={
        <>
          <span className="truncate text-sm">{zone?.domain ?? selected}</span>
          {zone ? <ZoneType isPrivate={zone.isPrivate} /> : null}
        </>
      }
      fav={fav}
      row={zone ?? null}
      csv={{
        disabled: records.shown.length === 0 || !zone,
        onClick: () =>
          zone &&
          void exportCsv("route53", `${zone.domain}-records`, () => [
            CSV_HEADER,
            ...recordCsvLines(identity.account, zone, records.shown),
          ]),
      }}
      onClose={() => setSelected(null)}
      filterRow={<ChoiceSelect choice={type} words={TYPE_SELECT} />}
    >
      {recordBody()}
    </DetailPane>
  );

  const dialogs = {
    ...favs.dialogs,
    shown: zones.shown,
    ...zoneDialogs(favs.savedChildren),
  };
  return (
    <FavoriteSplit
      storageKey="route53-split"
      top={top}
      bottom={bottom}
      dialogs={dialogs}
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
function zoneDialogs(savedRecords: (z: ZoneRow) => number) {
  const fields = (z: ZoneRow) => [
    { label: "Domain", value: z.domain },
    { label: "Zone ID", value: z.zoneId },
    { label: "Type", value: z.isPrivate ? "Private" : "Public" },
    { label: "Saved record sets", value: savedRecords(z) },
    { label: "Record sets now", value: z.recordCount ?? "" },
  ];
  return {
    title: "Hosted zone",
    includes: (z: ZoneRow) => `its ${savedRecords(z)} record sets`,
    fields,
    noun: "hosted zones",
    where: "in this account",
    note: "Each zone is saved with all its record sets, read from Route 53 one zone at a time.",
  };
}
