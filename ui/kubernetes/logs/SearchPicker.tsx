import { ChevronDown } from "lucide-react";
import { useMemo, useState } from "react";
import { Popover } from "../../lib/components/Popover";

export interface PickerOption {
  value: string;
  label: string;
  group?: string;
  title?: string;
}

export interface SearchPickerProps {
  ariaLabel: string;
  value: string;
  options: PickerOption[];
  placeholder: string;
  filterPlaceholder: string;
  onChange: (value: string) => void;
  onOpenChange?: (open: boolean) => void;
  autoFocus?: boolean;
}

// A button that opens a filterable list of options, grouped under their headings.
export function SearchPicker(p: SearchPickerProps) {
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState("");
  const current = p.options.find((o) => o.value === p.value);
  const shown = useMemo(() => {
    const f = filter.toLowerCase();
    return p.options.filter((o) => !f || o.label.toLowerCase().includes(f));
  }, [p.options, filter]);
  const setOpenBoth = (o: boolean) => {
    setOpen(o);
    if (!o) setFilter("");
    p.onOpenChange?.(o);
  };
  let lastGroup: string | undefined;
  return (
    <Popover
      open={open}
      onOpenChange={setOpenBoth}
      trigger={
        <button
          type="button"
          aria-label={p.ariaLabel}
          className="inline-flex h-8 min-w-40 max-w-[min(36rem,calc(100vw-2rem))] items-center justify-between gap-2 rounded-md border border-border bg-background px-2 text-sm"
          title={current?.title}
        >
          <span className="truncate">
            {current ? (
              current.label
            ) : (
              <span className="text-muted-foreground">{p.placeholder}</span>
            )}
          </span>
          <ChevronDown size={14} />
        </button>
      }
    >
      {/* As wide as the longest label, within the window; a label cut short is the last resort. */}
      <div className="flex w-max min-w-80 max-w-[min(40rem,calc(100vw-4rem))] flex-col gap-1">
        <input
          autoFocus
          aria-label={p.filterPlaceholder}
          placeholder={p.filterPlaceholder}
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
          className="h-8 rounded-md border border-border bg-background px-2 text-sm"
        />
        <div
          role="listbox"
          className="max-h-72 overflow-auto [scrollbar-gutter:stable]"
        >
          {shown.map((o) => {
            const heading =
              o.group && o.group !== lastGroup ? (
                <div className="px-2 pt-2 text-xs font-semibold text-muted-foreground">
                  {o.group}
                </div>
              ) : null;
            lastGroup = o.group;
            return (
              <div key={o.value}>
                {heading}
                <div
                  role="option"
                  aria-selected={o.value === p.value}
                  title={o.title}
                  tabIndex={0}
                  onClick={() => {
                    p.onChange(o.value);
                    setOpenBoth(false);
                  }}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") {
                      p.onChange(o.value);
                      setOpenBoth(false);
                    }
                  }}
                  className="cursor-pointer truncate rounded px-2 py-1 hover:bg-muted"
                >
                  {o.label}
                </div>
              </div>
            );
          })}
          {shown.length === 0 ? (
            <div className="px-2 py-1 text-muted-foreground">No matches</div>
          ) : null}
        </div>
      </div>
    </Popover>
  );
}
