import { describe, expect, it } from "vitest";
import { CHEAT_SECTIONS, shownSections } from "./commands";

describe("kubectl quick reference", () => {
  it("holds the sections in order with their item counts", () => {
    expect(CHEAT_SECTIONS.map((s) => [s.title, s.items.length])).toEqual([
      ["Context and Configuration", 6],
      ["Creating Objects", 8],
      ["Viewing Resources", 12],
      ["Updating Resources", 20],
      ["Patching Resources", 5],
      ["Interacting with Running Pods", 10],
      ["Copying Files and Directories", 3],
      ["Interacting with Deployments and Services", 5],
      ["Interacting with Nodes and Cluster", 9],
      ["Resource Types", 4],
    ]);
  });

  it("searches case-insensitively across commands and descriptions", () => {
    const shown = shownSections("LOGS", "all");
    const running = shown.find(
      (s) => s.title === "Interacting with Running Pods",
    );
    expect(running?.items.map((i) => i.command)).toContain(
      "kubectl logs my-pod",
    );
    expect(
      shown
        .find((s) => s.title === "Interacting with Deployments and Services")
        ?.items.map((i) => i.command),
    ).toEqual([
      "kubectl logs deploy/my-deployment",
      "kubectl logs -l app=nginx --max-log-requests=6",
    ]);
  });

  it("narrows to one section and shows nothing for no match", () => {
    expect(
      shownSections("", "Resource Types").flatMap((s) => s.items),
    ).toHaveLength(4);
    expect(shownSections("no-such-command", "all")).toEqual([]);
  });
});
