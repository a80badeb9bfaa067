// What a person sees of a pane: whole lines of text, and the visible part of cut names. Run
// in the page (Playwright's `evaluate`, WebDriver's `execute`), so these use nothing from
// outside and each helper holds its own small functions.

// How many lines of text inside the element labelled `label` (aria-label, first match in view)
// are shown whole: inside every box that clips them and the window, and not covered. A line is
// one row of laid-out text; lines side by side (a label and its value) count once. 0 when no
// such element is in view, so a blank screen fails.
export function wholeLinesIn(label: string): number {
  const box = Array.from(
    document.querySelectorAll<HTMLElement>("[aria-label]"),
  ).find(
    (el) =>
      el.getAttribute("aria-label") === label && el.getClientRects().length > 0,
  );
  if (!box) return 0;
  const clipOf = (el: Element) => {
    let top = 0;
    let bottom = window.innerHeight;
    for (let up = el.parentElement; up; up = up.parentElement) {
      const s = getComputedStyle(up);
      if (s.overflowY === "visible" && s.overflowX === "visible") continue;
      const b = up.getBoundingClientRect();
      top = Math.max(top, b.top + up.clientTop);
      bottom = Math.min(bottom, b.top + up.clientTop + up.clientHeight);
    }
    return { top, bottom };
  };
  const tops = new Set<number>();
  const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent?.trim() || !node.parentElement) continue;
    const clip = clipOf(node.parentElement);
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const r of Array.from(range.getClientRects())) {
      if (r.width <= 0 || r.height <= 0) continue;
      if (r.top < clip.top - 0.5 || r.bottom > clip.bottom + 0.5) continue;
      const at = document.elementFromPoint(
        r.left + Math.min(r.width / 2, 4),
        (r.top + r.bottom) / 2,
      );
      if (!at || !node.parentElement.contains(at)) continue;
      tops.add(Math.round(r.top / 4));
    }
  }
  return tops.size;
}

// What a person sees of each name in the table or grid labelled `label`: the elements whose
// tooltip matches `titled` (a regular expression's source), each as the characters laid out
// inside every box that clips them and, where a box cuts with an ellipsis, clear of the
// ellipsis at its end; a hidden run shows as one "…".
export function visibleNamesIn([label, titled]: string[]): string[] {
  const ELLIPSIS = 12;
  const table = Array.from(
    document.querySelectorAll('[role="table"],[role="grid"]'),
  ).find((el) => el.getAttribute("aria-label") === label);
  if (!table) return [];
  const pattern = new RegExp(titled);
  const visible = (el: Element) => {
    let out = "";
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent ?? "";
      let left = -Infinity;
      let right = Infinity;
      for (let up = node.parentElement; up; up = up.parentElement) {
        const s = getComputedStyle(up);
        if (s.overflowX === "visible") continue;
        const b = up.getBoundingClientRect();
        const cut = up.scrollWidth > up.clientWidth + 1;
        left = Math.max(left, b.left + up.clientLeft);
        right = Math.min(
          right,
          b.left +
            up.clientLeft +
            up.clientWidth -
            (cut && s.textOverflow === "ellipsis" ? ELLIPSIS : 0),
        );
      }
      const range = document.createRange();
      for (let i = 0; i < text.length; i++) {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const r = range.getBoundingClientRect();
        if (r.width > 0 && r.left >= left - 0.5 && r.right <= right + 0.5)
          out += text[i];
        else if (!out.endsWith("…")) out += "…";
      }
    }
    return out;
  };
  return Array.from(table.querySelectorAll("[title]"))
    .filter((el) => pattern.test(el.getAttribute("title") ?? ""))
    .map(visible);
}
