export interface Matches {
  starts: number[];
  lengths: number[];
}

// Only the syntax characters and "/": under the `u` flag any other escaped character, "-" among
// them, is a syntax error.
const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");

// Every literal, case-insensitive occurrence of `query` in `text`, in order.
export function findMatches(text: string, query: string): Matches {
  const starts: number[] = [];
  const lengths: number[] = [];
  if (query === "") return { starts, lengths };
  const pattern = new RegExp(escape(query), "giu");
  for (let m = pattern.exec(text); m !== null; m = pattern.exec(text)) {
    starts.push(m.index);
    lengths.push(m[0].length);
    if (m[0].length === 0) pattern.lastIndex++;
  }
  return { starts, lengths };
}

// The first match index at or after `from`, to map each line to its matches in one search.
export function firstMatchFrom(
  matchStarts: readonly number[],
  from: number,
): number {
  let lo = 0;
  let hi = matchStarts.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (matchStarts[mid] < from) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}
