import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "./ipc";
import * as log from "./log";
import { getSecureItem, removeSecureItem, secureStorageKey, setSecureItem } from "./secureStorage";

type SetValue<T> = (next: T | ((previous: T) => T)) => void;

// A state value kept sealed under "stratodesk-encrypted-[namespace-]name". Answers
// [value, setter, clear, loaded, available]; while the secure store is unavailable values live
// only in memory.
export function useSecureState<T>(
  name: string,
  initialValue: T,
  namespace?: string,
): [T, SetValue<T>, () => void, boolean, boolean] {
  const storageKey = secureStorageKey(name, namespace);
  const [value, setValue] = useState<T>(initialValue);
  const [loaded, setLoaded] = useState(false);
  const [available, setAvailable] = useState(false);
  const initialRef = useRef(initialValue);
  initialRef.current = initialValue;
  const skipNext = useRef(false);
  const resetMarker = useRef<{ value: T } | null>(null);

  useEffect(() => {
    let live = true;
    setLoaded(false);
    skipNext.current = true;
    getSecureItem(storageKey)
      .then((text) => {
        if (!live) return;
        if (text !== null) setValue(JSON.parse(text) as T);
        setAvailable(true);
      })
      .catch((error: unknown) => {
        if (!live) return;
        setAvailable(false);
        void log.debug(`Secure store unavailable for ${storageKey}: ${errorText(error)}`);
      })
      .finally(() => {
        if (live) setLoaded(true);
      });
    return () => {
      live = false;
    };
  }, [storageKey]);

  useEffect(() => {
    if (!loaded || !available) return;
    if (skipNext.current) {
      skipNext.current = false;
      return;
    }
    if (resetMarker.current) {
      if (Object.is(resetMarker.current.value, value)) return;
      resetMarker.current = null;
    }
    setSecureItem(storageKey, JSON.stringify(value)).catch((error: unknown) =>
      log.debug(`Failed to save ${storageKey}: ${errorText(error)}`),
    );
  }, [value, loaded, available, storageKey]);

  const set: SetValue<T> = useCallback((next) => {
    setValue((previous) => (typeof next === "function" ? (next as (p: T) => T)(previous) : next));
  }, []);

  const clear = useCallback(() => {
    removeSecureItem(storageKey);
    resetMarker.current = { value: initialRef.current };
    setValue(initialRef.current);
  }, [storageKey]);

  return [value, set, clear, loaded, available];
}
