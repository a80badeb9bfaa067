import { expect, test } from "@playwright/test";
import type { Target } from "./page";
import { click, find, findAll, homeShown, openTool } from "./page";
import { windowSuite } from "./suite";
import type { Browser } from "./windowApp";
import { screenshot, startWindow } from "./windowApp";

// The manifest generators' offered commands and the kubectl quick reference, in the window.
const suite = windowSuite();

async function openGenerator(tool: string): Promise<Browser> {
  suite.app = await startWindow();
  const b = suite.app.browser;
  await homeShown(b);
  await openTool(b, tool);
  return b;
}

// Replaces the YAML editor's whole text the way a paste does: the editor takes the event's
// text in place of its selection.
async function pasteYaml(b: Browser, yaml: string) {
  const editor = await find(b, {
    role: ".cm-content",
    within: { role: "region", name: "YAML", exact: true },
  });
  await editor.click();
  await b.execute(
    (e: Element, text: string) => {
      const view = e as HTMLElement;
      view.focus();
      const range = document.createRange();
      range.selectNodeContents(view);
      const sel = window.getSelection();
      sel?.removeAllRanges();
      sel?.addRange(range);
      const data = new DataTransfer();
      data.setData("text/plain", text);
      view.dispatchEvent(
        new ClipboardEvent("paste", {
          clipboardData: data,
          bubbles: true,
          cancelable: true,
        }),
      );
    },
    editor as unknown as Element,
    yaml,
  );
}

// The whole text of an offered command box, as it is copied (not as wrapped on screen).
async function offered(b: Browser, label: string): Promise<string> {
  const box: Target = { role: "pre", name: label, exact: true };
  const el = await find(b, box);
  return b.execute(
    (e: Element) => e.textContent ?? "",
    el as unknown as Element,
  );
}

// Waits until every named command box reads as expected, then checks them all at once.
async function expectOffered(b: Browser, want: Record<string, string>) {
  const read = async () =>
    Object.fromEntries(
      await Promise.all(
        Object.keys(want).map(async (k) => [k, await offered(b, k)] as const),
      ),
    );
  await expect.poll(read, { timeout: 30_000 }).toEqual(want);
}

const service = (name: string) => `apiVersion: v1
kind: Service
metadata:
  name: ${name}
  namespace: shop
spec:
  type: ClusterIP
  selector:
    app: web
  ports:
    - name: http
      protocol: TCP
      port: 80
      targetPort: 8080
`;

const ingress = (name: string) => `apiVersion: networking.k8s.io/v1
kind: Ingress
metadata:
  name: ${name}
  namespace: shop
spec:
  rules:
    - host: shop.example.com
      http:
        paths:
          - path: /
            pathType: Prefix
            backend:
              service:
                name: web
                port:
                  number: 80
`;

const REFUSED = /^# Not offered: a name here begins with "-"/;

test.describe("manifest generators", () => {
  test("Service: a pasted manifest's name fills the commands, and a name kubectl reads as an option is refused", async () => {
    const b = await openGenerator("service");
    await click(b, { role: "tab", name: "Kubectl Commands", exact: true });

    await pasteYaml(b, service("shop-api"));
    await expectOffered(b, {
      "Create Service":
        "kubectl create service clusterip shop-api --tcp=80:8080 --namespace=shop --dry-run=client -o yaml",
      "Get Service": "kubectl get service shop-api -n shop",
      "Describe Service": "kubectl describe service shop-api -n shop",
      "Port Forward": "kubectl port-forward service/shop-api 8080:80 -n shop",
      "Delete Service": "kubectl delete service shop-api -n shop",
    });

    // Offered as written, "kubectl delete service --all -n shop" deletes every Service there.
    await pasteYaml(b, service("--all"));
    await expect
      .poll(() => offered(b, "Delete Service"), { timeout: 30_000 })
      .toMatch(REFUSED);
    for (const label of ["Create Service", "Get Service", "Describe Service"])
      expect(await offered(b, label)).toMatch(REFUSED);
    expect(await offered(b, "Delete Service")).not.toContain("kubectl");
    await screenshot(b, "service-option-like-name");
  });

  test("Ingress: a name kubectl reads as an option is refused in every command", async () => {
    const b = await openGenerator("ingress");
    await click(b, { role: "tab", name: "Kubectl Commands", exact: true });
    await pasteYaml(b, ingress("shop-web"));
    await expectOffered(b, {
      "Get Ingress": "kubectl get ingress shop-web -n shop",
      "Delete Ingress": "kubectl delete ingress shop-web -n shop",
    });
    await pasteYaml(b, ingress("--all"));
    await expect
      .poll(() => offered(b, "Delete Ingress"), { timeout: 30_000 })
      .toMatch(REFUSED);
    for (const label of [
      "Get Ingress",
      "Describe Ingress",
      "Get Ingress Address",
    ])
      expect(await offered(b, label)).toMatch(REFUSED);
  });

  test("CronJob: the create command asks kubectl for a dry run before the container's command", async () => {
    const b = await openGenerator("cronjob");
    await click(b, { role: "tab", name: "Kubectl Commands", exact: true });
    const label = "kubectl create cronjob command";
    await expect
      .poll(() => offered(b, label), { timeout: 30_000 })
      .toMatch(/^kubectl create cronjob /);
    const command = await offered(b, label);
    // After "--" the flags would be the container's arguments and kubectl would really create.
    const [flags, ...rest] = command.split(" -- ");
    expect(rest.length, command).toBeGreaterThan(0);
    expect(flags, command).toMatch(/ --dry-run=client -o yaml$/);
    expect(rest.join(" -- "), command).not.toMatch(/--dry-run|-o yaml/);
    expect(rest[0], command).toMatch(/^sh -c /);
  });
});

test("kubectl quick reference: the previous logs row is a kubectl logs --previous command, and its copy pastes exactly that", async () => {
  const b = await openGenerator("kubectl-cheat-sheet");
  const search: Target = {
    role: "textbox",
    name: "Search commands or descriptions...",
  };
  const description = "Dump the logs of the previous instance of a container.";
  // The innermost row holding the description: the card with its code and copy control.
  const card = async () => {
    await find(b, { role: "text", name: description, exact: true });
    return b.execute((text: string) => {
      const p = [...document.querySelectorAll("p")].find(
        (e) => e.textContent === text,
      );
      const box = p?.parentElement;
      return {
        code: box?.querySelector("code")?.textContent ?? "",
        copies: box?.querySelectorAll("button").length ?? 0,
      };
    }, description);
  };
  const shown = await card();
  expect(shown).toEqual({
    code: "kubectl logs my-pod --previous",
    copies: 1,
  });

  // Only that row is left; its copy control goes through the window's clipboard, and a real
  // paste into the search box reads it back.
  const input = await find(b, search);
  await input.setValue("previous instance");
  const copy: Target = { role: "button", name: "Copy command", exact: true };
  await b.waitUntil(async () => (await findAll(b, copy)).length === 1, {
    timeout: 30_000,
    timeoutMsg: "the search left more than the one row",
  });
  await click(b, copy);
  await find(b, { role: "button", name: "Copied", exact: true });
  await input.click();
  await b.keys(["Control", "a"]);
  await b.keys(["Control", "v"]);
  await expect
    .poll(() => input.getValue(), { timeout: 30_000 })
    .toBe("kubectl logs my-pod --previous");
  expect(await card()).toEqual(shown);
  await screenshot(b, "cheat-sheet-previous-logs");
});
