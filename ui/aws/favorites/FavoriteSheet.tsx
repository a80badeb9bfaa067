import { clsx } from "clsx";
import { Star, X } from "lucide-react";
import { useState } from "react";
import { Button } from "../../lib/components/Button";
import { Dialog } from "../../lib/components/Dialog";
import { CopyButton } from "../../lib/CopyButton";
import type { FavoriteItem } from "../../lib/favorites";
import { favoriteSavedFields, parseTags, removeFavorites, saveFavoriteNote } from "../../lib/favorites";
import { toast } from "../../lib/toast";
import { usePersistentState } from "../../lib/usePersistentState";
import type { FavoriteKind } from "./model";
import { linkColumn } from "./model";

function Block({ title, fields }: { title: string; fields: { label: string; value: string }[] }) {
  return (
    <section aria-label={title} className="rounded-md border border-border">
      <h4 className="border-b border-border px-3 py-1.5 text-xs font-semibold uppercase tracking-wider text-muted-foreground">{title}</h4>
      <dl className="grid grid-cols-[9rem_1fr] gap-x-3 gap-y-1 px-3 py-2 text-sm">
        {fields.map((f) => (
          <div key={f.label} className="contents">
            <dt className="text-muted-foreground">{f.label}</dt>
            <dd className="min-w-0 whitespace-pre-wrap break-words">{f.value === "" ? "—" : f.value}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

export function TagTable({ tags }: { tags: { key: string; value: string }[] }) {
  return (
    <table className="w-full text-xs">
      <thead>
        <tr className="text-left text-muted-foreground">
          <th className="px-2">Key</th>
          <th className="px-2">Value</th>
        </tr>
      </thead>
      <tbody>
        {tags.map((t, i) => (
          <tr key={`${t.key}-${i}`}>
            <td className="px-2 font-mono">{t.key}</td>
            <td className="px-2 font-mono">{t.value}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function FavoriteNoteEditor({ item, reload }: { item: FavoriteItem; reload: () => Promise<void> }) {
  const [text, setText] = useState(item.note);
  const [saving, setSaving] = useState(false);
  const save = async () => {
    setSaving(true);
    try {
      await saveFavoriteNote(item.id, text, item.labels);
      await reload();
    } catch (error) {
      toast({ title: "Could not save the note", description: String(error), variant: "destructive" });
    } finally {
      setSaving(false);
    }
  };
  return (
    <section aria-label="Note" className="space-y-1">
      <div className="flex items-baseline gap-2">
        <h4 className="text-sm font-semibold">Note</h4>
        <span className="text-xs text-muted-foreground">Kept when the details are saved again</span>
      </div>
      <textarea
        aria-label="Note text"
        className="h-20 w-full rounded-md border border-border bg-background p-2 text-sm"
        placeholder="Why it matters, who owns it…"
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      <Button size="sm" disabled={text === item.note || saving} onClick={() => void save()}>
        Save note
      </Button>
    </section>
  );
}

export type FavoriteDetailsSheetProps = {
  kind: FavoriteKind;
  all: FavoriteItem[];
  item: FavoriteItem;
  onClose: () => void;
  onRemove: () => void;
  reload: () => Promise<void>;
};

export function FavoriteDetailsSheet({ kind, all, item, onClose, onRemove, reload }: FavoriteDetailsSheetProps) {
  const [tab, setTab] = usePersistentState<"details" | "raw">(`${kind.id}-sheet-tab`, "details", "aws-favorites");
  const link = linkColumn(kind);
  const linkValue = String(link.value(item));
  const parent = kind.children && !kind.top(item) ? all.find((p) => kind.top(p) && kind.children!.of(p, all).some((c) => c.id === item.id)) : undefined;
  const tags = parseTags(item.tags);
  const raw = { ...item, tags: item.tags === undefined ? [] : tags };
  const childTitle = kind.children ? kind.children.label.replace(/s$/, "") : kind.detailTitle;
  return (
    <aside role="dialog" aria-label={`Details of ${item.name || linkValue}`} className="fixed inset-y-0 right-0 z-40 w-[min(36rem,100vw)] overflow-auto border-l border-border bg-card p-4 shadow-xl">
      <div className="flex items-start gap-2">
        <Star size={18} className="mt-1 fill-yellow-400 text-yellow-500" />
        <div className="min-w-0 flex-1">
          <h2 className="truncate text-lg font-semibold">{item.name || linkValue}</h2>
          <p className="text-xs text-muted-foreground">{[linkValue, item.accountId, item.region].join(" · ")}</p>
          {parent ? (
            <p className="text-xs text-muted-foreground">
              in {kind.detailTitle} {parent.name && parent.name !== String(link.value(parent)) ? `${parent.name} ` : ""}
              {String(link.value(parent))}
            </p>
          ) : null}
        </div>
        <Button size="sm" variant="destructive" onClick={onRemove}>
          Remove from favorites
        </Button>
        <Button size="icon" variant="ghost" aria-label="Close details" onClick={onClose}>
          <X size={14} />
        </Button>
      </div>
      <div role="tablist" className="mt-3 flex gap-1 border-b border-border">
        {(["details", "raw"] as const).map((t) => (
          <button key={t} type="button" role="tab" aria-selected={tab === t} onClick={() => setTab(t)} className={clsx("-mb-px border-b-2 px-3 py-1 text-sm", tab === t ? "border-primary" : "border-transparent text-muted-foreground")}>
            {t === "details" ? "Details" : "Raw JSON"}
          </button>
        ))}
      </div>
      {tab === "details" ? (
        <div className="mt-3 space-y-3">
          <Block title={parent ? childTitle : kind.detailTitle} fields={kind.detailFields(item, parent)} />
          <Block
            title="Favorite"
            fields={[
              { label: "Account", value: item.accountId },
              { label: "Region", value: item.region },
              ...favoriteSavedFields(item),
              { label: "Saved by", value: item.userArn },
            ]}
          />
          <FavoriteNoteEditor key={`${item.id}-${item.note}`} item={item} reload={reload} />
          {kind.hasTags ? (
            tags.length > 0 ? (
              <section aria-label={`Tags (${tags.length})`}>
                <h4 className="text-sm font-semibold">Tags ({tags.length})</h4>
                <TagTable tags={tags} />
              </section>
            ) : (
              <p className="text-sm text-muted-foreground">No tags</p>
            )
          ) : null}
        </div>
      ) : (
        <div className="mt-3">
          <div className="flex justify-end">
            <CopyButton text={JSON.stringify(item, null, 2)} />
          </div>
          <pre className="overflow-auto rounded bg-muted p-2 text-xs">{JSON.stringify(raw, null, 2)}</pre>
        </div>
      )}
    </aside>
  );
}

export type RemoveFavoritesDialogProps = {
  kind: FavoriteKind;
  all: FavoriteItem[];
  ids: string[];
  onClose: () => void;
  onRemoved: (ids: string[]) => void;
};

// The listed favourites plus, for each listed parent, its children that were not listed.
export function removalPlan(kind: FavoriteKind, all: FavoriteItem[], ids: string[]): { listed: FavoriteItem[]; children: FavoriteItem[] } {
  const listed = ids.map((id) => all.find((i) => i.id === id)).filter((i): i is FavoriteItem => !!i);
  const listedIds = new Set(listed.map((i) => i.id));
  const children: FavoriteItem[] = [];
  if (kind.children) {
    for (const parent of listed.filter(kind.top)) {
      for (const child of kind.children.of(parent, all)) {
        if (!listedIds.has(child.id) && !children.some((c) => c.id === child.id)) children.push(child);
      }
    }
  }
  return { listed, children };
}

export function RemoveFavoritesDialog({ kind, all, ids, onClose, onRemoved }: RemoveFavoritesDialogProps) {
  const { listed, children } = removalPlan(kind, all, ids);
  const [running, setRunning] = useState(false);
  const link = linkColumn(kind);
  const n = listed.length;
  const remove = async () => {
    setRunning(true);
    const doomed = [...listed.map((i) => i.id), ...children.map((c) => c.id)];
    try {
      await removeFavorites(doomed);
      onRemoved(doomed);
      onClose();
    } catch (error) {
      toast({ title: "Could not remove the favorites", description: String(error), variant: "destructive" });
    } finally {
      setRunning(false);
    }
  };
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title={`Remove ${n} ${n === 1 ? "favorite" : "favorites"}?`}
      description={`Their saved details${children.length > 0 && kind.children ? ` and ${children.length} saved ${kind.children.label.toLowerCase()}` : ""} are deleted from this app. Nothing changes in AWS.`}
      footer={
        <>
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button variant="destructive" disabled={running || n === 0} onClick={() => void remove()}>
            Remove {n}
          </Button>
        </>
      }
    >
      <ul className="max-h-60 space-y-1 overflow-auto text-sm">
        {listed.map((i) => (
          <li key={i.id}>
            <span className="font-medium">{i.name || "unnamed"}</span> <span className="font-mono text-xs">{String(link.value(i))}</span>{" "}
            <span className="text-xs text-muted-foreground">{i.accountId}</span>
          </li>
        ))}
      </ul>
    </Dialog>
  );
}
