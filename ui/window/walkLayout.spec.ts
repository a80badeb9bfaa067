import { expect, test } from "@playwright/test";
import { visibleNamesIn, wholeLinesIn } from "../e2e/shownText";
import type { RowsShown } from "../e2e/wholeRows";
import { wholeRowsIn } from "../e2e/wholeRows";
import { boto, openAwsTool } from "./aws";
import { click, fill, find, homeShown, openTool } from "./page";
import { windowSuite } from "./suite";
import type { Browser } from "./windowApp";
import { screenshot } from "./windowApp";

// What a walk through the AWS screens in the window found (Issue64): names that copy whole,
// and names that keep what tells them apart when the list narrows.

const suite = windowSuite({ aws: true });

const uid = `w${Date.now().toString(36)}`;
// Look-alikes that share a long start, so that the lists keep each from where it differs.
const PREFIX = `${uid}-prod-eu-central-1-payments-cluster`;
const INSTANCES = ["a", "b", "c"].map(
  (x) => `${PREFIX}-worker-node-group-${x}`,
);
const QUEUES = ["a", "b", "c"].map((x) => `${PREFIX}-settlement-events-${x}`);
const ROLES = ["a", "b", "c", "d", "e", "f"].map(
  (x) => `${PREFIX}-node-role-${x}`,
);
// Look-alikes that also share a long end: they differ only in a word in the middle. One has
// an end too long for a narrowed list, which made the name column wider than the list.
const MIDDLES = ["ecs", "lambda", "batch", "glue", "zeta"];
const MIDDLED = MIDDLES.map(
  (x) =>
    `${PREFIX}-node-${x}-payments-api-gateway${x === "zeta" ? "-invoker-execution-role" : ""}`,
);

test.beforeAll(() => {
  boto(
    suite.aws.peers,
    `
import time
ec2 = client("ec2")
image = ec2.describe_images(Owners=["amazon"])["Images"][0]["ImageId"]
for name in ${JSON.stringify(INSTANCES)}:
    # A second apart, as a busy machine launches them: the list shows the newest first, so
    # the rows stand in another order than the names (Issue69).
    time.sleep(1.1)
    ec2.run_instances(ImageId=image, MinCount=1, MaxCount=1, InstanceType="t3.micro",
        TagSpecifications=[{"ResourceType": "instance", "Tags": [{"Key": "Name", "Value": name}]}])
sqs = client("sqs")
for name in ${JSON.stringify(QUEUES)}:
    sqs.create_queue(QueueName=name)
iam = client("iam")
trust = json.dumps({"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Principal": {"Service": "ec2.amazonaws.com"}, "Action": "sts:AssumeRole"}]})
for name in ${JSON.stringify([...ROLES, ...MIDDLED])}:
    iam.create_role(RoleName=name, AssumeRolePolicyDocument=trust)
`,
  );
});

type Copied = {
  name: string;
  whole: string | null;
  part: string | null;
  wantPart: string | null;
};

// What a selection of each name copies (the selection's text, as the clipboard gets it): all
// of the name, and a part from inside its cut start to inside its kept end. A name not drawn
// as a cut name copies null, so a blank screen fails.
function copiedNames(names: string[]): Copied[] {
  const selection = window.getSelection();
  const copy = (range: Range) => {
    selection?.removeAllRanges();
    selection?.addRange(range);
    const text = selection?.toString() ?? null;
    selection?.removeAllRanges();
    return text;
  };
  return names.map((name) => {
    // The innermost element that holds the name: the cut name's own box.
    const holders = Array.from(document.querySelectorAll("span")).filter(
      (s) => s.textContent === name,
    );
    const el = holders.find(
      (h) => !holders.some((o) => o !== h && h.contains(o)),
    );
    if (!el) return { name, whole: null, part: null, wantPart: null };
    const whole = document.createRange();
    whole.selectNodeContents(el);
    const texts: Text[] = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode())
      texts.push(n as Text);
    const [head, tail] = [texts[0], texts[texts.length - 1]];
    const part = document.createRange();
    part.setStart(head, Math.min(3, head.length));
    part.setEnd(tail, Math.min(4, tail.length));
    return {
      name,
      whole: copy(whole),
      part: copy(part),
      wantPart: name.slice(3, name.length - tail.length + 4),
    };
  });
}

// What a copy (Ctrl+C) of a selection from the start of each name to its cell's end puts on the
// clipboard, for each place a drag to the cell's end can leave the selection's end: the end of
// the cell, after it, and the start of the next cell. A name not found copies null, so a blank
// screen fails.
function copiedToCellEnd(
  names: string[],
): { name: string; end: string; text: string | null }[] {
  const selection = window.getSelection();
  const copy = (range: Range, at: Node): string => {
    selection?.removeAllRanges();
    selection?.addRange(range);
    const event = new ClipboardEvent("copy", {
      clipboardData: new DataTransfer(),
      bubbles: true,
      cancelable: true,
    });
    const target = at instanceof Element ? at : at.parentElement;
    target?.dispatchEvent(event);
    // The page's text when it took the copy over, else the browser's own.
    const text = event.defaultPrevented
      ? (event.clipboardData?.getData("text/plain") ?? "")
      : (selection?.toString() ?? "");
    selection?.removeAllRanges();
    return text;
  };
  return names.flatMap((name) => {
    const holders = Array.from(document.querySelectorAll("span")).filter(
      (s) => s.textContent === name,
    );
    const el = holders.find(
      (h) => !holders.some((o) => o !== h && h.contains(o)),
    );
    const cell = el?.closest('[role="gridcell"]');
    const first = el
      ? document.createTreeWalker(el, NodeFilter.SHOW_TEXT).nextNode()
      : null;
    const ends: [string, (r: Range) => void][] = [
      ["the cell's end", (r) => r.setEnd(cell!, cell!.childNodes.length)],
      ["after the cell", (r) => r.setEndAfter(cell!)],
      [
        "the next cell's start",
        (r) => {
          const next = cell!.nextElementSibling!;
          const text = document
            .createTreeWalker(next, NodeFilter.SHOW_TEXT)
            .nextNode();
          if (text) r.setEnd(text, 0);
          else r.setEnd(next, 0);
        },
      ],
    ];
    return ends.map(([end, setEnd]) => {
      if (!cell || !first) return { name, end, text: null };
      const range = document.createRange();
      range.setStart(first, 0);
      setEnd(range);
      return { name, end, text: copy(range, first) };
    });
  });
}

type CopiedRows = {
  // The selection's text, and what a copy (Ctrl+C) of it puts on the clipboard.
  text: string;
  copied: string;
  shown: string[];
};

// What a selection from the topmost row holding one of `names` to the lowest one copies, and
// which of the names have a row on screen (a short list pane shows only some of them). The rows
// are taken in the order the list draws them, which need not be the order of `names`: the EC2
// list puts the newest launch first, to the second, so names launched a second apart show in
// another order than they were made (Issue69), and a range from a lower row to a higher one is
// empty.
function copiedRows(names: string[]): CopiedRows {
  const rows = names
    .map((name) => ({
      name,
      row: Array.from(document.querySelectorAll('[role="row"]')).find((r) =>
        r.textContent?.includes(name),
      ),
    }))
    .filter((r) => r.row);
  const drawn = rows
    .map((r) => r.row!)
    .sort((a, b) =>
      a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1,
    );
  const [first, last] = [drawn[0], drawn[drawn.length - 1]];
  if (!first || !last) return { text: "", copied: "", shown: [] };
  const range = document.createRange();
  range.setStartBefore(first);
  range.setEndAfter(last);
  const selection = window.getSelection();
  selection?.removeAllRanges();
  selection?.addRange(range);
  const text = selection?.toString() ?? "";
  const event = new ClipboardEvent("copy", {
    clipboardData: new DataTransfer(),
    bubbles: true,
    cancelable: true,
  });
  first.dispatchEvent(event);
  // The page's text when it took the copy over, else the browser's own.
  const copied = event.defaultPrevented
    ? (event.clipboardData?.getData("text/plain") ?? "")
    : text;
  selection?.removeAllRanges();
  return { text, copied, shown: rows.map((r) => r.name) };
}

// Which of `names` are not yet laid out as a person would select them: the name's own box
// laid out and not hidden, and one of them at least drawn (what the window draws at its first
// characters is the name); "loading" while the list still loads or reloads (its rows may be
// written again). Rows a short pane scrolls out of view are laid out all the same.
function namesNotDrawn(names: string[]): string[] {
  if (
    document.querySelector(".animate-spin") ||
    /Loading/.test(document.body.innerText)
  )
    return ["loading"];
  const boxes = names.map((name) => {
    const holders = Array.from(document.querySelectorAll("span")).filter(
      (s) => s.textContent === name,
    );
    return holders.find((h) => !holders.some((o) => o !== h && h.contains(o)));
  });
  const missing = names.filter((_, i) => {
    const el = boxes[i];
    if (!el || getComputedStyle(el).visibility !== "visible") return true;
    const r = el.getBoundingClientRect();
    return r.width <= 0 || r.height <= 0;
  });
  const drawn = boxes.some((el) => {
    const r = el?.getBoundingClientRect();
    const at =
      r && document.elementFromPoint(r.left + 4, (r.top + r.bottom) / 2);
    return !!at && !!el?.contains(at);
  });
  if (!drawn) missing.push("none of the names drawn");
  return missing;
}

async function expectNamesCopyWhole(
  b: Browser,
  screen: string,
  names: string[],
) {
  // Selected once the names are drawn and the list is still: a selection of rows the list is
  // about to write again, or of text not laid out yet, says nothing about what a person copies.
  let missing: string[] = [];
  await b
    .waitUntil(
      async () => {
        missing = (await b.execute(namesNotDrawn, names)) as string[];
        return missing.length === 0;
      },
      { timeout: 30_000 },
    )
    .catch(() => undefined);
  expect(missing, `${screen}: names not drawn`).toEqual([]);
  for (const seen of (await b.execute(copiedNames, names)) as Copied[]) {
    expect
      .soft(seen.whole, `${screen}: ${seen.name} selected whole`)
      .toBe(seen.name);
    expect
      .soft(seen.part, `${screen}: part of ${seen.name}`)
      .toBe(seen.wantPart);
  }
  const rows = (await b.execute(copiedRows, names)) as CopiedRows;
  expect(
    rows.shown.length,
    `${screen}: rows of the names shown`,
  ).toBeGreaterThan(1);
  for (const name of rows.shown)
    expect.soft(rows.text, `${screen}: rows holding ${name}`).toContain(name);
  // Dragged to the cell's end, the name copies alone, without the breaks between blocks
  // (Issue69); rows still copy every name they hold.
  const toEnd = (await b.execute(copiedToCellEnd, names)) as {
    name: string;
    end: string;
    text: string | null;
  }[];
  for (const seen of toEnd)
    expect
      .soft(seen.text, `${screen}: ${seen.name} selected to ${seen.end}`)
      .toBe(seen.name);
  for (const name of rows.shown)
    expect
      .soft(rows.copied, `${screen}: rows holding ${name}, copied`)
      .toContain(name);
}

test("a name selected in the EC2, IAM and SQS lists copies as it is", async () => {
  test.setTimeout(420_000);
  let b: Browser = undefined as unknown as Browser;
  const start = async (tool: string) => {
    await suite.app?.stop();
    suite.app = await suite.aws.start();
    b = suite.app.browser;
    await b.setWindowSize(1024, 700);
    await openAwsTool(b, tool);
  };

  await start("ec2");
  await find(b, { role: "row", name: INSTANCES[2] }, 30_000);
  await expectNamesCopyWhole(b, "EC2", INSTANCES);
  await screenshot(b, "walk-copy-ec2");

  await start("iam");
  // Only the look-alikes that differ at their end, which a short pane shows first.
  await fill(
    b,
    { role: "textbox", name: "Search name, ARN, path" },
    `${PREFIX}-node-role`,
  );
  await find(b, { role: "row", name: ROLES[5] }, 30_000);
  await expectNamesCopyWhole(b, "IAM", ROLES.slice(0, 3));

  await start("sqs");
  await find(b, { role: "row", name: QUEUES[2] }, 30_000);
  await expectNamesCopyWhole(b, "SQS", QUEUES);
});

test("IAM role names keep what tells them apart when the split narrows the list", async () => {
  suite.app = await suite.aws.start();
  const b = suite.app.browser;
  await b.setWindowSize(1440, 900);
  await openAwsTool(b, "iam");
  await fill(b, { role: "textbox", name: "Search name, ARN, path" }, uid);
  await click(b, { role: "row", name: ROLES[0] });
  const grip = await find(b, {
    role: '[role="separator"]',
    name: "Resize list and details",
  });
  const listWidth = async () =>
    (await b.execute(() => {
      const grid = document.querySelector('[role="grid"][aria-label="Roles"]');
      return grid ? grid.getBoundingClientRect().width : 0;
    })) as number;
  // 230 px to the left, in two steps as a hand moves.
  await b
    .action("pointer")
    .move({ origin: grip })
    .down()
    .move({ origin: "pointer", x: -115, y: 0 })
    .move({ origin: "pointer", x: -115, y: 0 })
    .up()
    .perform();
  let seen: string[] = [];
  await b
    .waitUntil(
      async () => {
        seen = (await b.execute(visibleNamesIn, [
          "Roles",
          `:role/${PREFIX}-node`,
        ])) as string[];
        return (
          seen.length === ROLES.length + MIDDLED.length &&
          ROLES.every((name) => seen.some((s) => s.includes(name.slice(-6)))) &&
          MIDDLES.every((x) => seen.some((s) => s.includes(`${x}-payments`)))
        );
      },
      { timeout: 10_000 },
    )
    .catch(() => undefined);
  await screenshot(b, "walk-iam-narrowed");
  // The list narrowed to about 270 px, well below the role names' whole width.
  expect(await listWidth()).toBeLessThan(300);
  expect(seen).toHaveLength(ROLES.length + MIDDLED.length);
  // Each shows its own end ("role-a" … "role-f"), so no two read alike.
  for (const name of ROLES)
    expect
      .soft(
        seen.filter((s) => s.includes(name.slice(-6))),
        name.slice(-6),
      )
      .toHaveLength(1);
  // Names that differ in the middle show that middle, though their long shared end does not
  // fit: the name column narrows with the list and cuts the end, not the telling word.
  for (const x of MIDDLES)
    expect
      .soft(
        seen.filter((s) => s.includes(`${x}-payments`)),
        x,
      )
      .toHaveLength(1);
  expect.soft(new Set(seen).size, "names that read alike").toBe(seen.length);
});

type Faults = { shown: number; faults: string[] };

// What is drawn wrongly in the actions catalogue: column headers that overlap or are cut,
// service names laid out on more than one line, access badges and button texts cut. `shown`
// counts what was checked, so that a blank screen fails.
function catalogueFaults(): Faults {
  const faults: string[] = [];
  let shown = 0;
  const cut = (el: Element) => {
    const r = el.getBoundingClientRect();
    if (el.scrollWidth > el.clientWidth + 1) return true;
    for (let up = el.parentElement; up; up = up.parentElement) {
      const s = getComputedStyle(up);
      if (s.overflowX === "visible") continue;
      const b = up.getBoundingClientRect();
      if (r.left < b.left - 0.5 || r.right > b.right + 0.5) return true;
    }
    return false;
  };
  const lines = (el: Element) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return new Set(
      Array.from(range.getClientRects())
        .filter((r) => r.width > 0)
        .map((r) => Math.round(r.top)),
    ).size;
  };
  const header = document.querySelector(
    '[data-list-table] > [data-list-row]:not([role="listitem"])',
  );
  const heads = Array.from(header?.querySelectorAll("span") ?? []);
  heads.forEach((h, i) => {
    shown++;
    const next = heads[i + 1];
    if (lines(h) !== 1) faults.push(`header "${h.textContent}" wraps`);
    if (
      next &&
      h.getBoundingClientRect().left +
        (h.scrollWidth || h.getBoundingClientRect().width) >
        next.getBoundingClientRect().left + 0.5
    )
      faults.push(`header "${h.textContent}" runs into "${next.textContent}"`);
  });
  const services = document.querySelector('section[aria-label="Services"]');
  for (const b of Array.from(services?.querySelectorAll("li button") ?? [])) {
    const name = b.firstElementChild;
    if (!name || name.getClientRects().length === 0) continue;
    shown++;
    if (lines(name) !== 1) faults.push(`service "${name.textContent}" breaks`);
  }
  const actions = document.querySelector('[aria-label="Action list"]');
  for (const badge of Array.from(
    actions?.querySelectorAll("span[title]") ?? [],
  ).filter((s) =>
    /^(List|Read|Write|Permissions|Tagging)/.test(s.textContent ?? ""),
  )) {
    shown++;
    if (cut(badge) || lines(badge) !== 1)
      faults.push(`badge "${badge.textContent}" cut`);
  }
  if (actions) {
    const box = actions.getBoundingClientRect();
    const whole = Array.from(
      actions.querySelectorAll('[role="listitem"]'),
    ).filter((row) => {
      const r = row.getBoundingClientRect();
      return r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
    }).length;
    if (whole < 3) faults.push(`${whole} whole action rows`);
  }
  for (const b of Array.from(document.querySelectorAll("button")).filter(
    (x) => x.textContent === "Add to policy" || x.textContent === "Clear",
  )) {
    shown++;
    const range = document.createRange();
    range.selectNodeContents(b);
    const text = range.getBoundingClientRect();
    const box = b.getBoundingClientRect();
    if (
      lines(b) !== 1 ||
      text.left < box.left - 0.5 ||
      text.right > box.right + 0.5 ||
      text.bottom > box.bottom + 0.5
    )
      faults.push(`button "${b.textContent}" text spills out`);
  }
  return { shown, faults };
}

test("the IAM actions catalogue at 1024×700 shows headers, names, badges and buttons whole", async () => {
  suite.app = await suite.aws.start();
  const b = suite.app.browser;
  await b.setWindowSize(1024, 700);
  await homeShown(b);
  await openTool(b, "iam-actions");
  await find(b, { role: "text", name: " services · " }, 30_000);
  await click(b, {
    role: "checkbox",
    name: "Collect a4b:ApproveSkill",
    exact: true,
  });
  let seen: Faults = { shown: 0, faults: [] };
  await b
    .waitUntil(
      async () => {
        seen = (await b.execute(catalogueFaults)) as Faults;
        return seen.shown > 10 && seen.faults.length === 0;
      },
      { timeout: 10_000 },
    )
    .catch(() => undefined);
  await screenshot(b, "walk-iam-actions");
  // Four headers, some services, some badges and the two buttons at least.
  expect(seen.shown).toBeGreaterThan(10);
  expect(seen.faults).toEqual([]);
});

test("the EC2 split at 1024×700 keeps three list rows and three detail lines at both ends, and moves by three rows, Issue69", async () => {
  // Enough instances to fill the list at the split's bottom end.
  boto(
    suite.aws.peers,
    `
ec2 = client("ec2")
image = ec2.describe_images(Owners=["amazon"])["Images"][0]["ImageId"]
for i in range(8):
    ec2.run_instances(ImageId=image, MinCount=1, MaxCount=1, InstanceType="t3.micro",
        TagSpecifications=[{"ResourceType": "instance", "Tags": [{"Key": "Name", "Value": f"${uid}-split-{i}"}]}])
`,
  );
  suite.app = await suite.aws.start();
  const b = suite.app.browser;
  await b.setWindowSize(1024, 700);
  await openAwsTool(b, "ec2");
  await find(b, { role: "row", name: INSTANCES[2] }, 30_000);
  const id = (await b.execute((name: string) => {
    const row = Array.from(document.querySelectorAll('[role="row"]')).find(
      (r) => r.textContent?.includes(name),
    );
    return row?.textContent?.match(/i-[0-9a-f]+/)?.[0] ?? "";
  }, INSTANCES[0])) as string;
  await click(b, { role: "button", name: id, exact: true });
  await find(b, { role: '[role="tabpanel"]', name: "Overview" }, 30_000);
  const grip = await find(b, {
    role: '[role="separator"]',
    name: "Resize the instance list",
  });
  await b.execute(
    (el: HTMLElement) => el.focus(),
    grip as unknown as HTMLElement,
  );
  // Whole list rows at each end of the split.
  const rowsAt = new Map<string, number>();
  for (const [end, key] of [
    ["20", "ArrowUp"],
    ["80", "ArrowDown"],
  ] as const) {
    for (let i = 0; i < 13; i++) await b.keys([key]);
    await b.waitUntil(
      async () => (await grip.getAttribute("aria-valuenow")) === end,
      { timeout: 10_000, timeoutMsg: `the split did not reach ${end}` },
    );
    // The list read from its top, as a person reads it.
    await b.execute(() => {
      const grid = document.querySelector(
        '[role="grid"][aria-label="Instances"]',
      );
      for (const el of [grid, ...Array.from(grid?.querySelectorAll("*") ?? [])])
        if (el && el.scrollTop > 0) el.scrollTop = 0;
    });
    let rows = 0;
    let lines = 0;
    await b
      .waitUntil(
        async () => {
          const all = (await b.execute(
            wholeRowsIn,
            "Instances",
          )) as RowsShown[];
          rows = Math.max(0, ...all.map((s) => s.whole));
          lines = (await b.execute(wholeLinesIn, "Overview")) as number;
          // At the bottom end, until the grown list has drawn its rows.
          const want = end === "80" ? (rowsAt.get("20") ?? 0) + 3 : 3;
          return rows >= want && lines >= 3;
        },
        { timeout: 10_000 },
      )
      .catch(() => undefined);
    await screenshot(b, `walk-ec2-split-${end}`);
    expect.soft(rows, `whole list rows at ${end}`).toBeGreaterThanOrEqual(3);
    expect
      .soft(lines, `whole detail lines at ${end}`)
      .toBeGreaterThanOrEqual(3);
    rowsAt.set(end, rows);
  }
  // The split moves: at its bottom end the list shows three more whole rows than at its top.
  expect(
    (rowsAt.get("80") ?? 0) - (rowsAt.get("20") ?? 0),
    `whole list rows at 80 and 20: ${rowsAt.get("80")} and ${rowsAt.get("20")}`,
  ).toBeGreaterThanOrEqual(3);
});

// Whole items of the IAM actions catalogue's two lists: inside every box that clips them and
// the window, and drawn where they are (nothing covers their middle).
function catalogueWholeRows(): { services: number; actions: number } {
  const whole = (items: Element[]) =>
    items.filter((item) => {
      const r = item.getBoundingClientRect();
      if (r.height <= 0) return false;
      for (let up = item.parentElement; up; up = up.parentElement) {
        const s = getComputedStyle(up);
        if (s.overflowY === "visible" && s.overflowX === "visible") continue;
        const b = up.getBoundingClientRect();
        if (r.top < b.top + up.clientTop - 0.5) return false;
        if (r.bottom > b.top + up.clientTop + up.clientHeight + 0.5)
          return false;
      }
      if (r.top < 0 || r.bottom > window.innerHeight) return false;
      const at = document.elementFromPoint(
        r.left + Math.min(r.width / 2, 40),
        (r.top + r.bottom) / 2,
      );
      return !!at && item.contains(at);
    }).length;
  const services = document.querySelector('section[aria-label="Services"]');
  const actions = document.querySelector('[aria-label="Action list"]');
  return {
    services: whole(Array.from(services?.querySelectorAll("li") ?? [])),
    actions: whole(
      Array.from(actions?.querySelectorAll('[role="listitem"]') ?? []),
    ),
  };
}

test("the IAM actions catalogue at 1024×700 keeps five whole rows in each list, with and without collected actions", async () => {
  suite.app = await suite.aws.start();
  const b = suite.app.browser;
  await b.setWindowSize(1024, 700);
  await homeShown(b);
  await openTool(b, "iam-actions");
  await find(b, { role: "text", name: " services · " }, 30_000);
  // The actions are a search of the whole catalogue, which a loaded machine answers well after
  // the services: the rows are counted once the first is there, not within a fixed time of it.
  await find(
    b,
    {
      role: '[role="listitem"]',
      within: { role: '[aria-label="Action list"]' },
    },
    60_000,
  );
  for (const step of ["none collected", "one collected"]) {
    if (step === "one collected")
      await click(b, {
        role: "checkbox",
        name: "Collect a4b:ApproveSkill",
        exact: true,
      });
    // The lists read from their tops, as a person reads them (the tick scrolled its row to
    // the middle).
    await b.execute(() => {
      for (const el of Array.from(
        document.querySelectorAll(
          'section[aria-label="Services"] *, [aria-label="Action list"], [aria-label="Action list"] *',
        ),
      ))
        if (el.scrollTop > 0) el.scrollTop = 0;
    });
    let seen = { services: 0, actions: 0 };
    await b
      .waitUntil(
        async () => {
          seen = (await b.execute(catalogueWholeRows)) as typeof seen;
          return seen.services >= 5 && seen.actions >= 5;
        },
        { timeout: 10_000 },
      )
      .catch(() => undefined);
    await screenshot(b, `walk-iam-actions-rows-${step}`);
    expect
      .soft(seen.services, `${step}: whole service rows`)
      .toBeGreaterThanOrEqual(5);
    expect
      .soft(seen.actions, `${step}: whole action rows`)
      .toBeGreaterThanOrEqual(5);
  }
});
