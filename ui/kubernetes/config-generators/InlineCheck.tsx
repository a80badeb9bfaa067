// A small switch beside a card's buttons (Wrap, Immutable).
export function InlineCheck({
  label,
  checked,
  onChange,
  className = "flex items-center gap-1 text-sm",
}: {
  label: string;
  checked: boolean;
  onChange: (on: boolean) => void;
  className?: string;
}) {
  return (
    <label className={className}>
      <input
        type="checkbox"
        checked={checked}
        onChange={(e) => onChange(e.target.checked)}
      />{" "}
      {label}
    </label>
  );
}
