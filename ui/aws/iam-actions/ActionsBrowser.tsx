// Services, a searchable list of every action with access-level filters, the collection of
// picked actions and their policy preview or the current action's details.
import { clsx } from "clsx";
import { useEffect, useMemo, useState } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { Button } from "../../lib/components/Button";
import { usePersistentState } from "../../lib/usePersistentState";
import { useDebouncedValue } from "../../shell/kit/useDebouncedValue";
import { fitTracks, needsByKey } from "../../shell/kit/fitColumns";
import { useColumnNeeds } from "../../shell/kit/useColumnNeeds";
import { useVirtualRows, virtualRowStyle } from "../../lib/virtualRows";
import { BrowserLayout } from "./BrowserLayout";
import { CodeView } from "./CodeView";
import { AccessBadge } from "./AccessBadge";
import { useGlobalKeys, useSearch, useService, useServices } from "./api";
import {
  ACCESS_LEVELS,
  type ActionRow,
  NAMESPACE,
  type PickedAction,
  keyOf,
  previewPolicy,
  sortedKeys,
  withPicked,
} from "./model";

const ROW = 32;
const TRACKS = [
  { key: "pick", track: "28px" },
  { key: "action", track: "minmax(0,2fr)" },
  { key: "access", track: "110px" },
  { key: "resources", track: "minmax(0,1.5fr)" },
  { key: "keys", track: "48px" },
];

function Details({
  row,
  picked,
  onToggle,
}: {
  row: ActionRow | null;
  picked: boolean;
  onToggle: () => void;
}) {
  const service = useService(row ? row.service : null);
  const globals = useGlobalKeys();
  if (!row)
    return (
      <p className="text-sm text-muted-foreground">
        Click an action to see its resource types, ARN formats and condition
        keys.
      </p>
    );
  const key = keyOf(row);
  return (
    <div className="space-y-2 text-sm">
      <div className="flex items-center gap-2">
        <code className="font-semibold">{key}</code>
        <CopyButton text={key} />
        <AccessBadge level={row.accessLevel} />
        <Button size="sm" variant="outline" onClick={onToggle}>
          {picked ? "Selected" : "Select"}
        </Button>
      </div>
      <h4 className="font-medium">Resource types</h4>
      {row.resources.length === 0 ? (
        <p>
          No resource-level permissions: use{" "}
          <code>&quot;Resource&quot;: &quot;*&quot;</code>.
        </p>
      ) : (
        row.resources.map((name) => {
          const type = service.data?.resources.find((r) => r.name === name);
          return (
            <div key={name} className="rounded border border-border p-1">
              <div className="font-medium">{name}</div>
              {type?.arnFormats.map((f) => (
                <div key={f} className="flex items-center gap-1">
                  <code className="break-all text-xs">{f}</code>
                  <CopyButton text={f} />
                </div>
              ))}
              {type && type.conditionKeys.length > 0 && (
                <div className="text-xs">
                  Keys: {type.conditionKeys.join(", ")}
                </div>
              )}
            </div>
          );
        })
      )}
      <h4 className="font-medium">
        Condition keys ({row.conditionKeys.length})
      </h4>
      {row.conditionKeys.length === 0 ? (
        <p>This action defines no action-specific keys.</p>
      ) : (
        <table className="text-xs">
          <tbody>
            {row.conditionKeys.map((k) => (
              <tr key={k}>
                <td className="pr-2 font-mono">{k}</td>
                <td>
                  {service.data?.conditionKeys
                    .find((c) => c.name === k)
                    ?.types.join(", ")}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <p className="text-xs text-muted-foreground">
        Global keys such as aws:SourceIp, aws:PrincipalOrgID and
        aws:RequestedRegion ({globals.data ? globals.data.length : "…"} in
        total) also apply.
      </p>
    </div>
  );
}

export function ActionsBrowser({
  onAddToPolicy,
}: {
  onAddToPolicy: (keys: string[]) => void;
}) {
  const services = useServices();
  const [service, setService] = usePersistentState(
    "browser-service",
    "",
    NAMESPACE,
  );
  const [query, setQuery] = usePersistentState("browser-query", "", NAMESPACE);
  const [levels, setLevels] = usePersistentState<string[]>(
    "browser-levels",
    [],
    NAMESPACE,
  );
  const [picked, setPicked] = usePersistentState<PickedAction[]>(
    "browser-picked",
    [],
    NAMESPACE,
  );
  const [topView, setTopView] = usePersistentState<"preview" | "details">(
    "browser-top-view",
    "preview",
    NAMESPACE,
  );
  const [serviceFilter, setServiceFilter] = useState("");
  const [current, setCurrent] = useState<ActionRow | null>(null);
  const debounced = useDebouncedValue(query, 200);
  const search = useSearch(debounced, service, levels);
  const rows = useMemo(() => search.data?.items ?? [], [search.data]);
  const pickedKeys = useMemo(() => new Set(picked.map(keyOf)), [picked]);
  const { scroller, virtual } = useVirtualRows(rows.length, ROW);
  const measured = useColumnNeeds(scroller);
  const GRID = {
    display: "grid",
    gridTemplateColumns: fitTracks(
      TRACKS,
      needsByKey(TRACKS, measured.needs),
      measured.room,
    ),
  } as const;

  useEffect(() => {
    scroller.current?.scrollTo({ top: 0 });
  }, [service, debounced, levels, scroller]);

  const shownServices = (services.data ?? []).filter((s) =>
    s.prefix.includes(serviceFilter.trim().toLowerCase()),
  );
  const allCount = (services.data ?? []).reduce((n, s) => n + s.actionCount, 0);
  const allPicked =
    rows.length > 0 && rows.every((r) => pickedKeys.has(keyOf(r)));
  const preview = previewPolicy(picked);

  const servicesPanel = (
    <section
      className="flex min-h-0 flex-col rounded border border-border"
      aria-label="Services"
    >
      <header className="border-b border-border p-2 text-sm font-medium">
        Services{" "}
        <span className="text-muted-foreground">
          {services.data ? services.data.length : "…"}
        </span>
      </header>
      <input
        className="m-1 rounded border border-border bg-background px-2 py-1 text-sm"
        placeholder="Filter services…"
        value={serviceFilter}
        onChange={(e) => setServiceFilter(e.target.value)}
      />
      <ul className="min-h-0 flex-1 overflow-auto text-sm">
        {services.isLoading && (
          <li className="p-2 text-muted-foreground">Loading catalog…</li>
        )}
        {services.data && (
          <li>
            <button
              className={clsx(
                "flex w-full justify-between px-2 py-0.5",
                service === "" && "bg-muted font-medium",
              )}
              onClick={() => setService("")}
            >
              <span>All services</span>
              <span className="text-muted-foreground">
                {allCount.toLocaleString()}
              </span>
            </button>
          </li>
        )}
        {shownServices.map((s) => (
          <li key={s.prefix}>
            <button
              className={clsx(
                "flex w-full justify-between px-2 py-0.5",
                service === s.prefix && "bg-muted font-medium",
              )}
              onClick={() => setService(s.prefix)}
            >
              <span className="min-w-0 truncate" title={s.prefix}>
                {s.prefix}
              </span>
              <span className="shrink-0 pl-2 text-muted-foreground">
                {s.actionCount.toLocaleString()}
              </span>
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
  const actionsPanel = (
    <section
      className="flex min-h-0 flex-col rounded border border-border"
      aria-label="Actions"
    >
      <header className="flex items-center gap-2 border-b border-border p-2 text-sm font-medium">
        {service ? `${service} actions` : "All actions"}
        <span className="text-muted-foreground" data-testid="action-total">
          {search.data ? search.data.total.toLocaleString() : ""}
        </span>
        {search.isFetching && (
          <span className="text-xs text-muted-foreground">searching…</span>
        )}
      </header>
      <input
        className="m-1 rounded border border-border bg-background px-2 py-1 text-sm"
        aria-label="Search actions"
        placeholder={
          service
            ? `Search ${service} actions… (Get, Describe*, *Policy)`
            : "Search all actions… (GetObject, s3:Get*, ec2:Describe*)"
        }
        value={query}
        onChange={(e) => setQuery(e.target.value)}
      />
      <div className="flex flex-wrap items-center gap-1 px-1 pb-1 text-xs">
        Access filter:
        {ACCESS_LEVELS.map((l) => (
          <button
            key={l.level}
            aria-pressed={levels.includes(l.level)}
            title={l.level}
            className={clsx(
              "rounded border px-1.5",
              levels.includes(l.level)
                ? "border-primary bg-muted"
                : "border-border",
            )}
            onClick={() => {
              // What the button showed decides, not the stored list it may apply to.
              const on = !levels.includes(l.level);
              setLevels((ls) =>
                !on
                  ? ls.filter((x) => x !== l.level)
                  : ls.includes(l.level)
                    ? ls
                    : [...ls, l.level],
              );
            }}
          >
            {l.label}
          </button>
        ))}
        {levels.length > 0 && (
          <button className="underline" onClick={() => setLevels([])}>
            clear
          </button>
        )}
      </div>
      <div data-list-table className="flex min-h-0 flex-1 flex-col">
        <div
          style={GRID}
          data-list-row
          className="border-y border-border px-1 text-xs font-medium text-muted-foreground"
        >
          <input
            type="checkbox"
            aria-label="Select all shown"
            title={
              rows.length > 500
                ? "Narrow the list to 500 or fewer to select all"
                : "Select all shown"
            }
            disabled={rows.length < 1 || rows.length > 500}
            checked={allPicked}
            onChange={() =>
              setPicked((p) => {
                if (allPicked) {
                  const shown = new Set(rows.map(keyOf));
                  return p.filter((x) => !shown.has(keyOf(x)));
                }
                const have = new Set(p.map(keyOf));
                return [
                  ...p,
                  ...rows
                    .filter((r) => !have.has(keyOf(r)))
                    .map(({ service: s, name, accessLevel }) => ({
                      service: s,
                      name,
                      accessLevel,
                    })),
                ];
              })
            }
          />
          <span>Action</span>
          <span>Access level</span>
          <span>Resource types</span>
          <span>Keys</span>
        </div>
        <div
          ref={scroller}
          className="relative min-h-0 flex-1 overflow-auto"
          role="list"
          aria-label="Action list"
        >
          {search.data && rows.length === 0 && (
            <p className="p-2 text-sm text-muted-foreground">
              No actions match.
            </p>
          )}
          {search.isError && (
            <p className="p-2 text-sm text-muted-foreground">
              No actions match.
            </p>
          )}
          <div style={{ height: virtual.getTotalSize(), position: "relative" }}>
            {virtual.getVirtualItems().map((item) => {
              const row = rows[item.index];
              const key = keyOf(row);
              const isPicked = pickedKeys.has(key);
              return (
                <div
                  key={key}
                  role="listitem"
                  data-list-row
                  data-key={key}
                  style={virtualRowStyle(GRID, item.start, ROW)}
                  className={clsx(
                    "cursor-pointer items-center px-1 text-sm hover:bg-muted",
                    isPicked && "bg-primary/10",
                    current &&
                      keyOf(current) === key &&
                      "outline outline-1 outline-primary",
                  )}
                  onClick={() => {
                    setCurrent(row);
                    setTopView("details");
                  }}
                >
                  <input
                    type="checkbox"
                    aria-label={`Collect ${key}`}
                    checked={isPicked}
                    onClick={(e) => e.stopPropagation()}
                    onChange={() =>
                      setPicked((p) => withPicked(p, row, !isPicked))
                    }
                  />
                  <span className="truncate" title={key}>
                    {service ? row.name : key}
                  </span>
                  <span>
                    <AccessBadge level={row.accessLevel} />
                  </span>
                  <span
                    className="truncate text-xs"
                    title={row.resources.join(", ")}
                  >
                    {row.resources.length ? row.resources.join(", ") : "*"}
                  </span>
                  <span className="text-xs">
                    {row.conditionKeys.length || ""}
                  </span>
                </div>
              );
            })}
          </div>
        </div>
      </div>
    </section>
  );
  const previewPanel = (
    <section
      className="flex min-h-0 flex-col rounded border border-border"
      aria-label="Preview and details"
    >
      <div className="flex gap-1 border-b border-border p-1">
        <Button
          size="sm"
          variant={topView === "preview" ? "default" : "ghost"}
          onClick={() => setTopView("preview")}
        >
          Preview
        </Button>
        <Button
          size="sm"
          variant={topView === "details" ? "default" : "ghost"}
          onClick={() => setTopView("details")}
        >
          Details
        </Button>
      </div>
      <div className="min-h-0 flex-1 overflow-auto p-2">
        {topView === "preview" ? (
          preview ? (
            <div className="flex h-full min-h-0 flex-col">
              <h4 className="flex items-center gap-1 text-sm font-medium">
                Policy preview <CopyButton text={preview} />
              </h4>
              <div className="min-h-0 flex-1">
                <CodeView
                  text={preview}
                  ext="json"
                  label="Policy preview"
                  testId="policy-preview"
                />
              </div>
            </div>
          ) : (
            <p className="text-sm text-muted-foreground">
              Selected actions appear here as a ready-to-use policy.
            </p>
          )
        ) : (
          <Details
            row={current}
            picked={current ? pickedKeys.has(keyOf(current)) : false}
            onToggle={() =>
              current &&
              setPicked((p) =>
                withPicked(p, current, !pickedKeys.has(keyOf(current))),
              )
            }
          />
        )}
      </div>
    </section>
  );
  const selectedPanel = (
    <section
      className="flex min-h-0 flex-col rounded border border-border"
      aria-label="Selected actions"
    >
      <header className="flex items-center gap-2 border-b border-border p-2 text-sm font-medium">
        <span className="min-w-0 truncate">Selected actions</span>
        <span className="text-muted-foreground">{picked.length}</span>
        {picked.length === 0 ? (
          // While empty the box is only its header, so a short window gives its rows to the
          // lists above.
          <span className="min-w-0 truncate text-xs font-normal text-muted-foreground">
            Tick actions in the list to collect them here.
          </span>
        ) : null}
        <span className="ml-auto flex shrink-0 gap-1 whitespace-nowrap">
          <Button
            size="sm"
            variant="outline"
            disabled={picked.length === 0}
            onClick={() => setPicked([])}
          >
            Clear
          </Button>
          <Button
            size="sm"
            disabled={picked.length === 0}
            onClick={() => {
              onAddToPolicy(sortedKeys(picked));
              setPicked([]);
            }}
          >
            Add to policy
          </Button>
        </span>
      </header>
      {picked.length === 0 ? null : (
        <ul className="min-h-0 flex-1 overflow-auto p-1 text-sm">
          {[...picked]
            .sort((a, b) => keyOf(a).localeCompare(keyOf(b)))
            .map((p) => (
              <li key={keyOf(p)} className="flex items-center gap-2">
                <AccessBadge level={p.accessLevel} />
                <span className="flex-1 truncate">{keyOf(p)}</span>
                <button
                  title="Remove"
                  aria-label={`Remove ${keyOf(p)}`}
                  onClick={() => setPicked((x) => withPicked(x, p, false))}
                >
                  ×
                </button>
              </li>
            ))}
        </ul>
      )}
    </section>
  );

  return (
    <BrowserLayout
      services={servicesPanel}
      actions={actionsPanel}
      preview={previewPanel}
      selected={selectedPanel}
    />
  );
}
