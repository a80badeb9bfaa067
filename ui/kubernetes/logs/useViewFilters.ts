import { useEffect, useRef, useState } from "react";
import { keepView, keptView } from "./keptTarget";
import type { LogLevel, LogLine } from "./model";
import { DEFAULT_HIDDEN_FIELDS, PIN_LIMIT } from "./model";

// One line as a person sees it. Pins outlive the session they were read from (the section
// shows again and the history is read afresh, with new sequence numbers), so a pin finds its
// line by what it says, not by `seq`.
export function lineIdentity(l: LogLine): string {
  return [l.ts, l.pod, l.container, l.message].join("\u0000");
}

export const sameLine = (a: LogLine, b: LogLine) =>
  lineIdentity(a) === lineIdentity(b);

// The full viewer's hidden levels, pods and parsed fields and its pins, kept per cluster tab
// while the page lives (the embedded viewer starts afresh). Another cluster, or a fresh start
// of the view (`freshStarts` counts them: another target, other options), drops the pins and
// hidden pods, which name what only that stream had.
export function useViewFilters(
  tabId: string,
  full: boolean,
  connectionKey: string,
  freshStarts = 0,
) {
  const [kept] = useState(() => (full ? keptView(tabId) : null));
  const [hiddenLevels, setHiddenLevels] = useState<Set<LogLevel>>(
    () => new Set(kept?.hiddenLevels ?? []),
  );
  const [hiddenPods, setHiddenPods] = useState<Set<string>>(
    () => new Set(kept?.hiddenPods ?? []),
  );
  const [hiddenFields, setHiddenFields] = useState<Set<string>>(
    () => new Set(kept?.hiddenFields ?? DEFAULT_HIDDEN_FIELDS),
  );
  const [pins, setPins] = useState<LogLine[]>(kept?.pins ?? []);

  const lastConn = useRef(kept?.connectionKey ?? connectionKey);
  useEffect(() => {
    if (!connectionKey || lastConn.current === connectionKey) return;
    const was = lastConn.current;
    lastConn.current = connectionKey;
    if (!was) return;
    setPins([]);
    setHiddenPods(new Set());
  }, [connectionKey]);

  const lastFresh = useRef(freshStarts);
  useEffect(() => {
    if (lastFresh.current === freshStarts) return;
    lastFresh.current = freshStarts;
    setPins([]);
    setHiddenPods(new Set());
  }, [freshStarts]);

  useEffect(() => {
    if (!full) return;
    keepView(tabId, {
      hiddenLevels: [...hiddenLevels],
      hiddenPods: [...hiddenPods],
      hiddenFields: [...hiddenFields],
      pins,
    });
  }, [full, tabId, hiddenLevels, hiddenPods, hiddenFields, pins]);

  // Pins a line in front, or unpins it; past the limit the oldest pin goes.
  const togglePin = (l: LogLine) =>
    setPins((p) =>
      p.some((x) => sameLine(x, l))
        ? p.filter((x) => !sameLine(x, l))
        : [l, ...p].slice(0, PIN_LIMIT),
    );

  return {
    hiddenLevels,
    setHiddenLevels,
    hiddenPods,
    setHiddenPods,
    hiddenFields,
    setHiddenFields,
    pins,
    togglePin,
  };
}
