import { useEffect, useState } from "react";

function jsonText(value: unknown): string {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

// The value once it has stayed the same (by its JSON text) for `delay` ms.
export function useDebouncedValue<T>(value: T, delay: number): T {
  const [debounced, setDebounced] = useState(value);
  const key = jsonText(value);
  useEffect(() => {
    const timer = setTimeout(() => setDebounced(value), delay);
    return () => clearTimeout(timer);
    // Keyed by the JSON text: a new object with the same content does not restart the delay.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, delay]);
  return debounced;
}
