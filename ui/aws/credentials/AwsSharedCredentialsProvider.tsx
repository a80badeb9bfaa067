import { createContext, useCallback, useContext, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { useSecureState } from "../../lib/useSecureState";
import { authenticateAwsCredentials } from "../signer";
import type { AwsKeys, CallerIdentity } from "../signer";
import {
  CredentialError,
  credentialSignature,
  defaultCredentialName,
  isExpired,
  isStoredSet,
  randomId,
  resolveSource,
  sourceOf,
} from "./credentialSets";
import type { CredentialDraft, CredentialSet, CredentialSource } from "./credentialSets";

export interface ResolvedSet {
  credentials: AwsKeys;
  expiration?: string;
  identity?: CallerIdentity;
  name: string;
}

export interface AwsSharedCredentials {
  credentials: CredentialSet[];
  loaded: boolean;
  validate: (source: CredentialSource, keys?: AwsKeys) => Promise<CallerIdentity>;
  add: (draft: CredentialDraft, identity?: CallerIdentity) => Promise<CredentialSet>;
  update: (id: string, draft: CredentialDraft, identity?: CallerIdentity) => Promise<CredentialSet>;
  remove: (id: string) => void;
  move: (id: string, beforeId: string | null) => void;
  clone: (id: string) => CredentialSet | null;
  get: (id: string) => CredentialSet | null;
  expirationOf: (id: string) => string | undefined;
  resolve: (id: string, options?: { fresh?: boolean }) => Promise<ResolvedSet>;
  nameOf: (id: string) => string;
}

const Context = createContext<AwsSharedCredentials | null>(null);

const ROLE_KEY_MARGIN_MS = 5 * 60 * 1000;

interface CachedRoleKeys {
  signature: string;
  keys: AwsKeys;
  expiration?: string;
}

export async function validateSource(source: CredentialSource, keys?: AwsKeys): Promise<CallerIdentity> {
  const resolved = keys ?? (await resolveSource(source)).keys;
  const outcome = await authenticateAwsCredentials(resolved);
  if (outcome.error || !outcome.data) throw new Error(outcome.error ?? "Authentication failed");
  return outcome.data;
}

// Moves `id` before `beforeId` (or to the end) within one list; a list without the target stays.
export function moveWithin<T extends { id: string }>(list: T[], id: string, beforeId: string | null): T[] {
  const moving = list.find((s) => s.id === id);
  if (!moving) return list;
  if (beforeId !== null && !list.some((s) => s.id === beforeId)) return list;
  const rest = list.filter((s) => s.id !== id);
  if (beforeId === null) return [...rest, moving];
  const at = rest.findIndex((s) => s.id === beforeId);
  return [...rest.slice(0, at), moving, ...rest.slice(at)];
}

function makeRecord(id: string, draft: CredentialDraft, identity: CallerIdentity | undefined): CredentialSet {
  const name = draft.name.trim() || defaultCredentialName(draft.source, identity);
  return { ...draft.source, v: 1, id, name, identity, saved: draft.save, color: draft.color ?? null } as CredentialSet;
}

export function AwsSharedCredentialsProvider({ children }: { children: ReactNode }) {
  const [storedRaw, setStored, , storedLoaded] = useSecureState<unknown>("profiles", [], "aws-shared-credentials");
  const [unsaved, setUnsaved] = useState<CredentialSet[]>([]);
  const roleKeys = useRef(new Map<string, CachedRoleKeys>());

  const saved = useMemo(
    () => (Array.isArray(storedRaw) ? storedRaw.filter(isStoredSet).map((s) => ({ ...s, saved: true })) : []),
    [storedRaw],
  );
  const credentials = useMemo(() => [...saved, ...unsaved], [saved, unsaved]);
  const latest = useRef(credentials);
  latest.current = credentials;

  // An update given before the saved list has loaded applies to the loaded list (the hook's rule).
  const setSaved = useCallback(
    (next: (list: CredentialSet[]) => CredentialSet[]) =>
      setStored((raw: unknown) => next(Array.isArray(raw) ? raw.filter(isStoredSet) : [])),
    [setStored],
  );

  const get = useCallback((id: string) => latest.current.find((s) => s.id === id) ?? null, []);

  const add = useCallback(
    async (draft: CredentialDraft, identity?: CallerIdentity) => {
      const who = identity ?? (await validateSource(draft.source));
      const record = makeRecord(randomId("c-"), draft, who);
      if (record.saved) setSaved((list) => [...list, record]);
      else setUnsaved((list) => [...list, record]);
      return record;
    },
    [setSaved],
  );

  const update = useCallback(
    async (id: string, draft: CredentialDraft, identity?: CallerIdentity) => {
      const old = get(id);
      if (!old) throw new Error("These credentials no longer exist.");
      const same = credentialSignature(sourceOf(old)) === credentialSignature(draft.source);
      const who = same ? old.identity : (identity ?? (await validateSource(draft.source)));
      const record = makeRecord(id, draft, who);
      roleKeys.current.delete(id);
      const replace = (list: CredentialSet[]) => list.map((s) => (s.id === id ? record : s));
      if (old.saved === record.saved) {
        if (record.saved) setSaved(replace);
        else setUnsaved(replace);
      } else if (record.saved) {
        setUnsaved((list) => list.filter((s) => s.id !== id));
        setSaved((list) => [...list, record]);
      } else {
        setSaved((list) => list.filter((s) => s.id !== id));
        setUnsaved((list) => [...list, record]);
      }
      return record;
    },
    [get, setSaved],
  );

  const remove = useCallback(
    (id: string) => {
      roleKeys.current.delete(id);
      if (get(id)?.saved) setSaved((list) => list.filter((s) => s.id !== id));
      setUnsaved((list) => list.filter((s) => s.id !== id));
    },
    [get, setSaved],
  );

  const move = useCallback(
    (id: string, beforeId: string | null) => {
      if (id === beforeId) return;
      setSaved((list) => moveWithin(list, id, beforeId));
      setUnsaved((list) => moveWithin(list, id, beforeId));
    },
    [setSaved],
  );

  const clone = useCallback(
    (id: string) => {
      const old = get(id);
      if (!old) return null;
      const copy: CredentialSet = { ...old, id: randomId("c-"), name: `CLONE - ${old.name}` };
      if (copy.saved) setSaved((list) => [...list, copy]);
      else setUnsaved((list) => [...list, copy]);
      return copy;
    },
    [get, setSaved],
  );

  const expirationOf = useCallback(
    (id: string) => {
      const set = get(id);
      if (!set) return undefined;
      if (set.kind === "sso" && set.option === "cache") return roleKeys.current.get(id)?.expiration;
      return "keys" in set ? set.keys.expiration : undefined;
    },
    [get],
  );

  const resolve = useCallback(
    async (id: string, options?: { fresh?: boolean }): Promise<ResolvedSet> => {
      const set = get(id);
      if (!set) {
        throw new CredentialError("The AWS credentials for this tab were removed. Choose credentials to reconnect.", "missing");
      }
      const source = sourceOf(set);
      if (set.kind === "sso" && set.option === "cache") {
        const signature = credentialSignature(source);
        const cached = roleKeys.current.get(id);
        if (!options?.fresh && cached && cached.signature === signature && !isExpired(cached.expiration, ROLE_KEY_MARGIN_MS)) {
          return { credentials: cached.keys, expiration: cached.expiration, identity: set.identity, name: set.name };
        }
        const fetched = await resolveSource(source);
        roleKeys.current.set(id, { signature, keys: fetched.keys, expiration: fetched.expiration });
        return { credentials: fetched.keys, expiration: fetched.expiration, identity: set.identity, name: set.name };
      }
      const fetched = await resolveSource(source);
      return { credentials: fetched.keys, expiration: fetched.expiration, identity: set.identity, name: set.name };
    },
    [get],
  );

  const nameOf = useCallback((id: string) => get(id)?.name ?? "No credentials", [get]);

  const value = useMemo<AwsSharedCredentials>(
    () => ({
      credentials,
      loaded: storedLoaded,
      validate: validateSource,
      add,
      update,
      remove,
      move,
      clone,
      get,
      expirationOf,
      resolve,
      nameOf,
    }),
    [credentials, storedLoaded, add, update, remove, move, clone, get, expirationOf, resolve, nameOf],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}

export function useAwsSharedCredentials(): AwsSharedCredentials {
  const value = useContext(Context);
  if (!value) throw new Error("useAwsSharedCredentials must be used within an AwsSharedCredentialsProvider");
  return value;
}
