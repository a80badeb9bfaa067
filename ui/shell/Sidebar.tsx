import { clsx } from "clsx";
import {
  ChevronDown,
  ChevronLeft,
  ChevronRight,
  LayoutGrid,
  Moon,
  Pin,
  PinOff,
  Search,
  Sun,
  Type,
} from "lucide-react";
import type { ReactNode } from "react";
import { useRef, useState } from "react";
import { Input } from "../lib/components/Input";
import { Menu, MenuRadioItems } from "../lib/components/Menu";
import { Spinner } from "../lib/components/Spinner";
import { Tooltip } from "../lib/components/Tooltip";
import type { FontSize } from "./appearance";
import { FONT_SIZE_LABELS, useAppearance } from "./appearance";
import type { ToolEntry } from "./catalog";
import { noToolMatch, sidebarLists } from "./catalog";
import { NO_AUTOFILL } from "./kit/filters";
import { Logo } from "./Logo";
import { APP_VERSION, PROGRAM_NAME } from "./version";

export type SidebarSection = "pinned" | "aws" | "kubernetes";

export type SidebarProps = {
  collapsed: boolean;
  onCollapsedChange: (collapsed: boolean) => void;
  search: string;
  onSearch: (text: string) => void;
  pinned: readonly string[];
  onTogglePin: (id: string) => void;
  openId: string | null;
  onOpen: (tool: ToolEntry) => void;
  onHome: () => void;
  updateLabel: string;
  updateBusy: boolean;
  onUpdate: () => void;
};

const SECTION_TITLES: Record<SidebarSection, string> = {
  pinned: "Pinned",
  aws: "AWS Services",
  kubernetes: "Kubernetes",
};

function SidebarItem({
  tool,
  active,
  collapsed,
  pinLabel,
  onOpen,
  onTogglePin,
}: {
  tool: ToolEntry;
  active: boolean;
  collapsed: boolean;
  pinLabel: string;
  onOpen: () => void;
  onTogglePin: () => void;
}) {
  const item = (
    <button
      type="button"
      aria-current={active ? "page" : undefined}
      aria-label={collapsed ? tool.title : undefined}
      onClick={onOpen}
      className={clsx(
        "flex h-9 w-full min-w-0 items-center gap-2 rounded-md px-2 text-left text-sm [&_svg]:h-4 [&_svg]:w-4",
        active ? "bg-primary/10 font-medium text-primary" : "hover:bg-muted",
        collapsed && "justify-center",
      )}
    >
      <span className="shrink-0">{tool.icon}</span>
      {collapsed ? null : <span className="truncate">{tool.title}</span>}
    </button>
  );
  return (
    <li className="group relative">
      {collapsed ? (
        <Tooltip content={tool.title} side="right">
          {item}
        </Tooltip>
      ) : (
        item
      )}
      {collapsed ? null : (
        <Tooltip content={pinLabel} side="right">
          <button
            type="button"
            aria-label={`${pinLabel}: ${tool.title}`}
            onClick={onTogglePin}
            className="absolute right-1 top-1.5 hidden rounded p-1 text-muted-foreground hover:bg-background group-hover:block group-focus-within:block"
          >
            {pinLabel.startsWith("Remove") ? (
              <PinOff size={14} />
            ) : (
              <Pin size={14} />
            )}
          </button>
        </Tooltip>
      )}
    </li>
  );
}

export function Sidebar(props: SidebarProps) {
  const { collapsed, search, pinned, openId } = props;
  const { resolvedTheme, toggleTheme, fontSize, setFontSize } = useAppearance();
  const [openSections, setOpenSections] = useState<SidebarSection[]>([
    "pinned",
    "aws",
    "kubernetes",
  ]);
  const [toggleLocked, setToggleLocked] = useState(false);
  const searchRef = useRef<HTMLInputElement>(null);
  const lists = sidebarLists(pinned, search);
  const noMatch =
    search.trim() !== "" &&
    lists.pinned.length + lists.aws.length + lists.kubernetes.length === 0;
  const year = new Date().getFullYear();
  const versionLine = `Version: ${APP_VERSION}`;

  const toggleCollapsed = () => {
    if (toggleLocked) return;
    setToggleLocked(true);
    setTimeout(() => setToggleLocked(false), 100);
    props.onCollapsedChange(!collapsed);
  };

  const section = (
    key: SidebarSection,
    tools: ToolEntry[],
    pinLabel: string,
  ): ReactNode => {
    if (key === "pinned" && tools.length === 0) return null;
    const open = openSections.includes(key);
    const headingId = `sidebar-section-${key}`;
    return (
      <div key={key} className="mt-3">
        {collapsed ? (
          <div className="mx-2 my-1 h-px bg-border" />
        ) : (
          <button
            type="button"
            id={headingId}
            aria-expanded={open}
            onClick={() =>
              setOpenSections((s) =>
                s.includes(key) ? s.filter((k) => k !== key) : [...s, key],
              )
            }
            className="flex w-full items-center justify-between px-2 py-1 text-xs font-semibold uppercase tracking-wide text-muted-foreground"
          >
            {SECTION_TITLES[key]}
            <ChevronDown
              size={14}
              className={clsx("transition-transform", !open && "-rotate-90")}
            />
          </button>
        )}
        {open || collapsed ? (
          <ul aria-label={SECTION_TITLES[key]} className="mt-1 grid gap-0.5">
            {tools.map((tool) => (
              <SidebarItem
                key={tool.id}
                tool={tool}
                active={openId === tool.id}
                collapsed={collapsed}
                pinLabel={pinLabel}
                onOpen={() => props.onOpen(tool)}
                onTogglePin={() => props.onTogglePin(tool.id)}
              />
            ))}
          </ul>
        ) : null}
      </div>
    );
  };

  const fontMenu = (
    <Menu
      trigger={
        <button
          type="button"
          aria-label="Text size"
          title="Text size"
          className="rounded p-1.5 hover:bg-muted"
        >
          <Type size={16} />
        </button>
      }
    >
      <MenuRadioItems
        value={fontSize}
        onValueChange={(v) => setFontSize(v as FontSize)}
        options={(Object.keys(FONT_SIZE_LABELS) as FontSize[]).map((k) => ({
          value: k,
          label: FONT_SIZE_LABELS[k],
        }))}
      />
    </Menu>
  );
  const themeButton = (
    <button
      type="button"
      aria-label="Toggle theme"
      title="Toggle theme"
      onClick={toggleTheme}
      className="rounded p-1.5 hover:bg-muted"
    >
      {resolvedTheme === "dark" ? <Sun size={16} /> : <Moon size={16} />}
    </button>
  );

  return (
    <aside
      aria-label="Sidebar"
      className={clsx(
        "relative flex h-full shrink-0 flex-col border-r border-border bg-sidebar transition-[width] duration-100",
        collapsed ? "w-16" : "w-64",
      )}
    >
      <div className="flex flex-col gap-2 p-3">
        <Tooltip content="All tools" side="right">
          <button
            type="button"
            aria-label="All tools (logo)"
            onClick={props.onHome}
            className="flex items-center gap-2 rounded-md p-1 hover:bg-muted"
          >
            <Logo />
            {collapsed ? null : (
              <span className="text-lg font-bold tracking-tight">
                {PROGRAM_NAME}
              </span>
            )}
          </button>
        </Tooltip>
        {collapsed ? (
          <Tooltip content="Search utilities" side="right">
            <button
              type="button"
              aria-label="Search utilities"
              onClick={() => {
                props.onCollapsedChange(false);
                setTimeout(() => searchRef.current?.focus(), 120);
              }}
              className="flex h-9 items-center justify-center rounded-md hover:bg-muted"
            >
              <Search size={16} />
            </button>
          </Tooltip>
        ) : (
          <Input
            ref={searchRef}
            type="search"
            placeholder="Search utilities..."
            aria-label="Search the sidebar"
            value={search}
            onChange={(e) => props.onSearch(e.target.value)}
            {...NO_AUTOFILL}
          />
        )}
        <button
          type="button"
          onClick={props.onHome}
          aria-current={openId === null ? "page" : undefined}
          aria-label={collapsed ? "All tools" : undefined}
          className={clsx(
            "flex h-9 items-center gap-2 rounded-md px-2 text-sm",
            openId === null
              ? "bg-primary/10 font-medium text-primary"
              : "hover:bg-muted",
            collapsed && "justify-center",
          )}
        >
          <LayoutGrid size={16} />
          {collapsed ? null : "All tools"}
        </button>
      </div>
      <nav
        aria-label="Tools"
        className="min-h-0 flex-1 overflow-y-auto px-3 pb-3"
      >
        {noMatch ? (
          collapsed ? null : (
            <p className="mt-3 px-2 text-sm text-muted-foreground">
              {noToolMatch(search)}
            </p>
          )
        ) : (
          <>
            {section("pinned", lists.pinned, "Remove from Pinned menu")}
            {section("aws", lists.aws, "Add to Pinned side menu")}
            {section("kubernetes", lists.kubernetes, "Add to Pinned side menu")}
          </>
        )}
      </nav>
      <footer className="border-t border-border p-3 text-xs text-muted-foreground">
        {collapsed ? (
          <div className="flex flex-col items-center gap-1">
            {fontMenu}
            {themeButton}
            <Tooltip
              content={`${versionLine} · ${PROGRAM_NAME} ${year}`}
              side="right"
            >
              <span tabIndex={0}>{year}</span>
            </Tooltip>
          </div>
        ) : (
          <>
            <div className="flex items-center gap-1">
              <span>{versionLine}</span>
              <button
                type="button"
                onClick={props.onUpdate}
                disabled={props.updateBusy}
                className="inline-flex items-center gap-1 text-primary hover:underline disabled:opacity-70"
              >
                {props.updateBusy ? <Spinner size={12} /> : null}
                {props.updateLabel}
              </button>
            </div>
            <div className="mt-1 flex items-center justify-between">
              <span>
                {PROGRAM_NAME} {year}
              </span>
              <span className="flex gap-1">
                {fontMenu}
                {themeButton}
              </span>
            </div>
          </>
        )}
      </footer>
      <button
        type="button"
        aria-label={collapsed ? "Expand sidebar" : "Collapse sidebar"}
        onClick={toggleCollapsed}
        disabled={toggleLocked}
        className="absolute -right-3 top-16 z-10 flex h-6 w-6 items-center justify-center rounded-full border border-border bg-card shadow hover:bg-muted"
      >
        {collapsed ? <ChevronRight size={14} /> : <ChevronLeft size={14} />}
      </button>
    </aside>
  );
}
