import { ChevronDown, ChevronRight } from "lucide-react";
import { useMemo, useState } from "react";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { Spinner } from "../../lib/components/Spinner";
import { errorText, invoke } from "../../lib/ipc";
import { ClusterErrorBanner } from "../ClusterErrorBanner";
import { useClusterQuery } from "../ClusterContext";
import type { CrdSchema } from "./crdModel";
import { parentsOf, visibleFields } from "./crdModel";
import { useCrdSetting } from "./useCrdSetting";

// The flattened schema of one CRD version as a tree, with a filter.
export function SchemaTab({ crd, version }: { crd: string; version: string }) {
  const query = useClusterQuery(["crds", "schema", crd, version], (c) =>
    invoke<CrdSchema>("k8s_crd_schema", { connection: c, name: crd, version }),
  );
  const [filter, setFilter] = useState("");
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const [descriptions, setDescriptions] = useCrdSetting(
    "schema-descriptions",
    true,
  );
  const fields = useMemo(() => query.data?.fields ?? [], [query.data]);
  const parents = useMemo(() => parentsOf(fields), [fields]);
  const shown = useMemo(
    () => visibleFields(fields, filter, collapsed),
    [fields, filter, collapsed],
  );
  if (query.error)
    return (
      <ClusterErrorBanner
        title="Could not load the schema"
        error={errorText(query.error)}
      />
    );
  if (!query.data) return <Spinner />;
  if (fields.length === 0) {
    return (
      <p className="text-sm text-muted-foreground">
        Version {version} publishes no structural schema — the API server
        accepts any fields.
      </p>
    );
  }
  const flat = filter.trim() !== "";
  const toggle = (path: string) => {
    const next = new Set(collapsed);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    setCollapsed(next);
  };
  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-2 text-sm">
        <Input
          aria-label="Filter fields"
          placeholder="Filter fields or descriptions…"
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
          className="w-72"
        />
        <Button
          size="sm"
          variant="outline"
          onClick={() =>
            setCollapsed(
              new Set(
                fields
                  .filter((f) => f.depth === 0 && parents.has(f.path))
                  .map((f) => f.path),
              ),
            )
          }
        >
          Collapse all
        </Button>
        <Button
          size="sm"
          variant="outline"
          onClick={() => setCollapsed(new Set())}
        >
          Expand all
        </Button>
        <label className="flex items-center gap-1">
          <input
            type="checkbox"
            checked={descriptions}
            onChange={(e) => setDescriptions(e.target.checked)}
          />{" "}
          Descriptions
        </label>
        <span className="ml-auto text-xs text-muted-foreground">
          {shown.length} of {fields.length} fields · {query.data.version}
          {query.data.truncated ? " · truncated" : ""}
        </span>
      </div>
      <ul aria-label="Schema fields" className="flex flex-col gap-1 text-sm">
        {shown.map((f) => (
          <li
            key={f.path}
            style={{ paddingLeft: flat ? 0 : f.depth * 16 }}
            className="flex flex-col"
          >
            <div className="flex flex-wrap items-center gap-1">
              {!flat && parents.has(f.path) ? (
                <button
                  type="button"
                  title={collapsed.has(f.path) ? "Expand" : "Collapse"}
                  aria-label={collapsed.has(f.path) ? "Expand" : "Collapse"}
                  onClick={() => toggle(f.path)}
                >
                  {collapsed.has(f.path) ? (
                    <ChevronRight size={14} />
                  ) : (
                    <ChevronDown size={14} />
                  )}
                </button>
              ) : (
                <span className="inline-block w-[14px]" />
              )}
              <span className="font-mono font-medium">
                {flat ? f.path : f.name}
              </span>
              <span className="text-muted-foreground">
                {f.fieldType}
                {f.format ? ` (${f.format})` : ""}
              </span>
              {f.required ? (
                <span className="rounded border border-red-400 px-1 text-xs text-red-600">
                  required
                </span>
              ) : null}
              {f.preserveUnknown ? (
                <span className="rounded border border-border px-1 text-xs">
                  any fields
                </span>
              ) : null}
              {f.default !== null ? (
                <span className="text-xs text-muted-foreground">
                  default {f.default}
                </span>
              ) : null}
            </div>
            {f.enumValues.length ? (
              <span className="pl-5 text-xs">
                one of: {f.enumValues.join(", ")}
              </span>
            ) : null}
            {descriptions && f.description ? (
              <span className="pl-5 text-xs text-muted-foreground">
                {f.description}
              </span>
            ) : null}
          </li>
        ))}
      </ul>
    </div>
  );
}
