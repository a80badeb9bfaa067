import { useCallback, useEffect, useRef, useState } from "react";
import { persistentStorage, storageKey } from "../../lib/storage";

type Fields = Record<string, unknown>;

// A tool's persisted form: every field under "stratodesk-" + tool key + "-" + field. Fields
// start at their defaults, take the stored values once read, and write each later change back
// (undefined removes the entry). The values that came from storage are not written again.
export function useToolFields<T extends Fields>(toolKey: string, defaults: T) {
  const [values, setValues] = useState<T>(defaults);
  const [loaded, setLoaded] = useState(false);
  const written = useRef<Fields>({});
  const defaultsRef = useRef(defaults);

  useEffect(() => {
    let cancelled = false;
    const keys = Object.keys(defaultsRef.current);
    Promise.all(
      keys.map((k) =>
        persistentStorage.getItem(storageKey(k, toolKey)).then(
          (text) => [k, text] as const,
          (error: unknown) => {
            console.warn(`Failed to load ${k}:`, error);
            return [k, null] as const;
          },
        ),
      ),
    ).then((entries) => {
      if (cancelled) return;
      const stored: Fields = {};
      for (const [k, text] of entries) {
        if (text === null) continue;
        try {
          stored[k] = JSON.parse(text);
        } catch (error) {
          console.warn(`Failed to read stored ${k}:`, error);
        }
      }
      written.current = { ...defaultsRef.current, ...stored };
      setValues((v) => ({ ...v, ...stored }));
      setLoaded(true);
    });
    return () => {
      cancelled = true;
    };
  }, [toolKey]);

  useEffect(() => {
    if (!loaded) return;
    for (const [k, v] of Object.entries(values)) {
      if (Object.is(written.current[k], v)) continue;
      written.current[k] = v;
      const key = storageKey(k, toolKey);
      const write =
        v === undefined
          ? persistentStorage.removeItem(key)
          : persistentStorage.setItem(key, JSON.stringify(v));
      write.catch((error: unknown) =>
        console.warn(`Failed to save ${k}:`, error),
      );
    }
  }, [values, loaded, toolKey]);

  const set = useCallback(<K extends keyof T>(key: K, value: T[K]) => {
    setValues((v) => ({ ...v, [key]: value }));
  }, []);
  const setMany = useCallback((next: Partial<T>) => {
    setValues((v) => ({ ...v, ...next }));
  }, []);
  return { values, set, setMany, loaded };
}
