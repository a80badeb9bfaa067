import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ListPanel } from "./ListPanel";

// A window `height` px tall, as the short-window query sees it.
const windowOf = (height: number) =>
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: height <= Number(/max-height:\s*(\d+)px/.exec(query)?.[1]),
    media: query,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
  }));

const panel = (activeFilters: number) => (
  <ListPanel
    title="Instances"
    count="4"
    settings={{
      region: "us-east-1",
      setRegion: () => undefined,
      autoRefresh: "off",
      setAutoRefresh: () => undefined,
      clearFilters: () => undefined,
      sort: { key: "" },
    }}
    status={{ loading: false, reloading: false, error: null }}
    loadingText="Loading…"
    onRefresh={() => undefined}
    timer={{ options: [{ value: "off", label: "Off" }], title: "Timer" }}
    onCsv={() => undefined}
    csvDisabled={false}
    activeFilters={activeFilters}
    onReset={() => undefined}
    search={{ value: [], onChange: () => undefined, placeholder: "Names" }}
    selects={[]}
    selectValue={() => ""}
    onSelect={() => undefined}
    chips={[]}
    none="None."
    grid={() => <div role="grid" aria-label="Instances" />}
  />
);

afterEach(() => vi.unstubAllGlobals());

describe("the list's filter bar in a short window, Issue69", () => {
  it("folds behind a Filters toggle that counts the filters on, and opens on it", () => {
    windowOf(700);
    render(panel(2));
    expect(screen.queryByRole("textbox", { name: "Names" })).toBeNull();
    const toggle = screen.getByRole("button", { name: /^Filters\s*2$/ });
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByRole("textbox", { name: "Names" })).toBeTruthy();
    fireEvent.click(toggle);
    expect(screen.queryByRole("textbox", { name: "Names" })).toBeNull();
  });

  it("stays open with no toggle in a tall window", () => {
    windowOf(900);
    render(panel(2));
    expect(screen.getByRole("textbox", { name: "Names" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: /^Filters/ })).toBeNull();
  });
});
