import { useEffect, useRef, useState } from "react";
import { Channel, errorText, invoke } from "../../lib/ipc";
import { EMPTY_FILTER, filterKey, isEmptyFilter } from "./filterModel";
import type {
  FileInfo,
  FilterMessage,
  FilterPreview,
  FilterResult,
  FilterSpec,
} from "./types";

const PREVIEW_DELAY_MS = 200;

export interface FilterProgress {
  scanned: number;
  total: number;
  matches: number;
}

export function useParquetFilter(
  file: FileInfo | null,
  onNotice: (text: string) => void,
) {
  const [spec, setSpec] = useState<FilterSpec>(EMPTY_FILTER);
  const [applied, setApplied] = useState<string | null>(null);
  const [result, setResult] = useState<FilterResult | null>(null);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<FilterProgress | null>(null);
  const [generation, setGeneration] = useState(0);
  const [preview, setPreview] = useState<FilterPreview | null>(null);
  const id = file?.id;
  const noticeRef = useRef(onNotice);
  noticeRef.current = onNotice;
  // Another file: the old file's filter, result and run belong to it alone.
  const idRef = useRef(id);
  idRef.current = id;
  const [forId, setForId] = useState(id);
  if (forId !== id) {
    setForId(id);
    setSpec(EMPTY_FILTER);
    setApplied(null);
    setResult(null);
    setRunning(false);
    setProgress(null);
    setPreview(null);
    setGeneration((g) => g + 1);
  }

  const specKey = filterKey(spec);
  useEffect(() => {
    setPreview(null);
    if (!id || isEmptyFilter(spec)) return;
    let stale = false;
    const timer = setTimeout(() => {
      invoke<FilterPreview>("parquet_filter_preview", { id, spec })
        .then((p) => !stale && setPreview(p))
        .catch(() => !stale && setPreview(null));
    }, PREVIEW_DELAY_MS);
    return () => {
      stale = true;
      clearTimeout(timer);
    };
    // The key stands for the spec's content.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id, specKey]);

  const forget = () => {
    setResult(null);
    setApplied(null);
    setGeneration((g) => g + 1);
  };

  const runningRef = useRef(false);
  runningRef.current = running;

  const apply = (next: FilterSpec = spec) => {
    if (!id || !file || runningRef.current) return;
    if (isEmptyFilter(next)) {
      invoke("parquet_filter_clear", { id }).catch(() => undefined);
      forget();
      return;
    }
    runningRef.current = true;
    setRunning(true);
    setProgress({ scanned: 0, total: 0, matches: 0 });
    const runKey = filterKey(next);
    const channel = new Channel<FilterMessage>((m) => {
      if (idRef.current !== id) return;
      switch (m.type) {
        case "progress":
          setProgress({
            scanned: m.rowsScanned,
            total: m.rowsToScan,
            matches: m.matches,
          });
          break;
        case "done":
          setRunning(false);
          setProgress(null);
          setResult({
            matches: m.matches,
            rowsScanned: m.rowsScanned,
            rowGroupsSkipped: m.rowGroupsSkipped,
            rowGroupsTotal: m.rowGroupsTotal,
            truncated: m.truncated,
            elapsedMs: m.elapsedMs,
          });
          setApplied(runKey);
          setGeneration((g) => g + 1);
          break;
        case "cancelled":
          setRunning(false);
          setProgress(null);
          setGeneration((g) => g + 1);
          break;
        case "failed":
          setRunning(false);
          setProgress(null);
          noticeRef.current(m.message);
          break;
      }
    });
    invoke("parquet_filter_start", { id, spec: next, onEvent: channel })
      .catch((error: unknown) => {
        if (idRef.current !== id) return;
        setRunning(false);
        setProgress(null);
        noticeRef.current(errorText(error));
      })
      .finally(() => channel.close());
  };

  const cancel = () => {
    if (id) invoke("parquet_filter_cancel", { id }).catch(() => undefined);
  };

  const clear = () => {
    if (id) invoke("parquet_filter_clear", { id }).catch(() => undefined);
    setSpec(EMPTY_FILTER);
    forget();
  };

  return {
    spec,
    setSpec,
    applied,
    dirty: applied !== null && applied !== specKey,
    result,
    running,
    progress,
    generation,
    preview,
    apply,
    cancel,
    clear,
  };
}

export type ParquetFilter = ReturnType<typeof useParquetFilter>;
