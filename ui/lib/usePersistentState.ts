import { useCallback, useEffect, useRef, useState } from "react";
import { persistentStorage, storageKey } from "./storage";

type SetValue<T> = (next: T | ((previous: T) => T)) => void;

// A state value kept in persistent storage under "stratodesk-[namespace-]key". Answers
// [value, setter, clear, loaded]; storage failures are warned, never thrown into the screen.
export function usePersistentState<T>(
  key: string,
  defaultValue: T,
  namespace?: string,
): [T, SetValue<T>, () => void, boolean] {
  const fullKey = storageKey(key, namespace);
  const [value, setValue] = useState<T>(defaultValue);
  const [loadedKey, setLoadedKey] = useState<string | null>(null);
  const defaultRef = useRef(defaultValue);
  defaultRef.current = defaultValue;
  // The value that came out of storage: writing it back would be a needless write.
  const justLoaded = useRef<{ key: string; value: unknown } | null>(null);
  const everLoaded = useRef(false);

  useEffect(() => {
    let cancelled = false;
    persistentStorage
      .getItem(fullKey)
      .then((text) => {
        if (cancelled) return;
        if (text !== null) {
          try {
            const parsed = JSON.parse(text) as T;
            justLoaded.current = { key: fullKey, value: parsed };
            setValue(parsed);
          } catch (error) {
            console.warn(`Failed to load ${fullKey} from storage:`, error);
            justLoaded.current = { key: fullKey, value: defaultRef.current };
            setValue(defaultRef.current);
          }
        } else {
          // Nothing stored: on mount keep the value, so a change made while reading is not
          // lost; after a change of key start the new key from the default.
          justLoaded.current = { key: fullKey, value: defaultRef.current };
          if (everLoaded.current) setValue(defaultRef.current);
        }
        everLoaded.current = true;
        setLoadedKey(fullKey);
      })
      .catch((error: unknown) => {
        if (cancelled) return;
        console.warn(`Failed to load ${fullKey} from storage:`, error);
        everLoaded.current = true;
        setLoadedKey(fullKey);
      });
    return () => {
      cancelled = true;
    };
  }, [fullKey]);

  const loaded = loadedKey === fullKey;

  useEffect(() => {
    if (!loaded) return;
    const last = justLoaded.current;
    if (last && last.key === fullKey && Object.is(last.value, value)) {
      justLoaded.current = null;
      return;
    }
    justLoaded.current = null;
    let text: string | undefined;
    try {
      text = value === undefined ? undefined : JSON.stringify(value);
    } catch {
      text = undefined;
    }
    const write =
      text === undefined
        ? persistentStorage.removeItem(fullKey)
        : persistentStorage.setItem(fullKey, text);
    write.catch((error: unknown) =>
      console.warn(`Failed to save ${fullKey} to storage:`, error),
    );
  }, [value, loaded, fullKey]);

  const set: SetValue<T> = useCallback((next) => {
    setValue((previous) =>
      typeof next === "function" ? (next as (p: T) => T)(previous) : next,
    );
  }, []);

  const clear = useCallback(() => {
    justLoaded.current = { key: fullKey, value: defaultRef.current };
    setValue(defaultRef.current);
    persistentStorage
      .removeItem(fullKey)
      .catch((error: unknown) =>
        console.warn(`Failed to save ${fullKey} to storage:`, error),
      );
  }, [fullKey]);

  return [value, set, clear, loaded];
}
