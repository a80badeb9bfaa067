import { useCallback, useEffect, useRef, useState } from "react";
import { persistentStorage, storageKey } from "./storage";

type Next<T> = T | ((previous: T) => T);
type SetValue<T> = (next: Next<T>) => void;

// What one state asks of storage: nothing, store its value, or remove the key. Each request has
// its own id, so a write happens once however often the state is rendered.
type Write = { id: number; remove: boolean };

// The value held for one key.
interface Held<T> {
  key: string;
  value: T;
  // The stored value has been read (or the read failed).
  loaded: boolean;
  // The user set or cleared the value before the read answered: what they chose is on screen
  // and already written, and the read's answer is not used.
  chosen: boolean;
  write: Write | null;
}

const fresh = <T>(key: string, value: T): Held<T> => ({
  key,
  value,
  loaded: false,
  chosen: false,
  write: null,
});

const apply = <T>(value: T, next: Next<T>): T =>
  typeof next === "function" ? (next as (p: T) => T)(value) : next;

// The stored value arrived (or, with `stored` null, storage holds nothing or failed).
function settle<T>(held: Held<T>, stored: { value: T } | null): Held<T> {
  if (held.chosen || !stored) return { ...held, loaded: true, write: null };
  return { ...held, value: stored.value, loaded: true, write: null };
}

let lastWriteId = 0;

// A state value kept in persistent storage under "stratodesk-[namespace-]key". Answers
// [value, setter, clear, loaded]; until the key's stored value loads it holds the default.
// Every change is written at once, also before the stored value has loaded: the setter's
// function applies to the value on screen, and the stored value that answers after a change
// is dropped, so what the user saw and chose is what storage keeps. Storage failures are
// warned, never thrown into the screen.
export function usePersistentState<T>(
  key: string,
  defaultValue: T,
  namespace?: string,
): [T, SetValue<T>, () => void, boolean] {
  const fullKey = storageKey(key, namespace);
  const [stateHeld, setHeld] = useState<Held<T>>(() =>
    fresh(fullKey, defaultValue),
  );
  const defaultRef = useRef(defaultValue);
  defaultRef.current = defaultValue;
  // A new key starts from its default, not from the last key's value.
  let held = stateHeld;
  if (held.key !== fullKey) {
    held = fresh(fullKey, defaultValue);
    setHeld(held);
  }

  useEffect(() => {
    let cancelled = false;
    persistentStorage
      .getItem(fullKey)
      .then((text) => {
        if (cancelled) return;
        let stored: { value: T } | null = null;
        if (text !== null) {
          try {
            stored = { value: JSON.parse(text) as T };
          } catch (error) {
            console.warn(`Failed to load ${fullKey} from storage:`, error);
          }
        }
        setHeld((h) => (h.key === fullKey ? settle(h, stored) : h));
      })
      .catch((error: unknown) => {
        if (cancelled) return;
        console.warn(`Failed to load ${fullKey} from storage:`, error);
        setHeld((h) => (h.key === fullKey ? settle(h, null) : h));
      });
    return () => {
      cancelled = true;
    };
  }, [fullKey]);

  const written = useRef(0);
  useEffect(() => {
    const { key: heldKey, value, write } = stateHeld;
    if (!write || write.id === written.current) return;
    written.current = write.id;
    let text: string | undefined;
    if (!write.remove) {
      try {
        text = value === undefined ? undefined : JSON.stringify(value);
      } catch {
        text = undefined;
      }
    }
    const done =
      text === undefined
        ? persistentStorage.removeItem(heldKey)
        : persistentStorage.setItem(heldKey, text);
    done.catch((error: unknown) =>
      console.warn(`Failed to save ${heldKey} to storage:`, error),
    );
  }, [stateHeld]);

  const set: SetValue<T> = useCallback((next) => {
    const id = ++lastWriteId;
    setHeld((h) => {
      const value = apply(h.value, next);
      if (Object.is(value, h.value)) return h;
      return {
        ...h,
        value,
        chosen: h.chosen || !h.loaded,
        write: { id, remove: false },
      };
    });
  }, []);

  const clear = useCallback(() => {
    const id = ++lastWriteId;
    setHeld((h) => ({
      ...h,
      value: defaultRef.current,
      chosen: h.chosen || !h.loaded,
      write: { id, remove: true },
    }));
  }, []);

  return [held.value, set, clear, held.loaded];
}
