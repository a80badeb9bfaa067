// Plain persistent storage for page settings: small values in local storage, larger ones in
// IndexedDB, so local storage (which blocks and has a small quota) stays small.

import { keyOrder } from "./keyOrder";

const DB_NAME = "stratodesk-storage";
const STORE = "persistent-state";
const LOCAL_LIMIT_BYTES = 5 * 1024;

export type StorageLocation = "both" | "localStorage" | "indexedDB" | "none";

export function storageKey(key: string, namespace?: string): string {
  return namespace ? `stratodesk-${namespace}-${key}` : `stratodesk-${key}`;
}

// Counted at two bytes per character, as browsers store UTF-16.
export function storedSize(text: string): number {
  return text.length * 2;
}

const kb = (text: string) => (storedSize(text) / 1024).toFixed(1);

let dbPromise: Promise<IDBDatabase> | undefined;

function openDb(): Promise<IDBDatabase> {
  if (dbPromise) return dbPromise;
  dbPromise = new Promise<IDBDatabase>((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = indexedDB.open(DB_NAME, 1);
    } catch {
      reject(new Error("Failed to open IndexedDB"));
      return;
    }
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(STORE)) {
        request.result.createObjectStore(STORE, { keyPath: "key" });
      }
    };
    request.onsuccess = () => {
      const db = request.result;
      // Another tab upgrading or the browser closing it: open afresh next time.
      db.onclose = () => {
        dbPromise = undefined;
      };
      resolve(db);
    };
    request.onerror = () => reject(new Error("Failed to open IndexedDB"));
  });
  dbPromise.catch(() => {
    dbPromise = undefined;
  });
  return dbPromise;
}

function run<T>(
  key: string,
  mode: IDBTransactionMode,
  failure: string,
  body: (store: IDBObjectStore) => IDBRequest,
): Promise<T> {
  return openDb().then(
    (db) =>
      new Promise<T>((resolve, reject) => {
        try {
          const tx = db.transaction(STORE, mode);
          const request = body(tx.objectStore(STORE));
          tx.oncomplete = () => resolve(request.result as T);
          tx.onerror = () => reject(new Error(failure));
          tx.onabort = () => reject(new Error(failure));
        } catch (error) {
          reject(
            new Error(`IndexedDB storage failed for ${key}: ${String(error)}`),
          );
        }
      }),
  );
}

interface StoredRecord {
  key: string;
  value: string;
  timestamp: number;
}

async function setItemIndexedDB(key: string, value: string): Promise<void> {
  const record: StoredRecord = { key, value, timestamp: Date.now() };
  await run<IDBValidKey>(
    key,
    "readwrite",
    `Failed to store ${key} in IndexedDB`,
    (s) => s.put(record),
  );
}

async function getItemIndexedDB(key: string): Promise<string | null> {
  const record = await run<StoredRecord | undefined>(
    key,
    "readonly",
    `Failed to read ${key} from IndexedDB`,
    (s) => s.get(key),
  );
  return record ? record.value : null;
}

async function removeFromIndexedDB(key: string): Promise<void> {
  await run<undefined>(
    key,
    "readwrite",
    `Failed to delete ${key} from IndexedDB`,
    (s) => s.delete(key),
  );
}

function readLocal(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch (error) {
    console.warn(`localStorage read failed for ${key}:`, error);
    return null;
  }
}

async function readIndexed(key: string): Promise<string | null> {
  try {
    return await getItemIndexedDB(key);
  } catch (error) {
    console.warn(`IndexedDB read failed for ${key}:`, error);
    return null;
  }
}

// Reads, writes and removals of one key run one after another, in the order they were asked
// for: a large value's IndexedDB write finishing after a later small write would otherwise
// clear the local copy of the newer value and leave nothing stored, and a read asked for after
// a write answers what was written.
const order = keyOrder();
const inOrder = <T>(key: string, body: () => Promise<T>): Promise<T> =>
  order.run(key, body);

function setItem(key: string, value: string | null | undefined): Promise<void> {
  return inOrder(key, () => writeItem(key, value));
}

async function writeItem(
  key: string,
  value: string | null | undefined,
): Promise<void> {
  const text = value ?? "";
  if (storedSize(text) <= LOCAL_LIMIT_BYTES) {
    try {
      window.localStorage.setItem(key, text);
      await removeFromIndexedDB(key).catch(() => undefined);
      return;
    } catch (error) {
      console.warn(
        `localStorage failed for ${key} (${kb(text)}KB), falling back to IndexedDB:`,
        error,
      );
      try {
        window.localStorage.removeItem(key);
      } catch {
        // Nothing more to clean up.
      }
    }
  }
  try {
    await setItemIndexedDB(key, text);
  } catch (error) {
    throw new Error(
      `Failed to save ${key} to any storage: ${error instanceof Error ? error.message : String(error)}`,
      { cause: error },
    );
  }
  console.debug(`Saved ${key} to IndexedDB (${kb(text)}KB)`);
  try {
    window.localStorage.removeItem(key);
  } catch {
    // The IndexedDB copy is the one that counts.
  }
}

function getItem(key: string): Promise<string | null> {
  return inOrder(key, () => readItem(key));
}

async function readItem(key: string): Promise<string | null> {
  const local = readLocal(key);
  const indexed = await readIndexed(key);
  if (local !== null && indexed !== null) {
    console.warn(
      `Duplicate key found in both storages for ${key}, cleaning up...`,
    );
    if (local.length > indexed.length) {
      await removeFromIndexedDB(key).catch(() => undefined);
      return local;
    }
    try {
      window.localStorage.removeItem(key);
    } catch {
      // Reading still answers the kept copy.
    }
    return indexed;
  }
  return local ?? indexed;
}

function removeItem(key: string): Promise<void> {
  return inOrder(key, () => deleteItem(key));
}

async function deleteItem(key: string): Promise<void> {
  try {
    window.localStorage.removeItem(key);
  } catch (error) {
    console.warn(`localStorage remove failed for ${key}:`, error);
  }
  try {
    await removeFromIndexedDB(key);
  } catch (error) {
    console.warn(`IndexedDB remove failed for ${key}:`, error);
  }
}

function localKeys(): string[] {
  const keys: string[] = [];
  try {
    for (let i = 0; i < window.localStorage.length; i++) {
      const key = window.localStorage.key(i);
      if (key !== null) keys.push(key);
    }
  } catch (error) {
    console.warn("localStorage keys could not be listed:", error);
  }
  return keys;
}

async function indexedKeys(): Promise<string[]> {
  try {
    const keys = await run<IDBValidKey[]>(
      "*",
      "readonly",
      "Failed to list the keys in IndexedDB",
      (s) => s.getAllKeys(),
    );
    return keys.filter((k): k is string => typeof k === "string");
  } catch (error) {
    console.warn("IndexedDB keys could not be listed:", error);
    return [];
  }
}

// Removes every key that `test` accepts from both stores. It first waits for the operations
// already asked for, so a large write still under way is listed and removed too; each removal
// then takes its key's turn like any other.
async function removeWhere(test: (key: string) => boolean): Promise<void> {
  await order.settled();
  const doomed = new Set(localKeys().filter(test));
  for (const key of await indexedKeys()) if (test(key)) doomed.add(key);
  await Promise.all([...doomed].map((key) => removeItem(key)));
}

async function getStorageLocation(key: string): Promise<StorageLocation> {
  const local = readLocal(key) !== null;
  const indexed = (await readIndexed(key)) !== null;
  if (local && indexed) return "both";
  if (local) return "localStorage";
  if (indexed) return "indexedDB";
  return "none";
}

export const persistentStorage = {
  setItem,
  getItem,
  removeItem,
  setItemIndexedDB,
  getItemIndexedDB,
  removeFromIndexedDB,
  getStorageLocation,
  removeWhere,
};
