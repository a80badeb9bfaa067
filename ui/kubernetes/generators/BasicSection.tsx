import type { ReactNode } from "react";
import { FormSection, TextField } from "./GeneratorFrame";

// Every generator's Basic Configuration: the object's name and namespace, then its own fields.
export function BasicSection({
  label,
  name,
  namespace,
  onName,
  onNamespace,
  children,
}: {
  children?: ReactNode;
  label: string;
  name: string;
  namespace: string;
  onName: (name: string) => void;
  onNamespace: (namespace: string) => void;
}) {
  return (
    <FormSection title="Basic Configuration">
      <TextField label={label} value={name} onChange={onName} />
      <TextField label="Namespace" value={namespace} onChange={onNamespace} />
      {children}
    </FormSection>
  );
}
