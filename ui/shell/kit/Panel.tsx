import { clsx } from "clsx";
import type { HTMLAttributes, ReactNode } from "react";

export type PanelProps = { children: ReactNode; className?: string };

export function Panel({ children, className }: PanelProps) {
  return (
    <div
      className={clsx(
        "flex h-full min-h-0 flex-col overflow-hidden rounded-lg border border-border bg-card",
        className,
      )}
    >
      {children}
    </div>
  );
}

export type PanelHeaderProps = {
  title: ReactNode;
  icon?: ReactNode;
  count?: number;
  leading?: ReactNode;
  children?: ReactNode;
  accent?: string;
  // The title is never cut (a short name with its count): the other parts give way.
  wholeTitle?: boolean;
  // A detail's title: a heading shown whole (a resource's name), wrapping where it must; the
  // other parts move to a line of their own when the name leaves them no room.
  nameTitle?: boolean;
};

// The classes of a title that shows a whole name, wrapping anywhere (names have no spaces).
export const WHOLE_NAME = "min-w-0 [overflow-wrap:anywhere]";

export function PanelHeader({
  title,
  icon,
  count,
  leading,
  children,
  accent,
  wholeTitle = false,
  nameTitle = false,
}: PanelHeaderProps) {
  return (
    <div
      className={clsx(
        "relative flex min-h-10 shrink-0 items-center gap-2 border-b border-border px-3 py-1",
        nameTitle && "flex-wrap",
      )}
    >
      {accent ? (
        <span
          aria-hidden
          className={clsx("absolute inset-y-0 left-0 w-1", accent)}
        />
      ) : null}
      {icon ? (
        <span className="shrink-0 text-muted-foreground">{icon}</span>
      ) : null}
      {nameTitle ? (
        // Room for a short name beside the controls; a longer one grows and wraps.
        <h2 className={clsx("grow basis-40 text-sm font-semibold", WHOLE_NAME)}>
          {title}
        </h2>
      ) : (
        <span
          className={clsx(
            "text-sm font-semibold",
            wholeTitle ? "shrink-0 whitespace-nowrap" : "min-w-0 truncate",
          )}
        >
          {title}
        </span>
      )}
      {count !== undefined ? (
        <span className="rounded-full bg-muted px-2 text-xs tabular-nums text-muted-foreground">
          {count.toLocaleString()}
        </span>
      ) : null}
      {leading}
      <span
        className={clsx(
          "ml-auto flex items-center gap-1",
          nameTitle && "flex-wrap justify-end",
        )}
      >
        {children}
      </span>
    </div>
  );
}

export type SectionLabelProps = { children: ReactNode; hint?: ReactNode };

export function SectionLabel({ children, hint }: SectionLabelProps) {
  return (
    <div className="mb-1">
      <div className="text-[0.7rem] font-semibold uppercase tracking-wider text-muted-foreground">
        {children}
      </div>
      {hint ? (
        <div className="text-xs text-muted-foreground">{hint}</div>
      ) : null}
    </div>
  );
}

export type PanelResizeHandleProps = HTMLAttributes<HTMLDivElement> & {
  className?: string;
  dragging?: boolean;
  orientation?: "vertical" | "horizontal";
};

// The grip between two split panels; the owner handles the pointer and the sizes.
export function PanelResizeHandle({
  className,
  dragging,
  orientation = "vertical",
  ...rest
}: PanelResizeHandleProps) {
  return (
    <div
      role="separator"
      aria-orientation={orientation}
      className={clsx(
        "shrink-0 bg-border transition-colors hover:bg-primary/60",
        orientation === "vertical"
          ? "w-1 cursor-col-resize"
          : "h-1 cursor-row-resize",
        dragging && "bg-primary",
        className,
      )}
      {...rest}
    />
  );
}
