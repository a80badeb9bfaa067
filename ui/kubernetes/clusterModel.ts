// Cluster tabs, connection keys, the connection log and the error hints of the cluster viewer.

export type KubeconfigTab = {
  id: string;
  kind: "kubeconfig";
  context: string;
  path?: string | null;
  cluster?: string;
  label?: string;
};
export type EksTab = {
  id: string;
  kind: "eks";
  region: string;
  clusterName: string;
  credentialProfileId: string;
  label?: string;
};
export type ClusterTab = KubeconfigTab | EksTab;
export type TabPick = Omit<KubeconfigTab, "id"> | Omit<EksTab, "id">;

export type ConnectionSpec =
  | { kind: "kubeconfig"; context: string | null; path: string | null }
  | {
      kind: "eks";
      endpoint: string;
      caData: string;
      region: string;
      clusterName: string;
      accessKeyId: string;
      secretAccessKey: string;
      sessionToken?: string | null;
    };

export function tabIdentity(tab: TabPick | ClusterTab): string {
  return tab.kind === "eks"
    ? `eks:${tab.credentialProfileId}:${tab.region}:${tab.clusterName}`
    : `kubeconfig:${tab.path ?? ""}#${tab.context}`;
}

export function tabDisplayName(tab: ClusterTab): string {
  const label = tab.label?.trim();
  if (label) return label;
  return tab.kind === "eks" ? tab.clusterName : tab.context;
}

export function newTabId(): string {
  let id = "";
  while (id.length < 8) id += Math.random().toString(36).slice(2);
  return `t-${id.slice(0, 8)}`;
}

// Settings of the tab "default" keep the plain namespace of the older single-cluster viewer.
export function tabNamespace(id: string): string {
  return id === "default" ? "eks-viewer" : `eks-viewer@${id}`;
}

export function connectionKey(spec: ConnectionSpec | null): string {
  if (!spec) return "";
  if (spec.kind === "kubeconfig") {
    const context = spec.context || "<current>";
    return spec.path
      ? `kubeconfig:${spec.path}#${context}`
      : `kubeconfig:${context}`;
  }
  return `eks:${spec.region}:${spec.clusterName}:${spec.endpoint}:${spec.accessKeyId}`;
}

// The one tab made from the older settings, read as JSON strings from web storage.
export function migrateOldSettings(
  read: (key: string) => string | null,
): ClusterTab[] {
  const get = (key: string): string | null => {
    const text = read(`stratodesk-eks-viewer-${key}`);
    if (text === null) return null;
    try {
      const value: unknown = JSON.parse(text);
      return typeof value === "string" ? value : null;
    } catch {
      return null;
    }
  };
  const source = get("source") ?? "eks";
  const context = get("context");
  if (source === "kubeconfig" && context)
    return [{ id: "default", kind: "kubeconfig", context }];
  const cluster = get("cluster");
  if (cluster) {
    return [
      {
        id: "default",
        kind: "eks",
        region: get("region") ?? "us-east-1",
        clusterName: cluster,
        credentialProfileId: "",
      },
    ];
  }
  return [];
}

// Appends the picks that are not open yet; answers the new list and the tab to activate.
export function addTabs(
  tabs: ClusterTab[],
  picks: TabPick[],
  makeId: () => string = newTabId,
): { tabs: ClusterTab[]; activate: string | null } {
  const next = [...tabs];
  let activate: string | null = null;
  for (const pick of picks) {
    const identity = tabIdentity(pick);
    let tab = next.find((t) => tabIdentity(t) === identity);
    if (!tab) {
      tab = { ...pick, id: makeId() } as ClusterTab;
      next.push(tab);
    }
    activate ??= tab.id;
  }
  return { tabs: next, activate };
}

export function moveTab(
  tabs: ClusterTab[],
  id: string,
  beforeId: string | null,
): ClusterTab[] {
  const tab = tabs.find((t) => t.id === id);
  if (!tab || id === beforeId) return tabs;
  const rest = tabs.filter((t) => t.id !== id);
  const at = beforeId === null ? -1 : rest.findIndex((t) => t.id === beforeId);
  if (at < 0) return [...rest, tab];
  return [...rest.slice(0, at), tab, ...rest.slice(at)];
}

// Removes a tab; when it was active, the tab now at its position (else the last) takes over.
export function closeTab(
  tabs: ClusterTab[],
  id: string,
  activeId: string | null,
): { tabs: ClusterTab[]; active: string | null } {
  const index = tabs.findIndex((t) => t.id === id);
  if (index < 0) return { tabs, active: activeId };
  const next = tabs.filter((t) => t.id !== id);
  if (activeId !== id) return { tabs: next, active: activeId };
  const successor = next[index] ?? next[next.length - 1];
  return { tabs: next, active: successor?.id ?? null };
}

// ---- Connection log -------------------------------------------------------------------------

export type LogLevel = "info" | "warn" | "error";
export interface ConnLogEntry {
  ts: number;
  level: LogLevel;
  source: string;
  step: string;
  message: string;
}
export interface ConnLog {
  entries: ConnLogEntry[];
  errors: number;
  warnings: number;
}
export const EMPTY_LOG: ConnLog = { entries: [], errors: 0, warnings: 0 };
export const LOG_LIMIT = 500;

export function appendLog(
  log: ConnLog,
  entry: Omit<ConnLogEntry, "ts"> & { ts?: number },
  now = Date.now(),
): ConnLog {
  const full: ConnLogEntry = { ...entry, ts: entry.ts ?? now };
  const entries =
    log.entries.length >= LOG_LIMIT
      ? [...log.entries.slice(log.entries.length - LOG_LIMIT + 1), full]
      : [...log.entries, full];
  return {
    entries,
    errors: log.errors + (full.level === "error" ? 1 : 0),
    warnings: log.warnings + (full.level === "warn" ? 1 : 0),
  };
}

export function filterLog(
  entries: ConnLogEntry[],
  filter: string,
  problemsOnly: boolean,
) {
  const needle = filter.trim().toLowerCase();
  return entries.filter(
    (e) =>
      (!problemsOnly || e.level !== "info") &&
      (!needle ||
        e.message.toLowerCase().includes(needle) ||
        e.step.toLowerCase().includes(needle) ||
        e.source.toLowerCase().includes(needle)),
  );
}

export function logLineText(e: ConnLogEntry): string {
  const time = new Date(e.ts).toLocaleTimeString();
  return `${time} [${e.level}] ${e.source}/${e.step}: ${e.message}`;
}

// ---- Error hints ----------------------------------------------------------------------------

const HINTS: [RegExp, string][] = [
  [
    /sso session .*(expired|invalid)|aws sso login/i,
    "AWS SSO session expired. Sign in again, then Reconnect.",
  ],
  [
    /ExpiredToken|security token included in the request is expired|token (has )?expired/i,
    "AWS credentials expired. Update them, then Reconnect.",
  ],
  [
    /InvalidClientTokenId|SignatureDoesNotMatch|UnrecognizedClient|InvalidAccessKeyId/i,
    "AWS rejected the access keys. Check the credentials.",
  ],
  [
    /`aws` not found|executable file not found|No such file or directory.*\baws\b|command not found/i,
    "AWS CLI not found. Check it is installed.",
  ],
  [
    /credential plugin|auth exec|exec command|ExecCredential/i,
    "Credential plugin failed. Check the Connection Log.",
  ],
  [
    /failed to read kubeconfig|context .* (not found|does not exist)|no such context/i,
    "Kubeconfig context not found. Check the file.",
  ],
  [
    /\b401\b|unauthorized/i,
    "Cluster rejected the credentials. Check cluster access.",
  ],
  [/\b403\b|forbidden/i, "Access denied. Check RBAC permissions."],
  [
    /x509|certificate|tls handshake/i,
    "TLS verification failed. Check the cluster endpoint.",
  ],
  [
    /timed? ?out|connection refused|could not resolve|dns error|no route to host|network is unreachable|error trying to connect/i,
    "Cluster unreachable. Check network or VPN.",
  ],
];

export function clusterErrorHint(error: string): string {
  for (const [pattern, hint] of HINTS) if (pattern.test(error)) return hint;
  const trimmed = error.trim();
  const end = /\.\s|\n/.exec(trimmed);
  let first = end
    ? trimmed.slice(0, end.index + (end[0].startsWith(".") ? 1 : 0)).trim()
    : trimmed;
  if (!first) first = trimmed;
  return first.length > 100 ? `${first.slice(0, 97)}…` : first;
}
