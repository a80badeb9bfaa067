import type { ReactNode } from "react";
import { Dialog } from "../../lib/components/Dialog";

// A viewer's "File status — <name>" dialog around what its format has to say.
export function FileStatusFrame({
  open,
  name,
  onClose,
  className = "w-[min(44rem,calc(100vw-2rem))]",
  children,
}: {
  open: boolean;
  name: string;
  onClose: () => void;
  className?: string;
  children: ReactNode;
}) {
  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && onClose()}
      title={`File status — ${name}`}
      className={className}
    >
      {children}
    </Dialog>
  );
}

// The "File summary" table of a viewer's file status dialog, under its caption (with an "index
// cached" badge, titled `cachedTitle`, when the index came from its sidecar) unless told not to.
export function SummaryTable({
  rows,
  cachedTitle,
  caption = true,
  className = "w-full",
}: {
  rows: [string, string][];
  cachedTitle?: string | null;
  caption?: boolean;
  className?: string;
}) {
  return (
    <table aria-label="File summary" className={className}>
      {caption ? (
        <caption className="mb-1 text-left font-medium">
          File summary{" "}
          {cachedTitle ? (
            <span
              className="rounded bg-muted px-1.5 text-xs"
              title={cachedTitle}
            >
              index cached
            </span>
          ) : null}
        </caption>
      ) : null}
      <tbody>
        {rows.map(([label, value]) => (
          <tr key={label} className="border-b border-border/50">
            <th
              scope="row"
              className="py-1 pr-3 text-left font-normal text-muted-foreground"
            >
              {label}
            </th>
            <td className="whitespace-pre-wrap break-all py-1">{value}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
