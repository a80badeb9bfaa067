// Web storage for the account tab frame: writes gather for 250 ms (and go at once when the page
// unloads), reads look at pending writes first.
const FLUSH_DELAY_MS = 250;

const pending = new Map<string, string | null>();
let timer: ReturnType<typeof setTimeout> | undefined;

function flush(): void {
  if (timer) clearTimeout(timer);
  timer = undefined;
  for (const [key, text] of pending) {
    try {
      if (text === null) window.localStorage.removeItem(key);
      else window.localStorage.setItem(key, text);
    } catch (error) {
      console.warn(`Failed to save ${key}:`, error);
    }
  }
  pending.clear();
}

if (typeof window !== "undefined") window.addEventListener("beforeunload", flush);

function schedule(): void {
  if (timer) clearTimeout(timer);
  timer = setTimeout(flush, FLUSH_DELAY_MS);
}

export function frameKey(name: string, namespace?: string): string {
  return namespace ? `stratodesk-${namespace}-${name}` : `stratodesk-${name}`;
}

export function readValue<T>(key: string, fallback: T): T {
  const text = pending.has(key) ? pending.get(key)! : window.localStorage.getItem(key);
  if (text === null || text === undefined || text === "") return fallback;
  try {
    const parsed = JSON.parse(text) as T | null;
    return parsed === null ? fallback : parsed;
  } catch {
    return fallback;
  }
}

export function writeValue(key: string, value: unknown): void {
  pending.set(key, value === undefined ? null : JSON.stringify(value));
  schedule();
}

export function removeValue(key: string): void {
  pending.set(key, null);
  schedule();
}

// Removes every stored and pending key that starts with `prefix`.
export function removePrefix(prefix: string): void {
  for (const key of [...pending.keys()]) if (key.startsWith(prefix)) pending.delete(key);
  const doomed: string[] = [];
  for (let i = 0; i < window.localStorage.length; i += 1) {
    const key = window.localStorage.key(i);
    if (key?.startsWith(prefix)) doomed.push(key);
  }
  for (const key of doomed) window.localStorage.removeItem(key);
}

export const flushTabStorage = flush;
