import { useClusterFrame } from "../ClusterContext";
import { LogViewer } from "./LogViewer";
import { clearPendingLogs, usePendingLogs } from "./pendingLogs";

// The cluster viewer's "logs" section: the full log viewer with up to six targets.
export function LogsSection() {
  const frame = useClusterFrame();
  const tabId = frame?.tab.id ?? "default";
  const pending = usePendingLogs(tabId);
  return (
    <LogViewer
      active
      pending={pending}
      onPendingApplied={() => clearPendingLogs(tabId)}
    />
  );
}
