import { renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  AppearanceProvider,
  FONT_SCALE,
  FONT_SIZE_KEY,
  THEME_KEY,
  useAppearance,
} from "./appearance";
import { applySavedAppearance } from "./appearanceBoot";

const root = document.documentElement;

afterEach(() => {
  vi.unstubAllGlobals();
  window.localStorage.clear();
  root.className = "";
  root.removeAttribute("data-font-size");
  root.style.removeProperty("--font-scale");
});

describe("the saved appearance applied before the first paint", () => {
  const cases: {
    name: string;
    theme?: string;
    size?: string;
    systemDark: boolean;
    expected: [string, string];
  }[] = [
    {
      name: "nothing saved, light system",
      systemDark: false,
      expected: ["light", "medium"],
    },
    {
      name: "nothing saved, dark system",
      systemDark: true,
      expected: ["dark", "medium"],
    },
    {
      name: "dark chosen over a light system",
      theme: "dark",
      size: "large",
      systemDark: false,
      expected: ["dark", "large"],
    },
    {
      name: "system chosen",
      theme: "system",
      size: "x-large",
      systemDark: true,
      expected: ["dark", "x-large"],
    },
    {
      name: "values the page never writes",
      theme: "blue",
      size: "constructor",
      systemDark: false,
      expected: ["light", "medium"],
    },
  ];

  it.each(cases)("$name: as the page's own settings resolve it", (c) => {
    if (c.theme) window.localStorage.setItem(THEME_KEY, c.theme);
    if (c.size) window.localStorage.setItem(FONT_SIZE_KEY, c.size);
    vi.stubGlobal("matchMedia", (query: string) => ({
      matches: query.includes("dark") && c.systemDark,
      addEventListener: () => undefined,
      removeEventListener: () => undefined,
    }));
    applySavedAppearance(THEME_KEY, FONT_SIZE_KEY, FONT_SCALE);
    const [theme, size] = c.expected;
    expect([...root.classList]).toEqual([theme]);
    expect(root.getAttribute("data-font-size")).toBe(size);
    expect(root.style.getPropertyValue("--font-scale")).toBe(
      String(FONT_SCALE[size as keyof typeof FONT_SCALE]),
    );
    const { result } = renderHook(() => useAppearance(), {
      wrapper: ({ children }: { children: ReactNode }) => (
        <AppearanceProvider>{children}</AppearanceProvider>
      ),
    });
    expect([result.current.resolvedTheme, result.current.fontSize]).toEqual(
      c.expected,
    );
  });

  it("keeps the defaults when storage cannot be read", () => {
    vi.stubGlobal("localStorage", {
      getItem: () => {
        throw new Error("denied");
      },
    });
    applySavedAppearance(THEME_KEY, FONT_SIZE_KEY, FONT_SCALE);
    expect(root.getAttribute("data-font-size")).toBe("medium");
  });
});
