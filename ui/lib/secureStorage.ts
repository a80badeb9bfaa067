// Secrets in web storage, only ever as envelopes sealed by the back end (whose key never reaches
// the page). Also moves values sealed the older way, with keys the page held, into envelopes.
import { errorText, invoke } from "./ipc";
import * as log from "./log";
import { keyOrder } from "./keyOrder";

export interface SecureEnvelope {
  v: number;
  kid: string;
  ciphertext: string;
  nonce: string;
}

export interface SecureStoreStatus {
  keyId: string;
  origin: "existing" | "created-missing" | "replaced-invalid";
  backupPath: string | null;
}

export type SecureStoreEvent =
  | { type: "key-replaced"; backupPath: string | null }
  | { type: "lost"; storageKey: string }
  | { type: "unavailable"; message: string };

export const SECURE_STORAGE_LABELS: readonly (readonly [string, string])[] = [
  [
    "stratodesk-encrypted-aws-shared-credentials-profiles",
    "AWS accounts (EKS, SQS, S3)",
  ],
  ["stratodesk-encrypted-aws-auth-aws-credentials", "App AWS sign-in"],
  ["stratodesk-encrypted-aws-auth-aws-identity", "App AWS sign-in"],
  ["stratodesk-encrypted-r2-r2-credentials", "Cloudflare R2 credentials"],
  [
    "stratodesk-encrypted-aws-credentials-playground-sessionToken",
    "Credentials playground",
  ],
  [
    "stratodesk-encrypted-aws-credentials-playground-assumedRole",
    "Credentials playground",
  ],
  ["stratodesk-aws-playground-credentials", "Credentials playground"],
  ["stratodesk-aws-playground-identity", "Credentials playground"],
];

export const OLD_PRODUCTION_KEY = "stratodesk-production-key";
export const OLD_PLAYGROUND_KEY = "stratodesk-aws-playground-encryption-key";
// The playground once kept these two as plain JSON.
const PLAIN_ALLOWED = new Set([
  "stratodesk-aws-playground-credentials",
  "stratodesk-aws-playground-identity",
]);

export function secureStorageKey(name: string, namespace?: string): string {
  return namespace
    ? `stratodesk-encrypted-${namespace}-${name}`
    : `stratodesk-encrypted-${name}`;
}

export function labelOf(storageKey: string): string {
  return (
    SECURE_STORAGE_LABELS.find(([key]) => key === storageKey)?.[1] ?? storageKey
  );
}

export function isEnvelope(value: unknown): value is SecureEnvelope {
  return (
    typeof value === "object" &&
    value !== null &&
    (value as { v?: unknown }).v === 2 &&
    typeof (value as { kid?: unknown }).kid === "string"
  );
}

// Events wait in order for the first listener, which takes them all.
const listeners = new Set<(event: SecureStoreEvent) => void>();
let queued: SecureStoreEvent[] = [];

function emit(event: SecureStoreEvent): void {
  if (listeners.size === 0) {
    queued.push(event);
    return;
  }
  for (const listener of listeners) listener(event);
}

export function onSecureStoreEvent(
  listener: (event: SecureStoreEvent) => void,
): () => void {
  listeners.add(listener);
  if (queued.length > 0) {
    const pending = queued;
    queued = [];
    for (const event of pending) listener(event);
  }
  return () => {
    listeners.delete(listener);
  };
}

// While the back end says its key file was replaced, an envelope of the older key is still the
// only copy of that secret: restoring the backup file brings it back, so it must not be deleted.
let keyReplaced = false;

function readLocal(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeLocal(key: string, text: string): void {
  window.localStorage.setItem(key, text);
}

function removeLocal(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Nothing stored, nothing to remove.
  }
}

function parse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

async function seal(plaintext: string): Promise<SecureEnvelope> {
  return invoke<SecureEnvelope>("secure_encrypt", { plaintext });
}

interface DecryptTextResult {
  success: boolean;
  plaintext?: string | null;
  error?: string | null;
}

async function openOld(
  encrypted: { ciphertext: string; nonce: string },
  keys: string[],
): Promise<string | null> {
  for (const keyBase64 of keys) {
    try {
      const result = await invoke<DecryptTextResult>("decrypt_text", {
        encryptedData: {
          ciphertext: encrypted.ciphertext,
          nonce: encrypted.nonce,
        },
        keyBase64,
      });
      if (result?.success && typeof result.plaintext === "string")
        return result.plaintext;
    } catch {
      // The next old key may open it.
    }
  }
  return null;
}

// Moves one value sealed the older way into an envelope; answers false when it cannot be opened.
// It runs in the key's order, ahead of anything asked of the key, and like a write it is dropped
// by a removal asked for after the move was: a sign-out during the move must not bring the old
// secret back.
async function migrateKey(storageKey: string, asked: number): Promise<boolean> {
  const stored = readLocal(storageKey);
  if (stored === null) return true;
  const parsed = parse(stored);
  if (isEnvelope(parsed)) return true;
  let plaintext: string | null = null;
  if (
    typeof parsed === "object" &&
    parsed !== null &&
    typeof (parsed as { ciphertext?: unknown }).ciphertext === "string" &&
    typeof (parsed as { nonce?: unknown }).nonce === "string"
  ) {
    const oldKeys = [OLD_PRODUCTION_KEY, OLD_PLAYGROUND_KEY]
      .map((key) => readLocal(key))
      .filter((value): value is string => !!value);
    plaintext = await openOld(
      parsed as { ciphertext: string; nonce: string },
      oldKeys,
    );
  } else if (PLAIN_ALLOWED.has(storageKey)) {
    plaintext = stored;
  }
  if (plaintext === null) {
    void log.debug(`Secure store: could not migrate ${storageKey}; left as is`);
    return false;
  }
  const envelope = await seal(plaintext);
  if ((removals.get(storageKey) ?? 0) !== asked) return true;
  writeLocal(storageKey, JSON.stringify(envelope));
  void log.debug(`Secure store: migrated ${storageKey}`);
  return true;
}

// Asks for every key's move at once, so each is ahead of what is asked of the key later; each
// starts once the back end's key is known.
async function migrate(status: Promise<unknown>): Promise<void> {
  const moved = await Promise.all(
    SECURE_STORAGE_LABELS.map(([storageKey]) => {
      const asked = removals.get(storageKey) ?? 0;
      return inOrder(storageKey, async () => {
        await status;
        return migrateKey(storageKey, asked);
      });
    }),
  );
  // With nothing left sealed the older way, the page-held keys protect nothing any more, and a
  // key kept in the clear next to the data is only a liability.
  if (moved.every(Boolean)) {
    removeLocal(OLD_PLAYGROUND_KEY);
    removeLocal(OLD_PRODUCTION_KEY);
  }
}

let ready: Promise<SecureStoreStatus> | undefined;

// Every operation on a key asks for this before it takes its place in the key's order: the
// first asking puts the moves of older values ahead of it.
export function ensureSecureStore(): Promise<SecureStoreStatus> {
  if (ready) return ready;
  const status = invoke<SecureStoreStatus>("secure_store_status", {}).then(
    (answer) => {
      if (answer.origin === "replaced-invalid") {
        keyReplaced = true;
        emit({ type: "key-replaced", backupPath: answer.backupPath ?? null });
      }
      return answer;
    },
  );
  const run = Promise.all([status, migrate(status)]).then(([answer]) => answer);
  ready = run;
  run.catch((error: unknown) => {
    if (ready === run) ready = undefined;
    emit({ type: "unavailable", message: errorText(error) });
  });
  return run;
}

// Reads, writes and removals of one key run one after another, in the order they were asked
// for: sealing takes a call to the back end, and a slow sealing that finished after a later one
// would store the older value.
const order = keyOrder();
const inOrder = <T>(key: string, body: () => Promise<T>): Promise<T> =>
  order.run(key, body);

// Removals asked for each key so far. A write asked for before a removal never lands after it,
// even when its sealing is already under way: signing out must not leave the keys stored.
const removals = new Map<string, number>();

export function setSecureItem(storageKey: string, text: string): Promise<void> {
  const asked = removals.get(storageKey) ?? 0;
  const started = ensureSecureStore();
  return inOrder(storageKey, async () => {
    if ((removals.get(storageKey) ?? 0) !== asked) return;
    await started;
    const envelope = await seal(text);
    if ((removals.get(storageKey) ?? 0) !== asked) return;
    writeLocal(storageKey, JSON.stringify(envelope));
  });
}

export function getSecureItem(storageKey: string): Promise<string | null> {
  const started = ensureSecureStore();
  return inOrder(storageKey, async () => {
    await started;
    return readSealed(storageKey);
  });
}

async function readSealed(storageKey: string): Promise<string | null> {
  const stored = readLocal(storageKey);
  if (stored === null) return null;
  const envelope = parse(stored);
  if (!isEnvelope(envelope)) return null;
  try {
    return await invoke<string>("secure_decrypt", { envelope });
  } catch (error) {
    const text = errorText(error);
    if (text.startsWith("KEY_CHANGED") && !keyReplaced) {
      removeLocal(storageKey);
      emit({ type: "lost", storageKey });
    }
    void log.debug(`Secure store: could not read ${storageKey}: ${text}`);
    return null;
  }
}

// Removes the key at once; writes asked for earlier are dropped.
export function removeSecureItem(storageKey: string): void {
  removals.set(storageKey, (removals.get(storageKey) ?? 0) + 1);
  removeLocal(storageKey);
}

// Tests start each case from a fresh page.
export function resetSecureStoreForTests(): void {
  ready = undefined;
  keyReplaced = false;
  queued = [];
  listeners.clear();
}
