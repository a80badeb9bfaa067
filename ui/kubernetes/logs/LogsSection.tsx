import { useClusterFrame } from "../ClusterContext";
import type { SectionProps } from "../sections";
import { LogViewer } from "./LogViewer";
import { clearPendingLogs, usePendingLogs } from "./pendingLogs";

// The cluster viewer's "logs" section: the full log viewer with up to six targets. It stays
// mounted while other sections show, its sessions stopped while hidden.
export function LogsSection({ visible = true }: SectionProps) {
  const frame = useClusterFrame();
  const tabId = frame?.tab.id ?? "default";
  const pending = usePendingLogs(tabId);
  return (
    <LogViewer
      active={visible}
      pending={pending}
      onPendingApplied={() => clearPendingLogs(tabId)}
    />
  );
}
