// Where a cut keeps a name: names of one list that share a long start (a cluster, an
// environment, a team) would all be cut to the same visible text, so each keeps the part
// from where it first differs from the others, and only what comes before it gives way.

// Separators that start a word of a resource name; the kept part starts at a word when it can.
const WORD_BREAK = /[-_./:@ ]/;
// The kept part is never shorter than this, so a name telling apart by one last letter keeps
// some of its context ("…node-role-b", not "…b").
const LEAST_KEPT = 12;
// How far back the kept part may reach for the start of its word.
const WORD_REACH = 16;
// What tells a name apart lies within this many characters from its kept part's start: the
// kept part starts at most a word's reach before where the names differ, or, for a short end,
// is no longer than that.
export const TELLING_SPAN = LEAST_KEPT + WORD_REACH;

const sharedStart = (a: string, b: string): number => {
  const n = Math.min(a.length, b.length);
  let i = 0;
  while (i < n && a[i] === b[i]) i++;
  return i;
};

// For each name of the list, the index its telling part starts at (0: the whole name tells
// it apart and a cut takes its end, as usual). Duplicates share their index.
export function tellingStarts(names: Iterable<string>): Map<string, number> {
  const sorted = [...new Set(names)].sort();
  const starts = new Map<string, number>();
  sorted.forEach((name, i) => {
    // In sorted order the longest start a name shares with any other is with a neighbour.
    const shared = Math.max(
      i > 0 ? sharedStart(sorted[i - 1], name) : 0,
      i + 1 < sorted.length ? sharedStart(sorted[i + 1], name) : 0,
    );
    let at = Math.min(shared, Math.max(0, name.length - LEAST_KEPT));
    for (let back = at; back > 0 && at - back < WORD_REACH; back--) {
      if (WORD_BREAK.test(name[back - 1])) {
        at = back;
        break;
      }
    }
    starts.set(name, at);
  });
  return starts;
}

// Where a name cut from its start begins to be shown: the first index from which its end,
// after an ellipsis `ellipsis` wide, fits in `room` (0: the whole name fits). `endWidth(i)` is
// the drawn width of the name from index `i` to its end, which shrinks as `i` grows. An index
// never splits a surrogate pair; with no room at all the last character stays.
export function keptEndStart(
  name: string,
  room: number,
  endWidth: (from: number) => number,
  ellipsis: number,
): number {
  if (name.length === 0 || endWidth(0) <= room) return 0;
  const fits = (i: number) => ellipsis + endWidth(i) <= room;
  let lo = 1;
  let hi = name.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (fits(mid)) hi = mid;
    else lo = mid + 1;
  }
  // A low surrogate is the second half of a character: start on its first half's neighbour.
  const low = (i: number) => /[\uDC00-\uDFFF]/.test(name[i] ?? "");
  let at = Math.max(1, lo);
  while (at < name.length - 1 && low(at)) at++;
  return at;
}

// Where the part of a name that must stay readable starts when it is cut from its start: the
// resource's own name after an ARN's or a path's last "/" (or ":"); 0 for a plain name.
export function nameEndStart(name: string): number {
  const slash = name.lastIndexOf("/");
  if (slash >= 0 && slash < name.length - 1) return slash + 1;
  const colon = name.lastIndexOf(":");
  return colon >= 0 && colon < name.length - 1 ? colon + 1 : 0;
}
