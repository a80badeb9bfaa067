import { describe, expect, it } from "vitest";
import type { ClusterTab } from "./clusterModel";
import {
  addTabs,
  appendLog,
  closeTab,
  clusterErrorHint,
  connectionKey,
  EMPTY_LOG,
  filterLog,
  migrateOldSettings,
  moveTab,
  tabIdentity,
  tabNamespace,
} from "./clusterModel";

const kc = (id: string, context: string): ClusterTab => ({
  id,
  kind: "kubeconfig",
  context,
});

describe("cluster tabs", () => {
  it("adding an open identity only activates it", () => {
    const tabs = [kc("a", "prod")];
    let n = 0;
    const result = addTabs(
      tabs,
      [
        { kind: "kubeconfig", context: "prod" },
        { kind: "kubeconfig", context: "dev", path: "/k" },
      ],
      () => `t-${++n}`,
    );
    expect(result.activate).toBe("a");
    expect(result.tabs.map((t) => t.id)).toEqual(["a", "t-1"]);
  });

  it("two credential sets of one EKS cluster are two tabs", () => {
    const a = {
      kind: "eks" as const,
      region: "us-east-1",
      clusterName: "c",
      credentialProfileId: "one",
    };
    expect(tabIdentity(a)).not.toBe(
      tabIdentity({ ...a, credentialProfileId: "two" }),
    );
    expect(tabIdentity({ kind: "kubeconfig", context: "x", path: null })).toBe(
      "kubeconfig:#x",
    );
  });

  it("closing picks the tab at the same position", () => {
    const tabs = [kc("a", "1"), kc("b", "2"), kc("c", "3")];
    expect(closeTab(tabs, "b", "b").active).toBe("c");
    expect(closeTab(tabs, "c", "c").active).toBe("b");
    expect(closeTab(tabs, "a", "c").active).toBe("c");
    expect(closeTab([kc("a", "1")], "a", "a")).toEqual({
      tabs: [],
      active: null,
    });
  });

  it("moves tabs before another or to the end", () => {
    const tabs = [kc("a", "1"), kc("b", "2"), kc("c", "3")];
    expect(moveTab(tabs, "c", "a").map((t) => t.id)).toEqual(["c", "a", "b"]);
    expect(moveTab(tabs, "a", null).map((t) => t.id)).toEqual(["b", "c", "a"]);
  });

  it("migrates the older single-cluster settings", () => {
    const store: Record<string, string> = {
      "stratodesk-eks-viewer-source": JSON.stringify("kubeconfig"),
      "stratodesk-eks-viewer-context": JSON.stringify("prod"),
    };
    expect(migrateOldSettings((k) => store[k] ?? null)).toEqual([
      { id: "default", kind: "kubeconfig", context: "prod" },
    ]);
    const eks = {
      "stratodesk-eks-viewer-cluster": JSON.stringify("demo"),
    } as Record<string, string>;
    expect(migrateOldSettings((k) => eks[k] ?? null)).toEqual([
      {
        id: "default",
        kind: "eks",
        region: "us-east-1",
        clusterName: "demo",
        credentialProfileId: "",
      },
    ]);
    expect(migrateOldSettings(() => null)).toEqual([]);
    expect(tabNamespace("default")).toBe("eks-viewer");
    expect(tabNamespace("t-1")).toBe("eks-viewer@t-1");
  });

  it("connection keys", () => {
    expect(connectionKey(null)).toBe("");
    expect(
      connectionKey({ kind: "kubeconfig", context: null, path: null }),
    ).toBe("kubeconfig:<current>");
    expect(
      connectionKey({ kind: "kubeconfig", context: "a", path: "/p" }),
    ).toBe("kubeconfig:/p#a");
  });
});

describe("connection log", () => {
  it("keeps the newest 500 and counts what it dropped", () => {
    let log = EMPTY_LOG;
    log = appendLog(
      log,
      { level: "error", source: "nodes", step: "s", message: "first" },
      1,
    );
    for (let i = 0; i < 500; i++)
      log = appendLog(
        log,
        { level: "info", source: "nodes", step: "s", message: `m${i}` },
        2,
      );
    expect(log.entries).toHaveLength(500);
    expect(log.entries[0].message).toBe("m0");
    expect(log.errors).toBe(1);
  });

  it("filters by text and problems", () => {
    let log = EMPTY_LOG;
    log = appendLog(log, {
      level: "info",
      source: "nodes",
      step: "watch",
      message: "listed",
    });
    log = appendLog(log, {
      level: "warn",
      source: "connection",
      step: "exec",
      message: "slow",
    });
    expect(
      filterLog(log.entries, "WATCH", false).map((e) => e.message),
    ).toEqual(["listed"]);
    expect(filterLog(log.entries, "", true).map((e) => e.message)).toEqual([
      "slow",
    ]);
  });
});

describe("error hints", () => {
  it.each([
    [
      "request timed out after 8s",
      "Cluster unreachable. Check network or VPN.",
    ],
    [
      "HTTP 403 Forbidden: pods is forbidden",
      "Access denied. Check RBAC permissions.",
    ],
    [
      "x509: certificate signed by unknown authority",
      "TLS verification failed. Check the cluster endpoint.",
    ],
    ["Something broke. More text here.", "Something broke."],
    ["first line\nsecond", "first line"],
  ])("%s", (text, hint) => expect(clusterErrorHint(text)).toBe(hint));

  it("cuts a long first sentence", () => {
    const text = "a".repeat(150);
    expect(clusterErrorHint(text)).toBe(`${"a".repeat(97)}…`);
  });
});
