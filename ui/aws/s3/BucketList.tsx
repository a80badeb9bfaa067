import { useQuery } from "@tanstack/react-query";
import { clsx } from "clsx";
import { Download, FolderOpen, Info, MoreHorizontal } from "lucide-react";
import { useMemo, useState } from "react";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { Menu, MenuItem } from "../../lib/components/Menu";
import { Popover } from "../../lib/components/Popover";
import { Spinner } from "../../lib/components/Spinner";
import { saveDialog, writeTextFile } from "../../lib/dialogs";
import { formatBytes } from "../../lib/format";
import { errorText } from "../../lib/ipc";
import { toast, toastError } from "../../lib/toast";
import {
  EmptyState,
  GridHeader,
  NoMatch,
  SortHeader,
  useGridColumns,
} from "../../shell/kit";
import type { SortState } from "../../shell/kit";
import { NO_AUTOFILL } from "../../shell/kit/filters";
import { useAccountSession, useTabState } from "../tabs/AccountScope";
import type { BucketRow } from "./model";
import {
  bucketRows,
  bucketsCsv,
  bucketsCsvName,
  DASH,
  dateText,
  filterBuckets,
  GIB,
  SIZE_CHIPS,
  sortBuckets,
} from "./model";
import type { S3Calls, S3Service } from "./service";

export type BucketListProps = {
  service: S3Service;
  calls: S3Calls;
  onOpen: (bucket: string) => void;
};

const BUCKET_COLUMNS = [
  { key: "name", width: 280, min: 120 },
  { key: "created", width: 200 },
  { key: "storage", width: 130 },
  { key: "count", width: 120 },
  { key: "avg", width: 140 },
  { key: "actions", width: 44, min: 44 },
];

export function BucketList({ service, calls, onOpen }: BucketListProps) {
  const session = useAccountSession();
  const [keywords, setKeywords] = useTabState<string[]>(
    "s3-bucket-keywords",
    [],
  );
  const [minGb, setMinGb] = useTabState<number>("s3-bucket-min-gb", 0);
  const [keywordText, setKeywordText] = useState(() => keywords.join(" "));
  const [sort, setSort] = useState<SortState>({ key: "name", desc: false });
  const grid = useGridColumns("s3-buckets", BUCKET_COLUMNS);

  const buckets = useQuery({
    queryKey: ["s3_list_buckets", service.conn],
    queryFn: async () => {
      try {
        return await calls.listBuckets();
      } catch (error) {
        session.reportFailure(error);
        throw error;
      }
    },
    staleTime: 30_000,
  });
  const names = useMemo(
    () => (buckets.data ?? []).map((b) => b.name),
    [buckets.data],
  );
  const metrics = useQuery({
    queryKey: ["s3_bucket_metrics", service.conn, names],
    queryFn: () => calls.bucketMetrics(names),
    enabled: names.length > 0,
    staleTime: 3_600_000,
    retry: false,
  });

  const rows = useMemo(
    () => bucketRows(buckets.data ?? [], metrics.data?.metrics),
    [buckets.data, metrics.data],
  );
  const shown = useMemo(
    () => sortBuckets(filterBuckets(rows, keywords, minGb), sort),
    [rows, keywords, minGb, sort],
  );
  const filtering = keywords.length > 0 || minGb > 0;
  const metricsLoading = names.length > 0 && metrics.isPending;
  const metricsFailed = metrics.isError;

  const clearFilter = () => {
    setKeywords([]);
    setKeywordText("");
    setMinGb(0);
  };

  const exportCsv = async () => {
    if (shown.length === 0) {
      toast({
        title: "No buckets to export",
        description: "There are no buckets in the current view.",
      });
      return;
    }
    try {
      const path = await saveDialog({
        title: "Save the bucket list",
        defaultPath: bucketsCsvName(),
        filters: [{ name: "CSV", extensions: ["csv"] }],
      });
      if (!path) return;
      await writeTextFile(path, bucketsCsv(shown));
      toast({
        title: "Buckets exported",
        description: `Saved ${shown.length} ${shown.length === 1 ? "bucket" : "buckets"} to CSV.`,
      });
    } catch (error) {
      toastError("Export failed", error);
    }
  };

  const metricCell = (
    row: BucketRow,
    value: number | null,
    show: (v: number) => string,
  ) => {
    if (metricsLoading) return <span className="text-muted-foreground">…</span>;
    if (value === null)
      return <span className="text-muted-foreground">{DASH}</span>;
    return (
      <span title={`CloudWatch daily storage metrics, ${row.asOf ?? ""}`}>
        {show(value)}
      </span>
    );
  };

  const header = (
    <div className="flex flex-wrap items-center gap-2">
      <h2 className="text-lg font-semibold">S3 Explorer</h2>
      <Popover
        trigger={
          <button
            type="button"
            aria-label="About S3 Explorer"
            className="rounded p-1 text-muted-foreground hover:bg-muted"
          >
            <Info size={14} />
          </button>
        }
      >
        Full-featured file management for AWS S3 buckets.
      </Popover>
      <span className="text-sm text-muted-foreground">
        • Buckets: {names.length}
      </span>
      {filtering ? (
        <span className="text-sm text-muted-foreground">
          {shown.length} buckets
        </span>
      ) : null}
      <span className="flex-1" />
      <Button size="sm" variant="outline" onClick={() => void exportCsv()}>
        <Download size={14} /> Download CSV
      </Button>
    </div>
  );

  const filters = (
    <div className="flex flex-wrap items-center gap-2">
      <Input
        {...NO_AUTOFILL}
        aria-label="Filter buckets by name…"
        placeholder="Filter buckets by name…"
        value={keywordText}
        className="h-8 w-64"
        onChange={(e) => {
          setKeywordText(e.target.value);
          setKeywords(e.target.value.split(/[\s,]+/).filter(Boolean));
        }}
      />
      {SIZE_CHIPS.map((chip) => {
        const count = metrics.data
          ? rows.filter((r) => (r.storage ?? -1) >= chip.gb * GIB).length
          : undefined;
        const active = minGb === chip.gb;
        return (
          <button
            key={chip.label}
            type="button"
            aria-pressed={active}
            disabled={!active && count === 0}
            title={
              metricsFailed
                ? "Bucket sizes are not available (CloudWatch)"
                : `Buckets storing at least ${chip.label}`
            }
            onClick={() => setMinGb(active ? 0 : chip.gb)}
            className={clsx(
              "inline-flex h-7 items-center gap-1.5 rounded-md border px-2 text-xs disabled:opacity-50",
              active
                ? "border-amber-500 bg-amber-50 text-amber-800 dark:bg-amber-950/40 dark:text-amber-200"
                : "border-border hover:bg-muted",
            )}
          >
            ≥ {chip.label}
            {metricsLoading ? (
              <span>…</span>
            ) : count !== undefined ? (
              <span className="font-semibold">{count}</span>
            ) : null}
          </button>
        );
      })}
    </div>
  );

  let body;
  if (buckets.isPending) {
    body = (
      <EmptyState>
        <Spinner /> <span className="ml-2">Loading buckets…</span>
      </EmptyState>
    );
  } else if (buckets.isError) {
    body = (
      <div role="alert" className="p-4 text-sm text-destructive">
        Error loading buckets: {errorText(buckets.error)}
      </div>
    );
  } else if (shown.length === 0) {
    body = (
      <EmptyState>
        {filtering && rows.length > 0 ? (
          <NoMatch onRemove={clearFilter} />
        ) : (
          <span className="text-sm text-muted-foreground">
            No buckets found.
          </span>
        )}
      </EmptyState>
    );
  } else {
    body = shown.map((row) => (
      <div
        key={row.name}
        role="row"
        style={grid.style}
        className="items-center border-b border-border text-sm hover:bg-muted/40"
      >
        <div
          role="cell"
          className="flex min-w-0 items-center gap-2 px-2 py-1.5"
        >
          <FolderOpen size={14} className="shrink-0 text-amber-600" />
          <button
            type="button"
            className="truncate text-left font-medium hover:underline"
            onClick={() => onOpen(row.name)}
          >
            {row.name}
          </button>
        </div>
        <div role="cell" className="truncate px-2">
          {dateText(row.created)}
        </div>
        <div role="cell" className="px-2 text-right">
          {metricCell(row, row.storage, formatBytes)}
        </div>
        <div role="cell" className="px-2 text-right">
          {metricCell(row, row.count, (v) => Math.round(v).toLocaleString())}
        </div>
        <div role="cell" className="px-2 text-right">
          {metricCell(row, row.avg, formatBytes)}
        </div>
        <div role="cell" className="flex justify-end px-2">
          <Menu
            align="end"
            trigger={
              <Button
                size="icon"
                variant="ghost"
                aria-label={`Actions for ${row.name}`}
              >
                <MoreHorizontal size={14} />
              </Button>
            }
          >
            <MenuItem onSelect={() => onOpen(row.name)}>Open bucket</MenuItem>
            <MenuItem
              onSelect={() =>
                void navigator.clipboard
                  .writeText(row.name)
                  .catch(() => undefined)
              }
            >
              Copy name
            </MenuItem>
          </Menu>
        </div>
      </div>
    ));
  }

  return (
    <div className="grid gap-3 p-3">
      {header}
      {filters}
      <div
        role="table"
        aria-label="Buckets"
        className="overflow-x-auto rounded-lg border border-border"
      >
        <GridHeader grid={grid}>
          <SortHeader label="Name" k="name" sort={sort} setSort={setSort} />
          <SortHeader
            label="Created"
            k="created"
            sort={sort}
            setSort={setSort}
          />
          <SortHeader
            label="Total storage"
            k="storage"
            sort={sort}
            setSort={setSort}
            right
          />
          <SortHeader
            label="Object count"
            k="count"
            sort={sort}
            setSort={setSort}
            right
          />
          <SortHeader
            label="Avg object size"
            k="avg"
            sort={sort}
            setSort={setSort}
            right
          />
          <span className="sr-only">Actions</span>
        </GridHeader>
        {body}
      </div>
    </div>
  );
}
