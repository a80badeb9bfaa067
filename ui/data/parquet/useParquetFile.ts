import { useEffect, useState } from "react";
import { errorText, invoke } from "../../lib/ipc";
import { dropFileCache } from "../csv/pageCache";
import type { FileInfo } from "./types";

export type ParquetFileState =
  | { state: "opening" }
  | { state: "failed"; error: string }
  | { state: "open"; file: FileInfo };

function close(id: string) {
  dropFileCache(id);
  invoke("parquet_close", { id }).catch(() => {
    // Closing is best effort: the entry goes with the process anyway.
  });
}

// Opens the link in the back end while the caller shows it; a new link, or the caller going
// away, closes the file (an open that answers afterwards is closed at once). Closing also stops
// a filter or export still running on it.
export function useParquetFile(url: string) {
  const [result, setResult] = useState<ParquetFileState>({ state: "opening" });
  useEffect(() => {
    let gone = false;
    let openId: string | null = null;
    setResult({ state: "opening" });
    invoke<FileInfo>("parquet_open", { source: { kind: "url", url } })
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
  }, [url]);
  return result;
}
