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
