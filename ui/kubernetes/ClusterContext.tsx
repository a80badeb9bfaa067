import type { UseQueryResult } from "@tanstack/react-query";
import { useQuery } from "@tanstack/react-query";
import { createContext, useContext } from "react";
import { invoke } from "../lib/ipc";
import { shouldRetryQuery, networkRetryDelay } from "../lib/network";
import { usePersistentState } from "../lib/usePersistentState";
import type { ClusterTab, ConnLogEntry, ConnectionSpec } from "./clusterModel";
import { tabNamespace } from "./clusterModel";

export type ResolveState = "idle" | "resolving" | "ready" | "error";

// What the mounted cluster tab gives its sections.
export interface ClusterFrame {
  tab: ClusterTab;
  displayName: string;
  connection: ConnectionSpec | null;
  connectionKey: string;
  resolveState: ResolveState;
  resolveError: string | null;
  label: string;
  appendLog: (entry: Omit<ConnLogEntry, "ts"> & { ts?: number }) => void;
  openLog: () => void;
  reconnect: () => void;
}

export const ClusterFrameContext = createContext<ClusterFrame | null>(null);

export function useClusterFrame(): ClusterFrame | null {
  return useContext(ClusterFrameContext);
}

export function useEksConnection() {
  const frame = useClusterFrame();
  return {
    connection: frame?.connection ?? null,
    connectionKey: frame?.connectionKey ?? "",
    label: frame?.label ?? "",
    resolveState: frame?.resolveState ?? "idle",
    resolveError: frame?.resolveError ?? null,
  };
}

// Settings of the mounted tab, under its own storage namespace.
export function useTabState<T>(key: string, defaultValue: T) {
  const frame = useClusterFrame();
  return usePersistentState<T>(
    key,
    defaultValue,
    frame ? tabNamespace(frame.tab.id) : "eks-viewer",
  );
}

const FRESH_MS = 60_000;
const KEPT_MS = 10 * 60_000;

export function clusterQueryKey(
  connectionKey: string,
  parts: readonly unknown[],
) {
  return ["eks", connectionKey, ...parts];
}

export function useClusterQuery<T>(
  parts: readonly unknown[],
  fn: (connection: ConnectionSpec) => Promise<T>,
  enabled = true,
): UseQueryResult<T, unknown> {
  const { connection, connectionKey } = useEksConnection();
  return useQuery({
    queryKey: clusterQueryKey(connectionKey, parts),
    queryFn: () => {
      if (!connection) throw new Error("No cluster selected");
      return fn(connection);
    },
    enabled: enabled && !!connection && !!connectionKey,
    staleTime: FRESH_MS,
    gcTime: KEPT_MS,
    refetchOnWindowFocus: false,
    retry: shouldRetryQuery,
    retryDelay: networkRetryDelay,
  });
}

interface VersionResult {
  gitVersion: string;
  supportsKyaml: boolean;
}

export function useClusterVersion(): { supportsKyaml: boolean } {
  const query = useClusterQuery(["cluster-version"], (connection) =>
    invoke<VersionResult>("k8s_cluster_version", { connection }),
  );
  return { supportsKyaml: query.data?.supportsKyaml === true };
}

// Namespace names for the sections' selectors; empty while unknown or failed.
export function useNamespaces(): string[] {
  const query = useClusterQuery(["namespaces"], (connection) =>
    invoke<string[]>("k8s_workloads_namespaces", { connection }),
  );
  return query.data ?? [];
}

export function useHelmNamespaces(): string[] {
  const query = useClusterQuery(["helm", "namespaces"], (connection) =>
    invoke<string[]>("k8s_helm_namespaces", { connection }),
  );
  return query.data ?? [];
}
