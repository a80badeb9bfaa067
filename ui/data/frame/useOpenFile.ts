import { useCallback, useEffect, useState } from "react";
import { errorText, invoke } from "../../lib/ipc";
import { dropFileCache } from "./pageCache";
import type { Source } from "./types";

export type OpenFileState<T> =
  | { state: "opening" }
  | { state: "failed"; error: string }
  | { state: "open"; file: T };

function close(prefix: string, id: string) {
  dropFileCache(id);
  invoke(`${prefix}_close`, { id }).catch(() => {
    // Closing is best effort: the entry goes with the process anyway.
  });
}

// Opens the source in the back end (`<prefix>_open`) for as long as the caller shows it; a new
// source, or the caller going away, closes the file (`<prefix>_close`; an open that lands
// afterwards is closed at once).
export function useOpenFile<T extends { id: string }>(
  prefix: string,
  source: Source | null,
) {
  const [result, setResult] = useState<OpenFileState<T>>({ state: "opening" });
  const sourceKey = source ? JSON.stringify(source) : "";
  useEffect(() => {
    if (!sourceKey) return;
    let gone = false;
    let openId: string | null = null;
    setResult({ state: "opening" });
    invoke<T>(`${prefix}_open`, { source: JSON.parse(sourceKey) as Source })
      .then((file) => {
        if (gone) {
          close(prefix, file.id);
          return;
        }
        openId = file.id;
        setResult({ state: "open", file });
      })
      .catch((error: unknown) => {
        if (!gone) setResult({ state: "failed", error: errorText(error) });
      });
    return () => {
      gone = true;
      if (openId) close(prefix, openId);
    };
  }, [sourceKey, prefix]);
  const update = useCallback(
    (change: (file: T) => T) =>
      setResult((r) =>
        r.state === "open" ? { state: "open", file: change(r.file) } : r,
      ),
    [],
  );
  return { result, update };
}
