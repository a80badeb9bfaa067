import { usePersistentState } from "../../lib/usePersistentState";
import { useClusterFrame } from "../ClusterContext";

// The namespace filter of a section, kept per cluster tab; the namespace the commands get is
// the single selected one, else "" (all namespaces).
export function useSectionNamespace(storageNamespace: string) {
  const frame = useClusterFrame();
  const scope = frame?.tab.id ?? "default";
  const [selected, setSelected] = usePersistentState<string[]>(
    "ns-filter",
    [],
    scope === "default" ? storageNamespace : `${storageNamespace}@${scope}`,
  );
  const list = Array.isArray(selected) ? selected : [];
  const namespace = list.length === 1 ? list[0] : "";
  return { selected: list, setSelected, namespace };
}
