import type { FavoriteItem } from "../../../lib/favorites";
import type { FavoriteWiring } from "./favorites";
import { useFavoriteWiring } from "./favorites";
import type { FavoriteFamily } from "./hooks";
import { useStarredFavorites } from "./hooks";

// Rows saved as favourites with their children (a VPC with its subnets, a zone with its record
// sets): a row's own record is of `type` and names the row in `field`; its children's records,
// of `childType`, name it in the same field.
export type ParentFavoritesSpec<R> = {
  family: string;
  load: () => Promise<FavoriteItem[]>;
  failurePrefix: string;
  type: string;
  childType: string;
  field: string;
  // Saves rows with their children, dropping the children's records they no longer have.
  save: (rows: R[], favorites: FavoriteFamily) => Promise<void>;
};

export type ParentFavorites<R> = {
  wiring: FavoriteWiring<R>;
  // How many children a row's favourite holds.
  savedChildren: (row: R) => number;
  // What the favourite dialogs need besides their words.
  dialogs: {
    wiring: FavoriteWiring<R>;
    save: (rows: R[]) => Promise<void>;
    // Removes a row's record and its children's.
    remove: (rows: R[]) => Promise<void>;
    favorite: (row: R) => FavoriteItem | undefined;
  };
};

export function useParentFavorites<R extends { id: string }>(
  spec: ParentFavoritesSpec<R>,
): ParentFavorites<R> {
  const { type, childType, field } = spec;
  const { favorites, starred } = useStarredFavorites(
    spec.family,
    spec.load,
    spec.failurePrefix,
    type,
    field,
  );
  const save = (rows: R[]) => spec.save(rows, favorites);
  const wiring = useFavoriteWiring(starred, save);
  const savedWith = (row: R) =>
    favorites.items.filter(
      (f) => (f.type === type || f.type === childType) && f[field] === row.id,
    );
  return {
    wiring,
    savedChildren: (row) =>
      savedWith(row).filter((f) => f.type === childType).length,
    dialogs: {
      wiring,
      save,
      remove: (rows) =>
        favorites.remove(rows.flatMap((r) => savedWith(r).map((f) => f.id))),
      favorite: (row) =>
        favorites.items.find((f) => f.type === type && f[field] === row.id),
    },
  };
}
