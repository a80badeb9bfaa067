import { QueryClientProvider } from "@tanstack/react-query";
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { useAwsSharedCredentials } from "../credentials/AwsSharedCredentialsProvider";
import { credentialSignature, isCredentialProblem, sourceOf } from "../credentials/credentialSets";
import type { CredentialSet } from "../credentials/credentialSets";
import type { AwsKeys } from "../signer";
import type { AccountTab, TabState } from "./AccountTabsProvider";
import { tabPrefix, useAccountTabs } from "./AccountTabsProvider";
import { readValue, removeValue, writeValue } from "./tabStorage";

export interface AccountSession {
  tab: AccountTab;
  credential: CredentialSet | null;
  state: TabState;
  credentials: AwsKeys | null;
  expiration?: string;
  error: unknown;
  reconnect: () => void;
  reportFailure: (error: unknown) => boolean;
}

const Context = createContext<AccountSession | null>(null);

const REFRESH_LEAD_MS = 5 * 60 * 1000;
const MIN_REFRESH_MS = 30 * 1000;

// When a silent refresh of SSO role keys runs: five minutes before they expire, at least 30 s on.
export function refreshDelay(expiration: string, now = Date.now()): number | null {
  const at = Date.parse(expiration);
  if (Number.isNaN(at)) return null;
  return Math.max(MIN_REFRESH_MS, at - now - REFRESH_LEAD_MS);
}

function messageOf(error: unknown): string | null {
  if (error === null || error === undefined) return null;
  return error instanceof Error ? error.message : String(error);
}

export function AccountScope({ tab, children }: { tab: AccountTab; children: ReactNode }) {
  const sets = useAwsSharedCredentials();
  const tabs = useAccountTabs();
  const credential = sets.get(tab.credentialId);
  const signature = credential ? credentialSignature(sourceOf(credential)) : "missing";
  const nonce = tabs.reconnectNonce[tab.id] ?? 0;
  const [state, setState] = useState<TabState>("resolving");
  const [keys, setKeys] = useState<{ credentials: AwsKeys; expiration?: string } | null>(null);
  const [error, setError] = useState<unknown>(null);
  const run = useRef(0);
  const { resolve } = sets;
  const { reportStatus, queryClientFor } = tabs;
  const isSsoCache = credential?.kind === "sso" && credential.option === "cache";

  useEffect(() => {
    if (!sets.loaded) return;
    const mine = ++run.current;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const attempt = async (fresh: boolean, silent: boolean) => {
      if (!silent) setState("resolving");
      try {
        const resolved = await resolve(tab.credentialId, { fresh });
        if (run.current !== mine) return;
        setKeys({ credentials: resolved.credentials, expiration: resolved.expiration });
        setError(null);
        setState("ready");
        if (isSsoCache && resolved.expiration) {
          const delay = refreshDelay(resolved.expiration);
          if (delay !== null) timer = setTimeout(() => void attempt(true, true), delay);
        }
      } catch (failure) {
        if (run.current !== mine) return;
        setError(failure);
        setState("error");
      }
    };
    if (nonce > 0) void queryClientFor(tab.id).invalidateQueries();
    void attempt(nonce > 0, false);
    return () => {
      run.current += 1;
      if (timer) clearTimeout(timer);
    };
  }, [sets.loaded, signature, nonce, tab.id, tab.credentialId, resolve, queryClientFor, isSsoCache]);

  useEffect(() => {
    reportStatus(tab.id, { state, error: messageOf(error) });
  }, [reportStatus, tab.id, state, error]);

  const reportFailure = useCallback((failure: unknown) => {
    if (!isCredentialProblem(failure)) return false;
    run.current += 1;
    setError(failure);
    setState("error");
    return true;
  }, []);

  const session = useMemo<AccountSession>(
    () => ({
      tab,
      credential,
      state,
      credentials: keys?.credentials ?? null,
      expiration: keys?.expiration,
      error,
      reconnect: () => tabs.reconnect(tab.id),
      reportFailure,
    }),
    [tab, credential, state, keys, error, tabs, reportFailure],
  );

  return (
    <Context.Provider value={session}>
      <QueryClientProvider client={queryClientFor(tab.id)}>{children}</QueryClientProvider>
    </Context.Provider>
  );
}

export function useAccountSession(): AccountSession {
  const value = useContext(Context);
  if (!value) throw new Error("useAccountSession must be used within an AccountScope");
  return value;
}

function useScopeOrThrow(): AccountSession {
  const value = useContext(Context);
  if (!value) throw new Error("Account tab state must be used within an AccountScope");
  return value;
}

// A JSON value kept per tab under "stratodesk-<namespace>@<tab id>-<name>".
export function useTabState<T>(name: string, defaultValue: T): [T, (next: T | ((p: T) => T)) => void, () => void] {
  const session = useScopeOrThrow();
  const { namespace } = useAccountTabs();
  const key = `${tabPrefix(namespace, session.tab.id)}${name}`;
  const [value, setValue] = useState<T>(() => readValue(key, defaultValue));
  const keyRef = useRef(key);
  if (keyRef.current !== key) {
    keyRef.current = key;
    setValue(readValue(key, defaultValue));
  }
  const set = useCallback(
    (next: T | ((p: T) => T)) => {
      setValue((previous) => {
        const value = typeof next === "function" ? (next as (p: T) => T)(previous) : next;
        if (value === undefined) removeValue(key);
        else writeValue(key, value);
        return value;
      });
    },
    [key],
  );
  const reset = useCallback(() => {
    removeValue(key);
    setValue(defaultValue);
    // The default is the caller's constant.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return [value, set, reset];
}

// Per-tab state that survives the tool being unmounted but not a reload.
export function useTabMemory<T>(name: string, initial: T): [T, (next: T) => void] {
  const session = useScopeOrThrow();
  const { memoryFor } = useAccountTabs();
  const memory = memoryFor(session.tab.id);
  const [value, setValue] = useState<T>(() => (memory.has(name) ? (memory.get(name) as T) : initial));
  const set = useCallback(
    (next: T) => {
      memory.set(name, next);
      setValue(next);
    },
    [memory, name],
  );
  return [value, set];
}
