// What a cluster tab's full log viewer had picked, kept while the page lives: the viewer goes
// away with its section or tool, and coming back must find the same target streaming again.
// Held in memory only: a reload starts with no target, as storage keeps just the namespace
// and the target list.
export interface KeptTarget {
  // The connection the target belongs to; another one forgets it.
  connectionKey: string;
  key: string;
  container: string;
  previous: boolean;
  pendingLabel: string | null;
}

const kept = new Map<string, KeptTarget>();

export function keptTarget(tabId: string): KeptTarget | null {
  return kept.get(tabId) ?? null;
}

export function keepTarget(tabId: string, target: KeptTarget): void {
  if (target.key) kept.set(tabId, target);
  else kept.delete(tabId);
}
