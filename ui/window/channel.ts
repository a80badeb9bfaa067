import { readFileSync } from "node:fs";
import type { Browser } from "./windowApp";

// Where the window hands channel messages to the page: the shared route definition.
const routes = JSON.parse(
  readFileSync(new URL("../lib/ipcRoutes.json", import.meta.url), "utf8"),
) as { windowChannel: string };

// From now on, keeps every message the window hands to the page's channel entry point.
export async function tapChannel(b: Browser): Promise<void> {
  await b.execute((fn: string) => {
    const w = window as unknown as Record<string, unknown>;
    const deliver = w[fn] as (id: number, m: unknown) => void;
    const seen: unknown[] = [];
    w.__channelMessages = seen;
    w[fn] = (id: number, m: unknown) => {
      seen.push(m);
      deliver(id, m);
    };
  }, routes.windowChannel);
}

// The messages kept since `tapChannel`, in the order they arrived.
export async function channelMessages<T = Record<string, unknown>>(
  b: Browser,
): Promise<T[]> {
  return (await b.execute(
    () => (window as unknown as Record<string, unknown>).__channelMessages,
  )) as T[];
}
