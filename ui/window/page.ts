import type { Browser } from "./windowApp";
import { screenshot } from "./windowApp";

// Finding things in the window's page by role and accessible name, as the Chromium suite does
// with Playwright's locators, and calling the back end through the page's own transport.

export interface Target {
  role: string;
  // Text the accessible name contains; `exact` compares the whole name instead.
  name?: string;
  exact?: boolean;
  // Only inside the first visible element of this role and name.
  within?: Omit<Target, "within">;
}

type ElementRef = Record<string, string>;

// Runs in the page: the visible elements of `t`, in document order.
function findInPage(t: Target): Element[] {
  const selectors: Record<string, string> = {
    button: "button,[role=button]",
    tab: "[role=tab]",
    option: "[role=option]",
    combobox: "[role=combobox],select",
    heading: "h1,h2,h3,h4,h5,h6,[role=heading]",
    link: "a[href],[role=link]",
    menuitem: "[role=menuitem],[role=menuitemradio],[role=menuitemcheckbox]",
    textbox: "input:not([type=checkbox]):not([type=radio]),textarea",
    checkbox: "input[type=checkbox],[role=checkbox],[role=switch]",
    row: "tr,[role=row]",
    cell: "td,[role=cell],[role=gridcell]",
    dialog: "[role=dialog],[role=alertdialog]",
    group: "[role=group]",
    list: "ul,ol,[role=list]",
    table: "table,[role=table],[role=grid]",
    region: "section[aria-label],section[aria-labelledby],[role=region]",
    radio: "input[type=radio],[role=radio]",
    main: "main,[role=main]",
    status: "[role=status],[role=alert]",
    text: "*",
  };
  const nameOf = (e: Element): string => {
    const label = e.getAttribute("aria-label");
    if (label) return label.trim();
    const by = e.getAttribute("aria-labelledby");
    if (by) {
      return by
        .split(/\s+/)
        .map((id) => document.getElementById(id)?.textContent ?? "")
        .join(" ")
        .trim();
    }
    const labels = (e as HTMLInputElement).labels;
    if (labels && labels.length > 0)
      return (labels[0].textContent ?? "").trim();
    const placeholder = e.getAttribute("placeholder");
    if (placeholder && !(e.textContent ?? "").trim()) return placeholder.trim();
    return (e.textContent ?? "").replace(/\s+/g, " ").trim();
  };
  // The first frame index.html paints before the page's first render is inert: nothing in it
  // can be used, so nothing in it is found.
  const visible = (e: Element) =>
    e.getClientRects().length > 0 && !e.closest("[inert]");
  const matches = (e: Element, spec: Omit<Target, "within">) => {
    if (spec.name === undefined) return true;
    const n = nameOf(e);
    return spec.exact ? n === spec.name : n.includes(spec.name);
  };
  const pick = (root: ParentNode, spec: Omit<Target, "within">) => {
    let found = [...root.querySelectorAll(selectors[spec.role] ?? spec.role)]
      .filter(visible)
      .filter((e) => matches(e, spec));
    // For plain text, the innermost elements that carry it.
    if (spec.role === "text") {
      found = found.filter(
        (e) => ![...e.children].some((c) => found.includes(c)),
      );
    }
    return found;
  };
  let root: ParentNode = document;
  if (t.within) {
    const scope = pick(document, t.within)[0];
    if (!scope) return [];
    root = scope;
  }
  return pick(root, t);
}

export async function findAll(b: Browser, t: Target): Promise<ElementRef[]> {
  return (await b.execute(findInPage, t)) as unknown as ElementRef[];
}

// The first element of `t`, once it shows.
export async function find(
  b: Browser,
  t: Target,
  timeout = 30_000,
): Promise<WebdriverIO.Element> {
  let ref: ElementRef | undefined;
  try {
    await b.waitUntil(
      async () => {
        ref = (await findAll(b, t))[0];
        return ref !== undefined;
      },
      { timeout, timeoutMsg: `not shown: ${JSON.stringify(t)}` },
    );
  } catch (error) {
    await screenshot(b, "not-shown").catch(() => undefined);
    throw error;
  }
  return b.$(ref as never) as unknown as WebdriverIO.Element;
}

// A real pointer click. An element a closing overlay still covers is tried again briefly.
export async function click(b: Browser, t: Target): Promise<void> {
  const until = Date.now() + 20_000;
  for (;;) {
    const el = await find(b, t);
    try {
      await el.scrollIntoView({ block: "center" });
      await el.click();
      return;
    } catch (error) {
      if (
        Date.now() > until ||
        !/interactable|intercepted|stale/i.test(String(error))
      ) {
        // Name what covers the element's centre: that is what the user would have hit.
        const over = await b
          .execute(
            (e: Element) => {
              const r = e.getBoundingClientRect();
              const at = document.elementFromPoint(
                r.x + r.width / 2,
                r.y + r.height / 2,
              );
              return `${JSON.stringify(r)} covered by ${at?.outerHTML.slice(0, 300)}`;
            },
            el as unknown as Element,
          )
          .catch(() => "");
        await screenshot(b, "not-interactable").catch(() => undefined);
        throw new Error(`${String(error)}\n${over}`, { cause: error });
      }
      await new Promise((r) => setTimeout(r, 200));
    }
  }
}

export async function fill(b: Browser, t: Target, value: string) {
  const el = await find(b, t);
  await el.setValue(value);
}

export async function gone(b: Browser, t: Target, timeout = 30_000) {
  await b.waitUntil(async () => (await findAll(b, t)).length === 0, {
    timeout,
    timeoutMsg: `still shown: ${JSON.stringify(t)}`,
  });
}

export async function bodyText(b: Browser): Promise<string> {
  return b.execute(() => document.body.innerText);
}

export async function waitText(b: Browser, text: string, timeout = 30_000) {
  await b.waitUntil(async () => (await bodyText(b)).includes(text), {
    timeout,
    timeoutMsg: `text not shown: ${text}`,
  });
}

export type Outcome<T = unknown> = { ok: T } | { err: string };

// Calls the back end through the page's own transport (the `invoke` every screen uses).
export async function invoke<T = unknown>(
  b: Browser,
  name: string,
  args: Record<string, unknown> = {},
): Promise<Outcome<T>> {
  return (await b.executeAsync(
    (n: string, a: Record<string, unknown>, done: (v: unknown) => void) => {
      const ipc = (
        window as unknown as {
          __nebrixIpc: {
            invoke: (n: string, a: unknown) => Promise<unknown>;
          };
        }
      ).__nebrixIpc;
      // Raw answers travel back to the test as hex.
      const hex = (v: ArrayBuffer) =>
        [...new Uint8Array(v)]
          .map((x) => x.toString(16).padStart(2, "0"))
          .join("");
      ipc.invoke(n, a).then(
        (v) => done({ ok: v instanceof ArrayBuffer ? { raw: hex(v) } : v }),
        (e: unknown) =>
          done({ err: e instanceof Error ? e.message : String(e) }),
      );
    },
    name,
    args,
  )) as Outcome<T>;
}

// Opens a tool as a click on its card would.
export async function openTool(b: Browser, id: string) {
  await b.execute((tool: string) => {
    window.dispatchEvent(
      new CustomEvent("stratodesk:open-tool", { detail: { id: tool } }),
    );
  }, id);
}

export async function homeShown(b: Browser) {
  await find(b, { role: "heading", name: "NEBRIX", exact: true }, 30_000);
  await waitText(b, "AWS Services (17)", 30_000);
}

// Activates a control from the keyboard (focus, then Enter), as a keyboard user would.
export async function activate(b: Browser, t: Target): Promise<void> {
  const el = await find(b, t);
  await b.execute(
    (e: Element) => (e as HTMLElement).focus(),
    el as unknown as Element,
  );
  await b.keys("Enter");
}
