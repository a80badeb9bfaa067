import * as RadixRadio from "@radix-ui/react-radio-group";
import type { ReactNode } from "react";

export type RadioOption = { value: string; label: ReactNode; hint?: ReactNode };

export type RadioGroupProps = {
  value: string;
  onValueChange: (value: string) => void;
  options: RadioOption[];
  label?: string;
};

export function RadioGroup({
  value,
  onValueChange,
  options,
  label,
}: RadioGroupProps) {
  return (
    <RadixRadio.Root
      value={value}
      onValueChange={onValueChange}
      aria-label={label}
      className="grid gap-2"
    >
      {options.map((o) => (
        <label
          key={o.value}
          className="flex cursor-pointer items-start gap-3 rounded-md border border-border p-2 hover:bg-muted"
        >
          <RadixRadio.Item
            value={o.value}
            className="mt-0.5 h-4 w-4 shrink-0 rounded-full border border-primary"
          >
            <RadixRadio.Indicator className="flex h-full items-center justify-center after:block after:h-2 after:w-2 after:rounded-full after:bg-primary" />
          </RadixRadio.Item>
          <span className="grid">
            <span className="text-sm font-medium">{o.label}</span>
            {o.hint ? (
              <span className="text-xs text-muted-foreground">{o.hint}</span>
            ) : null}
          </span>
        </label>
      ))}
    </RadixRadio.Root>
  );
}
