import { useClusterFrame } from "../ClusterContext";
import type { PendingTarget } from "./model";
import { LogViewer } from "./LogViewer";
import { requestLogs } from "./pendingLogs";

export interface EmbeddedLogViewerProps {
  // The detail's object: a pod or a workload.
  target: PendingTarget;
  // Shows the cluster viewer's logs section; the target is handed to it first.
  onOpenFull: () => void;
}

// The "Logs" tab of a workload or pod detail: one fixed target, no target row, no pickers.
export function EmbeddedLogViewer({
  target,
  onOpenFull,
}: EmbeddedLogViewerProps) {
  const frame = useClusterFrame();
  return (
    <LogViewer
      active
      embedded
      target={target}
      onOpenFull={() => {
        requestLogs(frame?.tab.id ?? "default", target);
        onOpenFull();
      }}
    />
  );
}
