import { clsx } from "clsx";
import type { LucideIcon } from "lucide-react";
import { ArrowLeft, RefreshCw } from "lucide-react";
import type { ReactNode } from "react";
import { CopyButton } from "../lib/CopyButton";
import { Button } from "../lib/components/Button";

export interface DetailHeaderProps {
  backTitle: string;
  onBack: () => void;
  icon: LucideIcon;
  name: string;
  // Shown dimmed before the name, such as "shop /".
  prefix?: string;
  // Tags after the name; `end` sits at the right before Refresh.
  tags?: ReactNode;
  end?: ReactNode;
  loading: boolean;
  onRefresh: () => void;
}

// The header of one object's detail: Back, the copyable name, tags, and Refresh.
export function DetailHeader({
  backTitle,
  onBack,
  icon: Icon,
  name,
  prefix,
  tags,
  end,
  loading,
  onRefresh,
}: DetailHeaderProps) {
  return (
    <div className="flex flex-wrap items-center gap-2">
      <Button size="sm" variant="ghost" title={backTitle} onClick={onBack}>
        <ArrowLeft size={14} /> Back
      </Button>
      <Icon size={16} aria-hidden />
      <CopyButton text={name} title="Copy name" />
      {prefix ? <span className="text-muted-foreground">{prefix}</span> : null}
      <h2 className="text-lg font-semibold">{name}</h2>
      {tags}
      <span className="ml-auto flex items-center gap-2">
        {end}
        <Button
          size="icon"
          variant="ghost"
          title="Refresh"
          aria-label="Refresh"
          disabled={loading}
          onClick={onRefresh}
        >
          <RefreshCw size={14} className={clsx(loading && "animate-spin")} />
        </Button>
      </span>
    </div>
  );
}

export function Tag({
  children,
  tone,
  title,
}: {
  children: ReactNode;
  tone?: "red" | "amber";
  title?: string;
}) {
  return (
    <span
      title={title}
      className={clsx(
        "rounded border px-1 text-xs",
        tone === "red"
          ? "border-red-400 text-red-600"
          : tone === "amber"
            ? "border-amber-400 text-amber-600"
            : "border-border",
      )}
    >
      {children}
    </span>
  );
}
