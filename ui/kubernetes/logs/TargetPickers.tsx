import { useMemo } from "react";
import type { PickerOption } from "./SearchPicker";
import { SearchPicker } from "./SearchPicker";
import type { LogView } from "./useLogView";
import { KIND_NAMES, targetKey } from "./model";

// The namespace and target pickers of the log viewer.
export function TargetPickers({ view }: { view: LogView }) {
  const all = (view.listingNs ?? view.namespace) === "";
  const nsOptions: PickerOption[] = useMemo(
    () => [
      { value: "", label: "All namespaces" },
      ...view.namespaces.map((n) => ({ value: n, label: n })),
    ],
    [view.namespaces],
  );
  const targetOptions: PickerOption[] = useMemo(() => {
    const prefix = (ns: string) => (all ? `${ns} / ` : "");
    return [
      ...view.workloads.map((w) => ({
        value: targetKey(
          { kind: "workload", workloadKind: w.kind, name: w.name },
          w.namespace,
        ),
        label: `${prefix(w.namespace)}${KIND_NAMES[w.kind]} / ${w.name}${w.ready ? ` (${w.ready})` : ""}`,
        group: "Workloads",
        title: `${w.namespace}/${w.name}`,
      })),
      ...view.pods.map((p) => ({
        value: targetKey({ kind: "pod", name: p.name }, p.namespace),
        label: `${prefix(p.namespace)}${p.name} · ${p.phase}`,
        group: "Pods",
        title: `${p.namespace}/${p.name}`,
      })),
    ];
  }, [view.workloads, view.pods, all]);
  const keyWithNs = useMemo(() => {
    if (!view.selector) return "";
    return targetKey(view.selector, view.targetNs);
  }, [view.selector, view.targetNs]);
  return (
    <>
      <SearchPicker
        ariaLabel="Namespace"
        value={view.listingNs ?? view.namespace}
        options={nsOptions}
        placeholder={view.listing ? "Loading..." : "All namespaces"}
        filterPlaceholder="Filter namespaces..."
        onChange={(ns) => {
          view.setListingNs(null);
          view.chooseNamespace(ns);
        }}
      />
      <SearchPicker
        ariaLabel="Workload or pod"
        value={keyWithNs}
        options={targetOptions}
        placeholder={view.listing ? "Loading..." : "Workload or pod"}
        filterPlaceholder="Filter workloads..."
        onChange={view.chooseTarget}
        onOpenChange={view.setPickerOpen}
      />
    </>
  );
}
