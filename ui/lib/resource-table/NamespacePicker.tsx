import { clsx } from "clsx";
import { Check, ChevronDown } from "lucide-react";
import { useState } from "react";
import { NO_AUTOFILL } from "../../shell/kit/filters";
import { Input } from "../components/Input";
import { Popover } from "../components/Popover";

export type NamespacePickerProps = {
  namespaces: readonly string[];
  selected: readonly string[];
  onChange: (next: string[]) => void;
  // The words of another list of choices (an API group picker); namespaces by default.
  texts?: { placeholder: string; all: string; filter: string };
};

const NAMESPACE_TEXTS = {
  placeholder: "Namespace",
  all: "All namespaces",
  filter: "Filter namespaces...",
};

// Picks one namespace or none ("All namespaces").
export function NamespacePicker({
  namespaces,
  selected,
  onChange,
  texts = NAMESPACE_TEXTS,
}: NamespacePickerProps) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const needle = search.trim().toLowerCase();
  const shown = namespaces.filter((n) => n.toLowerCase().includes(needle));
  const current =
    selected.length === 0
      ? undefined
      : selected.length === 1
        ? selected[0]
        : `${selected.length} namespaces`;
  const choose = (next: string[]) => {
    onChange(next);
    setOpen(false);
    setSearch("");
  };
  const item = (label: string, active: boolean, onClick: () => void) => (
    <li key={label}>
      <button
        type="button"
        role="option"
        aria-selected={active}
        onClick={onClick}
        className={clsx(
          "flex w-full items-center gap-2 rounded px-2 py-1 text-left hover:bg-muted",
          active && "font-medium",
        )}
      >
        <Check size={14} className={active ? "opacity-100" : "opacity-0"} />
        <span className="truncate">{label}</span>
      </button>
    </li>
  );
  return (
    <Popover
      open={open}
      onOpenChange={setOpen}
      trigger={
        <button
          type="button"
          aria-label={texts.placeholder}
          className="inline-flex h-8 min-w-40 items-center justify-between gap-2 rounded-md border border-border bg-background px-2 text-sm"
        >
          <span
            className={clsx("truncate", !current && "text-muted-foreground")}
          >
            {current ?? texts.placeholder}
          </span>
          <ChevronDown size={14} />
        </button>
      }
    >
      <div className="w-60">
        <Input
          className="h-8"
          placeholder={texts.filter}
          aria-label={texts.filter.replace(/\.+$/, "")}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          {...NO_AUTOFILL}
        />
        <ul role="listbox" className="mt-1 max-h-64 overflow-y-auto">
          {item(texts.all, selected.length === 0, () => choose([]))}
          {shown.map((n) =>
            item(n, selected.length === 1 && selected[0] === n, () =>
              choose([n]),
            ),
          )}
        </ul>
      </div>
    </Popover>
  );
}
