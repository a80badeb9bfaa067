import type { Browser } from "./windowApp";

// A page store that answers reads only when the test lets it, as a busy machine's IndexedDB
// may: every read transaction's completion waits until `releaseStoreReads`. Writes pass.
export async function holdStoreReads(b: Browser): Promise<void> {
  await b.execute(() => {
    const w = window as unknown as { __heldReads?: (() => void)[] };
    w.__heldReads = [];
    const proto = IDBTransaction.prototype;
    if (Object.prototype.hasOwnProperty.call(proto, "__holdsReads")) return;
    const d = Object.getOwnPropertyDescriptor(proto, "oncomplete");
    if (!d?.get || !d.set)
      throw new Error("IDBTransaction.oncomplete is no accessor");
    const { get, set } = d;
    Object.defineProperty(proto, "__holdsReads", { value: true });
    Object.defineProperty(proto, "oncomplete", {
      configurable: true,
      get(this: IDBTransaction) {
        return get.call(this) as unknown;
      },
      set(this: IDBTransaction, fn: unknown) {
        if (typeof fn !== "function" || this.mode !== "readonly") {
          set.call(this, fn);
          return;
        }
        set.call(this, (event: Event) => {
          const go = () => (fn as (e: Event) => void).call(this, event);
          if (w.__heldReads) w.__heldReads.push(go);
          else go();
        });
      },
    });
  });
}

// How many reads wait.
export async function heldReads(b: Browser): Promise<number> {
  return b.execute(
    () =>
      (window as unknown as { __heldReads?: unknown[] }).__heldReads?.length ??
      0,
  );
}

// Answers the waiting reads, and every later one at once.
export async function releaseStoreReads(b: Browser): Promise<void> {
  await b.execute(() => {
    const w = window as unknown as { __heldReads?: (() => void)[] };
    const waiting = w.__heldReads ?? [];
    w.__heldReads = undefined;
    waiting.forEach((go) => go());
  });
}

// The stored text of the one key ending in `suffix` (per-tab keys carry the tab's id).
export async function storedWithSuffix(
  b: Browser,
  suffix: string,
): Promise<string | null> {
  return b.execute((end: string) => {
    const keys = Object.keys(window.localStorage).filter((k) =>
      k.endsWith(end),
    );
    return keys.length === 1 ? window.localStorage.getItem(keys[0]) : null;
  }, suffix);
}
