import { clsx } from "clsx";

export type TellingNameProps = {
  name: string;
  // Where the part that tells this name apart starts (`tellingStarts`).
  from: number;
  className?: string;
  // The tooltip; the name unless given.
  title?: string;
};

// A name cut in one line that keeps its telling part: what comes before `from` gives way with
// an ellipsis first. The whole name stays in the text (selection, copy, screen readers) and in
// the tooltip; only the view is cut.
export function TellingName({
  name,
  from,
  className,
  title = name,
}: TellingNameProps) {
  const head = name.slice(0, from);
  const tail = name.slice(from);
  return (
    <span title={title} className={clsx("flex min-w-0", className)}>
      {head ? (
        <span className="min-w-[2ch] shrink truncate">{head}</span>
      ) : null}
      <span
        className={clsx(
          "min-w-0 shrink-0 truncate",
          head ? "max-w-[calc(100%-2ch)]" : "max-w-full",
        )}
      >
        {tail}
      </span>
    </span>
  );
}
