import { useCallback } from "react";
import { persistentStorage, storageKey } from "./storage";
import { useStoredFields } from "./storedFields";
import type { Next, ValueStore } from "./storedFields";

// Page settings in plain persistent storage, which orders the operations of each key.
export const settingsStore: ValueStore = {
  read: (key) => persistentStorage.getItem(key),
  write: (key, text) => persistentStorage.setItem(key, text),
  remove: (key) => persistentStorage.removeItem(key),
  warn: (what, key, error) =>
    console.warn(
      what === "save"
        ? `Failed to save ${key} to storage:`
        : `Failed to load ${key} from storage:`,
      error,
    ),
};

// A state value kept in persistent storage under "stratodesk-[namespace-]key". Answers
// [value, setter, clear, loaded]; until the key's stored value loads it holds the default.
// It follows the rule of `useStoredFields`: a value set before the load replaces the stored
// one, and the setter's function given before the load applies to the stored value once read.
export function usePersistentState<T>(
  key: string,
  defaultValue: T,
  namespace?: string,
): [T, (next: Next<T>) => void, () => void, boolean] {
  const { values, set, clear, loaded } = useStoredFields<{ value: T }>(
    { value: storageKey(key, namespace) },
    { value: defaultValue },
    settingsStore,
  );
  const setValue = useCallback((next: Next<T>) => set("value", next), [set]);
  const clearValue = useCallback(() => clear("value"), [clear]);
  return [values.value, setValue, clearValue, loaded];
}
