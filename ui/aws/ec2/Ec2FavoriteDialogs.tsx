import {
  BulkFavoritesDialog,
  EditFavoriteDialog,
} from "../../lib/FavoriteControls";
import type { FavoriteInput } from "../../lib/favorites";
import type { InstanceRow } from "./types";
import type { Ec2Favorites } from "./useEc2Favorites";

export type Ec2FavoriteDialogsProps = {
  favorites: Ec2Favorites;
  editing: InstanceRow | null;
  setEditing: (row: InstanceRow | null) => void;
  bulkOpen: boolean;
  setBulkOpen: (open: boolean) => void;
  shown: InstanceRow[];
  shownStarred: InstanceRow[];
  region: string;
  favoriteOf: (row: InstanceRow) => FavoriteInput;
};

// The edit dialog of a starred instance and the bulk dialog over the shown ones; each closes
// when its action succeeds.
export function Ec2FavoriteDialogs({
  favorites,
  editing,
  setEditing,
  bulkOpen,
  setBulkOpen,
  shown,
  shownStarred,
  region,
  favoriteOf,
}: Ec2FavoriteDialogsProps) {
  return (
    <>
      {editing ? (
        <EditFavoriteDialog
          open
          onClose={() => setEditing(null)}
          title="Instance"
          fields={[
            { label: "Name", value: editing.name },
            { label: "Instance ID", value: editing.instanceId },
            { label: "Type", value: editing.instanceType },
            { label: "State", value: editing.state },
          ]}
          favorite={favorites.byInstance.get(editing.instanceId)?.[0] ?? null}
          busy={favorites.busy}
          onSave={async () => {
            if (
              await favorites.save("single", "Could not save the favorite", [
                favoriteOf(editing),
              ])
            )
              setEditing(null);
          }}
          onRemove={async () => {
            if (
              await favorites.remove(
                "delete",
                "Could not remove the favorite",
                [editing.instanceId],
              )
            )
              setEditing(null);
          }}
        />
      ) : null}
      <BulkFavoritesDialog
        open={bulkOpen}
        onOpenChange={setBulkOpen}
        noun="instances"
        where={`in ${region}`}
        shown={shown.length}
        inFavorites={shownStarred.length}
        busy={favorites.busy}
        onSave={async () => {
          if (
            await favorites.save(
              "update",
              "Could not save the favorites",
              shownStarred.map(favoriteOf),
            )
          )
            setBulkOpen(false);
        }}
        onAddAll={async () => {
          if (
            await favorites.save(
              "all",
              "Could not save the favorites",
              shown.map(favoriteOf),
            )
          )
            setBulkOpen(false);
        }}
        onRemove={async () => {
          if (
            await favorites.remove(
              "delete",
              "Could not remove the favorites",
              shownStarred.map((r) => r.instanceId),
            )
          )
            setBulkOpen(false);
        }}
      />
    </>
  );
}
