import { act, render, screen, waitFor } from "@testing-library/react";
import { useEffect, useState } from "react";
import { describe, expect, it } from "vitest";
import { persistentStorage, storageKey } from "../lib/storage";
import { usePersistentState } from "../lib/usePersistentState";
import type { SectionJump, SectionTarget } from "./sectionNav";
import {
  SectionJumpProvider,
  networkJump,
  relatedJump,
  useSectionJump,
  useSectionJumps,
  workloadJump,
} from "./sectionNav";

describe("jump targets", () => {
  it.each<[string, SectionJump | null]>([
    [
      "ConfigMap",
      {
        section: "configuration",
        item: "configMap",
        target: { kind: "configMap", namespace: "shop", name: "x" },
      },
    ],
    [
      "PersistentVolumeClaim",
      {
        section: "storage",
        item: "persistentVolumeClaim",
        target: { kind: "persistentVolumeClaim", namespace: "shop", name: "x" },
      },
    ],
    [
      "Service",
      {
        section: "networking",
        item: "service",
        target: { kind: "service", namespace: "shop", name: "x" },
      },
    ],
    ["Node", null],
    ["HorizontalPodAutoscaler", null],
  ])("a related %s", (kind, expected) => {
    expect(relatedJump(kind, "shop", "x")).toEqual(expected);
  });

  it("names network objects by their Kubernetes kind, with the tab to open", () => {
    expect(networkJump("NetworkPolicy", "shop", "deny", "events")).toEqual({
      section: "networking",
      item: "networkPolicy",
      target: {
        kind: "networkPolicy",
        namespace: "shop",
        name: "deny",
        tab: "events",
      },
    });
    expect(networkJump("Deployment", "shop", "web")).toBeNull();
    expect(workloadJump("pod", "shop", "web-1").target).toEqual({
      kind: "pod",
      namespace: "shop",
      name: "web-1",
    });
  });
});

// The frame as the viewer builds it: a stored section and one stored item per item bar.
const BARS: Record<string, { key: string; def: string }> = {
  networking: { key: "network-item", def: "overview" },
  workloads: { key: "workload-item", def: "overview" },
};
const NS = "sectionnav-test";

function Frame() {
  const [section, setSection] = useState("networking");
  const bar = BARS[section];
  const [stored, setStored, , loaded] = usePersistentState(
    bar.key,
    bar.def,
    NS,
  );
  const nav = useSectionJumps({
    section,
    setSection,
    item: stored,
    setItem: setStored,
    itemLoaded: loaded,
  });
  return (
    <SectionJumpProvider value={nav.jump}>
      <p data-testid="where">{`${section}:${nav.item}`}</p>
      <Section
        key={section}
        item={nav.item}
        target={nav.target}
        onTargetDone={nav.done}
      />
    </SectionJumpProvider>
  );
}

// A section that, like the real ones, forgets its object when the item changes.
function Section({
  item,
  target,
  onTargetDone,
}: {
  item: string;
  target: SectionTarget | null;
  onTargetDone: () => void;
}) {
  const [open, setOpen] = useState<SectionTarget | null>(null);
  const jump = useSectionJump();
  useEffect(() => setOpen(null), [item]);
  useEffect(() => {
    if (!target) return;
    setOpen(target);
    onTargetDone();
  }, [target, onTargetDone]);
  return (
    <>
      <p data-testid="open">
        {open ? `${open.kind}/${open.namespace}/${open.name}` : "none"}
      </p>
      <button
        type="button"
        onClick={() => jump(workloadJump("pod", "shop", "web-1"))}
      >
        pod card
      </button>
    </>
  );
}

describe("the frame's jumps", () => {
  it("opens the object on the new item, though the stored item loads later", async () => {
    // The target section remembers another item; its load must not close the object.
    await persistentStorage.setItem(
      storageKey("workload-item", NS),
      JSON.stringify("deployment"),
    );
    render(<Frame />);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
    act(() => screen.getByRole("button", { name: "pod card" }).click());
    expect(screen.getByTestId("where").textContent).toBe("workloads:pod");
    await waitFor(async () =>
      expect(
        await persistentStorage.getItem(storageKey("workload-item", NS)),
      ).toBe(JSON.stringify("pod")),
    );
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(screen.getByTestId("where").textContent).toBe("workloads:pod");
    expect(screen.getByTestId("open").textContent).toBe("pod/shop/web-1");
  });
});
