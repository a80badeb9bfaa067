import { clsx } from "clsx";
import type { ReactNode } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { toneOf } from "./palette";

export interface Field {
  label: string;
  value: string | number | ReactNode;
  copy?: string;
  mono?: boolean;
  emphasis?: string;
  swatch?: string;
  title?: string;
}

export type FieldCardProps = {
  title: ReactNode;
  icon?: ReactNode;
  fields: Field[];
  action?: ReactNode;
};

function copyTextOf(field: Field): string {
  if (field.copy !== undefined) return field.copy;
  if (typeof field.value === "string" || typeof field.value === "number")
    return String(field.value);
  return "";
}

export function FieldCard({ title, icon, fields, action }: FieldCardProps) {
  return (
    <div className="overflow-hidden rounded-lg border border-border bg-card">
      <div className="flex items-center gap-2 border-b border-border px-3 py-2 text-xs font-semibold uppercase tracking-wider text-muted-foreground">
        {icon}
        <span className="min-w-0 flex-1 truncate">{title}</span>
        {action}
      </div>
      {fields.length === 0 ? (
        <div className="px-3 py-2 text-sm text-muted-foreground">None</div>
      ) : (
        <dl>
          {fields.map((field, index) => {
            const tone = field.emphasis ? toneOf(field.emphasis) : undefined;
            const empty =
              field.value === "" ||
              field.value === null ||
              field.value === undefined;
            const shown = empty ? "—" : field.value;
            const copy = empty ? "" : copyTextOf(field);
            return (
              <div
                key={`${field.label}-${index}`}
                className={clsx(
                  "group flex items-center gap-3 px-3 py-1.5 text-sm",
                  index % 2 === 1 && "bg-muted/60",
                  tone && [tone.bg, tone.text],
                  field.swatch && "border-l-4",
                )}
                style={
                  field.swatch ? { borderLeftColor: field.swatch } : undefined
                }
              >
                <dt className="flex max-w-[45%] min-w-0 shrink-0 items-center gap-1.5 text-muted-foreground">
                  {field.swatch ? (
                    <span
                      aria-hidden
                      className="h-2.5 w-2.5 shrink-0 rounded-sm"
                      style={{ background: field.swatch }}
                    />
                  ) : null}
                  <span className="truncate">{field.label}</span>
                  {copy ? (
                    <span className="opacity-0 group-hover:opacity-100 focus-within:opacity-100">
                      <CopyButton
                        text={copy}
                        title={`Copy ${field.label}`}
                        iconSize={12}
                      />
                    </span>
                  ) : null}
                </dt>
                <dd
                  className={clsx(
                    "ml-auto min-w-0 truncate text-right",
                    field.mono && "font-mono text-xs",
                  )}
                  title={
                    field.title ??
                    (typeof shown === "string" ? shown : undefined)
                  }
                >
                  {shown}
                </dd>
              </div>
            );
          })}
        </dl>
      )}
    </div>
  );
}

export type CopyTextProps = {
  text: string;
  children?: ReactNode;
  title?: string;
};

export function CopyText({ text, children, title }: CopyTextProps) {
  return (
    <span
      className="group inline-flex min-w-0 max-w-full items-center gap-1"
      title={title}
    >
      <span className="truncate">{children ?? text}</span>
      <span className="opacity-0 group-hover:opacity-100 focus-within:opacity-100">
        <CopyButton text={text} title={`Copy ${text}`} iconSize={12} />
      </span>
    </span>
  );
}
