import { Check, Copy } from "lucide-react";
import { useEffect, useRef, useState } from "react";

export type CopyButtonProps = {
  text: string | (() => string);
  iconSize?: number;
  successMs?: number;
  title?: string;
  className?: string;
};

export function CopyButton({
  text,
  iconSize = 14,
  successMs = 1500,
  title = "Copy",
  className,
}: CopyButtonProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(
        typeof text === "function" ? text() : text,
      );
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), successMs);
    } catch (error) {
      console.error("Failed to copy text: ", error);
    }
  };
  return (
    <button
      type="button"
      title={copied ? "Copied" : title}
      aria-label={copied ? "Copied" : title}
      onClick={(e) => {
        e.stopPropagation();
        void copy();
      }}
      className={
        className ??
        "inline-flex items-center gap-1 rounded p-1 text-muted-foreground hover:bg-muted hover:text-foreground"
      }
    >
      {copied ? <Check size={iconSize} /> : <Copy size={iconSize} />}
      {copied ? <span className="text-xs">Copied</span> : null}
    </button>
  );
}
