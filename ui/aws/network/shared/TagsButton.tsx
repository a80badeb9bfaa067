import { Tag as TagIcon } from "lucide-react";
import { useState } from "react";
import { Popover } from "../../../lib/components/Popover";
import type { Tag } from "./model";

function CopyCell({ text, title }: { text: string; title: string }) {
  const [copied, setCopied] = useState(false);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
      setCopied(true);
      setTimeout(() => setCopied(false), 2000);
    } catch (error) {
      console.error("Failed to copy text:", error);
    }
  };
  return (
    <button
      type="button"
      title={copied ? "Copied" : title}
      aria-label={title}
      onClick={() => void copy()}
      className="rounded px-1 text-xs text-muted-foreground hover:bg-muted hover:text-foreground"
    >
      {copied ? "Copied" : "Copy"}
    </button>
  );
}

// The tag count of a resource; opens the tags as a table with copy buttons.
export function TagsButton({ tags }: { tags: Tag[] }) {
  if (tags.length === 0)
    return <span className="text-xs text-muted-foreground">No tags</span>;
  return (
    <Popover
      trigger={
        <button
          type="button"
          title={`Tags (${tags.length})`}
          className="inline-flex items-center gap-1 rounded px-1 text-xs hover:bg-muted"
        >
          <TagIcon size={12} /> {tags.length}
        </button>
      }
    >
      <div className="w-[600px] max-w-[90vw]">
        <div className="mb-2 text-sm font-semibold">Tags ({tags.length})</div>
        <div className="max-h-80 overflow-auto">
          <table className="w-full text-left text-sm">
            <thead className="text-xs text-muted-foreground">
              <tr>
                <th className="px-2 py-1">Key</th>
                <th className="px-2 py-1">Value</th>
              </tr>
            </thead>
            <tbody>
              {tags.map((t, i) => (
                <tr key={`${t.key}-${i}`} className="border-t border-border">
                  <td className="px-2 py-1 font-mono text-xs break-all">
                    {t.key} <CopyCell text={t.key} title="Copy key" />
                  </td>
                  <td className="px-2 py-1 font-mono text-xs break-all">
                    {t.value} <CopyCell text={t.value} title="Copy value" />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </div>
    </Popover>
  );
}
