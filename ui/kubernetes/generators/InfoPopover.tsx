import { Info } from "lucide-react";
import type { ReactNode } from "react";
import { Popover } from "../../lib/components/Popover";
import { invoke } from "../../lib/ipc";

// Opens a public documentation page in the user's browser, never inside the window.
export function DocLink({
  href,
  children,
}: {
  href: string;
  children: ReactNode;
}) {
  return (
    <a
      href={href}
      className="text-primary underline"
      onClick={(e) => {
        e.preventDefault();
        void invoke("plugin:opener|open_url", { url: href }).catch(() => {});
      }}
    >
      {children}
    </a>
  );
}

// The "i" next to a heading: a few lines on the subject and a link to its documentation.
export function InfoPopover({
  label,
  children,
  docs,
}: {
  label: string;
  children: ReactNode;
  docs?: string;
}) {
  return (
    <Popover
      trigger={
        <button
          type="button"
          aria-label={`About ${label}`}
          className="rounded-full p-0.5 text-muted-foreground hover:text-foreground"
        >
          <Info size={14} aria-hidden />
        </button>
      }
    >
      <div className="flex max-w-sm flex-col gap-2 text-sm">
        {children}
        {docs ? <DocLink href={docs}>Learn more →</DocLink> : null}
      </div>
    </Popover>
  );
}
