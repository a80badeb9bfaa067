import { useEffect, useRef, useState } from "react";
import { Channel, errorText, invoke } from "../../lib/ipc";
import { filterKey, isEmptyFilter } from "./filterModel";
import { CSV_KIND } from "./tableKind";
import type { TableKind } from "./tableKind";
import type {
  FileInfo,
  FilterMessage,
  FilterPreview,
  FilterResult,
  FilterSpec,
} from "./types";

const PREVIEW_DELAY_MS = 200;

export interface FilterProgress {
  rowsScanned: number;
  rowsTotal: number;
  matches: number;
}

export function useCsvFilter(
  file: FileInfo | null,
  onNotice: (text: string) => void,
  kind: TableKind = CSV_KIND,
) {
  const EMPTY_FILTER = kind.emptyFilter;
  const command = (name: string) => `${kind.prefix}_${name}`;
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
  // Another file (a new link in the same viewer): the old file's filter, result and any run
  // belong to it alone, so the new one starts with the whole file.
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
      invoke<unknown>(command("filter_preview"), { id, spec })
        .then((p) => !stale && setPreview(kind.readPreview(p)))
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

  // Enter in a filter box still reaches here while a run goes; a second run over the same
  // file would race the first for its match set.
  const runningRef = useRef(false);
  runningRef.current = running;

  const apply = (next: FilterSpec = spec) => {
    if (!id || !file || runningRef.current) return;
    if (isEmptyFilter(next)) {
      invoke(command("filter_clear"), { id }).catch(() => undefined);
      forget();
      return;
    }
    runningRef.current = true;
    setRunning(true);
    setProgress({ rowsScanned: 0, rowsTotal: file.numRows, matches: 0 });
    const runKey = filterKey(next);
    const channel = new Channel<unknown>((raw) => {
      if (idRef.current !== id) return;
      const m: FilterMessage = kind.readFilterMessage(raw);
      switch (m.type) {
        case "progress":
          setProgress({
            rowsScanned: m.rowsScanned,
            rowsTotal: m.rowsTotal,
            matches: m.matches,
          });
          break;
        case "done": {
          setRunning(false);
          setProgress(null);
          setResult({
            matches: m.matches,
            rowsScanned: m.rowsScanned,
            rowsParsed: m.rowsParsed,
            rowsSkippedByPrefilter: m.rowsSkippedByPrefilter,
            typeMismatches: m.typeMismatches,
            elapsedMs: m.elapsedMs,
          });
          setApplied(runKey);
          setGeneration((g) => g + 1);
          break;
        }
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
    invoke(command("filter_start"), { id, spec: next, onEvent: channel })
      .catch((error: unknown) => {
        if (idRef.current !== id) return;
        setRunning(false);
        setProgress(null);
        noticeRef.current(errorText(error));
      })
      .finally(() => channel.close());
  };

  const cancel = () => {
    if (id) invoke(command("filter_cancel"), { id }).catch(() => undefined);
  };

  const clear = () => {
    if (id) invoke(command("filter_clear"), { id }).catch(() => undefined);
    setSpec(EMPTY_FILTER);
    forget();
  };

  // The back end dropped its match set (a save or a dialect change): so does the page.
  const reset = () => {
    setResult(null);
    setApplied(null);
    setGeneration((g) => g + 1);
  };

  return {
    kind,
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
    reset,
  };
}

export type CsvFilter = ReturnType<typeof useCsvFilter>;
