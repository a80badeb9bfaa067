import { clsx } from "clsx";
import { Check, Cloud, Globe, Network, RefreshCw, Server, ShieldCheck, Star, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { Spinner } from "../../lib/components/Spinner";
import { saveTextWithDialog } from "../../lib/dialogs";
import type { FavoriteItem } from "../../lib/favorites";
import { exportFileName, toCsv } from "../../lib/format";
import * as log from "../../lib/log";
import { toast } from "../../lib/toast";
import { usePersistentState } from "../../lib/usePersistentState";
import { useDebouncedValue } from "../../shell/kit";
import { fitTracks, needsByKey } from "../../shell/kit/fitColumns";
import { useColumnNeeds } from "../../shell/kit/useColumnNeeds";
import { FavoriteDetailsSheet, RemoveFavoritesDialog } from "./FavoriteSheet";
import type { DisplayRow, FavoriteKind, KindId } from "./model";
import { buildRows, KINDS, linkColumn, parseIpv4, rowsToCsv } from "./model";

const NS = "aws-favorites";

const KIND_ICONS: Record<KindId, ReactNode> = {
  vpc: <Network size={14} />,
  ec2: <Server size={14} />,
  certificate: <ShieldCheck size={14} />,
  route53: <Globe size={14} />,
  "vpc-endpoints": <Cloud size={14} />,
};

const GREEN = new Set(["running", "available", "ISSUED", "Gateway"]);
const AMBER = new Set(["stopped", "pendingAcceptance", "PENDING_VALIDATION"]);
const RED = new Set(["EXPIRED", "REVOKED", "FAILED", "terminated", "deleted", "rejected", "failed"]);

export function badgeTone(kind: KindId, column: string, value: string): string {
  if (kind === "route53" && column === "type") return value === "Private" ? "bg-violet-100 text-violet-800" : value === "Public" ? "bg-blue-100 text-blue-800" : "bg-muted";
  if (kind === "vpc-endpoints" && column === "type") return value === "Gateway" ? "bg-green-100 text-green-800" : "bg-violet-100 text-violet-800";
  if (GREEN.has(value)) return "bg-green-100 text-green-800";
  if (AMBER.has(value)) return "bg-amber-100 text-amber-800";
  if (value === "pending") return "bg-blue-100 text-blue-800";
  if (RED.has(value)) return "bg-red-100 text-red-800";
  return "bg-muted text-muted-foreground";
}

type Loaded = Partial<Record<KindId, FavoriteItem[]>>;

export function FavoritesPage() {
  const [selectedTab, setSelectedTab] = usePersistentState<string>("selected-tab", "vpc", NS);
  const [items, setItems] = useState<Loaded>({});
  const [loading, setLoading] = useState(false);
  const [loaded, setLoaded] = useState(false);

  const reload = useCallback(async () => {
    setLoading(true);
    try {
      const answers = await Promise.all(KINDS.map((k) => k.load()));
      setItems(Object.fromEntries(KINDS.map((k, i) => [k.id, answers[i]])));
      setLoaded(true);
    } catch (error) {
      const message = typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
      void log.error(`Error loading favorites: ${message}`);
      toast({ title: "Could not read favorites", description: message, variant: "destructive" });
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  const kind = KINDS.find((k) => k.id === selectedTab) ?? KINDS[0];

  return (
    <div className="space-y-4 py-6">
      <div>
        <h1 className="text-2xl font-bold">NEBRIX Favorite Items</h1>
        <p className="text-sm text-muted-foreground">
          Offline access to favorite data across AWS services. <Star size={12} className="inline fill-yellow-400 text-yellow-500" /> Star a resource to add it here.
        </p>
      </div>
      <div role="tablist" aria-label="Favorite kinds" className="flex gap-1 border-b border-border">
        {KINDS.map((k) => {
          const count = items[k.id]?.filter(k.top).length;
          return (
            <button
              key={k.id}
              type="button"
              role="tab"
              aria-selected={k.id === kind.id}
              onClick={() => setSelectedTab(k.id)}
              className={clsx("-mb-px flex items-center gap-1.5 border-b-2 px-3 py-1.5 text-sm", k.id === kind.id ? "border-primary font-medium" : "border-transparent text-muted-foreground")}
            >
              {KIND_ICONS[k.id]}
              {k.label}
              {count !== undefined ? <span className="rounded bg-muted px-1 text-xs">{count}</span> : null}
            </button>
          );
        })}
      </div>
      <FavoriteKindPanel key={kind.id} kind={kind} all={items[kind.id] ?? []} loaded={loaded} loading={loading} reload={reload} />
    </div>
  );
}

export type FavoriteKindPanelProps = {
  kind: FavoriteKind;
  all: FavoriteItem[];
  loaded: boolean;
  loading: boolean;
  reload: () => Promise<void>;
};

function distinct(values: string[]): string[] {
  return [...new Set(values.filter(Boolean))].sort((a, b) => a.localeCompare(b));
}

function FilterSelect({ label, all, value, options, onChange }: { label: string; all: string; value: string; options: string[]; onChange: (v: string) => void }) {
  return (
    <select
      aria-label={label}
      value={value}
      onChange={(e) => onChange(e.target.value)}
      className={clsx("h-8 rounded-md border bg-background px-2 text-sm", value ? "border-amber-500" : "border-border")}
    >
      <option value="">{all}</option>
      {options.map((o) => (
        <option key={o} value={o}>
          {o}
        </option>
      ))}
    </select>
  );
}

export function FavoriteKindPanel({ kind, all, loaded, loading, reload }: FavoriteKindPanelProps) {
  const p = (name: string) => `${kind.id}-${name}`;
  const [search, setSearch] = usePersistentState(p("search"), "", NS);
  const [ipDraft, setIpDraft] = usePersistentState(p("ip"), "", NS);
  const [lookupText, setLookupText] = usePersistentState(p("lookup"), "", NS);
  const [account, setAccount] = usePersistentState(p("account"), "", NS);
  const [region, setRegion] = usePersistentState(p("region"), "", NS);
  const [third, setThird] = usePersistentState(p("type"), "", NS);
  const [parentsOnly, setParentsOnly] = usePersistentState(p("parents-only"), false, NS);
  const [sort, setSort] = usePersistentState(p("sort"), { key: "", desc: false }, NS);
  const [selected, setSelected] = useState<string[]>([]);
  const [sheet, setSheet] = useState<string | null>(null);
  const [removing, setRemoving] = useState<string[] | null>(null);

  const filters = useDebouncedValue({ search, account, region, third }, 150);
  const lookup = lookupText ? parseIpv4(lookupText) : null;
  const tops = useMemo(() => all.filter(kind.top), [all, kind]);
  const rows = useMemo(
    () => buildRows(kind, all, { ...filters, parentsOnly, lookup, sort }),
    [kind, all, filters, parentsOnly, lookup, sort],
  );
  const listedIds = useMemo(() => rows.map((r) => r.item.id), [rows]);
  useEffect(() => {
    setSelected((s) => {
      const kept = s.filter((id) => listedIds.includes(id));
      return kept.length === s.length ? s : kept;
    });
  }, [listedIds]);

  const shownParents = rows.filter((r) => !r.child).length;
  const active = [search, lookupText, account, region, third].filter(Boolean).length + (parentsOnly ? 1 : 0);
  const clearFilters = () => {
    setSearch("");
    setIpDraft("");
    setLookupText("");
    setAccount("");
    setRegion("");
    setThird("");
    setParentsOnly(false);
  };
  const draftAddress = ipDraft.trim() ? parseIpv4(ipDraft) : null;
  const childWord = kind.children ? kind.children.label.replace(/s$/, "") : "";
  const sheetItem = sheet ? all.find((i) => i.id === sheet) ?? null : null;

  const exportCsv = async () => {
    try {
      await saveTextWithDialog(exportFileName(kind.csvFeature, "list", "csv"), toCsv(rowsToCsv(kind, rows)), "csv", "CSV");
    } catch (error) {
      toast({ title: "Export failed", description: String(error), variant: "destructive" });
    }
  };

  return (
    <section aria-label={kind.label} className="space-y-3">
      <div className="flex flex-wrap items-center gap-2">
        <Input
          aria-label="Search favorites"
          placeholder={`Search ${kind.noun}`}
          className={clsx("h-8 w-56", search && "border-amber-500")}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <FilterSelect label="Account" all="All accounts" value={account} options={distinct(tops.map((i) => i.accountId))} onChange={setAccount} />
        <FilterSelect label="Region" all="All regions" value={region} options={distinct(tops.map((i) => i.region))} onChange={setRegion} />
        {kind.select ? <FilterSelect label={kind.select.all} all={kind.select.all} value={third} options={distinct(tops.map(kind.select.value))} onChange={setThird} /> : null}
        {kind.children ? (
          <label className="flex items-center gap-1 text-sm" title={`Hide the ${kind.children.label.toLowerCase()} listed under each row`}>
            <input type="checkbox" checked={parentsOnly} onChange={(e) => setParentsOnly(e.target.checked)} />
            {kind.children.onlyLabel}
          </label>
        ) : null}
        {kind.containsIp ? (
          <span className="flex items-center gap-1">
            <Input
              aria-label="IPv4 lookup"
              placeholder="Enter IP address"
              title="An IPv4 address in any form AWS prints: 10.0.1.5, ip-10-0-1-5, 10.0.1.5:22"
              className={clsx("h-8 w-40", ipDraft.trim() && draftAddress === null && "border-red-500", lookupText && "border-amber-500")}
              value={ipDraft}
              onChange={(e) => setIpDraft(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && draftAddress !== null) setLookupText(ipDraft.trim());
              }}
            />
            <Button
              size="sm"
              variant="outline"
              disabled={draftAddress === null}
              title={draftAddress === null && ipDraft.trim() ? "Not an IPv4 address" : lookupText ? (rows.length > 0 ? "Filtered to what holds this address" : "No saved row holds this address") : undefined}
              onClick={() => setLookupText(ipDraft.trim())}
            >
              Lookup {childWord}
              {lookupText ? rows.length > 0 ? <Check size={12} /> : <X size={12} /> : null}
            </Button>
            {ipDraft || lookupText ? (
              <Button
                size="icon"
                variant="ghost"
                aria-label="Clear the lookup and its filter"
                title="Clear the lookup and its filter"
                onClick={() => {
                  setIpDraft("");
                  setLookupText("");
                }}
              >
                <X size={12} />
              </Button>
            ) : null}
          </span>
        ) : null}
        <span className="flex-1" />
        <span className="text-sm text-muted-foreground" aria-label="Row count">
          {active > 0 ? `${shownParents} / ${tops.length}` : loaded ? tops.length : "…"}
        </span>
        {active > 0 ? (
          <Button
            size="sm"
            variant="outline"
            title={`${active} ${active === 1 ? "filter is" : "filters are"} on (amber borders below); ${shownParents} of ${tops.length} ${kind.noun} shown`}
            onClick={clearFilters}
          >
            Clear {active} {active === 1 ? "filter" : "filters"}
          </Button>
        ) : null}
        <Button
          size="sm"
          variant="ghost"
          disabled={active === 0 && !sort.key}
          onClick={() => {
            clearFilters();
            setSort({ key: "", desc: false });
          }}
        >
          Reset
        </Button>
        {selected.length > 0 ? (
          <>
            <span className="text-sm">{selected.length} selected</span>
            <Button size="sm" variant="destructive" onClick={() => setRemoving(selected)}>
              Remove
            </Button>
          </>
        ) : null}
        <Button size="sm" variant="outline" onClick={() => void exportCsv()}>
          CSV
        </Button>
        <Button size="sm" variant="outline" onClick={() => void reload()} disabled={loading}>
          <RefreshCw size={12} className={clsx(loading && "animate-spin")} /> Refresh
        </Button>
      </div>
      <FavoriteTable kind={kind} rows={rows} selected={selected} setSelected={setSelected} sort={sort} setSort={setSort} onOpen={setSheet} />
      {loaded && rows.length === 0 ? (
        active > 0 ? (
          <div className="flex items-center gap-2 text-sm text-muted-foreground">
            Nothing matches the current filter.
            <Button size="sm" variant="outline" onClick={clearFilters}>
              Remove filter
            </Button>
          </div>
        ) : (
          <p className="text-sm text-muted-foreground">No {kind.noun} in favorites yet.</p>
        )
      ) : null}
      {loading && !loaded ? <Spinner /> : null}
      {sheetItem ? (
        <FavoriteDetailsSheet kind={kind} all={all} item={sheetItem} onClose={() => setSheet(null)} onRemove={() => setRemoving([sheetItem.id])} reload={reload} />
      ) : null}
      {removing ? (
        <RemoveFavoritesDialog
          kind={kind}
          all={all}
          ids={removing}
          onClose={() => setRemoving(null)}
          onRemoved={(ids) => {
            setSelected([]);
            if (sheet && ids.includes(sheet)) setSheet(null);
            void reload();
          }}
        />
      ) : null}
    </section>
  );
}

type SortState = { key: string; desc: boolean };

function FavoriteTable({
  kind,
  rows,
  selected,
  setSelected,
  sort,
  setSort,
  onOpen,
}: {
  kind: FavoriteKind;
  rows: DisplayRow[];
  selected: string[];
  setSelected: (next: string[]) => void;
  sort: SortState;
  setSort: (next: SortState) => void;
  onOpen: (id: string) => void;
}) {
  const link = linkColumn(kind);
  const table = useRef<HTMLDivElement>(null);
  const measured = useColumnNeeds(table);
  const tracks = [{ key: "select", track: "28px" }, ...kind.columns.map((c) => ({ key: c.key, track: `${c.width}px` }))];
  const template = fitTracks(tracks, needsByKey(tracks, measured.needs), measured.room);
  const allSelected = rows.length > 0 && rows.every((r) => selected.includes(r.item.id));
  const withChildren = !!kind.children;
  return (
    <div ref={table} role="table" aria-label={`${kind.label} favorites`} className="overflow-x-auto rounded-md border border-border text-sm">
      <div role="row" className="grid items-center border-b border-border bg-muted/50 font-medium" style={{ gridTemplateColumns: template }}>
        <span role="columnheader" className="px-1">
          <input
            type="checkbox"
            aria-label="Select all"
            checked={allSelected}
            onChange={(e) => setSelected(e.target.checked ? rows.map((r) => r.item.id) : [])}
          />
        </span>
        {kind.columns.map((c) => (
          <button
            key={c.key}
            type="button"
            role="columnheader"
            className={clsx("truncate px-2 py-1 text-left", c.right && "text-right")}
            onClick={() => setSort(sort.key === c.key ? { key: c.key, desc: !sort.desc } : { key: c.key, desc: false })}
          >
            {c.label}
            {sort.key === c.key ? (sort.desc ? " ↓" : " ↑") : ""}
          </button>
        ))}
      </div>
      {rows.map((row, index) => {
        const parentWithKids = withChildren && !row.child && rows[index + 1]?.child;
        return (
          <div
            key={row.item.id}
            role="row"
            className={clsx(
              "grid h-[30px] items-center hover:bg-orange-100",
              row.hit ? "bg-yellow-100" : parentWithKids ? "bg-blue-50 font-medium" : index % 2 ? "bg-muted/30" : "",
            )}
            style={{ gridTemplateColumns: template }}
          >
            <span role="cell" className="px-1">
              <input
                type="checkbox"
                aria-label={`Select ${row.item.name || String(link.value(row.item))}`}
                checked={selected.includes(row.item.id)}
                onChange={(e) => setSelected(e.target.checked ? [...selected, row.item.id] : selected.filter((id) => id !== row.item.id))}
              />
            </span>
            {kind.columns.map((c, ci) => {
              const value = c.key === "saved" ? (row.item.updatedAt ? new Date(row.item.updatedAt).toLocaleString() : "") : String(c.value(row.item));
              const empty = value === "" || value === "0" && c.key === "tags";
              let content: ReactNode = value === "" ? "—" : value;
              if (c.key === "name" && !row.item.name && !c.link) content = <em className="text-muted-foreground">unnamed</em>;
              if (c.badge && value) content = <span className={clsx("rounded px-1.5 text-xs", badgeTone(kind.id, c.key, value))}>{value}</span>;
              if (c.link) {
                content = (
                  <button type="button" className="truncate text-left text-primary underline-offset-2 hover:underline" onClick={() => onOpen(row.item.id)}>
                    {value || "—"}
                  </button>
                );
              }
              if (c.key === "tags" && !empty) content = <span className="rounded bg-muted px-1 text-xs">{value}</span>;
              return (
                <span
                  key={c.key}
                  role="cell"
                  title={c.title?.(row.item) || undefined}
                  className={clsx("truncate px-2", c.mono && "font-mono text-xs", c.right && "text-right", ci === 0 && row.child && "pl-6")}
                >
                  {content}
                </span>
              );
            })}
          </div>
        );
      })}
    </div>
  );
}
