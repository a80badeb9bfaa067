import { clsx } from "clsx";
import {
  Suspense,
  lazy,
  useCallback,
  useEffect,
  useLayoutEffect,
  useState,
} from "react";
import type { ToolCategory, ToolEntry } from "./catalog";
import { findTool, togglePinned } from "./catalog";
import { Home } from "./Home";
import { OPEN_TOOL_EVENT } from "./openTool";
import type { OpenToolDetail } from "./openTool";
import { loadPinned, savePinned } from "./pinned";
import { Sidebar } from "./Sidebar";
import { warmToolScreens } from "./toolScreens";
import { ToolView } from "./ToolView";
import { useUpdater } from "./useUpdater";

// The dialog renders release notes as Markdown: its code loads only when an update is offered,
// so the home page's first script does not carry a Markdown parser.
const UpdateDialog = lazy(() =>
  import("./UpdateDialog").then((m) => ({ default: m.UpdateDialog })),
);

type Slots = Record<ToolCategory, string | null>;

const EMPTY_SLOTS: Slots = {
  aws: null,
  cloudflare: null,
  kubernetes: null,
  devtools: null,
  webtools: null,
};

// Each group has its own slot; opening a tool fills its group's slot and clears the others.
export function openToolSlots(category: ToolCategory, id: string): Slots {
  return { ...EMPTY_SLOTS, [category]: id };
}

export function Shell() {
  const [slots, setSlots] = useState<Slots>(EMPTY_SLOTS);
  const [homeSearch, setHomeSearch] = useState("");
  const [sidebarSearch, setSidebarSearch] = useState("");
  const [collapsed, setCollapsed] = useState(false);
  const [sidebarHidden, setSidebarHidden] = useState(false);
  const [pinned, setPinned] = useState<string[]>(() => {
    const ids = loadPinned();
    savePinned(ids);
    return ids;
  });
  const updater = useUpdater();

  const openTool = useCallback(
    (tool: ToolEntry) => setSlots(openToolSlots(tool.category, tool.id)),
    [],
  );
  const goHome = useCallback(() => setSlots(EMPTY_SLOTS), []);
  const onTogglePin = useCallback((id: string) => {
    setPinned((current) => {
      const next = togglePinned(current, id);
      savePinned(next);
      return next;
    });
  }, []);

  // Listening from the commit on: once the page shows, an open request is taken.
  useLayoutEffect(() => {
    const onOpen = (event: Event) => {
      const id = (event as CustomEvent<OpenToolDetail | undefined>).detail?.id;
      const tool = typeof id === "string" ? findTool(id) : undefined;
      if (tool) openTool(tool);
    };
    window.addEventListener(OPEN_TOOL_EVENT, onOpen);
    return () => window.removeEventListener(OPEN_TOOL_EVENT, onOpen);
  }, [openTool]);

  // The screens' code loads while the home page is idle, so a tool's first opening is quick.
  useEffect(warmToolScreens, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "b") {
        event.preventDefault();
        setSidebarHidden((h) => !h);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const openId = Object.values(slots).find((id) => id !== null) ?? null;
  const openEntry = openId ? findTool(openId) : undefined;

  const updateLabel = updater.checking
    ? "(Checking...)"
    : updater.update
      ? `(${updater.update.version} Available)`
      : "(Check Update)";

  return (
    <div className="flex h-screen overflow-hidden">
      <div
        className={clsx(
          "h-full shrink-0 transition-[margin] duration-200",
          sidebarHidden && (collapsed ? "-ml-16" : "-ml-64"),
        )}
      >
        <Sidebar
          collapsed={collapsed}
          onCollapsedChange={setCollapsed}
          search={sidebarSearch}
          onSearch={setSidebarSearch}
          pinned={pinned}
          onTogglePin={onTogglePin}
          openId={openId}
          onOpen={openTool}
          onHome={goHome}
          updateLabel={updateLabel}
          updateBusy={updater.checking}
          onUpdate={() => void updater.checkNow()}
        />
      </div>
      <main className="min-w-0 flex-1 overflow-y-auto px-8">
        {openEntry ? (
          <ToolView key={openEntry.id} tool={openEntry} onHome={goHome} />
        ) : (
          <Home
            search={homeSearch}
            onSearch={setHomeSearch}
            pinned={pinned}
            onTogglePin={onTogglePin}
            onOpen={openTool}
          />
        )}
      </main>
      {updater.update ? (
        <Suspense fallback={null}>
          <UpdateDialog
            update={updater.update}
            open={updater.dialogOpen}
            onOpenChange={updater.setDialogOpen}
            installing={updater.installing}
            onInstall={() => void updater.install()}
          />
        </Suspense>
      ) : null}
    </div>
  );
}
