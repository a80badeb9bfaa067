import type { QueryClient } from "@tanstack/react-query";
import { createContext, useCallback, useContext, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { createQueryClient } from "../../lib/network";
import { randomId } from "../credentials/credentialSets";
import { frameKey, readValue, removePrefix, writeValue } from "./tabStorage";

export interface AccountTab {
  id: string;
  credentialId: string;
  label?: string;
}

export type TabState = "resolving" | "ready" | "error";
export interface TabStatus {
  state: TabState;
  error: string | null;
}

export interface AccountTabs {
  namespace: string;
  tabs: AccountTab[];
  activeTab: AccountTab | null;
  loaded: boolean;
  setActive: (id: string) => void;
  addTab: (credentialId: string) => AccountTab;
  updateTab: (id: string, changes: Partial<Pick<AccountTab, "label" | "credentialId">>) => void;
  moveTab: (id: string, beforeId: string | null) => void;
  closeTab: (id: string) => void;
  reconnect: (id: string) => void;
  reconnectNonce: Record<string, number>;
  status: Record<string, TabStatus>;
  reportStatus: (id: string, status: TabStatus) => void;
  queryClientFor: (id: string) => QueryClient;
  memoryFor: (id: string) => Map<string, unknown>;
}

const Context = createContext<AccountTabs | null>(null);

export function tabPrefix(namespace: string, tabId: string): string {
  return `stratodesk-${namespace}@${tabId}-`;
}

// The tab that becomes active when `closing` goes: the one now at its place, else the last.
export function nextActiveAfterClose(tabs: AccountTab[], closing: string, active: string | null): string | null {
  const index = tabs.findIndex((t) => t.id === closing);
  if (index < 0) return active;
  const rest = tabs.filter((t) => t.id !== closing);
  if (active !== closing) return active;
  if (rest.length === 0) return null;
  return rest[Math.min(index, rest.length - 1)].id;
}

export function moveTabIn(tabs: AccountTab[], id: string, beforeId: string | null): AccountTab[] {
  if (id === beforeId) return tabs;
  const moving = tabs.find((t) => t.id === id);
  if (!moving || (beforeId !== null && !tabs.some((t) => t.id === beforeId))) return tabs;
  const rest = tabs.filter((t) => t.id !== id);
  if (beforeId === null) return [...rest, moving];
  const at = rest.findIndex((t) => t.id === beforeId);
  return [...rest.slice(0, at), moving, ...rest.slice(at)];
}

export type AccountTabsProviderProps = {
  namespace: string;
  onTabClosed?: (id: string) => void;
  children: ReactNode;
};

export function AccountTabsProvider({ namespace, onTabClosed, children }: AccountTabsProviderProps) {
  const tabsKey = frameKey("account-tabs", namespace);
  const activeKey = frameKey("active-account-tab", namespace);
  const [tabs, setTabsState] = useState<AccountTab[]>(() => readValue<AccountTab[]>(tabsKey, []));
  const [activeId, setActiveState] = useState<string>(() => readValue<string>(activeKey, ""));
  const [status, setStatus] = useState<Record<string, TabStatus>>({});
  const [reconnectNonce, setNonce] = useState<Record<string, number>>({});
  const clients = useRef(new Map<string, QueryClient>());
  const memories = useRef(new Map<string, Map<string, unknown>>());
  const tabsRef = useRef(tabs);
  tabsRef.current = tabs;
  const activeRef = useRef(activeId);
  activeRef.current = activeId;

  const setTabs = useCallback(
    (next: AccountTab[]) => {
      tabsRef.current = next;
      setTabsState(next);
      writeValue(tabsKey, next);
    },
    [tabsKey],
  );
  const setActive = useCallback(
    (id: string) => {
      activeRef.current = id;
      setActiveState(id);
      writeValue(activeKey, id);
    },
    [activeKey],
  );

  const addTab = useCallback(
    (credentialId: string) => {
      const tab: AccountTab = { id: randomId("a-"), credentialId };
      setTabs([...tabsRef.current, tab]);
      setActive(tab.id);
      return tab;
    },
    [setTabs, setActive],
  );

  const updateTab = useCallback(
    (id: string, changes: Partial<Pick<AccountTab, "label" | "credentialId">>) => {
      setTabs(
        tabsRef.current.map((t) => {
          if (t.id !== id) return t;
          const next = { ...t, ...changes };
          if (!next.label) delete next.label;
          return next;
        }),
      );
    },
    [setTabs],
  );

  const moveTab = useCallback((id: string, beforeId: string | null) => setTabs(moveTabIn(tabsRef.current, id, beforeId)), [setTabs]);

  const closeTab = useCallback(
    (id: string) => {
      const current = tabsRef.current;
      if (!current.some((t) => t.id === id)) return;
      const active = current.some((t) => t.id === activeRef.current) ? activeRef.current : (current[0]?.id ?? null);
      const next = nextActiveAfterClose(current, id, active);
      setTabs(current.filter((t) => t.id !== id));
      setActive(next ?? "");
      clients.current.get(id)?.clear();
      clients.current.delete(id);
      memories.current.delete(id);
      setStatus((s) => Object.fromEntries(Object.entries(s).filter(([key]) => key !== id)));
      removePrefix(tabPrefix(namespace, id));
      onTabClosed?.(id);
    },
    [namespace, onTabClosed, setTabs, setActive],
  );

  const reconnect = useCallback(
    (id: string) => {
      setActive(id);
      setNonce((n) => ({ ...n, [id]: (n[id] ?? 0) + 1 }));
    },
    [setActive],
  );

  const reportStatus = useCallback((id: string, next: TabStatus) => {
    setStatus((s) => (s[id]?.state === next.state && s[id]?.error === next.error ? s : { ...s, [id]: next }));
  }, []);

  const queryClientFor = useCallback((id: string) => {
    let client = clients.current.get(id);
    if (!client) {
      client = createQueryClient();
      clients.current.set(id, client);
    }
    return client;
  }, []);

  const memoryFor = useCallback((id: string) => {
    let memory = memories.current.get(id);
    if (!memory) {
      memory = new Map();
      memories.current.set(id, memory);
    }
    return memory;
  }, []);

  const activeTab = tabs.find((t) => t.id === activeId) ?? tabs[0] ?? null;

  const value = useMemo<AccountTabs>(
    () => ({
      namespace,
      tabs,
      activeTab,
      loaded: true,
      setActive,
      addTab,
      updateTab,
      moveTab,
      closeTab,
      reconnect,
      reconnectNonce,
      status,
      reportStatus,
      queryClientFor,
      memoryFor,
    }),
    [namespace, tabs, activeTab, setActive, addTab, updateTab, moveTab, closeTab, reconnect, reconnectNonce, status, reportStatus, queryClientFor, memoryFor],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}

export function useAccountTabs(): AccountTabs {
  const value = useContext(Context);
  if (!value) throw new Error("useAccountTabs must be used within an AccountTabsProvider");
  return value;
}
