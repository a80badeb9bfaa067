// Runs the work asked for one key one piece after another, in the order asked: a slow write
// finishing after a later one would otherwise store the older value. Keys run independently.
export interface KeyOrder {
  run<T>(key: string, body: () => Promise<T>): Promise<T>;
  // Settles once everything asked for so far, for any key, has run.
  settled(): Promise<void>;
}

export function keyOrder(): KeyOrder {
  const queues = new Map<string, Promise<unknown>>();
  return {
    run<T>(key: string, body: () => Promise<T>): Promise<T> {
      const run = (queues.get(key) ?? Promise.resolve()).then(body);
      const tail = run.catch(() => undefined);
      queues.set(key, tail);
      void tail.then(() => {
        if (queues.get(key) === tail) queues.delete(key);
      });
      return run;
    },
    async settled() {
      await Promise.all([...queues.values()]);
    },
  };
}
