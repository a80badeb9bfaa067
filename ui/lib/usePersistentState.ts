import { useCallback, useEffect, useRef, useState } from "react";
import { persistentStorage, storageKey } from "./storage";

type Next<T> = T | ((previous: T) => T);
type SetValue<T> = (next: Next<T>) => void;

// The value held for one key. Changes made before the stored value arrives are kept in order
// and replayed over it, so neither the user's change nor the stored value is lost.
interface Held<T> {
  key: string;
  value: T;
  loaded: boolean;
  pending: Next<T>[];
  // The value differs from what storage holds and is to be written.
  dirty: boolean;
}

const fresh = <T>(key: string, value: T): Held<T> => ({
  key,
  value,
  loaded: false,
  pending: [],
  dirty: false,
});

const apply = <T>(value: T, next: Next<T>): T =>
  typeof next === "function" ? (next as (p: T) => T)(value) : next;

// The stored value arrived (or, with `stored` null, storage holds nothing or failed).
function settle<T>(held: Held<T>, stored: { value: T } | null): Held<T> {
  const changed = held.pending.length > 0;
  if (!stored) return { ...held, loaded: true, pending: [], dirty: changed };
  const value = held.pending.reduce<T>(apply, stored.value);
  return {
    ...held,
    value,
    loaded: true,
    pending: [],
    dirty: changed && !Object.is(value, stored.value),
  };
}

// A state value kept in persistent storage under "stratodesk-[namespace-]key". Answers
// [value, setter, clear, loaded]; until the key's stored value loads it holds the default and
// any changes made meanwhile. Storage failures are warned, never thrown into the screen.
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

  useEffect(() => {
    if (!stateHeld.loaded || !stateHeld.dirty) return;
    const { key: heldKey, value } = stateHeld;
    let text: string | undefined;
    try {
      text = value === undefined ? undefined : JSON.stringify(value);
    } catch {
      text = undefined;
    }
    const write =
      text === undefined
        ? persistentStorage.removeItem(heldKey)
        : persistentStorage.setItem(heldKey, text);
    write.catch((error: unknown) =>
      console.warn(`Failed to save ${heldKey} to storage:`, error),
    );
  }, [stateHeld]);

  const set: SetValue<T> = useCallback((next) => {
    setHeld((h) => {
      const value = apply(h.value, next);
      if (!h.loaded) return { ...h, value, pending: [...h.pending, next] };
      return Object.is(value, h.value) ? h : { ...h, value, dirty: true };
    });
  }, []);

  const clear = useCallback(() => {
    const value = defaultRef.current;
    setHeld((h) => ({
      ...h,
      value,
      // Still loading: the default wins over what storage answers.
      pending: h.loaded ? [] : [() => value],
      dirty: false,
    }));
    persistentStorage
      .removeItem(fullKey)
      .catch((error: unknown) =>
        console.warn(`Failed to save ${fullKey} to storage:`, error),
      );
  }, [fullKey]);

  return [held.value, set, clear, held.loaded];
}
