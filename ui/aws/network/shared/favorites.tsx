import { useState } from "react";
import {
  BulkFavoritesDialog,
  EditFavoriteDialog,
  FavoriteStar,
  FavoriteToggle,
} from "../../../lib/FavoriteControls";
import type { FavoriteItem } from "../../../lib/favorites";
import { useFavoriteRunner } from "../../../lib/useFavoriteRunner";

export type FavoriteWiring<R> = {
  runner: ReturnType<typeof useFavoriteRunner>;
  // Ids of the rows in favourites.
  starred: Set<string>;
  // The row whose star is saving it.
  busyRow: string | null;
  editing: R | null;
  setEditing: (row: R | null) => void;
  bulkOpen: boolean;
  setBulkOpen: (open: boolean) => void;
  // A starred row opens its edit dialog; another is saved, one action at a time.
  star: (row: R) => void;
};

export function useFavoriteWiring<R extends { id: string }>(
  starred: Set<string>,
  save: (rows: R[]) => Promise<void>,
): FavoriteWiring<R> {
  const runner = useFavoriteRunner();
  const [busyRow, setBusyRow] = useState<string | null>(null);
  const [editing, setEditing] = useState<R | null>(null);
  const [bulkOpen, setBulkOpen] = useState(false);
  const star = (row: R) => {
    if (starred.has(row.id)) {
      setEditing(row);
      return;
    }
    if (runner.busy !== null) return;
    setBusyRow(row.id);
    void runner
      .run("single", "Could not add to favorites", () => save([row]))
      .finally(() => setBusyRow(null));
  };
  return {
    runner,
    starred,
    busyRow,
    editing,
    setEditing,
    bulkOpen,
    setBulkOpen,
    star,
  };
}

export type FavoriteDialogsProps<R> = {
  wiring: FavoriteWiring<R>;
  save: (rows: R[]) => Promise<void>;
  remove: (rows: R[]) => Promise<void>;
  // The edit dialog, for the row being edited.
  title: string;
  favorite: (row: R) => FavoriteItem | undefined;
  fields: (row: R) => { label: string; value: string | number }[];
  includes?: (row: R) => string;
  // The bulk dialog, for the rows shown and those of them in favourites (the starred ones of
  // `shown` unless given).
  noun: string;
  where: string;
  note?: string;
  shown: R[];
  shownStarred?: R[];
};

// A screen's edit and bulk favourite dialogs; each closes once its action succeeds.
export function FavoriteDialogs<R extends { id: string }>({
  wiring,
  save,
  remove,
  title,
  favorite,
  fields,
  includes,
  noun,
  where,
  note,
  shown,
  shownStarred,
}: FavoriteDialogsProps<R>) {
  const { runner, editing, setEditing, bulkOpen, setBulkOpen } = wiring;
  const inFavorites =
    shownStarred ?? shown.filter((r) => wiring.starred.has(r.id));
  const closeEdit = (ok: boolean) => ok && setEditing(null);
  const closeBulk = (ok: boolean) => ok && setBulkOpen(false);
  return (
    <>
      {editing ? (
        <EditFavoriteDialog
          open
          onClose={() => setEditing(null)}
          title={title}
          favorite={favorite(editing) ?? null}
          busy={runner.busy}
          includes={includes?.(editing)}
          fields={fields(editing)}
          onSave={() =>
            void runner
              .run("single", "Could not save the favorite", () =>
                save([editing]),
              )
              .then(closeEdit)
          }
          onRemove={() =>
            void runner
              .run("single", "Could not remove the favorite", () =>
                remove([editing]),
              )
              .then(closeEdit)
          }
        />
      ) : null}
      <BulkFavoritesDialog
        open={bulkOpen}
        onOpenChange={setBulkOpen}
        noun={noun}
        where={where}
        note={note}
        shown={shown.length}
        inFavorites={inFavorites.length}
        busy={runner.busy}
        onSave={() =>
          void runner
            .run("update", "Could not save the favorites", () =>
              save(inFavorites),
            )
            .then(closeBulk)
        }
        onAddAll={() =>
          void runner
            .run("all", "Could not save the favorites", () => save(shown))
            .then(closeBulk)
        }
        onRemove={() =>
          void runner
            .run("delete", "Could not remove the favorites", () =>
              remove(inFavorites),
            )
            .then(closeBulk)
        }
      />
    </>
  );
}

// A row's star: adds the row, or opens its favourite for editing.
export function RowStar<R extends { id: string }>({
  wiring,
  row,
  addTitle,
}: {
  wiring: FavoriteWiring<R>;
  row: R;
  addTitle?: string;
}) {
  return (
    <FavoriteStar
      on={wiring.starred.has(row.id)}
      busy={wiring.busyRow === row.id}
      onClick={() => wiring.star(row)}
      addTitle={addTitle}
    />
  );
}

// The favourite toggle of the resource open in a detail pane (`row` is null until it is known).
export function OpenFavoriteToggle<R extends { id: string }>({
  wiring,
  id,
  row,
}: {
  wiring: FavoriteWiring<R>;
  id: string;
  row: R | null;
}) {
  const { runner, busyRow, starred, star } = wiring;
  return (
    <FavoriteToggle
      on={starred.has(id)}
      busy={runner.busy === "single" && busyRow === id}
      disabled={!row || runner.busy !== null}
      onClick={() => row && star(row)}
    />
  );
}
