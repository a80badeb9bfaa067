import { cleanup, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { LiveWatchStatus } from "./LiveSectionWatch";
import { LiveSectionWatch } from "./LiveSectionWatch";
import { LiveWatchBadge } from "./LiveWatchBadge";

let status: LiveWatchStatus = { state: "idle", message: null };
vi.mock("./useSectionWatch", () => ({ useSectionWatch: () => status }));

function badge(state: string, message: string | null = null) {
  status = { state: state as LiveWatchStatus["state"], message };
  render(
    <LiveSectionWatch section="workloads" kinds={["pod"]} namespace="">
      <LiveWatchBadge />
    </LiveSectionWatch>,
  );
  return screen.queryByRole("status");
}

describe("the live badge", () => {
  it.each([
    ["connecting", "Connecting"],
    ["live", "Live"],
    ["reconnecting", "Reconnecting"],
    ["paused", "Paused"],
    ["error", "Error"],
  ])("%s reads %s, titled by its label without a message", (state, label) => {
    const shown = badge(state);
    expect(shown?.textContent).toBe(label);
    expect(shown?.getAttribute("title")).toBe(label);
  });

  it.each(["idle", "resyncing", "constructor", ""])(
    "shows nothing for %j",
    (state) => {
      expect(badge(state)).toBeNull();
    },
  );

  it("is titled by the status message", () => {
    expect(badge("error", "Forbidden: pods")?.getAttribute("title")).toBe(
      "Forbidden: pods",
    );
  });

  it("paints Paused a darker amber than Reconnecting", () => {
    const reconnecting = badge("reconnecting")!.className;
    cleanup();
    const paused = badge("paused")!.className;
    expect(reconnecting).toContain("text-amber-600");
    expect(paused).toContain("text-amber-800");
    expect(paused).not.toContain("text-amber-600");
  });
});
