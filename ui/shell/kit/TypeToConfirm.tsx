import { Input } from "../../lib/components/Input";
import { NO_AUTOFILL } from "./filters";

export type TypeToConfirmProps = {
  phrase: string;
  value: string;
  onChange: (value: string) => void;
};

// Screens hold their destructive action back until the input equals the phrase.
export function TypeToConfirm({ phrase, value, onChange }: TypeToConfirmProps) {
  return (
    <label className="grid gap-1.5 text-sm">
      <span>
        Type <strong className="font-mono">{phrase}</strong> to confirm.
      </span>
      <Input
        value={value}
        placeholder={phrase}
        onChange={(e) => onChange(e.target.value)}
        {...NO_AUTOFILL}
      />
    </label>
  );
}
