import { clsx } from "clsx";
import { Copy, FileText, KeyRound, Pencil, Plus, Trash2, Users } from "lucide-react";
import { useState } from "react";
import { Button } from "../../lib/components/Button";
import { Dialog } from "../../lib/components/Dialog";
import { Select } from "../../lib/components/Select";
import { useAwsSharedCredentials } from "../credentials/AwsSharedCredentialsProvider";
import { describeCredentialSource, sourceOf } from "../credentials/credentialSets";
import type { CredentialSet } from "../credentials/credentialSets";
import { COLOR_CLASSES, maskAccount, maskArn } from "../credentials/display";
import { CredentialForm } from "./CredentialForm";

export function KindIcon({ set, size = 14 }: { set: CredentialSet; size?: number }) {
  const Icon = set.kind === "file" ? FileText : set.kind === "sso" ? Users : KeyRound;
  return <Icon size={size} className={clsx(set.color ? COLOR_CLASSES[set.color].replace("bg-", "text-") : "text-muted-foreground")} />;
}

export function CredentialFacts({ set }: { set: CredentialSet }) {
  return (
    <dl className="grid grid-cols-[7rem_1fr] gap-1 text-xs">
      <dt className="text-muted-foreground">Source</dt>
      <dd>{describeCredentialSource(sourceOf(set))}</dd>
      {set.identity ? (
        <>
          <dt className="text-muted-foreground">Account</dt>
          <dd className="font-mono">{maskAccount(set.identity.Account)}</dd>
          <dt className="text-muted-foreground">ARN</dt>
          <dd className="truncate font-mono">{maskArn(set.identity.Arn)}</dd>
        </>
      ) : (
        <>
          <dt className="text-muted-foreground">Identity</dt>
          <dd>Not checked yet</dd>
        </>
      )}
    </dl>
  );
}

export type ManageCredentialsDialogProps = {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  mode: "add" | "manage";
  toolName: string;
  selectedId?: string | null;
  // How many tabs of the current tool use a set; a used set cannot be deleted.
  tabsUsing: (credentialId: string) => number;
  onOpenTab: (credentialId: string) => void;
};

export function ManageCredentialsDialog({ open, onOpenChange, mode, toolName, selectedId, tabsUsing, onOpenTab }: ManageCredentialsDialogProps) {
  const sets = useAwsSharedCredentials();
  const [selected, setSelected] = useState<string | null>(mode === "add" ? null : (selectedId ?? null));
  const [editing, setEditing] = useState(mode === "add");
  const [dragging, setDragging] = useState<string | null>(null);
  const current = selected ? sets.get(selected) : null;

  const startNew = () => {
    setSelected(null);
    setEditing(true);
  };

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={mode === "add" ? "Add AWS account" : "Manage AWS accounts"}
      description={`Each set of credentials opens in its own ${toolName} tab. Shared with other features (EC2, S3, etc.) in this app; separate from the app's AWS sign-in.`}
      className="w-[min(60rem,calc(100vw-2rem))]"
    >
      <div className="grid max-h-[70vh] grid-cols-[minmax(0,28fr)_minmax(0,72fr)] gap-3 overflow-auto">
        <div
          className="min-h-40 border-r border-border pr-2"
          onDragOver={(e) => e.preventDefault()}
          onDrop={() => {
            if (dragging) sets.move(dragging, null);
            setDragging(null);
          }}
        >
          <div className="mb-2 flex items-center gap-2">
            <h3 className="text-sm font-semibold">Credentials</h3>
            <span className="text-xs text-muted-foreground">{sets.credentials.length}</span>
            <span className="flex-1" />
            <Button size="sm" variant="outline" onClick={startNew}>
              <Plus size={12} /> New
            </Button>
          </div>
          {sets.credentials.length === 0 ? <p className="text-xs text-muted-foreground">No credentials yet.</p> : null}
          <ul aria-label="Credential sets" className="space-y-1">
            {sets.credentials.map((set) => {
              const used = tabsUsing(set.id) > 0;
              const subtitle = [set.identity ? maskAccount(set.identity.Account) : null, set.kind === "file" ? set.profileName : set.kind === "sso" && set.option === "cache" ? set.sso.roleName : null]
                .filter(Boolean)
                .join(" · ");
              return (
                <li
                  key={set.id}
                  draggable
                  onDragStart={() => setDragging(set.id)}
                  onDragOver={(e) => e.preventDefault()}
                  onDrop={(e) => {
                    e.stopPropagation();
                    if (dragging) sets.move(dragging, set.id);
                    setDragging(null);
                  }}
                  className={clsx("group flex items-center gap-2 rounded px-2 py-1", selected === set.id ? "bg-muted" : "hover:bg-muted/50")}
                >
                  <button
                    type="button"
                    className="flex min-w-0 flex-1 items-center gap-2 text-left"
                    onClick={() => {
                      setSelected(set.id);
                      setEditing(false);
                    }}
                  >
                    <KindIcon set={set} />
                    <span className="min-w-0">
                      <span className="block truncate text-sm">{set.name}</span>
                      <span className="block truncate text-xs text-muted-foreground">{subtitle || "-"}</span>
                    </span>
                  </button>
                  <span className="hidden gap-1 group-hover:flex">
                    <button
                      type="button"
                      title="Clone"
                      onClick={() => {
                        const copy = sets.clone(set.id);
                        if (copy) {
                          setSelected(copy.id);
                          setEditing(true);
                        }
                      }}
                    >
                      <Copy size={12} />
                    </button>
                    <button
                      type="button"
                      title="Edit"
                      onClick={() => {
                        setSelected(set.id);
                        setEditing(true);
                      }}
                    >
                      <Pencil size={12} />
                    </button>
                    <button type="button" title={used ? "Close the tabs using these credentials first" : "Delete"} disabled={used} onClick={() => sets.remove(set.id)}>
                      <Trash2 size={12} />
                    </button>
                  </span>
                </li>
              );
            })}
          </ul>
        </div>
        <div className="min-w-0">
          {editing ? (
            <>
              <div className="mb-2 flex items-center gap-2">
                <h3 className="text-sm font-semibold">{current ? current.name : "New credentials"}</h3>
                {current ? <span className="rounded bg-muted px-1 text-[11px]">Editing</span> : null}
              </div>
              <CredentialForm
                key={current?.id ?? "new"}
                editing={current}
                onDone={(set) => {
                  setSelected(set.id);
                  setEditing(false);
                  if (!current) {
                    onOpenTab(set.id);
                    onOpenChange(false);
                  }
                }}
              />
            </>
          ) : current ? (
            <div className="space-y-3">
              <div className="flex items-center gap-2">
                <KindIcon set={current} size={16} />
                <h3 className="text-sm font-semibold">{current.name}</h3>
                <span className="flex-1" />
                <Button size="sm" variant="outline" onClick={() => setEditing(true)}>
                  Edit
                </Button>
                <Button
                  size="sm"
                  variant="outline"
                  title={`Copy as "CLONE - ${current.name}"`}
                  onClick={() => {
                    const copy = sets.clone(current.id);
                    if (copy) {
                      setSelected(copy.id);
                      setEditing(true);
                    }
                  }}
                >
                  Clone
                </Button>
                <Button
                  size="sm"
                  variant="destructive"
                  disabled={tabsUsing(current.id) > 0}
                  title={tabsUsing(current.id) > 0 ? "Close the tabs using these credentials first" : undefined}
                  onClick={() => {
                    sets.remove(current.id);
                    setSelected(null);
                  }}
                >
                  Delete
                </Button>
              </div>
              <CredentialFacts set={current} />
              <Button
                onClick={() => {
                  onOpenTab(current.id);
                  onOpenChange(false);
                }}
              >
                {tabsUsing(current.id) > 0 ? "Open another tab" : "Open tab"}
              </Button>
              {tabsUsing(current.id) > 0 ? (
                <p className="text-xs text-muted-foreground">
                  Open in {tabsUsing(current.id) === 1 ? "1 tab" : `${tabsUsing(current.id)} tabs`} - another tab can use a different region
                </p>
              ) : null}
            </div>
          ) : (
            <p className="text-sm text-muted-foreground">Choose credentials on the left, or add new ones.</p>
          )}
        </div>
      </div>
    </Dialog>
  );
}

export type CredentialDialogProps = {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  set?: CredentialSet | null;
  onSaved?: (set: CredentialSet) => void;
};

// The form alone, opened from a repair panel, a tab editor or a chooser.
export function CredentialDialog({ open, onOpenChange, set, onSaved }: CredentialDialogProps) {
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={set?.name ?? "New credentials"}
      description="Shared by the multi-account tools (EKS Viewer, SQS); separate from the app's AWS sign-in."
      className="w-[min(48rem,calc(100vw-2rem))]"
    >
      <div className="max-h-[70vh] overflow-auto">
        <CredentialForm
          editing={set}
          onDone={(saved) => {
            onSaved?.(saved);
            onOpenChange(false);
          }}
        />
      </div>
    </Dialog>
  );
}

const NEW_ENTRY = "__new__";

export function CredentialChooser({ value, onChange }: { value: string | null; onChange: (id: string) => void }) {
  const sets = useAwsSharedCredentials();
  const [creating, setCreating] = useState(false);
  return (
    <>
      <Select
        ariaLabel="Choose AWS credentials"
        placeholder="Choose AWS credentials"
        value={value ?? undefined}
        onValueChange={(v) => (v === NEW_ENTRY ? setCreating(true) : onChange(v))}
        options={[...sets.credentials.map((s) => ({ value: s.id, label: s.name })), { value: NEW_ENTRY, label: "New credentials…" }]}
      />
      {creating ? <CredentialDialog open onOpenChange={setCreating} onSaved={(s) => onChange(s.id)} /> : null}
    </>
  );
}
