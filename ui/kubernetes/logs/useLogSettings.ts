import { usePersistentState } from "../../lib/usePersistentState";
import type { RangeValue } from "./model";

const NS = "eks-log-viewer";

// The viewer's settings, shared by every cluster tab.
export function useLogSettings() {
  const [follow, setFollow] = usePersistentState("follow", true, NS);
  const [range, setRange] = usePersistentState<RangeValue>(
    "since-v2",
    "all",
    NS,
  );
  const [from, setFrom] = usePersistentState("custom-from", "", NS);
  const [to, setTo] = usePersistentState("custom-to", "", NS);
  const [includeInit, setIncludeInit] = usePersistentState(
    "include-init",
    false,
    NS,
  );
  const [showTs, setShowTs] = usePersistentState("show-ts", true, NS);
  const [showPod, setShowPod] = usePersistentState("show-pod", true, NS);
  const [showContainer, setShowContainer] = usePersistentState(
    "show-container",
    true,
    NS,
  );
  const [zone, setZone] = usePersistentState<"local" | "utc">(
    "time-zone",
    "local",
    NS,
  );
  const [wrap, setWrap] = usePersistentState("wrap", false, NS);
  const [sidePanel, setSidePanel] = usePersistentState("side-panel", true, NS);
  const [compact, setCompact] = usePersistentState("compact", true, NS);
  return {
    follow,
    setFollow,
    range,
    setRange,
    from,
    setFrom,
    to,
    setTo,
    includeInit,
    setIncludeInit,
    showTs,
    setShowTs,
    showPod,
    setShowPod,
    showContainer,
    setShowContainer,
    zone,
    setZone,
    wrap,
    setWrap,
    sidePanel,
    setSidePanel,
    compact,
    setCompact,
  };
}
export type LogSettings = ReturnType<typeof useLogSettings>;

// Values kept per cluster tab.
export function tabLogNamespace(tabId: string): string {
  return tabId === "default" ? NS : `${NS}@${tabId}`;
}
