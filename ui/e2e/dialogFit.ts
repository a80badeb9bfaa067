import type { Locator, Page } from "@playwright/test";
import { expect } from "@playwright/test";

// What of a dialog does not fit: the dialog outside the window, anything that sticks out of it
// sideways or makes a box inside scroll sideways, and text cut short with an ellipsis. Each line
// names the element by its role or tag and its text.
export async function misfits(dialog: Locator): Promise<string[]> {
  return dialog.evaluate((root) => {
    const found: string[] = [];
    const name = (el: Element) =>
      `${el.getAttribute("role") ?? el.tagName.toLowerCase()} "${(el.textContent ?? "").trim().slice(0, 40)}"`;
    const box = root.getBoundingClientRect();
    if (
      box.left < 0 ||
      box.top < 0 ||
      box.right > window.innerWidth + 0.5 ||
      box.bottom > window.innerHeight + 0.5
    )
      found.push(
        `the dialog (${Math.round(box.width)}×${Math.round(box.height)}) leaves the window`,
      );
    if (root.scrollWidth > root.clientWidth + 1)
      found.push("the dialog scrolls sideways");
    const clipsSideways = (el: Element) =>
      getComputedStyle(el).overflowX !== "visible";
    for (const el of Array.from(root.querySelectorAll("*"))) {
      const rect = el.getBoundingClientRect();
      if (rect.width === 0 && rect.height === 0) continue;
      const style = getComputedStyle(el);
      if (style.visibility === "hidden") continue;
      let clipped = false;
      for (let up = el.parentElement; up && up !== root; up = up.parentElement)
        if (clipsSideways(up)) {
          clipped = true;
          break;
        }
      if (!clipped && (rect.left < box.left - 1 || rect.right > box.right + 1))
        found.push(`${name(el)} sticks out of the dialog`);
      if (
        (style.overflowX === "auto" || style.overflowX === "scroll") &&
        el.scrollWidth > el.clientWidth + 1
      )
        found.push(`${name(el)} scrolls sideways`);
      if (
        style.textOverflow === "ellipsis" &&
        el.scrollWidth > el.clientWidth + 1
      )
        found.push(`${name(el)} is cut short`);
    }
    return found;
  });
}

export async function expectFits(dialog: Locator): Promise<void> {
  await expect(dialog).toBeVisible();
  expect(await misfits(dialog)).toEqual([]);
}

// Column headers of the grids on the page whose label is cut short with an ellipsis.
export async function cutHeaders(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    Array.from(document.querySelectorAll('[role="columnheader"] *'))
      .filter(
        (el) =>
          getComputedStyle(el).textOverflow === "ellipsis" &&
          el.scrollWidth > el.clientWidth + 1,
      )
      .map((el) => (el.textContent ?? "").trim()),
  );
}
