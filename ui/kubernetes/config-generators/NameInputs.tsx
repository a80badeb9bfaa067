import { Input } from "../../lib/components/Input";

// The object's name and namespace boxes, as both config tools show them.
export function NameInputs({
  label,
  placeholder,
  name,
  namespace,
  onChange,
}: {
  label: string;
  placeholder: string;
  name: string;
  namespace: string;
  onChange: (patch: { name?: string; namespace?: string }) => void;
}) {
  return (
    <>
      <Input
        aria-label={label}
        placeholder={placeholder}
        value={name}
        onChange={(e) => onChange({ name: e.target.value })}
      />
      <Input
        aria-label="Namespace"
        placeholder="default"
        value={namespace}
        onChange={(e) => onChange({ namespace: e.target.value })}
      />
    </>
  );
}
