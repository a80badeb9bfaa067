import { useCallback, useEffect, useMemo, useRef, useState } from "react";

type Fields = Record<string, unknown>;
export type Next<T> = T | ((previous: T) => T);
type Updater = (previous: unknown) => unknown;

// Where a hook keeps its values: the JSON text of each value under its own key. Reads, writes
// and removals of one key must run in the order they are asked for; a read that rejects means
// the store cannot be reached.
export interface ValueStore {
  read(key: string): Promise<string | null>;
  write(key: string, text: string): Promise<void>;
  remove(key: string): Promise<void>;
  // A read that failed ("load"), a stored text that is not JSON ("parse") or a failed write or
  // removal ("save"). Given the key and the error, never the value.
  warn(what: "load" | "parse" | "save", key: string, error: unknown): void;
  // Once a read has found the store unreachable, changes stay in memory and are not written.
  holdWhenUnreachable?: boolean;
}

// The value held for one key.
interface Cell {
  key: string;
  value: unknown;
  // The stored value has been read (or the read failed).
  loaded: boolean;
  reachable: boolean;
  // The user set or cleared the value before the read answered: what they chose is on screen
  // and already written, and the read's answer is not used.
  chosen: boolean;
  // Updates asked for before the read answered, oldest first. The value shown has them applied
  // to the default; once read, they apply to the stored value, and that result is written.
  pending: Updater[];
  // What this value asks of the store. Each request has its own id, so a write happens once
  // however often the state is rendered.
  write: { id: number; remove: boolean } | null;
}

interface Held {
  id: string;
  cells: Record<string, Cell>;
}

const fresh = (
  id: string,
  keys: Record<string, string>,
  defaults: Fields,
): Held => ({
  id,
  cells: Object.fromEntries(
    Object.entries(keys).map(([field, key]) => [
      field,
      {
        key,
        value: defaults[field],
        loaded: false,
        reachable: false,
        chosen: false,
        pending: [],
        write: null,
      },
    ]),
  ),
});

const applyAll = (value: unknown, updates: Updater[]): unknown =>
  updates.reduce((v, update) => update(v), value);

const withCell = (h: Held, field: string, cell: Cell): Held => ({
  ...h,
  cells: { ...h.cells, [field]: cell },
});

// The read of one key answered. A value the user chose in the meantime stays; updates asked for
// meanwhile apply to what was read (or to the default when nothing was), and the result is
// written under `writeId`.
function settle(
  cell: Cell,
  reachable: boolean,
  stored: { value: unknown } | null,
  fallback: unknown,
  writeId: number,
): Cell {
  const settled = { ...cell, loaded: true, reachable, pending: [] };
  if (cell.chosen) return settled;
  if (cell.pending.length === 0)
    return stored ? { ...settled, value: stored.value } : settled;
  return {
    ...settled,
    value: applyAll(stored ? stored.value : fallback, cell.pending),
    write: { id: writeId, remove: false },
  };
}

function commit(
  store: ValueStore,
  key: string,
  value: unknown,
  remove: boolean,
): void {
  let text: string | undefined;
  if (!remove) {
    try {
      text = value === undefined ? undefined : JSON.stringify(value);
    } catch {
      text = undefined;
    }
  }
  // An undefined value, or one without a JSON form, removes the key.
  const done = text === undefined ? store.remove(key) : store.write(key, text);
  done.catch((error: unknown) => store.warn("save", key, error));
}

let lastWriteId = 0;

type Change =
  | { kind: "value"; value: unknown }
  | { kind: "update"; update: Updater }
  | { kind: "clear" };

export interface StoredFields<T extends Fields> {
  values: T;
  // Every field's stored value has been read.
  loaded: boolean;
  // Every read reached the store.
  reachable: boolean;
  set: <K extends keyof T>(field: K, next: Next<T[K]>) => void;
  setMany: (next: Partial<T>) => void;
  clear: (field: keyof T) => void;
}

// Fields each kept under its own key (`keys` maps a field to its key). The one rule of every
// hook that keeps state in a store: the values start at their defaults and take the stored
// values once read; every change and every clear is written at once, also before the stored
// value has loaded, in the order made; a value set or cleared before the stored one has loaded
// replaces it, and the stored value answering later is dropped; an updater given before the
// load waits for it and applies, in order, to the value read (the screen shows it applied to
// the default meanwhile), so a list added to early keeps what was saved. New keys start afresh
// from the defaults. Store failures are warned, never thrown into the screen.
export function useStoredFields<T extends Fields>(
  keys: { [K in keyof T]: string },
  defaults: T,
  store: ValueStore,
): StoredFields<T> {
  const id = JSON.stringify(Object.entries(keys));
  const keysRef = useRef(keys);
  keysRef.current = keys;
  const defaultsRef = useRef(defaults);
  defaultsRef.current = defaults;
  const storeRef = useRef(store);
  storeRef.current = store;
  const [stateHeld, setHeld] = useState<Held>(() => fresh(id, keys, defaults));
  let held = stateHeld;
  if (held.id !== id) {
    held = fresh(id, keys, defaults);
    setHeld(held);
  }

  // The state last drawn, for updates still waiting when the view closes.
  const latest = useRef(stateHeld);
  useEffect(() => {
    latest.current = stateHeld;
  }, [stateHeld]);

  useEffect(() => {
    // Once the view closes or moves to other keys, what was left waiting for each field.
    let closed: Record<string, Cell> | null = null;
    const s = storeRef.current;
    const answer = (
      field: string,
      reachable: boolean,
      stored: { value: unknown } | null,
    ) => {
      if (closed) {
        // Nobody shows the value any more, but updates given before the load still belong to
        // what is stored.
        const cell = closed[field];
        if (!cell || cell.loaded || cell.chosen || cell.pending.length === 0)
          return;
        if (s.holdWhenUnreachable && !reachable) return;
        const base = stored ? stored.value : defaultsRef.current[field];
        commit(s, cell.key, applyAll(base, cell.pending), false);
        return;
      }
      const writeId = ++lastWriteId;
      setHeld((h) => {
        const cell = h.cells[field];
        if (h.id !== id || !cell) return h;
        return withCell(
          h,
          field,
          settle(cell, reachable, stored, defaultsRef.current[field], writeId),
        );
      });
    };
    for (const [field, key] of Object.entries<string>(keysRef.current)) {
      s.read(key).then(
        (text) => {
          let stored: { value: unknown } | null = null;
          if (text !== null) {
            try {
              stored = { value: JSON.parse(text) };
            } catch (error) {
              if (!closed) s.warn("parse", key, error);
            }
          }
          answer(field, true, stored);
        },
        (error: unknown) => {
          if (!closed) s.warn("load", key, error);
          answer(field, false, null);
        },
      );
    }
    return () => {
      closed = latest.current.id === id ? latest.current.cells : {};
    };
  }, [id]);

  // Writes run from here, once each, so they start in the order the changes were made and the
  // store keeps them in that order.
  const written = useRef(0);
  useEffect(() => {
    const s = storeRef.current;
    const due = Object.values(stateHeld.cells)
      .filter((c) => c.write && c.write.id > written.current)
      .sort((a, b) => a.write!.id - b.write!.id);
    for (const cell of due) {
      written.current = Math.max(written.current, cell.write!.id);
      const held = s.holdWhenUnreachable && cell.loaded && !cell.reachable;
      if (held && !cell.write!.remove) continue;
      commit(s, cell.key, cell.value, cell.write!.remove);
    }
  }, [stateHeld]);

  const change = useCallback((field: string, asked: Change) => {
    const writeId = ++lastWriteId;
    setHeld((h) => {
      const cell = h.cells[field];
      if (!cell) return h;
      const remove = asked.kind === "clear";
      const value =
        asked.kind === "clear"
          ? defaultsRef.current[field]
          : asked.kind === "value"
            ? asked.value
            : asked.update(cell.value);
      if (asked.kind === "update" && !cell.loaded && !cell.chosen)
        return withCell(h, field, {
          ...cell,
          value,
          pending: [...cell.pending, asked.update],
        });
      // Once loaded, setting the value shown asks nothing of the store; before, a value or a
      // clear is the user's choice over whatever the store holds.
      if (!remove && cell.loaded && Object.is(value, cell.value)) return h;
      return withCell(h, field, {
        ...cell,
        value,
        chosen: cell.chosen || !cell.loaded,
        pending: [],
        write: { id: writeId, remove },
      });
    });
  }, []);

  const set = useCallback(
    <K extends keyof T>(field: K, next: Next<T[K]>) =>
      change(
        field as string,
        typeof next === "function"
          ? { kind: "update", update: next as Updater }
          : { kind: "value", value: next },
      ),
    [change],
  );
  const setMany = useCallback(
    (next: Partial<T>) => {
      for (const [field, value] of Object.entries(next))
        change(field, { kind: "value", value });
    },
    [change],
  );
  const clear = useCallback(
    (field: keyof T) => change(field as string, { kind: "clear" }),
    [change],
  );

  const values = useMemo(
    () =>
      Object.fromEntries(
        Object.entries(held.cells).map(([field, c]) => [field, c.value]),
      ) as T,
    [held],
  );
  const cells = Object.values(held.cells);
  return {
    values,
    loaded: cells.every((c) => c.loaded),
    reachable: cells.every((c) => c.reachable),
    set,
    setMany,
    clear,
  };
}
