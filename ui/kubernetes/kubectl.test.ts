import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import type { CommandTarget } from "./kubectl";
import { commandList, menuCommands, shellQuote } from "./kubectl";

// What a real shell makes of a command line.
const sh = (line: string) =>
  execFileSync("sh", ["-c", line], { encoding: "utf8" });

const find = (list: { label: string; command: string }[], label: string) =>
  list.find((c) => c.label === label)?.command;

describe("shell quoting", () => {
  it.each([
    ["", "''"],
    ["web-1.prod", "web-1.prod"],
    ["a b", "'a b'"],
    ["it's", `'it'\\''s'`],
    ["$(rm -rf /)", "'$(rm -rf /)'"],
    ["x;y", "'x;y'"],
  ])("%j -> %s", (value, quoted) => {
    expect(shellQuote(value)).toBe(quoted);
    expect(sh(`printf %s ${quoted}`)).toBe(value);
  });
});

describe("kubectl commands", () => {
  const web: CommandTarget = {
    kind: "deployment",
    name: "web",
    namespace: "prod",
  };

  it("builds the inspect and rollout commands of a deployment", () => {
    const list = menuCommands(web);
    expect(find(list, "Describe")).toBe(
      "kubectl describe deployment/web -n prod",
    );
    expect(find(list, "Events")).toBe(
      "kubectl get events -n prod --field-selector involvedObject.name=web,involvedObject.kind=Deployment --sort-by=.lastTimestamp",
    );
    expect(find(list, "Rollback")).toBe(
      "kubectl rollout undo deployment/web -n prod",
    );
    expect(find(list, "Scale")).toBe(
      "kubectl scale deployment/web -n prod --replicas=N",
    );
    const withRevision = commandList(null, web, { revision: 3, replicas: 4 });
    expect(find(withRevision, "Rollback to 3")).toBe(
      "kubectl rollout undo deployment/web -n prod --to-revision=3",
    );
    expect(find(withRevision, "Scale to 4")).toBe(
      "kubectl scale deployment/web -n prod --replicas=4",
    );
    expect(list.some((c) => c.family === "setup")).toBe(false);
  });

  it("scopes namespaces: all namespaces, and nodes never carry a namespace", () => {
    const all = menuCommands({ kind: "pod", name: "p", namespace: "" });
    expect(find(all, "Describe")).toBe(
      "kubectl describe pod/p --all-namespaces",
    );
    const node = menuCommands({ kind: "node", name: "n1", namespace: "" });
    expect(find(node, "Describe")).toBe("kubectl describe node/n1");
    expect(find(node, "Events")).toContain(
      "kubectl get events --all-namespaces --field-selector",
    );
    expect(
      node.filter((c) => c.family === "rollout").map((c) => c.label),
    ).toEqual(["Cordon", "Uncordon", "Drain"]);
    expect(find(node, "List pods")).toBe(
      "kubectl get pods --all-namespaces --field-selector spec.nodeName=n1 -o wide",
    );
  });

  it("quotes hostile names and contexts", () => {
    const evil = "x'; rm -rf ~; echo '";
    const list = commandList(
      { kind: "kubeconfig", context: "" },
      { kind: "pod", name: evil, namespace: "a b" },
    );
    expect(find(list, "Use context")).toBe("kubectl config use-context ''");
    expect(find(list, "Describe")).toBe(
      `kubectl describe pod/${shellQuote(evil)} -n 'a b'`,
    );
    const sa = menuCommands({
      kind: "serviceAccount",
      name: evil,
      namespace: "ns",
    });
    // The jq filter stays one single-quoted word whatever the name holds.
    const bindings = find(sa, "Find bindings")!;
    expect(
      bindings.startsWith(
        "kubectl get rolebindings,clusterrolebindings --all-namespaces -o json | jq -r '",
      ),
    ).toBe(true);
    const filter = bindings.slice(bindings.indexOf("jq -r ") + 6);
    expect(sh(`printf %s ${filter}`)).toContain(
      `.name==${JSON.stringify(evil)}`,
    );
  });

  it("pod containers fill the container flag", () => {
    const pod: CommandTarget = { kind: "pod", name: "api", namespace: "prod" };
    const withApp = commandList(null, pod, { container: "app" });
    expect(find(withApp, "Follow logs")).toBe(
      "kubectl logs pod/api -n prod -c app -f --tail=200",
    );
    expect(find(withApp, "Shell")).toBe(
      "kubectl exec -it api -n prod -c app -- sh -c 'bash || sh'",
    );
    expect(find(withApp, "Copy file")).toBe(
      "kubectl cp prod/api:/path/in/container ./local-file -c app",
    );
    expect(find(menuCommands(pod), "Debug container")).toBe(
      "kubectl debug -it api -n prod --image=busybox:1.36 --target=CONTAINER",
    );
  });

  it("helm releases get setup and helm commands only", () => {
    const list = commandList(
      { kind: "eks", region: "eu-west-1", clusterName: "demo" },
      { kind: "helmRelease", name: "shop", namespace: "apps" },
    );
    expect([...new Set(list.map((c) => c.family))]).toEqual(["setup", "helm"]);
    expect(find(list, "Create kubeconfig")).toBe(
      "aws eks update-kubeconfig --region eu-west-1 --name demo",
    );
    expect(find(list, "Upgrade")).toBe(
      "helm upgrade shop REPO/CHART -n apps --reuse-values --atomic --timeout 5m",
    );
    expect(find(list, "Storage")).toBe(
      "kubectl get secrets -n apps -l owner=helm,name=shop --show-labels",
    );
    expect(
      find(
        menuCommands({ kind: "helmRelease", name: "shop", namespace: "apps" }),
        "Create kubeconfig",
      ),
    ).toBe(undefined);
  });

  it("cron jobs, services and CRDs", () => {
    const cron = menuCommands({
      kind: "cronJob",
      name: "nightly",
      namespace: "ops",
    });
    expect(find(cron, "Suspend")).toBe(
      `kubectl patch cronjob/nightly -n ops -p '{"spec":{"suspend":true}}'`,
    );
    expect(find(cron, "Trigger Job")).toBe(
      "kubectl create job nightly-manual --from=cronjob/nightly -n ops",
    );
    const svc = commandList(
      null,
      { kind: "service", name: "db", namespace: "ops" },
      { localPort: 5432 },
    );
    expect(find(svc, "Port-forward")).toBe(
      "kubectl port-forward service/db -n ops 5432:5432",
    );
    expect(find(svc, "DNS lookup")).toBe(
      "kubectl run dns-test --rm -it --restart=Never --image=busybox:1.36 -- nslookup db.ops",
    );
    const crd = menuCommands({
      kind: "customResourceDefinition",
      name: "widgets.example.com",
      namespace: "",
    });
    expect(find(crd, "Explain")).toBe("kubectl explain widgets --recursive");
    expect(crd.find((c) => c.label === "Delete")?.hint).toBe(
      "also deletes every instance, cluster-wide",
    );
  });
});
