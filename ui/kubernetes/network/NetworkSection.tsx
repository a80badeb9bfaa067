import { Network } from "lucide-react";
import { useEffect, useState } from "react";
import { useEksConnection } from "../ClusterContext";
import { LiveSectionWatch } from "../live/LiveSectionWatch";
import type { SectionProps } from "../sections";
import { useSectionNamespace } from "../workloads/useSectionNamespace";
import { NetworkDetail } from "./NetworkDetail";
import { NetworkList } from "./NetworkList";
import { NetworkOverview } from "./NetworkOverview";
import type { NetworkKind, OpenNetworkObject } from "./types";
import { NETWORK_KINDS } from "./types";

const KINDS = NETWORK_KINDS.map(([k]) => k);

export function NetworkSection(props: SectionProps) {
  const { connection, connectionKey } = useEksConnection();
  const item = props.item || "overview";
  const setItem = props.onItem;
  const { selected, setSelected, namespace } =
    useSectionNamespace("eks-networking");
  const [open, setOpen] = useState<OpenNetworkObject | null>(null);
  useEffect(() => setOpen(null), [connectionKey, item]);

  if (!connection) {
    return (
      <div className="flex flex-col items-center gap-2 p-8 text-center">
        <Network size={28} aria-hidden />
        <h2 className="text-lg font-semibold">Networking</h2>
        <p className="max-w-xl text-sm text-muted-foreground">
          Select a cluster above to see how traffic reaches Services, or browse
          Ingresses, Endpoint Slices, Network Policies and Gateways. Read-only —
          every row can still hand you the CLI command to change or debug it.
        </p>
      </div>
    );
  }
  const kind = KINDS.includes(item as NetworkKind)
    ? (item as NetworkKind)
    : null;
  return (
    <LiveSectionWatch
      section="networking"
      kinds={kind ? [kind] : []}
      namespace={namespace}
      onDelete={(d) => {
        if (open && d.name === open.name && d.namespace === open.namespace)
          setOpen(null);
      }}
    >
      {open ? (
        <NetworkDetail
          key={`${open.kind}/${open.namespace}/${open.name}`}
          target={open}
          onBack={() => setOpen(null)}
        />
      ) : kind ? (
        <NetworkList
          kind={kind}
          namespace={namespace}
          selected={selected}
          onNamespaces={setSelected}
          onOpen={(r) =>
            setOpen({ kind, namespace: r.namespace, name: r.name })
          }
        />
      ) : (
        <NetworkOverview
          namespace={namespace}
          selected={selected}
          onNamespaces={setSelected}
          onOpenKind={(k) => setItem(k)}
          onOpenNode={(n) => {
            if (
              n.kind === "ingress" ||
              n.kind === "gateway" ||
              n.kind === "service"
            ) {
              setOpen({ kind: n.kind, namespace: n.namespace, name: n.name });
            }
          }}
        />
      )}
    </LiveSectionWatch>
  );
}
