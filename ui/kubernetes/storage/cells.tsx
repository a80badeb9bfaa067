// Cell renderings the three sections' columns share.

export const EN_DASH = "\u2013";

export function muted(text: string, title?: string) {
  return (
    <span className="text-muted-foreground" title={title}>
      {text}
    </span>
  );
}

// A list of names joined by ", " (the full text as tooltip), "-" when empty.
export function joinedCell(list: string[] | undefined) {
  const text = (list ?? []).join(", ");
  return (
    <span className="block truncate text-muted-foreground" title={text}>
      {text || "-"}
    </span>
  );
}
