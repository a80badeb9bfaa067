import { usePersistentState } from "../../lib/usePersistentState";
import { useClusterFrame } from "../ClusterContext";

// Settings of the section, per cluster tab.
export function useCrdSetting<T>(key: string, start: T) {
  const frame = useClusterFrame();
  const tabId = frame?.tab.id ?? "default";
  return usePersistentState<T>(
    key,
    start,
    tabId === "default" ? "eks-crds" : `eks-crds@${tabId}`,
  );
}
