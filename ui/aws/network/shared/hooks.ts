import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo } from "react";
import type { FavoriteInput, FavoriteItem } from "../../../lib/favorites";
import { removeFavorites, saveFavorites } from "../../../lib/favorites";
import * as log from "../../../lib/log";
import { useAccountSession, useTabState } from "../../tabs/AccountScope";
import { errorMessage } from "./model";

export { exportCsv } from "../../../lib/explorer";

// The account and ARN behind the tab's credentials, when known.
export function useIdentity(): { account: string; arn: string } {
  const { credential } = useAccountSession();
  return {
    account: credential?.identity?.Account ?? "",
    arn: credential?.identity?.Arn ?? "",
  };
}

// The tab's region (us-east-1 until one is chosen) and the change to another, which also resets
// what the region scoped (`reset`: the open resource, filters on its values).
export function useRegion(
  reset: () => void,
): [string, (region: string) => void] {
  const [region, setRegion] = useTabState("selected-region", "us-east-1");
  const change = (next: string) => {
    setRegion(next);
    reset();
  };
  return [region, change];
}

// Hands a failed list query to the tab once, so credential problems open its repair panel.
export function useReportFailure(error: unknown): void {
  const { reportFailure } = useAccountSession();
  useEffect(() => {
    if (error) reportFailure(error);
  }, [error, reportFailure]);
}

export type FavoriteFamily = {
  items: FavoriteItem[];
  reload: () => Promise<void>;
  // Save favourites (and remove those they replace), or remove some, then load the family again.
  save: (items: FavoriteInput[], replaced?: string[]) => Promise<void>;
  remove: (ids: string[]) => Promise<void>;
};

// A favourites family, loaded when the screen opens and again after each change.
export function useFavoriteFamily(
  family: string,
  load: () => Promise<FavoriteItem[]>,
  failurePrefix: string,
): FavoriteFamily {
  const client = useQueryClient();
  const query = useQuery({
    queryKey: ["favorites", family],
    queryFn: async () => {
      try {
        return await load();
      } catch (error) {
        void log.error(`${failurePrefix}${errorMessage(error)}`);
        throw error;
      }
    },
    retry: false,
  });
  const reload = useCallback(
    () => client.invalidateQueries({ queryKey: ["favorites", family] }),
    [client, family],
  );
  const save = useCallback(
    async (items: FavoriteInput[], replaced: string[] = []) => {
      await saveFavorites(items);
      await removeFavorites(replaced);
      await reload();
    },
    [reload],
  );
  const remove = useCallback(
    async (ids: string[]) => {
      await removeFavorites(ids);
      await reload();
    },
    [reload],
  );
  return { items: query.data ?? [], reload, save, remove };
}

// The ids of a family's favourites of one type (the starred rows of a grid): the record's
// `field` where it has one, else its resource id.
export function useStarredIds(
  items: FavoriteItem[],
  type: string,
  field?: string,
): Set<string> {
  return useMemo(
    () =>
      new Set(
        items
          .filter((f) => f.type === type)
          .map((f) => String((field ? f[field] : undefined) ?? f.resourceId)),
      ),
    [items, type, field],
  );
}

// A screen's favourites and the ids of its rows among them.
export function useStarredFavorites(
  family: string,
  load: () => Promise<FavoriteItem[]>,
  failurePrefix: string,
  type: string,
  field?: string,
) {
  const favorites = useFavoriteFamily(family, load, failurePrefix);
  const starred = useStarredIds(favorites.items, type, field);
  return { favorites, starred };
}
