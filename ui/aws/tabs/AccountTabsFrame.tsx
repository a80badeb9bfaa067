import { clsx } from "clsx";
import { AlertCircle, ChevronLeft, ChevronRight, Plus, Settings2, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { ReactNode } from "react";
import { Button } from "../../lib/components/Button";
import { Dialog } from "../../lib/components/Dialog";
import { Input } from "../../lib/components/Input";
import { Spinner } from "../../lib/components/Spinner";
import { useFillHeight } from "../../lib/useFillHeight";
import { useAwsSharedCredentials } from "../credentials/AwsSharedCredentialsProvider";
import { COLOR_CLASSES } from "../credentials/display";
import { CredentialChooser, ManageCredentialsDialog } from "../picker/ManageCredentialsDialog";
import type { AwsKeys } from "../signer";
import type { AccountTab, TabStatus } from "./AccountTabsProvider";
import { AccountTabsProvider, useAccountTabs } from "./AccountTabsProvider";
import { AccountScope, useAccountSession } from "./AccountScope";
import { RepairPanel } from "./RepairPanel";

export type Phase = "live" | "standby" | "connecting" | "error" | "not-connected";

export function phaseOf(status: TabStatus | undefined, active: boolean): Phase {
  if (!status) return "not-connected";
  if (status.state === "resolving") return "connecting";
  if (status.state === "error") return "error";
  return active ? "live" : "standby";
}

const PHASE_TEXT: Record<Phase, string> = {
  live: "Connected - the current working tab (solid dot)",
  standby: "Connected - paused in the background (faded dot)",
  connecting: "Connecting…",
  error: "Error - the credentials do not work (red alert)",
  "not-connected": "Not connected yet - connects when selected (grey dot)",
};

export function tabDisplayName(tab: AccountTab, setName: string | null): string {
  return tab.label?.trim() || setName || "No credentials";
}

// Where the strip scrolls for "Previous tabs" / "More tabs": the farthest tab start within 85% of
// the visible width in that direction, else the nearest one, else the strip start.
export function scrollTarget(starts: number[], scrollLeft: number, width: number, direction: 1 | -1): number {
  const reach = width * 0.85;
  if (direction > 0) {
    const ahead = starts.filter((s) => s > scrollLeft + 1);
    const within = ahead.filter((s) => s - scrollLeft <= reach);
    return within.length ? within[within.length - 1] : (ahead[0] ?? scrollLeft);
  }
  const behind = starts.filter((s) => s < scrollLeft - 1);
  const within = behind.filter((s) => scrollLeft - s <= reach);
  return within.length ? within[0] : (behind[behind.length - 1] ?? 0);
}

function Dot({ phase, color }: { phase: Phase; color: string | null }) {
  if (phase === "connecting") return <Spinner size={10} />;
  if (phase === "error") return <AlertCircle size={12} className="text-destructive" />;
  const tone = phase === "not-connected" ? "bg-muted-foreground/40" : color ? COLOR_CLASSES[color] : "bg-orange-500";
  return <span aria-hidden className={clsx("inline-block h-2 w-2 rounded-full", tone, phase === "standby" && "opacity-40")} />;
}

function EditTabDialog({ tab, onClose }: { tab: AccountTab; onClose: () => void }) {
  const tabs = useAccountTabs();
  const [label, setLabel] = useState(tab.label ?? "");
  const [credentialId, setCredentialId] = useState(tab.credentialId);
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title="Edit tab"
      footer={
        <Button
          onClick={() => {
            tabs.updateTab(tab.id, { label: label.trim() || undefined, credentialId });
            onClose();
          }}
        >
          Save
        </Button>
      }
    >
      <div className="grid gap-3 text-sm">
        <label className="grid gap-1">
          Tab name
          <Input value={label} placeholder="Use the credentials' name" onChange={(e) => setLabel(e.target.value)} />
        </label>
        <div className="grid gap-1">
          Credentials
          <CredentialChooser value={credentialId} onChange={setCredentialId} />
        </div>
      </div>
    </Dialog>
  );
}

function TabBar({ toolName, onAdd, onManage }: { toolName: string; onAdd: () => void; onManage: () => void }) {
  const tabs = useAccountTabs();
  const sets = useAwsSharedCredentials();
  const strip = useRef<HTMLDivElement>(null);
  const [overflow, setOverflow] = useState(false);
  const [dragging, setDragging] = useState<string | null>(null);
  const [editing, setEditing] = useState<AccountTab | null>(null);

  useEffect(() => {
    const el = strip.current;
    if (!el) return;
    const check = () => setOverflow(el.scrollWidth > el.clientWidth + 1);
    check();
    const observer = new ResizeObserver(check);
    observer.observe(el);
    return () => observer.disconnect();
  }, [tabs.tabs.length]);

  useEffect(() => {
    const active = tabs.activeTab?.id;
    if (!active) return;
    strip.current?.querySelector<HTMLElement>(`[data-tab-id="${active}"]`)?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [tabs.activeTab?.id]);

  const scroll = (direction: 1 | -1) => {
    const el = strip.current;
    if (!el) return;
    const starts = Array.from(el.querySelectorAll<HTMLElement>("[data-tab-id]"), (t) => t.offsetLeft - el.offsetLeft);
    el.scrollTo({ left: scrollTarget(starts, el.scrollLeft, el.clientWidth, direction), behavior: "smooth" });
  };

  return (
    <div className="flex items-center gap-1 border-b border-border">
      {overflow ? (
        <Button size="icon" variant="ghost" aria-label="Previous tabs" onClick={() => scroll(-1)}>
          <ChevronLeft size={14} />
        </Button>
      ) : null}
      <div ref={strip} role="tablist" aria-label={`${toolName} accounts`} className="flex min-w-0 flex-1 overflow-hidden">
        {tabs.tabs.map((tab) => {
          const set = sets.get(tab.credentialId);
          const active = tabs.activeTab?.id === tab.id;
          const status = tabs.status[tab.id];
          const phase = phaseOf(status, active);
          const hover = [PHASE_TEXT[phase], set ? null : "The credentials for this tab were removed. Edit the tab to choose others.", status?.error ? status.error.split("\n").slice(0, 3).join("\n") : null]
            .filter(Boolean)
            .join("\n");
          return (
            <div
              key={tab.id}
              data-tab-id={tab.id}
              role="tab"
              tabIndex={0}
              aria-selected={active}
              title={hover}
              draggable
              onDragStart={() => setDragging(tab.id)}
              onDragOver={(e) => e.preventDefault()}
              onDrop={(e) => {
                e.stopPropagation();
                if (dragging) tabs.moveTab(dragging, tab.id);
                setDragging(null);
              }}
              onClick={() => tabs.setActive(tab.id)}
              onAuxClick={(e) => {
                if (e.button === 1) tabs.closeTab(tab.id);
              }}
              onKeyDown={(e) => {
                if (e.key === "Enter" || e.key === " ") {
                  e.preventDefault();
                  tabs.setActive(tab.id);
                }
              }}
              onDoubleClick={() => setEditing(tab)}
              className={clsx(
                "group flex shrink-0 cursor-pointer items-center gap-2 border-b-2 px-3 py-1.5 text-sm",
                active ? "border-primary font-medium" : "border-transparent text-muted-foreground hover:bg-muted/50",
              )}
            >
              <Dot phase={phase} color={set?.color ?? null} />
              <span className="max-w-48 truncate">{tabDisplayName(tab, set?.name ?? null)}</span>
              <button
                type="button"
                aria-label={`Close ${tabDisplayName(tab, set?.name ?? null)}`}
                className="rounded p-0.5 opacity-60 hover:bg-muted hover:opacity-100"
                onClick={(e) => {
                  e.stopPropagation();
                  tabs.closeTab(tab.id);
                }}
              >
                <X size={12} />
              </button>
            </div>
          );
        })}
        <div
          className="min-w-6 flex-1"
          onDragOver={(e) => e.preventDefault()}
          onDrop={() => {
            if (dragging) tabs.moveTab(dragging, null);
            setDragging(null);
          }}
        />
      </div>
      {overflow ? (
        <Button size="icon" variant="ghost" aria-label="More tabs" onClick={() => scroll(1)}>
          <ChevronRight size={14} />
        </Button>
      ) : null}
      {tabs.activeTab ? (
        <Button size="sm" variant="ghost" onClick={() => setEditing(tabs.activeTab)}>
          Edit tab
        </Button>
      ) : null}
      <Button size="sm" variant="ghost" onClick={onAdd}>
        <Plus size={12} /> Add account
      </Button>
      <Button size="sm" variant="ghost" onClick={onManage}>
        <Settings2 size={12} /> Manage
      </Button>
      {editing ? <EditTabDialog tab={editing} onClose={() => setEditing(null)} /> : null}
    </div>
  );
}

function TabContent({ children, wrapTab }: { children: (keys: AwsKeys, tab: AccountTab) => ReactNode; wrapTab?: (content: ReactNode, tab: AccountTab) => ReactNode }) {
  const session = useAccountSession();
  if (session.state === "error") return <RepairPanel />;
  if (session.state === "resolving" || !session.credentials) {
    return (
      <div className="flex items-center gap-2 p-6 text-sm text-muted-foreground">
        <Spinner /> Getting credentials for {session.credential?.name ?? "this tab"}…
      </div>
    );
  }
  const content = children(session.credentials, session.tab);
  return <>{wrapTab ? wrapTab(content, session.tab) : content}</>;
}

export type AccountTabsFrameProps = {
  namespace: string;
  toolName: string;
  icon?: ReactNode;
  fillHeight?: boolean;
  wrapTab?: (content: ReactNode, tab: AccountTab) => ReactNode;
  onTabClosed?: (id: string) => void;
  children: (keys: AwsKeys, tab: AccountTab) => ReactNode;
};

function FrameBody({ toolName, icon, fillHeight, wrapTab, children }: Omit<AccountTabsFrameProps, "namespace" | "onTabClosed">) {
  const tabs = useAccountTabs();
  const sets = useAwsSharedCredentials();
  const [dialog, setDialog] = useState<"add" | "manage" | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  const height = useFillHeight(ref, !!fillHeight);
  const tabsUsing = (id: string) => tabs.tabs.filter((t) => t.credentialId === id).length;
  const active = tabs.activeTab;
  return (
    <div ref={ref} className="flex flex-col" style={fillHeight ? { height } : undefined}>
      <TabBar toolName={toolName} onAdd={() => setDialog("add")} onManage={() => setDialog("manage")} />
      <div className="min-h-0 flex-1 overflow-auto">
        {active ? (
          <AccountScope key={active.id} tab={active}>
            <TabContent wrapTab={wrapTab}>{children}</TabContent>
          </AccountScope>
        ) : (
          <div className="flex flex-col items-center gap-3 p-10 text-muted-foreground">
            {icon}
            <p>No AWS accounts open.</p>
            <Button onClick={() => setDialog("add")}>
              <Plus size={14} /> Add account
            </Button>
          </div>
        )}
      </div>
      {dialog ? (
        <ManageCredentialsDialog
          open
          onOpenChange={(o) => !o && setDialog(null)}
          mode={dialog}
          toolName={toolName}
          selectedId={dialog === "manage" && active ? active.credentialId : null}
          tabsUsing={tabsUsing}
          onOpenTab={(id) => tabs.addTab(id)}
        />
      ) : null}
      {sets.loaded ? null : <span className="sr-only">Loading saved credentials…</span>}
    </div>
  );
}

// The tab frame of the multi-account AWS tools: one tab per credential set (and region).
export function AccountTabsFrame({ namespace, onTabClosed, ...rest }: AccountTabsFrameProps) {
  return (
    <AccountTabsProvider namespace={namespace} onTabClosed={onTabClosed}>
      <FrameBody {...rest} />
    </AccountTabsProvider>
  );
}
