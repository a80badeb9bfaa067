import { File, Folder, History, MoreHorizontal } from "lucide-react";
import { useRef } from "react";
import type { ReactNode } from "react";
import { Button } from "../../lib/components/Button";
import { Menu, MenuItem, MenuSeparator } from "../../lib/components/Menu";
import { Spinner } from "../../lib/components/Spinner";
import { formatBytes } from "../../lib/format";
import {
  EmptyState,
  GridHeader,
  SortHeader,
  useGridColumns,
} from "../../shell/kit";
import type { SortState } from "../../shell/kit";
import type { ObjectRow } from "./model";
import {
  DASH,
  dateText,
  displayName,
  isFolderRow,
  lastSegment,
  typeLabel,
} from "./model";

export type DownloadState =
  | { status: "loading"; percent: number }
  | { status: "success" }
  | { status: "error"; error: string }
  | { status: "idle" };

// What a row's menu can do; the explorer's action hooks carry them out.
export interface RowHandlers {
  openFolder: (row: ObjectRow) => void;
  preview: (row: ObjectRow) => void;
  previewBlockReason: (row: ObjectRow) => string | null;
  download: (row: ObjectRow) => void;
  rename: (row: ObjectRow) => void;
  clone: (row: ObjectRow) => void;
  move: (rows: ObjectRow[]) => void;
  presign: (row: ObjectRow) => void;
  versions: (row: ObjectRow) => void;
  remove: (row: ObjectRow) => void;
}

export type ObjectTableProps = {
  rows: ObjectRow[];
  prefix: string;
  sort: SortState;
  setSort: (sort: SortState) => void;
  selected: ReadonlySet<string>;
  setSelected: (keys: Set<string>) => void;
  loading: boolean;
  error: string | null;
  empty: ReactNode;
  note?: ReactNode;
  versionCounts: Record<string, number>;
  downloads: Record<string, DownloadState>;
  handlers: RowHandlers;
};

// The menu column is fixed, so a narrow window scrolls instead of hiding the row menus.
const OBJECT_COLUMNS = [
  { key: "select", width: 32, min: 32 },
  { key: "name", width: 260, min: 120 },
  { key: "type", width: 140 },
  { key: "storageClass", width: 128 },
  { key: "size", width: 90 },
  { key: "modified", width: 190 },
  { key: "actions", width: 44, min: 44 },
];

function copy(text: string) {
  void navigator.clipboard.writeText(text).catch(() => undefined);
}

export function ObjectTable(props: ObjectTableProps) {
  const {
    rows,
    prefix,
    sort,
    setSort,
    selected,
    setSelected,
    handlers,
    downloads,
    versionCounts,
  } = props;
  const table = useRef<HTMLDivElement>(null);
  const grid = useGridColumns("s3-objects", OBJECT_COLUMNS);
  const objectKeys = rows.filter((r) => !isFolderRow(r)).map((r) => r.Key);
  const allSelected =
    objectKeys.length > 0 && objectKeys.every((k) => selected.has(k));

  const toggle = (key: string, on: boolean) => {
    const next = new Set(selected);
    if (on) next.add(key);
    else next.delete(key);
    setSelected(next);
  };

  let body: ReactNode;
  if (props.error) {
    body = (
      <div role="alert" className="p-4 text-sm text-destructive">
        {props.error}
      </div>
    );
  } else if (props.loading && rows.length === 0) {
    body = (
      <EmptyState>
        <Spinner /> <span className="ml-2">Loading objects…</span>
      </EmptyState>
    );
  } else if (rows.length === 0) {
    body = props.empty;
  } else {
    body = rows.map((row) => {
      const folder = isFolderRow(row);
      const name = displayName(row.Key, prefix);
      const download = downloads[row.Key];
      const versions = versionCounts[row.Key] ?? 0;
      const blocked = folder ? null : handlers.previewBlockReason(row);
      return (
        <div
          key={row.Key}
          role="row"
          aria-label={name}
          style={grid.style}
          className="items-center border-b border-border text-sm hover:bg-muted/40"
        >
          <div role="cell" className="flex justify-center">
            {folder ? null : (
              <input
                type="checkbox"
                aria-label={`Select ${name}`}
                checked={selected.has(row.Key)}
                onChange={(e) => toggle(row.Key, e.target.checked)}
              />
            )}
          </div>
          <div
            role="cell"
            className="flex min-w-0 items-center gap-2 px-2 py-1.5"
          >
            {folder ? (
              <Folder size={14} className="shrink-0 text-amber-600" />
            ) : (
              <File size={14} className="shrink-0 text-muted-foreground" />
            )}
            <button
              type="button"
              className="truncate text-left hover:underline"
              title={row.Key}
              onClick={() =>
                folder ? handlers.openFolder(row) : handlers.preview(row)
              }
            >
              {name}
            </button>
            {!folder && versions > 1 ? (
              <button
                type="button"
                title="Version history"
                aria-label="Version history"
                className="rounded p-0.5 text-muted-foreground hover:bg-muted"
                onClick={() => handlers.versions(row)}
              >
                <History size={13} />
              </button>
            ) : null}
          </div>
          <div role="cell" className="flex min-w-0 px-2 text-muted-foreground">
            <span className="truncate">{typeLabel(row)}</span>
          </div>
          <div role="cell" className="flex min-w-0 px-2">
            <span className="truncate">
              {folder ? DASH : (row.StorageClass ?? DASH)}
            </span>
          </div>
          <div role="cell" className="px-2 text-right tabular-nums">
            {folder
              ? DASH
              : download?.status === "loading"
                ? `${download.percent}%`
                : formatBytes(row.Size)}
          </div>
          <div role="cell" className="flex min-w-0 px-2">
            <span className="truncate">{dateText(row.LastModified)}</span>
          </div>
          <div role="cell" className="flex justify-end px-2">
            <Menu
              align="end"
              trigger={
                <Button
                  size="icon"
                  variant="ghost"
                  aria-label={`Actions for ${name}`}
                >
                  <MoreHorizontal size={14} />
                </Button>
              }
            >
              {folder ? (
                <>
                  <MenuItem onSelect={() => handlers.openFolder(row)}>
                    Open folder
                  </MenuItem>
                  <MenuItem onSelect={() => copy(row.Key)}>Copy name</MenuItem>
                  <MenuItem onSelect={() => copy(row.Key)}>
                    Copy full path
                  </MenuItem>
                  <MenuSeparator />
                  <MenuItem onSelect={() => handlers.rename(row)}>
                    Rename
                  </MenuItem>
                  <MenuItem onSelect={() => handlers.remove(row)}>
                    Delete
                  </MenuItem>
                </>
              ) : (
                <>
                  <MenuItem
                    disabled={blocked !== null}
                    onSelect={() => handlers.preview(row)}
                  >
                    <span title={blocked ?? undefined}>Preview</span>
                  </MenuItem>
                  <MenuItem
                    disabled={download?.status === "loading"}
                    onSelect={() => handlers.download(row)}
                  >
                    {download?.status === "loading"
                      ? "Downloading…"
                      : "Download"}
                  </MenuItem>
                  <MenuItem onSelect={() => copy(lastSegment(row.Key))}>
                    Copy name
                  </MenuItem>
                  <MenuItem onSelect={() => copy(row.Key)}>
                    Copy full path
                  </MenuItem>
                  {versions > 1 ? (
                    <MenuItem onSelect={() => handlers.versions(row)}>
                      Versions…
                    </MenuItem>
                  ) : null}
                  <MenuSeparator />
                  <MenuItem onSelect={() => handlers.rename(row)}>
                    Rename
                  </MenuItem>
                  <MenuItem onSelect={() => handlers.clone(row)}>
                    Clone
                  </MenuItem>
                  <MenuItem onSelect={() => handlers.move([row])}>
                    Move to…
                  </MenuItem>
                  <MenuItem onSelect={() => handlers.presign(row)}>
                    Presigned URL…
                  </MenuItem>
                  <MenuSeparator />
                  <MenuItem onSelect={() => handlers.remove(row)}>
                    Delete
                  </MenuItem>
                </>
              )}
            </Menu>
          </div>
        </div>
      );
    });
  }

  return (
    <div className="grid gap-1">
      {props.note ? (
        <p className="text-xs text-muted-foreground">{props.note}</p>
      ) : null}
      <div
        ref={table}
        role="table"
        aria-label="Objects"
        className="overflow-x-auto rounded-lg border border-border"
      >
        <GridHeader grid={grid}>
          <input
            type="checkbox"
            aria-label="Select all files"
            title="Select all files"
            disabled={objectKeys.length === 0}
            checked={allSelected}
            onChange={(e) =>
              setSelected(e.target.checked ? new Set(objectKeys) : new Set())
            }
          />
          <SortHeader label="Objects" k="name" sort={sort} setSort={setSort} />
          <SortHeader label="Type" k="type" sort={sort} setSort={setSort} />
          <SortHeader
            label="Storage class"
            k="storageClass"
            sort={sort}
            setSort={setSort}
          />
          <SortHeader
            label="Size"
            k="size"
            sort={sort}
            setSort={setSort}
            right
          />
          <SortHeader
            label="Modified"
            k="modified"
            sort={sort}
            setSort={setSort}
          />
          <span className="sr-only">Actions</span>
        </GridHeader>
        {body}
      </div>
    </div>
  );
}
