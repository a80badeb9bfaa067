import { CodeEditor } from "../s3/preview/CodeEditor";
import { CopyButton } from "../../lib/CopyButton";

// A read-only text with line wrapping, JSON colours and a copy button.
export function JsonViewer({
  text,
  label,
  json = true,
}: {
  text: string;
  label: string;
  json?: boolean;
}) {
  return (
    <div
      className="relative overflow-hidden rounded-md border border-border"
      style={{ height: 420 }}
    >
      <span className="absolute right-2 top-2 z-10">
        <CopyButton text={text} title="Copy" />
      </span>
      <CodeEditor
        value={text}
        wrap
        syntax={json ? "JSON" : "Plain text"}
        label={label}
      />
    </div>
  );
}
