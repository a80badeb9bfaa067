// Cell texts and colours shared by every Kubernetes screen.

export type Tone = "green" | "amber" | "red" | "muted";

export const TONE_TEXT: Record<Tone, string> = {
  green: "text-emerald-600 dark:text-emerald-400",
  amber: "text-amber-600 dark:text-amber-400",
  red: "text-red-600 dark:text-red-400",
  muted: "text-muted-foreground",
};

const GIB = 1024 ** 3;
const MIB = 1024 ** 2;

function trimDecimals(text: string): string {
  return text.includes(".") ? text.replace(/0+$/, "").replace(/\.$/, "") : text;
}

// Cores from millicores: whole from 10 cores, else up to two decimals.
export function coresText(milli: number): string {
  const cores = milli / 1000;
  if (cores >= 10) return String(Math.round(cores));
  return trimDecimals(cores.toFixed(2));
}

export function cpuText(milli: number | null | undefined): string {
  if (milli === null || milli === undefined || !Number.isFinite(milli))
    return "–";
  if (milli === 0) return "0";
  if (milli < 1000) return `${Math.round(milli)}m`;
  return coresText(milli);
}

export function memoryText(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes))
    return "–";
  if (bytes <= 0) return "0";
  if (bytes >= GIB) {
    const gib = bytes / GIB;
    return `${gib < 10 ? gib.toFixed(1) : Math.round(gib)}Gi`;
  }
  if (bytes >= MIB) return `${Math.floor(bytes / MIB)}Mi`;
  return `${Math.floor(bytes / 1024)}Ki`;
}

export function ageText(seconds: number | null | undefined): string {
  if (
    seconds === null ||
    seconds === undefined ||
    !Number.isFinite(seconds) ||
    seconds < 0
  )
    return "-";
  const s = Math.floor(seconds);
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86400)
    return `${Math.floor(s / 3600)}h${Math.floor((s % 3600) / 60)}m`;
  return `${Math.floor(s / 86400)}d${Math.floor((s % 86400) / 3600)}h`;
}

const HUNDRED_YEARS = 3_155_760_000;

export function timeAgoText(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds))
    return "-";
  if (seconds > HUNDRED_YEARS) return "unknown";
  return `${ageText(seconds)} ago`;
}

export function durationText(seconds: number | null | undefined): string {
  if (
    seconds === null ||
    seconds === undefined ||
    !Number.isFinite(seconds) ||
    seconds < 0
  )
    return "-";
  const s = Math.floor(seconds);
  if (s < 60) return `${s}s`;
  if (s < 3600) {
    const rest = s % 60;
    return `${Math.floor(s / 60)}m${rest ? ` ${rest}s` : ""}`;
  }
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

export function timestampText(text: string | null | undefined): string {
  if (!text) return "-";
  const time = new Date(text);
  if (Number.isNaN(time.getTime())) return text;
  return time.toLocaleString();
}

export function listText(items: readonly string[] | null | undefined): string {
  return items && items.length > 0 ? items.join(", ") : "-";
}

const GREEN_STATUS = new Set([
  "Running",
  "Complete",
  "Completed",
  "Succeeded",
  "Bound",
  "Available",
]);
const AMBER_STATUS = new Set([
  "Pending",
  "ContainerCreating",
  "PodInitializing",
  "PodReadyToStartContainers",
  "SchedulingGated",
  "Terminating",
  "Suspended",
  "NotReady",
  "Released",
]);

export function statusTone(status: string): Tone {
  if (GREEN_STATUS.has(status)) return "green";
  if (AMBER_STATUS.has(status) || /^Init:\d+\/\d+$/.test(status))
    return "amber";
  return "red";
}

export function readyTone(text: string): Tone | null {
  const slash = text.indexOf("/");
  if (slash < 0) return null;
  const a = text.slice(0, slash);
  const b = text.slice(slash + 1);
  if (b === "0") return "muted";
  return a === b ? "green" : "amber";
}

// ---- Node viewer ---------------------------------------------------------------------------

// CPU in the node detail: whole cores as such, anything else in millicores.
export function detailCpuText(milli: number): string {
  if (!(milli > 0)) return "0";
  return milli % 1000 === 0 ? String(milli / 1000) : `${milli}m`;
}

// Memory and storage of nodes: never Ki, the smallest unit is Mi.
export function nodeMemoryText(bytes: number): string {
  if (!(bytes > 0)) return "0";
  if (bytes >= GIB) {
    const gib = bytes / GIB;
    return `${gib < 10 ? gib.toFixed(1) : Math.round(gib)}Gi`;
  }
  return `${Math.floor(bytes / MIB)}Mi`;
}

export function percentOf(used: number, total: number, cap = 100): number {
  if (!(total > 0)) return 0;
  return Math.min(cap, Math.round((used / total) * 100));
}

export function runtimeText(runtime: string | null | undefined): string {
  if (!runtime) return "-";
  const at = runtime.indexOf("://");
  return at < 0 ? runtime : `${runtime.slice(0, at)} ${runtime.slice(at + 3)}`;
}

export function providerIdText(id: string | null | undefined): string {
  if (!id) return "-";
  return id.length <= 42 ? id : `${id.slice(0, 20)}…${id.slice(-14)}`;
}

export interface AddressLike {
  kind: string;
  address: string;
}

export function addressOf(
  addresses: readonly AddressLike[] | null | undefined,
  kind: string,
) {
  const want = kind.toLowerCase();
  return addresses?.find((a) => a.kind.toLowerCase() === want)?.address ?? null;
}

export function nodeStatus(node: {
  deleting: boolean;
  cordoned: boolean;
  ready: boolean;
  status: string;
}): { text: string; tone: Tone } {
  if (node.deleting) return { text: "Deleting", tone: "red" };
  if (node.cordoned) return { text: "Cordoned", tone: "amber" };
  if (node.ready) return { text: "Ready", tone: "green" };
  return { text: node.status, tone: "amber" };
}

// Bars: red from 90 %, amber from 70 %.
export function loadTone(percent: number): Tone {
  if (percent >= 90) return "red";
  if (percent >= 70) return "amber";
  return "green";
}
