import { CopyButton } from "../lib/CopyButton";

// A record as indented JSON with a copy button in its corner (the "Raw JSON" tabs).
export function JsonBlock({
  value,
  ariaLabel,
}: {
  value: unknown;
  ariaLabel?: string;
}) {
  const text = JSON.stringify(value, null, 2);
  return (
    <div className="relative">
      <span className="absolute right-2 top-2">
        <CopyButton text={text} title="Copy JSON" />
      </span>
      <pre
        aria-label={ariaLabel}
        className="overflow-auto rounded-md border border-border bg-muted/40 p-3 font-mono text-xs"
      >
        {text}
      </pre>
    </div>
  );
}
