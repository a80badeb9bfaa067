import { useCallback, useEffect, useMemo, useState } from "react";
import type { FavoriteInput, FavoriteItem } from "../../lib/favorites";
import {
  loadEc2Favorites,
  removeFavorites,
  saveFavorites,
} from "../../lib/favorites";
import { errorText } from "../../lib/ipc";
import * as log from "../../lib/log";
import type { FavoriteRunKey } from "../../lib/useFavoriteRunner";
import { useFavoriteRunner } from "../../lib/useFavoriteRunner";

export interface Ec2Favorites {
  byInstance: ReadonlyMap<string, FavoriteItem[]>;
  busy: FavoriteRunKey | null;
  save: (
    key: FavoriteRunKey,
    title: string,
    items: FavoriteInput[],
  ) => Promise<boolean>;
  remove: (
    key: FavoriteRunKey,
    title: string,
    instanceIds: string[],
  ) => Promise<boolean>;
}

// The saved "EC2" favourites, read when the screen opens and after every change; a failed read
// keeps the stars already shown.
export function useEc2Favorites(): Ec2Favorites {
  const [items, setItems] = useState<FavoriteItem[]>([]);
  const { busy, run } = useFavoriteRunner();

  const reload = useCallback(async () => {
    try {
      setItems(await loadEc2Favorites());
    } catch (error) {
      void log.error(`Error loading EC2 favorites: ${errorText(error)}`);
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  const byInstance = useMemo(() => {
    const map = new Map<string, FavoriteItem[]>();
    for (const item of items) {
      map.set(item.resourceId, [...(map.get(item.resourceId) ?? []), item]);
    }
    return map;
  }, [items]);

  const save = useCallback(
    (key: FavoriteRunKey, title: string, list: FavoriteInput[]) =>
      run(key, title, async () => {
        await saveFavorites(list);
        await reload();
      }),
    [run, reload],
  );

  const remove = useCallback(
    (key: FavoriteRunKey, title: string, instanceIds: string[]) =>
      run(key, title, async () => {
        const ids = instanceIds.flatMap((id) =>
          (byInstance.get(id) ?? []).map((f) => f.id),
        );
        await removeFavorites(ids);
        await reload();
      }),
    [run, reload, byInstance],
  );

  return { byInstance, busy, save, remove };
}
