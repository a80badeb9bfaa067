import type { Locator } from "@playwright/test";

// The texts of the matched elements whose content is wider than their box (cut short by
// `overflow: hidden` or an ellipsis), with both widths; empty when every one fits.
export async function clippedTexts(elements: Locator): Promise<string[]> {
  return elements.evaluateAll((els) =>
    els
      .filter((el) => el.scrollWidth > el.clientWidth)
      .map(
        (el) =>
          `"${(el.textContent ?? "").trim()}" (${el.scrollWidth} > ${el.clientWidth})`,
      ),
  );
}

// The same, run in the page (Playwright's `evaluate`, WebDriver's `execute`, so it uses nothing
// from outside): the cut texts in the cells of the table or grid labelled `label`, and whether
// its rows scroll sideways.
export function clippedCellsIn(label: string): {
  cut: string[];
  scrolls: boolean;
} {
  const table = Array.from(
    document.querySelectorAll('[role="table"],[role="grid"]'),
  ).find((el) => el.getAttribute("aria-label") === label);
  if (!table) return { cut: [`no table "${label}"`], scrolls: false };
  const cut = Array.from(
    table.querySelectorAll(
      "[role=cell], [role=cell] *, [role=gridcell], [role=gridcell] *",
    ),
  )
    .filter((el) => el.scrollWidth > el.clientWidth)
    .map(
      (el) =>
        `"${(el.textContent ?? "").trim()}" (${el.scrollWidth} > ${el.clientWidth})`,
    );
  return { cut, scrolls: table.scrollWidth > table.clientWidth };
}
