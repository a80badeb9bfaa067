import { useCallback, useState } from "react";
import * as log from "./log";
import { toast } from "./toast";

export type FavoriteRunKey = "single" | "update" | "all" | "delete";

// One favourites action at a time; a failure is logged and shown as a toast with `title`.
export function useFavoriteRunner(): {
  busy: FavoriteRunKey | null;
  run: (key: FavoriteRunKey, title: string, action: () => Promise<unknown>) => Promise<boolean>;
} {
  const [busy, setBusy] = useState<FavoriteRunKey | null>(null);
  const run = useCallback(async (key: FavoriteRunKey, title: string, action: () => Promise<unknown>) => {
    setBusy(key);
    try {
      await action();
      return true;
    } catch (error) {
      const message = typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
      void log.debug(`${title}: ${message}`);
      toast({ title, description: message, variant: "destructive" });
      return false;
    } finally {
      setBusy(null);
    }
  }, []);
  return { busy, run };
}
