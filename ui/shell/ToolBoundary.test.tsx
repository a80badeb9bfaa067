import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type * as IpcModule from "../lib/ipc";
import { createQueryClient } from "../lib/network";
import { App } from "./App";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("../lib/ipc", async (importOriginal) => ({
  ...(await importOriginal<typeof IpcModule>()),
  invoke,
}));

// What the pod tool throws while it renders; null: it renders.
const fault = vi.hoisted(() => ({ thrown: null as unknown }));
vi.mock("./toolScreens", () => {
  const screen = (name: string, throws = false) => {
    const Screen = () => {
      if (throws && fault.thrown !== null) throw fault.thrown;
      return <p>{`${name} screen`}</p>;
    };
    return Object.assign(Screen, { preload: () => Promise.resolve() });
  };
  return {
    toolScreens: {
      pod: screen("pod", true),
      configmap: screen("configmap"),
    },
    warmToolScreens: () => undefined,
  };
});

beforeEach(() => {
  window.localStorage.clear();
  invoke.mockReset();
  invoke.mockResolvedValue(null);
  // React reports every error a boundary catches on the console.
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  vi.stubGlobal("matchMedia", () => ({
    matches: false,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
  }));
});

afterEach(() => {
  fault.thrown = null;
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const tools = () => screen.getByRole("navigation", { name: "Tools" });
const openFromSidebar = (title: string) =>
  fireEvent.click(within(tools()).getByRole("button", { name: title }));

describe("a tool that throws while it renders", () => {
  it("shows its error in its own view; the sidebar and the other tools keep working_Issue56", async () => {
    fault.thrown = new Error(
      "Invalid regular expression: /2024\\-01/giu: Invalid escape",
    );
    render(<App queryClient={createQueryClient()} />);
    openFromSidebar("K8s Pod");

    const failed = await screen.findByRole("alert", { name: "K8s Pod failed" });
    expect(failed.textContent).toContain("K8s Pod stopped working");
    expect(failed.textContent).toContain(
      "Invalid regular expression: /2024\\-01/giu: Invalid escape",
    );
    // The application log keeps the failure, naming the tool (Issue60).
    expect(invoke).toHaveBeenCalledWith(
      "plugin:log|log",
      expect.objectContaining({
        level: 5,
        message: expect.stringMatching(
          /^tool pod stopped working: Invalid regular expression: \/2024\\-01\/giu: Invalid escape/,
        ) as unknown,
      }),
    );
    // The shell around it is still there and answers.
    expect(
      screen.getByRole("heading", { name: "Kubernetes Pod" }),
    ).toBeTruthy();
    openFromSidebar("K8s ConfigMap");
    expect(await screen.findByText("configmap screen")).toBeTruthy();
    expect(screen.queryByRole("alert", { name: "K8s Pod failed" })).toBeNull();

    // Going back to it opens it afresh: still failing while the fault holds.
    openFromSidebar("K8s Pod");
    expect(
      await screen.findByRole("alert", { name: "K8s Pod failed" }),
    ).toBeTruthy();
  });

  it("try again mounts the tool afresh, and back to home leaves it", async () => {
    fault.thrown = new Error("boom");
    render(<App queryClient={createQueryClient()} />);
    openFromSidebar("K8s Pod");
    const failed = await screen.findByRole("alert", { name: "K8s Pod failed" });

    fireEvent.click(within(failed).getByRole("button", { name: "Try again" }));
    expect(
      await screen.findByRole("alert", { name: "K8s Pod failed" }),
    ).toBeTruthy();

    fault.thrown = null;
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByText("pod screen")).toBeTruthy();

    fault.thrown = new Error("boom");
    openFromSidebar("K8s ConfigMap");
    openFromSidebar("K8s Pod");
    const again = await screen.findByRole("alert", { name: "K8s Pod failed" });
    fireEvent.click(
      within(again).getByRole("button", { name: "Back to home" }),
    );
    expect(
      screen.queryByRole("heading", { name: "Kubernetes Pod" }),
    ).toBeNull();
    expect(screen.queryByRole("alert", { name: "K8s Pod failed" })).toBeNull();
    expect(screen.getByRole("list", { name: "Pinned" })).toBeTruthy();
  });

  it.each([
    ["a string", "not an Error", "not an Error"],
    ["an Error without a message", new TypeError(""), "TypeError"],
    ["an object", { toString: (): string => "odd value" }, "odd value"],
  ])("says what was thrown when it is %s", async (_name, thrown, shown) => {
    fault.thrown = thrown;
    render(<App queryClient={createQueryClient()} />);
    openFromSidebar("K8s Pod");
    const failed = await screen.findByRole("alert", { name: "K8s Pod failed" });
    expect(failed.querySelector("pre")?.textContent).toBe(shown);
  });
});
