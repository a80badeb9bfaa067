import { clsx } from "clsx";
import { Pin, PinOff } from "lucide-react";
import { Input } from "../lib/components/Input";
import { Tooltip } from "../lib/components/Tooltip";
import { NO_AUTOFILL } from "./kit/filters";
import type { ToolEntry } from "./catalog";
import { homeSections, noToolMatch } from "./catalog";
import { GROUP_ICONS } from "./groupIcons";
import { PROGRAM_NAME } from "./version";

type HomeSection = ReturnType<typeof homeSections>[number];

export type HomeProps = {
  search: string;
  onSearch: (text: string) => void;
  pinned: readonly string[];
  onTogglePin: (id: string) => void;
  onOpen: (tool: ToolEntry) => void;
};

export function Home({
  search,
  onSearch,
  pinned,
  onTogglePin,
  onOpen,
}: HomeProps) {
  const sections = homeSections(search);
  return (
    <div className="mx-auto max-w-7xl py-8">
      <HomeIntro />
      <Input
        className="mt-5 max-w-md"
        placeholder="Search utilities..."
        aria-label="Search utilities"
        type="search"
        value={search}
        onChange={(e) => onSearch(e.target.value)}
        {...NO_AUTOFILL}
      />
      {sections.length === 0 ? (
        <p className="mt-8 text-muted-foreground">{noToolMatch(search)}</p>
      ) : null}
      {sections.map((section) => (
        <ToolSection
          key={section.category}
          section={section}
          pinned={pinned}
          onTogglePin={onTogglePin}
          onOpen={onOpen}
        />
      ))}
    </div>
  );
}

export function HomeIntro() {
  return (
    <>
      <h1 className="text-3xl font-bold tracking-tight">{PROGRAM_NAME}</h1>
      <p className="mt-2 text-muted-foreground">
        Pick a tool to get started. Pin the ones you use most to keep them at
        the top of the sidebar.
      </p>
    </>
  );
}

export type ToolSectionProps = {
  section: HomeSection;
  pinned: readonly string[];
  onTogglePin: (id: string) => void;
  onOpen: (tool: ToolEntry) => void;
};

export function ToolSection({
  section,
  pinned,
  onTogglePin,
  onOpen,
}: ToolSectionProps) {
  return (
    <section aria-label={section.title} className="mt-8">
      <h2 className="mb-3 flex items-center gap-2 text-lg font-semibold">
        {GROUP_ICONS[section.category]}
        {section.title} ({section.tools.length})
      </h2>
      <div className="grid grid-cols-1 gap-3 md:grid-cols-2 xl:grid-cols-3">
        {section.tools.map((tool) => {
          const isPinned = pinned.includes(tool.id);
          const pinLabel = isPinned
            ? "Unpin from side menu"
            : "Pin to side menu";
          return (
            <div
              key={tool.id}
              role="group"
              aria-label={tool.title}
              className="group relative rounded-lg border border-border bg-card transition-colors hover:border-primary"
            >
              <button
                type="button"
                onClick={() => onOpen(tool)}
                className="flex w-full items-start gap-3 p-4 pr-12 text-left"
              >
                <span className="mt-0.5 shrink-0 text-primary">
                  {tool.icon}
                </span>
                <span className="min-w-0">
                  <span className="block font-medium">{tool.title}</span>
                  <span className="mt-1 line-clamp-2 text-sm text-muted-foreground">
                    {tool.description}
                  </span>
                </span>
              </button>
              <Tooltip content={pinLabel}>
                <button
                  type="button"
                  aria-label={pinLabel}
                  aria-pressed={isPinned}
                  onClick={() => onTogglePin(tool.id)}
                  className={clsx(
                    "absolute right-2 top-2 rounded p-1.5 hover:bg-muted",
                    isPinned ? "text-primary" : "text-muted-foreground",
                  )}
                >
                  {isPinned ? <PinOff size={16} /> : <Pin size={16} />}
                </button>
              </Tooltip>
            </div>
          );
        })}
      </div>
    </section>
  );
}
