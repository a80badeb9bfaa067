import { useCallback, useEffect, useState } from "react";
import { errorText, invoke } from "../../lib/ipc";
import { dropFileCache } from "./pageCache";
import type { FileInfo, Source } from "./types";

export type CsvFileState =
  | { state: "opening" }
  | { state: "failed"; error: string }
  | { state: "open"; file: FileInfo };

function close(id: string) {
  dropFileCache(id);
  invoke("csv_close", { id }).catch(() => {
    // Closing is best effort: the entry goes with the process anyway.
  });
}

// Opens the source in the back end for as long as the caller shows it; a new source, or the
// caller going away, closes the file (an open that lands afterwards is closed at once).
export function useCsvFile(source: Source | null) {
  const [result, setResult] = useState<CsvFileState>({ state: "opening" });
  const sourceKey = source ? JSON.stringify(source) : "";
  useEffect(() => {
    if (!sourceKey) return;
    let gone = false;
    let openId: string | null = null;
    setResult({ state: "opening" });
    invoke<FileInfo>("csv_open", { source: JSON.parse(sourceKey) as Source })
      .then((file) => {
        if (gone) {
          close(file.id);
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
      if (openId) close(openId);
    };
  }, [sourceKey]);
  const update = useCallback(
    (change: (file: FileInfo) => FileInfo) =>
      setResult((r) =>
        r.state === "open" ? { state: "open", file: change(r.file) } : r,
      ),
    [],
  );
  return { result, update };
}
