import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AccountTabsProvider, moveTabIn, nextActiveAfterClose, useAccountTabs } from "./AccountTabsProvider";
import { refreshDelay } from "./AccountScope";
import { scrollTarget } from "./AccountTabsFrame";
import { flushTabStorage, readValue, writeValue } from "./tabStorage";

const three = [{ id: "a", credentialId: "c" }, { id: "b", credentialId: "c" }, { id: "c", credentialId: "c" }];

afterEach(() => {
  vi.useRealTimers();
  flushTabStorage();
  localStorage.clear();
});

describe("tab order and closing", () => {
  it.each([
    ["the middle active tab", "b", "b", "c"],
    ["the last active tab", "c", "c", "b"],
    ["a tab that is not active", "a", "c", "c"],
  ])("closing %s", (_what, closing, active, want) => {
    expect(nextActiveAfterClose(three, closing, active)).toBe(want);
  });

  it("leaves nothing active when the only tab closes", () => {
    expect(nextActiveAfterClose([three[0]], "a", "a")).toBeNull();
  });

  it("moves before a tab or to the end, and not onto itself", () => {
    expect(moveTabIn(three, "c", "a").map((t) => t.id)).toEqual(["c", "a", "b"]);
    expect(moveTabIn(three, "a", null).map((t) => t.id)).toEqual(["b", "c", "a"]);
    expect(moveTabIn(three, "b", "b")).toBe(three);
  });
});

describe("silent SSO refresh", () => {
  const now = Date.parse("2026-12-18T12:00:00Z");
  it.each([
    [60, 55 * 60 * 1000],
    [2, 30 * 1000],
  ])("keys expiring in %i minutes refresh after %i ms", (minutes, want) => {
    expect(refreshDelay(new Date(now + minutes * 60000).toISOString(), now)).toBe(want);
  });
});

describe("tab strip scrolling", () => {
  const starts = [0, 100, 200, 300, 400, 500, 600];
  it("goes to the farthest start within 85% of the width, else the nearest", () => {
    expect(scrollTarget(starts, 0, 300, 1)).toBe(200);
    expect(scrollTarget([0, 400], 0, 300, 1)).toBe(400);
    expect(scrollTarget(starts, 400, 300, -1)).toBe(200);
    expect(scrollTarget(starts, 50, 300, -1)).toBe(0);
  });
});

describe("frame storage", () => {
  it("writes two quick changes once, after 250 ms, and reads pending values first", () => {
    vi.useFakeTimers();
    const spy = vi.spyOn(Storage.prototype, "setItem");
    writeValue("stratodesk-x-sort", "a");
    writeValue("stratodesk-x-sort", "b");
    expect(readValue("stratodesk-x-sort", "")).toBe("b");
    expect(spy).not.toHaveBeenCalled();
    vi.advanceTimersByTime(260);
    expect(spy).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem("stratodesk-x-sort")).toBe('"b"');
    spy.mockRestore();
  });

  it("reads invalid JSON, null and the empty text as the default", () => {
    for (const stored of ["{oops", "null", ""]) {
      localStorage.setItem("stratodesk-x-v", stored);
      expect(readValue("stratodesk-x-v", 7)).toBe(7);
    }
  });

  it("closing a tab removes its tab-scoped keys, pending ones included, and tells the tool", () => {
    const closed: string[] = [];
    const wrapper = ({ children }: { children: ReactNode }) => (
      <AccountTabsProvider namespace="ec2-explorer" onTabClosed={(id) => closed.push(id)}>
        {children}
      </AccountTabsProvider>
    );
    const { result } = renderHook(() => useAccountTabs(), { wrapper });
    let id = "";
    act(() => {
      id = result.current.addTab("c-1").id;
      result.current.addTab("c-2");
    });
    localStorage.setItem(`stratodesk-ec2-explorer@${id}-region`, '"eu-west-1"');
    writeValue(`stratodesk-ec2-explorer@${id}-sort`, "name");
    act(() => result.current.closeTab(id));
    flushTabStorage();
    expect(localStorage.getItem(`stratodesk-ec2-explorer@${id}-region`)).toBeNull();
    expect(localStorage.getItem(`stratodesk-ec2-explorer@${id}-sort`)).toBeNull();
    expect(closed).toEqual([id]);
    expect(result.current.tabs.map((t) => t.credentialId)).toEqual(["c-2"]);
    expect(JSON.parse(localStorage.getItem("stratodesk-ec2-explorer-account-tabs")!)).toHaveLength(1);
  });
});
