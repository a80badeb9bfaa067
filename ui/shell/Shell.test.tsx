import {
  act,
  fireEvent,
  render,
  renderHook,
  screen,
  waitFor,
} from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { AppearanceProvider, useAppearance } from "./appearance";
import type * as IpcModule from "../lib/ipc";
import { createQueryClient } from "../lib/network";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("../lib/ipc", async (importOriginal) => ({
  ...(await importOriginal<typeof IpcModule>()),
  invoke,
}));

let darkListeners: (() => void)[] = [];
let prefersDark = false;

beforeEach(() => {
  window.localStorage.clear();
  invoke.mockReset();
  darkListeners = [];
  prefersDark = false;
  vi.stubGlobal("matchMedia", (query: string) => ({
    get matches() {
      return query.includes("dark") && prefersDark;
    },
    addEventListener: (_: string, fn: () => void) => darkListeners.push(fn),
    removeEventListener: () => undefined,
  }));
});

afterEach(() => vi.unstubAllGlobals());

function updaterAnswers(...answers: (object | null | Error)[]) {
  invoke.mockImplementation(async (name: string) => {
    if (name === "plugin:updater|check") {
      const next = answers.length > 1 ? answers.shift() : answers[0];
      if (next instanceof Error) throw next;
      return next;
    }
    return null;
  });
}

const renderApp = () => render(<App queryClient={createQueryClient()} />);

describe("update check", () => {
  it.each([
    [
      { version: "0.5.15", date: "2026-01-02T00:00:00Z", body: "Fixes" },
      "(0.5.15 Available)",
    ],
    [{ version: "0.5.14" }, "(Check Update)"],
    [{ version: "0.5.9" }, "(Check Update)"],
    [null, "(Check Update)"],
  ])("an offer of %j reads %s", async (offer, label) => {
    updaterAnswers(offer);
    renderApp();
    await waitFor(() =>
      expect(invoke).toHaveBeenCalledWith("plugin:updater|check", {}),
    );
    expect(await screen.findByRole("button", { name: label })).toBeTruthy();
  });

  it("a press with nothing offered says so; a failure says the check failed", async () => {
    updaterAnswers(null, null, new Error("offline"));
    renderApp();
    const button = await screen.findByRole("button", {
      name: "(Check Update)",
    });
    fireEvent.click(button);
    expect(await screen.findByText("No updates available")).toBeTruthy();
    fireEvent.click(button);
    expect(await screen.findByText("Update check failed")).toBeTruthy();
  });

  it("a build without update settings says they are not configured, not that the check failed", async () => {
    updaterAnswers(
      new Error(
        "Updates are not configured: no update verification key is set",
      ),
    );
    renderApp();
    fireEvent.click(
      await screen.findByRole("button", { name: "(Check Update)" }),
    );
    expect(await screen.findByText("Updates are not configured")).toBeTruthy();
    expect(
      screen.getByText(
        "No update verification key is set. This build does not check for updates.",
      ),
    ).toBeTruthy();
    expect(screen.queryByText("Update check failed")).toBeNull();
  });

  it("a press that finds an update opens the dialog with the notes, never their HTML", async () => {
    updaterAnswers(null, {
      version: "1.0.0",
      date: "2026-01-02T00:00:00Z",
      body: "**Big** <img src=x onerror=alert(1)>",
    });
    renderApp();
    fireEvent.click(
      await screen.findByRole("button", { name: "(Check Update)" }),
    );
    // The dialog's code (with the Markdown parser) loads when an update is offered.
    // Its first transform on a busy machine can take longer than the usual wait.
    const dialog = await screen.findByRole("dialog", {}, { timeout: 90_000 });
    expect(dialog.textContent).toContain("NEBRIX 1.0.0 (");
    expect(dialog.querySelector("strong")?.textContent).toBe("Big");
    expect(dialog.querySelector("img")).toBeNull();
  }, 120_000);
});

describe("appearance", () => {
  const wrapper = ({ children }: { children: ReactNode }) => (
    <AppearanceProvider>{children}</AppearanceProvider>
  );

  it("system follows the OS preference and the toggle stores the opposite of what shows", () => {
    const { result } = renderHook(() => useAppearance(), { wrapper });
    expect(document.documentElement.classList.contains("light")).toBe(true);
    prefersDark = true;
    act(() => darkListeners.forEach((fn) => fn()));
    expect(result.current.resolvedTheme).toBe("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    act(() => result.current.toggleTheme());
    expect(window.localStorage.getItem("stratodesk-theme")).toBe("light");
  });

  it("text size sets the scale on the root and is stored", () => {
    const { result } = renderHook(() => useAppearance(), { wrapper });
    act(() => result.current.setFontSize("x-large"));
    expect(document.documentElement.dataset.fontSize).toBe("x-large");
    expect(
      document.documentElement.style.getPropertyValue("--font-scale"),
    ).toBe("1.3");
    expect(window.localStorage.getItem("stratodesk-font-size")).toBe("x-large");
  });

  it("an unknown stored value falls back to the default", () => {
    window.localStorage.setItem("stratodesk-font-size", "huge");
    const { result } = renderHook(() => useAppearance(), { wrapper });
    expect(result.current.fontSize).toBe("medium");
  });

  it("fails outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => renderHook(() => useAppearance())).toThrow(
      "useAppearance must be used within an AppearanceProvider",
    );
  });
});

it("bad JSON in the pinned key keeps the default list", async () => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  updaterAnswers(null);
  window.localStorage.setItem("stratodesk-pinned", "[not json");
  renderApp();
  expect(await screen.findByRole("list", { name: "Pinned" })).toBeTruthy();
  expect(
    JSON.parse(window.localStorage.getItem("stratodesk-pinned")!),
  ).toContain("kubectl-cheat-sheet");
});
