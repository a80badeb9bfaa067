import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../../lib/ipc";
import type { ObjectEvent } from "./DetailParts";

// One open object's detail, its events (by the detail's uid) and, when a YAML tab asks, its raw
// text; answers of an earlier load are dropped.
export function useObjectDetail<D extends { uid: string }>({
  commands,
  args,
  wantRaw,
}: {
  commands: { detail: string; events: string; raw: string };
  args: Record<string, unknown> | null;
  wantRaw: boolean;
}) {
  const [detail, setDetail] = useState<D | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [events, setEvents] = useState<ObjectEvent[] | null>(null);
  const [raw, setRaw] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const seq = useRef(0);
  const key = args ? JSON.stringify(args) : null;

  const load = useCallback(() => {
    if (!key) return;
    const a = JSON.parse(key) as Record<string, unknown>;
    const n = ++seq.current;
    setLoading(true);
    setError(null);
    setRaw(null);
    setProblem(null);
    setEvents(null);
    invoke<D>(commands.detail, a)
      .then((d) => {
        if (n !== seq.current) return;
        setDetail(d);
        return invoke<ObjectEvent[]>(commands.events, {
          ...a,
          uid: d.uid || null,
        })
          .then((e) => n === seq.current && setEvents(e))
          .catch(() => n === seq.current && setEvents([]));
      })
      .catch((e: unknown) => {
        if (n !== seq.current) return;
        setDetail(null);
        setError(errorText(e));
      })
      .finally(() => n === seq.current && setLoading(false));
  }, [key, commands.detail, commands.events]);

  useEffect(load, [load]);

  useEffect(() => {
    if (!key || !wantRaw || raw !== null) return;
    invoke<string>(commands.raw, JSON.parse(key) as Record<string, unknown>)
      .then(setRaw)
      .catch((e: unknown) => {
        setRaw("");
        setProblem(errorText(e));
      });
  }, [key, wantRaw, raw, commands.raw]);

  return {
    detail,
    error,
    loading,
    events,
    raw,
    problem,
    setProblem,
    reload: load,
  };
}
