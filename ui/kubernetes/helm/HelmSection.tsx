import { Ship } from "lucide-react";
import { useState } from "react";
import { useEksConnection } from "../ClusterContext";
import { HelmReleaseDetailView } from "./HelmReleaseDetail";
import { HelmReleaseList } from "./HelmReleaseList";

export interface OpenRelease {
  namespace: string;
  name: string;
}

// The Helm section: releases read from their storage objects, as snapshots (no live watch).
export function HelmSection() {
  const { connection, connectionKey } = useEksConnection();
  if (!connection) {
    return (
      <div className="flex flex-col items-center gap-2 rounded-lg border border-dashed border-border p-10 text-center text-sm text-muted-foreground">
        <Ship size={28} aria-hidden />
        <div className="text-base font-semibold text-foreground">Helm</div>
        <div className="max-w-xl">
          Select a cluster above to browse Helm releases — their values,
          rendered manifest, notes and full revision history. Read-only, and no{" "}
          <span className="font-mono">helm</span> binary needed: releases are
          read from the cluster the same way Helm itself stores them.
        </div>
      </div>
    );
  }
  return <HelmBody key={connectionKey} />;
}

function HelmBody() {
  // Mounted per connection key, so another cluster starts again on the list.
  const [open, setOpen] = useState<OpenRelease | null>(null);
  return open ? (
    <HelmReleaseDetailView
      key={`${open.namespace}/${open.name}`}
      release={open}
      onBack={() => setOpen(null)}
    />
  ) : (
    <HelmReleaseList onOpen={setOpen} />
  );
}
