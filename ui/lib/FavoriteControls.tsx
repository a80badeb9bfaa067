import { clsx } from "clsx";
import { Star } from "lucide-react";
import { Button } from "./components/Button";
import { Dialog } from "./components/Dialog";
import { Spinner } from "./components/Spinner";
import type { FavoriteItem } from "./favorites";
import { favoriteSavedFields } from "./favorites";
import type { FavoriteRunKey } from "./useFavoriteRunner";

export type FavoriteStarProps = { on: boolean; onClick: () => void; busy?: boolean; addTitle?: string };

export function FavoriteStar({ on, onClick, busy, addTitle = "Add to favorites" }: FavoriteStarProps) {
  const title = on ? "Edit favorite" : addTitle;
  return (
    <button type="button" title={title} aria-label={title} onClick={onClick} disabled={busy} className="rounded p-0.5 hover:bg-muted">
      {busy ? <Spinner size={14} /> : <Star size={14} className={clsx(on ? "fill-yellow-400 text-yellow-500" : "text-muted-foreground")} />}
    </button>
  );
}

export type FavoriteToggleProps = { on: boolean; onClick: () => void; busy?: boolean; disabled?: boolean };

export function FavoriteToggle({ on, onClick, busy, disabled }: FavoriteToggleProps) {
  return (
    <Button size="sm" variant="outline" onClick={onClick} disabled={disabled || busy}>
      {busy ? <Spinner size={12} /> : <Star size={12} className={clsx(on && "fill-yellow-400 text-yellow-500")} />}
      {on ? "Favorite" : "Add to favorites"}
    </Button>
  );
}

export function BulkFavoritesButton({ onClick, disabled }: { onClick: () => void; disabled?: boolean }) {
  return (
    <Button size="sm" variant="outline" onClick={onClick} disabled={disabled}>
      <Star size={12} /> Bulk favorites
    </Button>
  );
}

function FieldBlock({ title, fields }: { title: string; fields: { label: string; value: string | number }[] }) {
  return (
    <section aria-label={title} className="rounded-md border border-border">
      <h4 className="border-b border-border px-3 py-1.5 text-xs font-semibold uppercase tracking-wider text-muted-foreground">{title}</h4>
      <dl className="grid grid-cols-[9rem_1fr] gap-x-3 gap-y-1 px-3 py-2 text-sm">
        {fields.map((f) => (
          <div key={f.label} className="contents">
            <dt className="text-muted-foreground">{f.label}</dt>
            <dd className="min-w-0 break-words">{f.value === "" ? "—" : f.value}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

export type EditFavoriteDialogProps = {
  open: boolean;
  onClose: () => void;
  title: string;
  fields: { label: string; value: string | number }[];
  favorite: Pick<FavoriteItem, "createdAt" | "updatedAt"> | null;
  busy: FavoriteRunKey | null;
  onSave: () => void;
  onRemove: () => void;
  includes?: string;
};

export function EditFavoriteDialog({ open, onClose, title, fields, favorite, busy, onSave, onRemove, includes }: EditFavoriteDialogProps) {
  const saved = favorite ? favoriteSavedFields(favorite) : [];
  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && onClose()}
      title={
        <span className="inline-flex items-center gap-2">
          <Star size={16} className="fill-yellow-400 text-yellow-500" /> Edit favorite
        </span>
      }
      description={`${includes ? `Saved with ${includes}. ` : ""}Update its saved details from AWS, or remove it from favorites.`}
      footer={
        <>
          <Button variant="destructive" disabled={busy !== null} onClick={onRemove}>
            Remove from favorites
          </Button>
          <Button disabled={busy !== null} onClick={onSave}>
            {busy === "single" ? <Spinner size={12} /> : null} Update details
          </Button>
        </>
      }
    >
      <FieldBlock title={title} fields={[...fields, ...saved]} />
    </Dialog>
  );
}

export type BulkFavoritesDialogProps = {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  noun: string;
  where: string;
  shown: number;
  inFavorites: number;
  busy: FavoriteRunKey | null;
  onSave: () => void;
  onAddAll: () => void;
  onRemove: () => void;
  note?: string;
};

export function BulkFavoritesDialog({ open, onOpenChange, noun, where, shown, inFavorites, busy, onSave, onAddAll, onRemove, note }: BulkFavoritesDialogProps) {
  const notIn = shown - inFavorites;
  const capital = noun.charAt(0).toUpperCase() + noun.slice(1);
  const spin = (key: FavoriteRunKey) => (busy === key ? <Spinner size={12} /> : null);
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={
        <span className="inline-flex items-center gap-2">
          <Star size={16} className="fill-yellow-400 text-yellow-500" /> Bulk favorites
        </span>
      }
      description={`For the ${noun} shown ${where}; filters apply.${note ? ` ${note}` : ""}`}
      footer={
        <>
          <Button variant="destructive" disabled={busy !== null || inFavorites === 0} onClick={onRemove}>
            {spin("delete")} Remove ({inFavorites})
          </Button>
          <Button variant="outline" title="Save the details of the rows already in favorites again" disabled={busy !== null || inFavorites === 0} onClick={onSave}>
            {spin("update")} Update current ({inFavorites})
          </Button>
          <Button
            title={notIn > 0 ? `Add the ${notIn} not in favorites and update the ${inFavorites} already in` : "Update all of them"}
            disabled={busy !== null || shown === 0}
            onClick={onAddAll}
          >
            {spin("all")} Add all ({shown})
          </Button>
        </>
      }
    >
      <FieldBlock
        title={`${capital} shown`}
        fields={[
          { label: "Shown", value: shown },
          { label: "In favorites", value: inFavorites },
          { label: "Not in favorites", value: notIn },
        ]}
      />
    </Dialog>
  );
}
