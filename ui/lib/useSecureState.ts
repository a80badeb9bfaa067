import { useCallback } from "react";
import { errorText } from "./ipc";
import * as log from "./log";
import {
  getSecureItem,
  removeSecureItem,
  secureStorageKey,
  setSecureItem,
} from "./secureStorage";
import { useStoredFields } from "./storedFields";
import type { Next, ValueStore } from "./storedFields";

// Sealed values. The log names the key and the failure, never the value: a text that is not JSON
// is reported without the parser's message, which quotes the text.
const sealedStore: ValueStore = {
  read: getSecureItem,
  write: setSecureItem,
  remove: async (key) => removeSecureItem(key),
  warn: (what, key, error) =>
    void log.debug(
      what === "load"
        ? `Secure store unavailable for ${key}: ${errorText(error)}`
        : what === "parse"
          ? `Secure store: ${key} does not hold JSON; it reads as empty`
          : `Failed to save ${key}: ${errorText(error)}`,
    ),
  holdWhenUnreachable: true,
};

// A state value kept sealed under "stratodesk-encrypted-[namespace-]name". Answers
// [value, setter, clear, loaded, available]. It follows the rule of `useStoredFields`, as the
// page's settings do. While the secure store is unavailable, values live only in memory.
export function useSecureState<T>(
  name: string,
  initialValue: T,
  namespace?: string,
): [T, (next: Next<T>) => void, () => void, boolean, boolean] {
  const { values, set, clear, loaded, reachable } = useStoredFields<{
    value: T;
  }>(
    { value: secureStorageKey(name, namespace) },
    { value: initialValue },
    sealedStore,
  );
  const setValue = useCallback((next: Next<T>) => set("value", next), [set]);
  const clearValue = useCallback(() => clear("value"), [clear]);
  return [values.value, setValue, clearValue, loaded, loaded && reachable];
}
