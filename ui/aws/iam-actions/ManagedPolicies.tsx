// The AWS managed-policy snapshot in the role builder: search, attach by ticking, and the
// preview of one policy's document.
import { clsx } from "clsx";
import { useState } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { Button } from "../../lib/components/Button";
import { Dialog } from "../../lib/components/Dialog";
import { Spinner } from "../../lib/components/Spinner";
import { useManagedInfo, useManagedPolicy, useManagedSearch } from "./api";
import { managedName } from "./roleModel";
import { fieldClass } from "./TrustStep";

const SHOWN = 300;

const BADGE: Record<string, string> = {
  "Job function policy":
    "bg-violet-100 text-violet-700 dark:bg-violet-950 dark:text-violet-300",
  "Service role policy":
    "bg-sky-100 text-sky-700 dark:bg-sky-950 dark:text-sky-300",
  "Service-linked role policy": "bg-muted text-muted-foreground",
};

export function ManagedPolicyPreview({
  arn,
  attached,
  onToggle,
  onClose,
}: {
  arn: string;
  attached: boolean;
  onToggle: () => void;
  onClose: () => void;
}) {
  const policy = useManagedPolicy(arn);
  const p =
    policy.data && !policy.isPlaceholderData && policy.data.arn === arn
      ? policy.data
      : null;
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title={p?.name ?? managedName(arn)}
      description={p?.description || undefined}
      className="w-[min(56rem,calc(100vw-2rem))]"
    >
      {!p ? (
        policy.isError ? (
          <p className="text-sm text-red-600">{String(policy.error)}</p>
        ) : (
          <Spinner />
        )
      ) : (
        <div className="space-y-2 text-sm">
          <dl className="grid grid-cols-[5rem_1fr] gap-1">
            <dt className="text-muted-foreground">ARN</dt>
            <dd className="flex items-center gap-1 font-mono text-xs">
              {p.arn} <CopyButton text={p.arn} />
            </dd>
            <dt className="text-muted-foreground">Type</dt>
            <dd>{p.type}</dd>
            <dt className="text-muted-foreground">Version</dt>
            <dd>
              {p.version} · updated {p.updated}
            </dd>
          </dl>
          <pre
            className="max-h-[50vh] overflow-auto rounded border border-border p-2 text-xs"
            data-testid="managed-document"
          >
            {p.document}
          </pre>
          <div className="flex gap-2">
            <CopyButton text={p.document} title="Copy JSON" />
            {attached ? (
              <Button size="sm" variant="outline" onClick={onToggle}>
                Detach from role
              </Button>
            ) : p.type !== "Service-linked role policy" ? (
              <Button size="sm" onClick={onToggle}>
                Attach to role
              </Button>
            ) : (
              <Button size="sm" disabled>
                Service-linked only
              </Button>
            )}
          </div>
        </div>
      )}
    </Dialog>
  );
}

export function ManagedPolicyBrowser({
  attached,
  onToggle,
  onPreview,
}: {
  attached: string[];
  onToggle: (arn: string) => void;
  onPreview: (arn: string) => void;
}) {
  const [query, setQuery] = useState("");
  const [serviceLinked, setServiceLinked] = useState(false);
  const info = useManagedInfo();
  const found = useManagedSearch(query.trim(), serviceLinked);
  const all = found.data ?? [];
  const shown = all.slice(0, SHOWN);
  return (
    <section className="space-y-2" aria-label="Browse AWS managed policies">
      <h4 className="font-medium">Browse AWS managed policies</h4>
      {info.data && (
        <p className="text-xs text-muted-foreground">
          Snapshot {info.data.generatedAt.slice(0, 10)} ·{" "}
          {info.data.policyCount.toLocaleString()} policies
        </p>
      )}
      <div className="flex items-center gap-2">
        <input
          className={fieldClass}
          aria-label="Search AWS managed policies"
          placeholder="Search by name or description… (S3, ReadOnly, Lambda)"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <label
          className="flex shrink-0 items-center gap-1 text-xs"
          title="Service-linked role policies cannot be attached to your own roles"
        >
          <input
            type="checkbox"
            checked={serviceLinked}
            onChange={(e) => setServiceLinked(e.target.checked)}
          />
          Service-linked
        </label>
        {found.isFetching && <Spinner />}
      </div>
      {found.data && all.length === 0 && (
        <p className="text-sm text-muted-foreground">
          No managed policies match.
        </p>
      )}
      <ul
        className="max-h-72 overflow-auto rounded border border-border text-xs"
        aria-label="Managed policies"
      >
        {shown.map((p) => {
          const on = attached.includes(p.arn);
          return (
            <li
              key={p.arn}
              className={clsx(
                "flex items-start gap-2 px-2 py-1",
                !p.attachable && "opacity-60",
              )}
            >
              <input
                type="checkbox"
                aria-label={`Attach ${p.name}`}
                checked={on}
                disabled={!p.attachable && !on}
                onChange={() => onToggle(p.arn)}
              />
              <button
                className="min-w-0 flex-1 text-left"
                title={p.arn}
                onClick={() => onPreview(p.arn)}
              >
                <span className={clsx(on && "font-bold")}>{p.name}</span>
                {p.type !== "AWS managed policy" && (
                  <span
                    className={clsx(
                      "ml-1 rounded px-1 text-[10px]",
                      BADGE[p.type],
                    )}
                  >
                    {p.type.replace(/ policy$/, "")}
                  </span>
                )}
                <span className="block truncate text-muted-foreground">
                  {p.description}
                </span>
              </button>
              <Button
                size="sm"
                variant="ghost"
                onClick={() => onPreview(p.arn)}
              >
                View document
              </Button>
            </li>
          );
        })}
      </ul>
      {all.length > SHOWN && (
        <p
          className="text-xs text-muted-foreground"
          data-testid="managed-shown"
        >
          Showing {shown.length} of {all.length.toLocaleString()} - refine the
          search to see more.
        </p>
      )}
    </section>
  );
}
