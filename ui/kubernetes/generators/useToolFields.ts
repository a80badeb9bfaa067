import { useMemo } from "react";
import { storageKey } from "../../lib/storage";
import { useStoredFields } from "../../lib/storedFields";
import { settingsStore } from "../../lib/usePersistentState";

type Fields = Record<string, unknown>;

// A tool's persisted form: every field under "stratodesk-" + tool key + "-" + field, kept by
// the rule of `useStoredFields` (a field typed while the stored ones load stays and is
// written; undefined removes the entry).
export function useToolFields<T extends Fields>(toolKey: string, defaults: T) {
  const names = Object.keys(defaults).join("\n");
  const keys = useMemo(
    () =>
      Object.fromEntries(
        (names ? names.split("\n") : []).map((k) => [
          k,
          storageKey(k, toolKey),
        ]),
      ) as { [K in keyof T]: string },
    [names, toolKey],
  );
  const { values, set, setMany, loaded } = useStoredFields(
    keys,
    defaults,
    settingsStore,
  );
  return { values, set, setMany, loaded };
}
