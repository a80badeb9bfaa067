import { Puzzle } from "lucide-react";
import { useState } from "react";
import { toast } from "../../lib/toast";
import { useEksConnection } from "../ClusterContext";
import type { LiveDeletion } from "../live/LiveSectionWatch";
import { LiveSectionWatch } from "../live/LiveSectionWatch";
import type { CrdTab } from "./CrdDetail";
import { CrdDetailView } from "./CrdDetail";
import { CrdListView } from "./CrdList";
import { CustomResourceDetailView } from "./CustomResourceDetail";
import type { OpenCrd } from "./crdModel";
import { CRD_KIND, watchKind } from "./crdModel";
import { useCrdSetting } from "./useCrdSetting";

export interface ResourceTarget {
  namespace: string;
  name: string;
}

// The Custom Resources section: CRDs, the objects each serves, kept live by the section watch.
export function CrdSection() {
  const { connection, connectionKey } = useEksConnection();
  if (!connection) {
    return (
      <div className="flex flex-col items-center gap-2 rounded-lg border border-dashed border-border p-10 text-center text-sm text-muted-foreground">
        <Puzzle size={28} aria-hidden />
        <div className="text-base font-semibold text-foreground">
          Custom Resources
        </div>
        <div className="max-w-xl">
          Select a cluster above to browse its CustomResourceDefinitions and the
          objects each one serves — with the columns their authors chose for{" "}
          <span className="font-mono">kubectl get</span>, their schema, YAML and
          events. Read-only.
        </div>
      </div>
    );
  }
  return <CrdBody key={connectionKey} />;
}

function CrdBody() {
  const [selected, setSelected] = useCrdSetting<string[]>("ns-filter", []);
  const [open, setOpen] = useState<OpenCrd | null>(null);
  const [tab, setTab] = useState<CrdTab>("resources");
  const [resource, setResource] = useState<ResourceTarget | null>(null);
  const namespace =
    open?.namespaced && selected.length === 1 ? selected[0] : "";
  const kinds = open ? [watchKind(open.name, open.version)] : [CRD_KIND];
  const onDelete = (gone: LiveDeletion) => {
    if (
      open &&
      resource &&
      gone.kind !== CRD_KIND &&
      gone.name === resource.name &&
      (!open.namespaced || gone.namespace === resource.namespace)
    ) {
      setResource(null);
      toast({
        title: `${gone.name} was deleted`,
        description: "Returned to the list.",
      });
    }
  };
  return (
    <LiveSectionWatch
      section="crds"
      kinds={kinds}
      namespace={namespace}
      onDelete={onDelete}
    >
      {!open ? (
        <CrdListView
          onOpen={(crd) => {
            setOpen(crd);
            setTab("resources");
            setResource(null);
          }}
        />
      ) : resource ? (
        <CustomResourceDetailView
          key={`${resource.namespace}/${resource.name}`}
          crd={open}
          target={resource}
          onBack={() => setResource(null)}
        />
      ) : (
        <CrdDetailView
          crd={open}
          tab={tab}
          onTab={setTab}
          onVersion={(version) => setOpen({ ...open, version })}
          onBack={() => setOpen(null)}
          selected={selected}
          onSelected={setSelected}
          onOpenResource={setResource}
        />
      )}
    </LiveSectionWatch>
  );
}
