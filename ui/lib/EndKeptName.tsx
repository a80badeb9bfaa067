import { clsx } from "clsx";
import { useLayoutEffect, useRef, useState } from "react";
import { keptEndStart, nameEndStart } from "./tellingCut";

export type EndKeptNameProps = {
  name: string;
  className?: string;
};

// A name in one line that, short of room, is cut from its start: an ARN or a path tells itself
// apart by its end ("…:cluster/prod-eks"). It is as wide as the whole name while it has room
// (an invisible copy holds that width), and the tooltip keeps the whole name. What is cut is
// measured from the laid-out text, so it holds for any font. The box's `data-least` says how
// wide it must be to show the end that must stay readable (`nameEndStart`), for a holder that
// keeps it so wide.
export function EndKeptName({ name, className }: EndKeptNameProps) {
  const box = useRef<HTMLSpanElement>(null);
  const whole = useRef<HTMLSpanElement>(null);
  const dots = useRef<HTMLSpanElement>(null);
  const [from, setFrom] = useState(0);
  useLayoutEffect(() => {
    const el = box.current;
    const text = whole.current?.firstChild;
    if (!el || !(text instanceof Text)) return;
    const range = document.createRange();
    const endWidth = (i: number) => {
      range.setStart(text, i);
      range.setEnd(text, text.length);
      return range.getBoundingClientRect().width;
    };
    const measure = () => {
      const ellipsis = dots.current?.getBoundingClientRect().width ?? 0;
      // Half a pixel of slack: a width that rounds to the box's fits it.
      const room = el.clientWidth + 0.5;
      el.dataset.least = String(
        Math.ceil(ellipsis + endWidth(nameEndStart(name)) + 1),
      );
      setFrom(room <= 0.5 ? 0 : keptEndStart(name, room, endWidth, ellipsis));
    };
    measure();
    const watch =
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver(measure);
    watch?.observe(el);
    let live = true;
    void document.fonts?.ready.then(() => {
      if (live) measure();
    });
    return () => {
      live = false;
      watch?.disconnect();
    };
  }, [name]);
  return (
    <span
      ref={box}
      title={name}
      className={clsx(
        "relative block min-w-0 overflow-hidden whitespace-nowrap",
        className,
      )}
    >
      <span ref={whole} aria-hidden className="invisible block h-0">
        {name}
      </span>
      <span ref={dots} aria-hidden className="invisible absolute">
        …
      </span>
      <span className="block">{from > 0 ? `…${name.slice(from)}` : name}</span>
    </span>
  );
}
