import { clsx } from "clsx";
import type { SelectOption } from "../../lib/components/Select";
import { Select } from "../../lib/components/Select";
import { FILTER_ACTIVE_BORDER } from "./filters";

export type OptionSelectProps = {
  value: string | undefined;
  onChange: (value: string) => void;
  options: SelectOption[];
  placeholder?: string;
  disabled?: boolean;
  title?: string;
  active?: boolean;
};

export function OptionSelect({
  value,
  onChange,
  options,
  placeholder,
  disabled,
  title,
  active,
}: OptionSelectProps) {
  return (
    <Select
      value={value}
      onValueChange={onChange}
      options={options}
      placeholder={placeholder}
      disabled={disabled}
      title={title}
      className={clsx("min-w-32", active && FILTER_ACTIVE_BORDER)}
    />
  );
}
