import { useQuery, useQueryClient } from "@tanstack/react-query";
import { clsx } from "clsx";
import {
  ArrowLeft,
  ChevronRight,
  FolderPlus,
  MoreHorizontal,
  RefreshCw,
  Search,
  Upload,
} from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { Menu, MenuItem, MenuSeparator } from "../../lib/components/Menu";
import { Select } from "../../lib/components/Select";
import { errorText } from "../../lib/ipc";
import * as log from "../../lib/log";
import { withNetworkRetry } from "../../lib/network";
import { usePersistentState } from "../../lib/usePersistentState";
import { EmptyState, NoMatch, ToneBadge } from "../../shell/kit";
import type { SortState } from "../../shell/kit";
import { NO_AUTOFILL } from "../../shell/kit/filters";
import { useTabState } from "../tabs/AccountScope";
import {
  BucketCapacityView,
  BucketLifecycleView,
  HiddenStorageNotice,
  useBucketLifecycle,
} from "./insights";
import type { Crumb, ObjectRow } from "./model";
import {
  collapseCrumbs,
  countVersions,
  crumbsFor,
  DEFAULT_OBJECT_SORT,
  isFolderRow,
  listingOrder,
  listingPrefix,
  ROOT_CRUMB,
  sortObjects,
  toRow,
} from "./model";
import { ObjectTable } from "./ObjectTable";
import { previewBlockReason, useObjectPreview } from "./preview";
import type { S3Calls, S3Service } from "./service";
import { useObjectActions } from "./useObjectActions";
import type { Uploads } from "./useUploads";

export type BucketBrowserProps = {
  service: S3Service;
  calls: S3Calls;
  bucket: string;
  region: string;
  connectTo: (region: string) => Promise<void>;
  onBack: () => void;
  uploads: Uploads;
};

type BucketTab = "overview" | "capacity" | "lifecycle";

const PAGE_SIZES = [30, 50, 100];

export function BucketBrowser({
  service,
  calls,
  bucket,
  region,
  connectTo,
  onBack,
  uploads,
}: BucketBrowserProps) {
  const queryClient = useQueryClient();
  const [prefix, setPrefix] = useTabState("s3-current-prefix", "");
  const [, setCrumbs] = useTabState<Crumb[]>("s3-breadcrumbs", [ROOT_CRUMB]);
  const [tab, setTab] = useTabState<BucketTab>("s3-bucket-tab", "overview");
  const [search, setSearch] = useTabState("s3-prefix-search", "");
  const [pageSize, setPageSize] = usePersistentState<number>(
    "s3-page-size",
    30,
    "s3-file-manager",
  );
  const [sort, setSort] = useState<SortState>(DEFAULT_OBJECT_SORT);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [applied, setApplied] = useState(search);

  // The listing follows the search text a moment after typing stops, or at once on Enter.
  useEffect(() => {
    const timer = setTimeout(() => setApplied(search), 350);
    return () => clearTimeout(timer);
  }, [search]);

  const pagingKey = [bucket, prefix, pageSize, applied].join("\n");
  const [paging, setPaging] = useState({
    key: pagingKey,
    tokens: ["none"],
    index: 0,
  });
  // A new place or page size starts on its first page, also when it was shown before.
  const current =
    paging.key === pagingKey
      ? paging
      : { key: pagingKey, tokens: ["none"], index: 0 };
  if (paging !== current) setPaging(current);

  const regionQuery = useQuery({
    queryKey: ["s3_bucket_region", service.conn, bucket],
    queryFn: () => withNetworkRetry(() => calls.bucketRegion(bucket)),
    retry: false,
    staleTime: 300_000,
  });
  useEffect(() => {
    if (regionQuery.isError)
      void log.warn(
        `Bucket region lookup failed for ${bucket}: ${errorText(regionQuery.error)}`,
      );
  }, [regionQuery.isError, regionQuery.error, bucket]);
  const answered = regionQuery.data;
  useEffect(() => {
    if (answered && answered !== region) void connectTo(answered);
  }, [answered, region, connectTo]);
  const regionSettled =
    regionQuery.isError || (regionQuery.isSuccess && answered === region);

  const listPrefix = listingPrefix(prefix, applied);
  const token = current.tokens[current.index];
  const listing = useQuery({
    queryKey: [
      "s3_list_objects",
      service.conn,
      bucket,
      listPrefix ?? "",
      pageSize,
      token,
    ],
    queryFn: () =>
      calls.listObjects({
        bucket,
        ...(listPrefix ? { prefix: listPrefix } : {}),
        max_keys: pageSize,
        ...(token !== "none" ? { continuation_token: token } : {}),
      }),
    enabled: regionSettled,
    staleTime: 10_000,
  });

  // Asked again after a reconnect for the bucket's own region, never in the wrong one.
  const versioning = useQuery({
    queryKey: ["s3_bucket_versioning", service.conn, bucket, region],
    queryFn: () => withNetworkRetry(() => calls.bucketVersioning(bucket)),
    enabled: regionSettled,
    retry: false,
    staleTime: 300_000,
  });
  const versioned = versioning.data === "Enabled";

  const ordered = useMemo(
    () => listingOrder((listing.data?.objects ?? []).map(toRow)),
    [listing.data],
  );
  const rows = useMemo(
    () => sortObjects(ordered, sort, prefix),
    [ordered, sort, prefix],
  );
  const objectRows = useMemo(
    () => ordered.filter((r) => !r.Key.endsWith("/") && !isFolderRow(r)),
    [ordered],
  );
  const versionKey = objectRows.map(
    (r) => `${r.Key}\u0000${r.LastModified ?? ""}\u0000${r.Size}`,
  );
  const versionCounts = useQuery({
    queryKey: ["s3_version_counts", service.conn, bucket, versionKey],
    queryFn: () =>
      countVersions(
        objectRows.map((r) => r.Key),
        async (key) => (await calls.listObjectVersions(bucket, key)).length,
      ),
    enabled: versioned && objectRows.length > 0,
    staleTime: 30_000,
  });

  const lifecycle = useBucketLifecycle({ service, bucket });
  const lifecycleCount = lifecycle.rules?.length ?? 0;
  const shownTab: BucketTab =
    tab === "capacity" || (tab === "lifecycle" && lifecycleCount > 0)
      ? tab
      : "overview";

  const dropListings = useCallback(() => {
    void queryClient.invalidateQueries({
      queryKey: ["s3_list_objects", service.conn, bucket],
    });
    void queryClient.invalidateQueries({
      queryKey: ["s3_version_counts", service.conn, bucket],
    });
  }, [queryClient, service.conn, bucket]);

  const openFolder = useCallback(
    (folder: string) => {
      setPrefix(folder);
      setCrumbs(crumbsFor(folder));
      setSearch("");
      setApplied("");
      setSelected(new Set());
      setTab("overview");
    },
    [setPrefix, setCrumbs, setSearch, setTab],
  );

  const preview = useObjectPreview({
    service,
    bucket,
    onChanged: dropListings,
  });
  const actions = useObjectActions({
    service,
    calls,
    bucket,
    prefix,
    rows: ordered,
    selected,
    clearSelection: () => setSelected(new Set()),
    forgetSelected: (keys) =>
      setSelected((current) => {
        const kept = new Set(current);
        for (const key of keys) kept.delete(key);
        return kept.size === current.size ? current : kept;
      }),
    onChanged: dropListings,
    uploads,
  });

  const refresh = () => {
    dropListings();
    void regionQuery.refetch();
    void versioning.refetch();
  };

  const crumbs = crumbsFor(prefix).slice(1);
  const { hidden, shown } = collapseCrumbs(crumbs);
  const hasMore = !!listing.data?.next_continuation_token;
  const selectedCount = selected.size;

  const crumbButton = (crumb: Crumb, last: boolean, label: string) => (
    <button
      type="button"
      aria-current={last ? "page" : undefined}
      className={clsx(
        // As wide as the path's row allows: a long bucket name is cut only past it.
        "min-w-0 max-w-full truncate rounded px-1 hover:bg-muted",
        last && "font-semibold",
      )}
      onClick={() => (last ? setTab("overview") : openFolder(crumb.prefix))}
    >
      {label}
    </button>
  );

  const empty = applied.trim() ? (
    <EmptyState>
      <NoMatch
        onRemove={() => {
          setSearch("");
          setApplied("");
        }}
      />
    </EmptyState>
  ) : (
    <EmptyState>
      <HiddenStorageNotice
        service={service}
        bucket={bucket}
        prefix={prefix}
        onOpenLifecycle={() => setTab("lifecycle")}
      />
    </EmptyState>
  );

  return (
    <div className="grid gap-3 p-3" {...actions.dropZoneProps}>
      <div className="flex flex-wrap items-center gap-2">
        <Button
          size="sm"
          variant="outline"
          title="Back to the bucket list"
          onClick={onBack}
        >
          <ArrowLeft size={14} /> Buckets
        </Button>
        <nav
          aria-label="Folder path"
          className="flex min-w-0 flex-wrap items-center gap-1 text-sm"
        >
          {crumbButton(ROOT_CRUMB, crumbs.length === 0, bucket)}
          {hidden.length > 0 ? (
            <>
              <ChevronRight size={12} className="text-muted-foreground" />
              <Menu
                label={`${hidden.length} more folders`}
                trigger={
                  <button
                    type="button"
                    title={`${hidden.length} more folders`}
                    aria-label={`${hidden.length} more folders`}
                    className="rounded px-1 hover:bg-muted"
                  >
                    …
                  </button>
                }
              >
                {hidden.map((c) => (
                  <MenuItem
                    key={c.prefix}
                    onSelect={() => openFolder(c.prefix)}
                  >
                    {c.prefix}
                  </MenuItem>
                ))}
              </Menu>
            </>
          ) : null}
          {shown.map((c, i) => (
            <span
              key={c.prefix}
              className="flex min-w-0 max-w-full items-center gap-1"
            >
              <ChevronRight size={12} className="text-muted-foreground" />
              {crumbButton(c, i === shown.length - 1, c.name)}
            </span>
          ))}
        </nav>
        {versioned ? <ToneBadge tone="emerald">Versioned</ToneBadge> : null}
      </div>

      <div
        role="tablist"
        aria-label="Bucket views"
        className="flex gap-1 border-b border-border"
      >
        {(
          [
            ["overview", "Overview"],
            ["capacity", "Capacity"],
            ...(lifecycleCount > 0
              ? [["lifecycle", `Lifecycle (${lifecycleCount})`]]
              : []),
          ] as [BucketTab, string][]
        ).map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={shownTab === id}
            onClick={() => setTab(id)}
            className={clsx(
              "border-b-2 px-3 py-1.5 text-sm",
              shownTab === id
                ? "border-primary font-medium"
                : "border-transparent text-muted-foreground hover:bg-muted/50",
            )}
          >
            {label}
          </button>
        ))}
      </div>

      {shownTab === "capacity" ? (
        <BucketCapacityView
          service={service}
          bucket={bucket}
          region={region}
          onOpenLifecycle={() => setTab("lifecycle")}
        />
      ) : null}
      {shownTab === "lifecycle" ? (
        <BucketLifecycleView service={service} bucket={bucket} />
      ) : null}
      {shownTab === "overview" ? (
        <>
          <div className="flex flex-wrap items-center gap-2">
            <div className="relative">
              <Search
                size={14}
                className="pointer-events-none absolute left-2 top-2.5 text-muted-foreground"
              />
              <Input
                {...NO_AUTOFILL}
                aria-label="Search objects..."
                placeholder="Search objects..."
                title="Search objects in server side"
                value={search}
                className="h-8 w-64 pl-7"
                onChange={(e) => setSearch(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    setApplied(search);
                    setPaging({
                      key: [bucket, prefix, pageSize, search].join("\n"),
                      tokens: ["none"],
                      index: 0,
                    });
                  }
                }}
              />
            </div>
            <Button
              size="sm"
              variant="outline"
              title="Reload this listing"
              aria-label="Refresh"
              onClick={refresh}
            >
              <RefreshCw
                size={14}
                className={clsx(listing.isFetching && "animate-spin")}
              />{" "}
              Refresh
            </Button>
            <span className="flex-1" />
            <Button size="sm" variant="outline" onClick={actions.newFolder}>
              <FolderPlus size={14} /> New folder
            </Button>
            <Button size="sm" variant="outline" onClick={actions.openUploads}>
              <Upload size={14} /> Upload
              {actions.runningUploads > 0 ? ` (${actions.runningUploads})` : ""}
            </Button>
            {selectedCount > 0 ? (
              <Menu
                align="end"
                trigger={
                  <Button size="sm">
                    <MoreHorizontal size={14} /> Bulk Actions ({selectedCount})
                  </Button>
                }
              >
                <div className="px-2 py-1.5 text-xs text-muted-foreground">
                  {selectedCount} selected
                </div>
                <MenuItem onSelect={actions.bulkDownload}>Download…</MenuItem>
                <MenuItem
                  onSelect={() =>
                    actions.move(
                      // The selection outlives paging: every selected key moves.
                      [...selected].map(
                        (key) =>
                          ordered.find((r) => r.Key === key) ?? {
                            Key: key,
                            Size: 0,
                            LastModified: null,
                            StorageClass: null,
                            isFolder: false,
                          },
                      ),
                    )
                  }
                >
                  Move to…
                </MenuItem>
                <MenuItem
                  onSelect={() =>
                    void navigator.clipboard
                      .writeText([...selected].join("\n"))
                      .catch(() => undefined)
                  }
                >
                  Copy paths
                </MenuItem>
                <MenuItem onSelect={() => setSelected(new Set())}>
                  Clear selection
                </MenuItem>
                <MenuSeparator />
                <MenuItem onSelect={actions.bulkDelete}>Delete</MenuItem>
              </Menu>
            ) : null}
          </div>
          {actions.uploadPanel}
          <ObjectTable
            rows={rows}
            prefix={prefix}
            sort={sort}
            setSort={setSort}
            selected={selected}
            setSelected={setSelected}
            loading={listing.isPending}
            error={listing.isError ? errorText(listing.error) : null}
            empty={empty}
            note={
              hasMore
                ? "Sorting orders the objects on this page. S3 returns keys in lexical order across pages."
                : undefined
            }
            versionCounts={versionCounts.data ?? {}}
            downloads={actions.downloads}
            handlers={{
              openFolder: (row: ObjectRow) => openFolder(row.Key),
              preview: (row) => preview.open(row),
              previewBlockReason: (row) => previewBlockReason(row),
              download: actions.download,
              rename: actions.rename,
              clone: actions.clone,
              move: actions.move,
              presign: actions.presign,
              versions: actions.versions,
              remove: actions.remove,
            }}
          />
          <div className="flex items-center justify-end gap-2 text-sm">
            <Button
              size="sm"
              variant="outline"
              disabled={current.index === 0}
              onClick={() =>
                setPaging({ ...current, index: current.index - 1 })
              }
            >
              Previous
            </Button>
            <Select
              ariaLabel="Page size"
              value={String(pageSize)}
              onValueChange={(v) => setPageSize(Number(v))}
              options={PAGE_SIZES.map((n) => ({
                value: String(n),
                label: String(n),
              }))}
            />
            <Button
              size="sm"
              variant="outline"
              disabled={!hasMore}
              onClick={() => {
                const next = listing.data?.next_continuation_token;
                if (!next) return;
                setPaging({
                  key: pagingKey,
                  tokens: [...current.tokens.slice(0, current.index + 1), next],
                  index: current.index + 1,
                });
              }}
            >
              Next
            </Button>
          </div>
        </>
      ) : null}
      {actions.element}
      {preview.element}
    </div>
  );
}
