import * as RadixMenu from "@radix-ui/react-dropdown-menu";
import { clsx } from "clsx";
import { Check } from "lucide-react";
import type { ReactNode } from "react";

export type MenuProps = {
  trigger: ReactNode;
  children: ReactNode;
  align?: "start" | "end";
  onOpenChange?: (open: boolean) => void;
  label?: ReactNode;
};

export function Menu({
  trigger,
  children,
  align = "start",
  onOpenChange,
  label,
}: MenuProps) {
  return (
    <RadixMenu.Root onOpenChange={onOpenChange}>
      <RadixMenu.Trigger asChild>{trigger}</RadixMenu.Trigger>
      <RadixMenu.Portal>
        <RadixMenu.Content
          align={align}
          sideOffset={4}
          className="z-50 min-w-48 rounded-md border border-border bg-card p-1 text-sm text-foreground shadow-lg"
        >
          {label ? (
            <RadixMenu.Label className="px-2 py-1.5 text-xs text-muted-foreground">
              {label}
            </RadixMenu.Label>
          ) : null}
          {children}
        </RadixMenu.Content>
      </RadixMenu.Portal>
    </RadixMenu.Root>
  );
}

const itemClass =
  "flex cursor-default select-none items-center gap-2 rounded px-2 py-1.5 outline-none data-[highlighted]:bg-muted data-[disabled]:opacity-50";

export type MenuItemProps = {
  children: ReactNode;
  onSelect?: (event: Event) => void;
  disabled?: boolean;
};

export function MenuItem({ children, onSelect, disabled }: MenuItemProps) {
  return (
    <RadixMenu.Item
      className={itemClass}
      onSelect={onSelect}
      disabled={disabled}
    >
      {children}
    </RadixMenu.Item>
  );
}

export type MenuCheckItemProps = MenuItemProps & {
  checked: boolean;
  onCheckedChange: (c: boolean) => void;
};

export function MenuCheckItem({
  children,
  checked,
  onCheckedChange,
  disabled,
}: MenuCheckItemProps) {
  return (
    <RadixMenu.CheckboxItem
      className={clsx(itemClass, "pl-7 relative")}
      checked={checked}
      onCheckedChange={onCheckedChange}
      disabled={disabled}
      onSelect={(e) => e.preventDefault()}
    >
      <RadixMenu.ItemIndicator className="absolute left-2">
        <Check size={14} />
      </RadixMenu.ItemIndicator>
      {children}
    </RadixMenu.CheckboxItem>
  );
}

export type MenuRadioItemsProps = {
  value: string;
  onValueChange: (value: string) => void;
  options: { value: string; label: string }[];
};

export function MenuRadioItems({
  value,
  onValueChange,
  options,
}: MenuRadioItemsProps) {
  return (
    <RadixMenu.RadioGroup value={value} onValueChange={onValueChange}>
      {options.map((o) => (
        <RadixMenu.RadioItem
          key={o.value}
          value={o.value}
          className={clsx(itemClass, "pl-7 relative")}
        >
          <RadixMenu.ItemIndicator className="absolute left-2">
            <Check size={14} />
          </RadixMenu.ItemIndicator>
          {o.label}
        </RadixMenu.RadioItem>
      ))}
    </RadixMenu.RadioGroup>
  );
}

export function MenuSeparator() {
  return <RadixMenu.Separator className="my-1 h-px bg-border" />;
}
