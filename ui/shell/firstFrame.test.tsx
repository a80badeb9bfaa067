import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { DEFAULT_PINNED_TOOL_IDS, homeSections } from "./catalog";
import { renderFirstFrame } from "./firstFrame";
import { Home } from "./Home";

const ignore = () => {};

describe("the first frame written into index.html", () => {
  const frame = document.createElement("div");
  frame.innerHTML = renderFirstFrame();
  const top = frame.firstElementChild as HTMLElement;

  it("can be neither used nor read out: the page behind it replaces it", () => {
    expect(top.hasAttribute("inert")).toBe(true);
    expect(top.getAttribute("aria-hidden")).toBe("true");
    expect(frame.querySelector("input")?.readOnly).toBe(true);
  });

  it("shows what the home page's first screen shows, in the same markup", () => {
    const { container } = render(
      <Home
        search=""
        onSearch={ignore}
        pinned={DEFAULT_PINNED_TOOL_IDS}
        onTogglePin={ignore}
        onOpen={ignore}
      />,
    );
    const [first] = homeSections("");
    const heading = (root: ParentNode) => root.querySelector("h1")?.outerHTML;
    const intro = (root: ParentNode) => root.querySelector("h1 + p")?.outerHTML;
    const section = (root: ParentNode) =>
      root.querySelector(`section[aria-label="${first.title}"]`)?.outerHTML;
    expect(heading(frame)).toBeDefined();
    expect(heading(frame)).toBe(heading(container));
    expect(intro(frame)).toBe(intro(container));
    expect(section(frame)).toBe(section(container));
    // Only the first group: the rest lies below the first screen.
    expect(frame.querySelectorAll("section")).toHaveLength(1);
  });
});
