// Adds an action to a statement: catalogue suggestions as the user types, or the typed
// pattern itself (s3:Get*) on Enter.
import { clsx } from "clsx";
import { useEffect, useRef, useState } from "react";
import { useDebouncedValue } from "../../shell/kit/useDebouncedValue";
import { AccessBadge } from "./AccessBadge";
import { usePickerSearch } from "./api";

export function ActionPicker({ onAdd }: { onAdd: (action: string) => void }) {
  const [text, setText] = useState("");
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const closing = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(closing.current), []);
  const query = useDebouncedValue(text.trim(), 150);
  const found = usePickerSearch(query);
  const items =
    query.length > 1 && text.trim().length > 1 ? (found.data?.items ?? []) : [];
  const more = (found.data?.total ?? 0) - items.length;

  const add = (entry: string) => {
    const e = entry.trim();
    if (!e) return;
    onAdd(e);
    setText("");
    setHighlight(0);
  };

  return (
    <div className="relative">
      <input
        className="w-full rounded border border-border bg-background px-2 py-1 text-xs"
        aria-label="Add action"
        placeholder="Add action… (search, or type s3:Get* and press Enter)"
        value={text}
        onFocus={() => setOpen(true)}
        onBlur={() => {
          closing.current = setTimeout(() => setOpen(false), 150);
        }}
        onChange={(e) => {
          setText(e.target.value);
          setOpen(true);
          setHighlight(0);
        }}
        onKeyDown={(e) => {
          if (e.key === "Escape") setOpen(false);
          else if (e.key === "ArrowDown")
            setHighlight((h) => Math.min(h + 1, Math.max(0, items.length - 1)));
          else if (e.key === "ArrowUp") setHighlight((h) => Math.max(0, h - 1));
          else if (e.key === "Enter") {
            e.preventDefault();
            const typed = text.trim();
            const chosen = items[highlight];
            add(
              /[*?]/.test(typed) || !chosen
                ? typed
                : `${chosen.service}:${chosen.name}`,
            );
          } else return;
          e.preventDefault();
        }}
      />
      {open && items.length > 0 && (
        <ul
          role="listbox"
          aria-label="Action suggestions"
          className="absolute z-20 mt-1 max-h-60 w-full overflow-auto rounded border border-border bg-card text-xs shadow"
        >
          {items.map((a, i) => (
            <li
              key={`${a.service}:${a.name}`}
              role="option"
              aria-selected={i === highlight}
              className={clsx(
                "flex cursor-pointer items-center gap-2 px-2 py-1",
                i === highlight && "bg-muted",
              )}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => add(`${a.service}:${a.name}`)}
            >
              <span className="flex-1 font-mono">
                {a.service}:{a.name}
              </span>
              <AccessBadge level={a.accessLevel} />
            </li>
          ))}
          {more > 0 && (
            <li className="px-2 py-1 text-muted-foreground">
              {more} more… keep typing to narrow
            </li>
          )}
        </ul>
      )}
    </div>
  );
}
