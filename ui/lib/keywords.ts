// Keyword box: pieces of typed or pasted text, trimmed, inner blanks squeezed, empties dropped.
export function splitKeywords(text: string, atWhiteSpace = false): string[] {
  return text
    .split(atWhiteSpace ? /[,\s]+/ : /[,\r\n]+/)
    .map((p) => p.trim().replace(/\s+/g, " "))
    .filter((p) => p !== "");
}

export function addKeywords(
  list: readonly string[],
  pieces: readonly string[],
): string[] {
  const next = [...list];
  for (const piece of pieces) {
    if (!next.some((k) => k.toLowerCase() === piece.toLowerCase())) {
      next.push(piece);
    }
  }
  return next;
}
