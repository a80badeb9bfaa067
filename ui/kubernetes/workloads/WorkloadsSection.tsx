import { Boxes } from "lucide-react";
import { useEffect, useState } from "react";
import { useEksConnection } from "../ClusterContext";
import { LiveSectionWatch } from "../live/LiveSectionWatch";
import type { SectionProps } from "../sections";
import type { OpenObject, WorkloadKind } from "./types";
import { WORKLOAD_KINDS } from "./types";
import { useSectionNamespace } from "./useSectionNamespace";
import { WorkloadDetail } from "./WorkloadDetail";
import { WorkloadList } from "./WorkloadList";
import { WorkloadsOverview } from "./WorkloadsOverview";

const ALL_KINDS = WORKLOAD_KINDS.map(([k]) => k);

export function WorkloadsSection(props: SectionProps) {
  const { connection, connectionKey } = useEksConnection();
  const item = props.item || "overview";
  const setItem = props.onItem;
  const { selected, setSelected, namespace } =
    useSectionNamespace("eks-workloads");
  const [open, setOpen] = useState<OpenObject | null>(null);

  useEffect(() => setOpen(null), [connectionKey, item]);

  if (!connection) {
    return (
      <div className="flex flex-col items-center gap-2 p-8 text-center">
        <Boxes size={28} aria-hidden />
        <h2 className="text-lg font-semibold">Workloads</h2>
        <p className="max-w-xl text-sm text-muted-foreground">
          Select a cluster above to browse Deployments, Pods, ReplicaSets,
          DaemonSets, StatefulSets, Jobs and CronJobs. Read-only — the viewer
          never changes the cluster, but every row can hand you the CLI command
          that would.
        </p>
      </div>
    );
  }
  const kind = ALL_KINDS.includes(item as WorkloadKind)
    ? (item as WorkloadKind)
    : null;
  return (
    <LiveSectionWatch
      section="workloads"
      kinds={kind ? [kind] : ALL_KINDS}
      namespace={namespace}
      onDelete={(d) => {
        if (open && d.name === open.name && d.namespace === open.namespace)
          setOpen(null);
      }}
    >
      {open ? (
        <WorkloadDetail
          key={`${open.kind}/${open.namespace}/${open.name}`}
          target={open}
          onBack={() => setOpen(null)}
        />
      ) : kind ? (
        <WorkloadList
          kind={kind}
          namespace={namespace}
          selected={selected}
          onNamespaces={setSelected}
          onOpen={(r) =>
            setOpen({ kind, namespace: r.namespace, name: r.name })
          }
        />
      ) : (
        <WorkloadsOverview
          namespace={namespace}
          selected={selected}
          onNamespaces={setSelected}
          onOpenKind={(k) => setItem(k)}
          onOpen={setOpen}
        />
      )}
    </LiveSectionWatch>
  );
}
