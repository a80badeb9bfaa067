import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "@playwright/test";
import { COLUMNS, idOf, laterWideCsv, ROWS } from "../e2e/laterWide";
import { seedBucket } from "../e2e/s3App";
import type { Widths } from "../e2e/widthLog";
import {
  LOG_GRID_WIDTHS,
  loggedGridWidths,
  rowShown,
  shownGridWidths,
  shrinks,
} from "../e2e/widthLog";
import { openAwsTool } from "./aws";
import { click, find } from "./page";
import { openBucket } from "./s3";
import { windowSuite } from "./suite";
import type { Browser } from "./windowApp";
import { screenshot } from "./windowApp";

const suite = windowSuite({ aws: true, dir: "grid-widths" });

// Scrolls the grid so that row `first` is the top one, waits until its id is painted, and
// answers the widths shown then.
async function widthsAtRow(b: Browser, first: number): Promise<Widths> {
  await b.execute((top: number) => {
    const grid = document.querySelector('[role="table"][aria-label="Rows"]');
    if (grid) grid.scrollTop = top;
  }, first * 28);
  await b.waitUntil(() => b.execute(rowShown, first, String(idOf(first))), {
    timeout: 30_000,
    timeoutMsg: `row ${first} was not painted`,
  });
  return b.execute(shownGridWidths);
}

test("the columns of a CSV preview never get narrower, from the first frame to the end, Issue60", async () => {
  const bucket = `widths-${Date.now().toString(36)}`;
  const local = join(suite.dir, "sales.csv");
  writeFileSync(local, laterWideCsv());
  seedBucket(suite.aws.peers, bucket, { "sales.csv": { path: local } });
  suite.app = await suite.aws.start();
  const b = suite.app.browser;
  await openAwsTool(b, "s3-file-manager");
  await find(b, { role: "heading", name: "S3 Explorer" }, 30_000);
  await openBucket(b, bucket);
  // Every frame from here on: the grid's first paint included.
  await b.execute(LOG_GRID_WIDTHS);
  await click(b, {
    role: "button",
    name: "sales.csv",
    exact: true,
    within: { role: "row", name: "sales.csv", exact: false },
  });
  await b.waitUntil(() => b.execute(rowShown, 0, "Lima"), {
    timeout: 30_000,
    timeoutMsg: "the first row was not painted",
  });
  const open = await b.execute(shownGridWidths);
  expect(Object.keys(open).sort()).toEqual([...COLUMNS].sort());
  await screenshot(b, "grid-widths-open");

  const screen = await b.execute(() => {
    const grid = document.querySelector('[role="table"][aria-label="Rows"]');
    return Math.ceil((grid?.clientHeight ?? 0) / 28);
  });
  const seen = [
    open,
    await widthsAtRow(b, screen),
    await widthsAtRow(b, 400),
    await widthsAtRow(b, ROWS - 20),
  ];
  await screenshot(b, "grid-widths-end");
  // The long note was drawn wide.
  expect(seen[3].note).toBeGreaterThan(600);
  expect(shrinks(seen)).toEqual([]);
  const frames = await b.execute(loggedGridWidths);
  expect(frames.length).toBeGreaterThan(0);
  expect(shrinks(frames)).toEqual([]);
});

// Drags the right edge of the header of `column` by `dx` pixels, as the pointer does.
async function dragEdge(b: Browser, column: string, dx: number): Promise<void> {
  await b.execute(
    (name: string, by: number) => {
      const grid = document.querySelector('[role="table"][aria-label="Rows"]');
      const head = Array.from(
        grid?.querySelectorAll<HTMLElement>(
          '[role="columnheader"][data-column]',
        ) ?? [],
      ).find((h) => (h.textContent ?? "").trim() === name);
      const edge = head?.querySelector<HTMLElement>("span");
      if (!edge) throw new Error(`no edge for ${name}`);
      const box = edge.getBoundingClientRect();
      const x = box.left + box.width / 2;
      const y = box.top + box.height / 2;
      const at = (type: string, clientX: number) =>
        new PointerEvent(type, {
          bubbles: true,
          clientX,
          clientY: y,
          pointerId: 1,
        });
      edge.dispatchEvent(at("pointerdown", x));
      for (let step = 1; step <= 4; step++)
        window.dispatchEvent(at("pointermove", x + (by * step) / 4));
      window.dispatchEvent(at("pointerup", x + by));
    },
    column,
    dx,
  );
}

test("a dragged column keeps its width and the others still grow with their text, Issue64", async () => {
  const bucket = `drag-${Date.now().toString(36)}`;
  const local = join(suite.dir, "drag.csv");
  writeFileSync(local, laterWideCsv());
  seedBucket(suite.aws.peers, bucket, { "drag.csv": { path: local } });
  suite.app = await suite.aws.start();
  const b = suite.app.browser;
  await openAwsTool(b, "s3-file-manager");
  await find(b, { role: "heading", name: "S3 Explorer" }, 30_000);
  await openBucket(b, bucket);
  await click(b, {
    role: "button",
    name: "drag.csv",
    exact: true,
    within: { role: "row", name: "drag.csv", exact: false },
  });
  await b.waitUntil(() => b.execute(rowShown, 0, "Lima"), {
    timeout: 30_000,
    timeoutMsg: "the first row was not painted",
  });
  const before = await b.execute(shownGridWidths);
  // The first rows' notes are short: the note column starts narrow.
  expect(before.note).toBeLessThan(300);
  await dragEdge(b, "city", 90);
  await b.waitUntil(
    async () =>
      ((await b.execute(shownGridWidths)).city ?? 0) === before.city + 90,
    {
      timeout: 10_000,
      timeoutMsg: "the dragged edge did not follow the pointer",
    },
  );
  // Past row 350 every note is long.
  const later = await widthsAtRow(b, 1200);
  await screenshot(b, "grid-widths-after-drag");
  expect(later.city).toBe(before.city + 90);
  expect(later.note).toBeGreaterThan(600);
  // No column got narrower than it was drawn.
  expect(
    shrinks([before, later].map(({ city: _city, ...rest }) => rest)),
  ).toEqual([]);
});
