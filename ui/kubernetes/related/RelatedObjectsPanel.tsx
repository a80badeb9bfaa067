import { clsx } from "clsx";
import {
  Box,
  Check,
  FileText,
  Gauge,
  Globe,
  HardDrive,
  KeyRound,
  Layers,
  Network,
  Shield,
  ShieldCheck,
  Star,
} from "lucide-react";
import type { ReactNode } from "react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { Button } from "../../lib/components/Button";
import { Spinner } from "../../lib/components/Spinner";
import { Tooltip } from "../../lib/components/Tooltip";
import { errorText, invoke } from "../../lib/ipc";
import type { ResourceColumn } from "../../lib/resource-table";
import { ResourceTable } from "../../lib/resource-table";
import { useEksConnection } from "../ClusterContext";
import { SideSheet } from "../ConnectionLogSheet";
import { ageText } from "../formats";
import type { RelatedObject } from "./related";
import {
  directionRank,
  directionText,
  missingNotice,
  missingText,
  openTargetOf,
  relatedFilter,
  statusRank,
} from "./related";

const WORKLOAD = new Set([
  "Deployment",
  "ReplicaSet",
  "StatefulSet",
  "DaemonSet",
  "Job",
  "CronJob",
  "Pod",
]);

function KindIcon({ kind }: { kind: string }) {
  const [Icon, colour]: [typeof Box, string] = WORKLOAD.has(kind)
    ? [Layers, "text-indigo-500"]
    : ((
        {
          ConfigMap: [FileText, "text-sky-500"],
          Secret: [KeyRound, "text-amber-500"],
          ServiceAccount: [ShieldCheck, "text-violet-500"],
          PersistentVolumeClaim: [HardDrive, "text-teal-500"],
          PriorityClass: [Star, "text-muted-foreground"],
          Service: [Network, "text-blue-500"],
          Ingress: [Globe, "text-cyan-500"],
          HorizontalPodAutoscaler: [Gauge, "text-emerald-500"],
          PodDisruptionBudget: [Shield, "text-orange-500"],
        } as Record<string, [typeof Box, string]>
      )[kind] ?? [Box, "text-muted-foreground"]);
  return <Icon size={14} className={clsx("shrink-0", colour)} />;
}

function StatusCell({ row }: { row: RelatedObject }) {
  if (row.exists === true)
    return (
      <span className="flex items-center gap-1 text-emerald-600">
        <Check size={12} /> Found
      </span>
    );
  if (row.exists === false)
    return row.optional ? (
      <span className="text-muted-foreground">Absent (optional)</span>
    ) : (
      <span className="font-bold text-red-600">Missing</span>
    );
  return (
    <Tooltip
      content={row.lookupError || "This identity cannot read that kind."}
    >
      <span className="text-amber-600">Not checked</span>
    </Tooltip>
  );
}

const COLUMNS: ResourceColumn<RelatedObject>[] = [
  {
    key: "kind",
    header: "Kind",
    width: 170,
    required: true,
    value: (r) => r.kind,
    render: (r) => (
      <span className="flex items-center gap-1.5">
        <KindIcon kind={r.kind} />
        {r.kind}
      </span>
    ),
  },
  {
    key: "name",
    header: "Name",
    width: 230,
    value: (r) => r.name,
    render: (r) => (
      <span className="truncate font-medium" title={r.name}>
        {r.name}
      </span>
    ),
  },
  {
    key: "direction",
    header: "Direction",
    width: 120,
    value: (r) => directionRank(r.relation),
    render: (r) => (
      <span className="rounded border border-border px-1.5 text-xs">
        {directionText(r.relation)}
      </span>
    ),
  },
  {
    key: "status",
    header: "Status",
    width: 130,
    value: statusRank,
    render: (r) => <StatusCell row={r} />,
  },
  {
    key: "usages",
    header: "Referenced by",
    width: 380,
    value: (r) => r.usages.join("; "),
    render: (r) => (
      <span
        className="truncate text-muted-foreground"
        title={r.usages.join("\n")}
      >
        {r.usages.join("; ")}
      </span>
    ),
  },
  {
    key: "summary",
    header: "Contents",
    width: 190,
    value: (r) => r.summary ?? "",
    render: (r) => (
      <span className="truncate" title={r.summary ?? ""}>
        {r.summary || "—"}
      </span>
    ),
  },
  {
    key: "age",
    header: "Age",
    width: 90,
    value: (r) => r.ageSeconds ?? -1,
    render: (r) =>
      r.ageSeconds === null || r.ageSeconds === undefined
        ? "—"
        : ageText(r.ageSeconds),
  },
];

export function RelatedObjectsPanel({
  kind,
  namespace,
  name,
  onOpen,
}: {
  kind: string;
  namespace: string;
  name: string;
  onOpen?: (kind: string, namespace: string, name: string) => void;
}) {
  const { connection, connectionKey } = useEksConnection();
  const [rows, setRows] = useState<RelatedObject[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<RelatedObject | null>(null);
  const seq = useRef(0);

  const load = useCallback(() => {
    if (!connection) return;
    const n = ++seq.current;
    setError(null);
    invoke<RelatedObject[]>("k8s_workload_related", {
      connection,
      kind,
      namespace,
      name,
    })
      .then((r) => {
        if (n === seq.current) setRows(r);
      })
      .catch((e: unknown) => {
        if (n !== seq.current) return;
        setRows([]);
        setError(errorText(e));
      });
    // The connection is followed by its key.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [connectionKey, kind, namespace, name]);

  useEffect(() => {
    setRows(null);
    load();
  }, [load]);

  const notice = useMemo(() => (rows ? missingNotice(rows) : null), [rows]);
  return (
    <>
      <ResourceTable<RelatedObject>
        label="Related objects"
        singular="Related object"
        layoutKey="workload-related"
        layoutNamespace="eks-workloads"
        columns={COLUMNS}
        rows={rows ?? []}
        loading={rows === null}
        error={error}
        notice={notice}
        namespaceScoped={false}
        showNamespaceControl={false}
        showExport={false}
        fillRemaining={false}
        onRefresh={load}
        filterMatch={relatedFilter}
        onSelect={setSelected}
      />
      <RelatedPreviewSheet
        row={selected}
        onClose={() => setSelected(null)}
        onOpen={
          onOpen && selected && openTargetOf(selected.kind)
            ? () => {
                onOpen(selected.kind, selected.namespace, selected.name);
                setSelected(null);
              }
            : undefined
        }
      />
    </>
  );
}

interface RelatedPreview {
  kind: string;
  name: string;
  namespace: string;
  labels: Record<string, string>;
  annotations: Record<string, string>;
  data: { key: string; value: string; sizeBytes: number; binary: boolean }[];
  facts: [string, string][];
  redacted: boolean;
}

function Entry({
  k,
  value,
  copyDisabled,
}: {
  k: string;
  value: string;
  copyDisabled?: boolean;
}) {
  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-center gap-1 font-mono text-xs">
        <span className="break-all font-semibold">{k}</span>
        <CopyButton text={k} title="Copy key" iconSize={12} />
      </div>
      <div className="flex items-start gap-1">
        <pre className="max-h-48 min-w-0 flex-1 overflow-auto whitespace-pre-wrap break-all rounded bg-muted/40 p-1.5 font-mono text-xs">
          {value}
        </pre>
        {copyDisabled ? null : (
          <CopyButton text={value} title="Copy value" iconSize={12} />
        )}
      </div>
    </div>
  );
}

function Section({
  title,
  action,
  children,
}: {
  title: string;
  action?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="flex flex-col gap-2">
      <div className="flex items-center gap-2">
        <h3 className="font-semibold">{title}</h3>
        {action}
      </div>
      {children}
    </section>
  );
}

function RelatedPreviewSheet({
  row,
  onClose,
  onOpen,
}: {
  row: RelatedObject | null;
  onClose: () => void;
  onOpen?: () => void;
}) {
  const { connection, connectionKey } = useEksConnection();
  const [reveal, setReveal] = useState(false);
  const [preview, setPreview] = useState<RelatedPreview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const seq = useRef(0);
  const uid = row?.uid ?? null;

  useEffect(() => setReveal(false), [uid]);

  useEffect(() => {
    const n = ++seq.current;
    setPreview(null);
    setError(null);
    if (!row || row.exists === false || !connection) return;
    invoke<RelatedPreview>("k8s_related_preview", {
      connection,
      request: {
        kind: row.kind,
        name: row.name,
        namespace: row.namespace,
        reveal,
      },
    })
      .then((p) => n === seq.current && setPreview(p))
      .catch((e: unknown) => n === seq.current && setError(errorText(e)));
    // The row is followed by its uid and the connection by its key.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [uid, connectionKey, reveal]);

  const missing = row && row.exists === false ? missingText(row) : null;
  return (
    <SideSheet
      open={row !== null}
      onOpenChange={(o) => !o && onClose()}
      title={
        row ? (
          <span className="flex items-center gap-2">
            <KindIcon kind={row.kind} /> {row.kind} / {row.name}
          </span>
        ) : (
          "Reference"
        )
      }
    >
      <div className="flex flex-col gap-4 text-sm">
        {onOpen ? (
          <Button
            size="sm"
            variant="outline"
            className="w-fit"
            onClick={onOpen}
          >
            Open
          </Button>
        ) : null}
        {missing ? (
          <div>
            <p className="font-semibold">{missing.title}</p>
            <p className="text-muted-foreground">{missing.body}</p>
          </div>
        ) : error ? (
          <p className="rounded border border-red-300 bg-red-50 p-2 text-red-700">
            {error}
          </p>
        ) : !preview ? (
          <Spinner />
        ) : (
          <>
            <Section title="Details">
              <Entry
                k="Namespace"
                value={preview.namespace || "cluster-scoped"}
              />
              <Entry k="Name" value={preview.name} />
              {preview.facts.map(([label, value], i) => (
                <Entry key={`${label}-${i}`} k={label} value={value} />
              ))}
            </Section>
            {preview.data.length > 0 ? (
              <Section
                title={`Data (${preview.data.length})`}
                action={
                  preview.redacted || reveal ? (
                    <Button
                      size="sm"
                      variant="outline"
                      onClick={() => setReveal((r) => !r)}
                    >
                      {reveal ? "Hide values" : "Reveal values"}
                    </Button>
                  ) : null
                }
              >
                {preview.data.map((d) => (
                  <div key={d.key}>
                    {d.binary ? (
                      <span className="rounded bg-muted px-1 text-xs">
                        binary
                      </span>
                    ) : null}
                    <Entry
                      k={d.key}
                      value={d.value}
                      copyDisabled={preview.redacted}
                    />
                  </div>
                ))}
              </Section>
            ) : null}
            {Object.keys(preview.labels).length > 0 ? (
              <Section title="Labels">
                {Object.entries(preview.labels).map(([k, v]) => (
                  <Entry key={k} k={k} value={v} />
                ))}
              </Section>
            ) : null}
            {Object.keys(preview.annotations).length > 0 ? (
              <Section title="Annotations">
                {Object.entries(preview.annotations).map(([k, v]) => (
                  <Entry key={k} k={k} value={v} />
                ))}
              </Section>
            ) : null}
          </>
        )}
      </div>
    </SideSheet>
  );
}
