import { renderToStaticMarkup } from "react-dom/server";
import { Input } from "../lib/components/Input";
import { DEFAULT_PINNED_TOOL_IDS, homeSections } from "./catalog";
import { HomeIntro, ToolSection } from "./Home";

const ignore = () => {};

// The home page as its first screen shows it, written into index.html at build time: WebKit
// paints it while the script loads, and the page's first render replaces it. Inert, so nothing
// in it can be clicked, focused or read out before the page behind it is there.
export function FirstFrame() {
  const [first] = homeSections("");
  return (
    <div className="flex h-screen overflow-hidden" aria-hidden="true" inert>
      <div className="h-full w-64 shrink-0 border-r border-border bg-sidebar" />
      <main className="min-w-0 flex-1 overflow-y-auto px-8">
        <div className="mx-auto max-w-7xl py-8">
          <HomeIntro />
          <Input
            className="mt-5 max-w-md"
            placeholder="Search utilities..."
            type="search"
            readOnly
          />
          {first ? (
            <ToolSection
              section={first}
              pinned={DEFAULT_PINNED_TOOL_IDS}
              onTogglePin={ignore}
              onOpen={ignore}
            />
          ) : null}
        </div>
      </main>
    </div>
  );
}

export const renderFirstFrame = () => renderToStaticMarkup(<FirstFrame />);
