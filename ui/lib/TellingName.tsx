import { clsx } from "clsx";
import type { CSSProperties } from "react";
import { useLayoutEffect, useRef, useState } from "react";
import { GIVES_WAY, GIVES_WAY_END } from "../shell/kit/useColumnNeeds";
import { TELLING_SPAN } from "./tellingCut";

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
// The two parts are inline boxes of one line, not flex items: a selection copies block boxes
// as lines of their own, so flex items would put a line break inside the copied name. The head
// leaves the room the tail's text measures.
export function TellingName({
  name,
  from,
  className,
  title = name,
}: TellingNameProps) {
  const head = name.slice(0, from);
  const tail = name.slice(from);
  const tailBox = useRef<HTMLSpanElement>(null);
  const [tailWidth, setTailWidth] = useState(0);
  useLayoutEffect(() => {
    const el = tailBox.current;
    if (!el || !head) return;
    // The tail's own text width (scrollWidth: also while it is cut), rounded up.
    const measure = () => setTailWidth(el.scrollWidth + 1);
    measure();
    let live = true;
    void document.fonts?.ready.then(() => {
      if (live) measure();
    });
    return () => {
      live = false;
    };
  }, [head, tail]);
  const headStyle: CSSProperties = {
    maxWidth: `max(2ch, calc(100% - ${tailWidth}px))`,
  };
  return (
    <span
      title={title}
      className={clsx(
        "block min-w-0 overflow-hidden whitespace-nowrap",
        className,
      )}
    >
      {head ? (
        <span
          {...{ [GIVES_WAY]: "" }}
          className="inline-block truncate align-top"
          style={headStyle}
        >
          {head}
        </span>
      ) : null}
      <span
        ref={tailBox}
        // A list too narrow for the whole tail cuts it at its end: where the name differs is
        // at its start.
        {...{ [GIVES_WAY_END]: Math.min(tail.length, TELLING_SPAN) }}
        className={clsx(
          "inline-block truncate align-top",
          head ? "max-w-[calc(100%-2ch)]" : "max-w-full",
        )}
      >
        {tail}
      </span>
    </span>
  );
}
