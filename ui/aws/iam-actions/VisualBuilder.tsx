// The visual builder: each statement of the policy as a card.
import type { PolicyType } from "./model";

export function VisualBuilder(_: {
  text: string;
  onText: (t: string) => void;
  policyType: PolicyType;
}) {
  return (
    <section
      aria-label="Visual builder"
      className="h-full rounded border border-border"
    />
  );
}
