import { useEffect, useRef, useState } from "react";
import { Channel, errorText, invoke } from "../../lib/ipc";

const PREVIEW_DELAY_MS = 200;

// A filter message as the data viewers' back ends send it, by `type`.
type RunMessage =
  | { type: "progress" }
  | { type: "done" }
  | { type: "cancelled" }
  | { type: "failed"; message: string };

export type FilterRunOptions<
  Spec,
  Message extends RunMessage,
  Progress,
  Result,
> = {
  // The open file's id; another id starts over with an empty filter.
  id: string | undefined;
  // The command prefix: "<prefix>_filter_preview", "_start", "_cancel", "_clear".
  prefix: string;
  empty: Spec;
  isEmpty: (spec: Spec) => boolean;
  // What a "progress" message shows, what "done" leaves, and the progress at the start.
  progressOf: (m: Extract<Message, { type: "progress" }>) => Progress;
  resultOf: (m: Extract<Message, { type: "done" }>) => Result;
  initialProgress: Progress;
  onNotice: (text: string) => void;
  // How a back end's own shapes read as the shared ones (as they stand unless given).
  readMessage?: (raw: unknown) => Message;
  readPreview?: (raw: unknown) => unknown;
};

// The filter state a data viewer keeps over its back end: the spec being edited, its preview
// 200 ms after the last change, one run at a time over the filter channel, and the result the
// grid pages through (a new `generation` whenever the rows shown change).
export function useFilterRun<
  Spec,
  Message extends RunMessage,
  Progress,
  Result,
  Preview,
>(options: FilterRunOptions<Spec, Message, Progress, Result>) {
  const { id, prefix, empty, isEmpty } = options;
  const [spec, setSpec] = useState<Spec>(empty);
  const [applied, setApplied] = useState<string | null>(null);
  const [result, setResult] = useState<Result | null>(null);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [generation, setGeneration] = useState(0);
  const [preview, setPreview] = useState<Preview | null>(null);
  const optionsRef = useRef(options);
  optionsRef.current = options;
  // Another file (a new link in the same viewer): the old file's filter, result and any run
  // belong to it alone, so the new one starts with the whole file.
  const idRef = useRef(id);
  idRef.current = id;
  const [forId, setForId] = useState(id);
  if (forId !== id) {
    setForId(id);
    setSpec(empty);
    setApplied(null);
    setResult(null);
    setRunning(false);
    setProgress(null);
    setPreview(null);
    setGeneration((g) => g + 1);
  }

  const specKey = JSON.stringify(spec);
  useEffect(() => {
    setPreview(null);
    if (!id || isEmpty(spec)) return;
    let stale = false;
    const timer = setTimeout(() => {
      invoke<unknown>(`${prefix}_filter_preview`, { id, spec })
        .then((p) => {
          const read = optionsRef.current.readPreview;
          if (!stale) setPreview((read ? read(p) : p) as Preview);
        })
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

  // A re-read of the file (a save, a new dialect) drops or renumbers the match set under a run,
  // so the two never overlap: no run starts while one is held.
  const heldRef = useRef(false);
  const [held, setHeld] = useState(false);

  const apply = (next: Spec = spec) => {
    if (!id || runningRef.current || heldRef.current) return;
    if (isEmpty(next)) {
      invoke(`${prefix}_filter_clear`, { id }).catch(() => undefined);
      forget();
      return;
    }
    runningRef.current = true;
    setRunning(true);
    setProgress(optionsRef.current.initialProgress);
    const runKey = JSON.stringify(next);
    const stop = () => {
      setRunning(false);
      setProgress(null);
    };
    const channel = new Channel<unknown>((raw) => {
      if (idRef.current !== id) return;
      const o = optionsRef.current;
      const m = o.readMessage ? o.readMessage(raw) : (raw as Message);
      switch (m.type) {
        case "progress":
          setProgress(
            o.progressOf(m as Extract<Message, { type: "progress" }>),
          );
          break;
        case "done":
          stop();
          setResult(o.resultOf(m as Extract<Message, { type: "done" }>));
          setApplied(runKey);
          setGeneration((g) => g + 1);
          break;
        case "cancelled":
          stop();
          setGeneration((g) => g + 1);
          break;
        case "failed":
          stop();
          o.onNotice(m.message);
          break;
      }
    });
    invoke(`${prefix}_filter_start`, { id, spec: next, onEvent: channel })
      .catch((error: unknown) => {
        if (idRef.current !== id) return;
        stop();
        optionsRef.current.onNotice(errorText(error));
      })
      .finally(() => channel.close());
  };

  const cancel = () => {
    if (id) invoke(`${prefix}_filter_cancel`, { id }).catch(() => undefined);
  };

  const clear = () => {
    if (id) invoke(`${prefix}_filter_clear`, { id }).catch(() => undefined);
    setSpec(empty);
    forget();
  };

  // The back end dropped its match set (a save or a dialect change): so does the page.
  const reset = () => {
    setResult(null);
    setApplied(null);
    setGeneration((g) => g + 1);
  };

  // The rows shown changed but the match set stands (edits discarded): fresh windows only.
  const reload = () => setGeneration((g) => g + 1);

  // Runs `work` (which re-reads the file) while no filter runs or starts; refused while one runs.
  const hold = async (work: () => Promise<void>) => {
    if (runningRef.current || heldRef.current) return;
    heldRef.current = true;
    setHeld(true);
    try {
      await work();
    } finally {
      heldRef.current = false;
      setHeld(false);
    }
  };

  return {
    spec,
    setSpec,
    applied,
    dirty: applied !== null && applied !== specKey,
    result,
    running,
    held,
    progress,
    generation,
    preview,
    apply,
    cancel,
    clear,
    reset,
    reload,
    hold,
  };
}
