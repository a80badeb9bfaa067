import { Eye, EyeOff } from "lucide-react";
import { useEffect, useState } from "react";
import type { ReactNode } from "react";
import { CopyButton } from "../../lib/CopyButton";
import type { CallerIdentity } from "../signer";
import { expiryCountdown, identityKind, keyKind, maskAccount, maskArn, maskUserId } from "../credentials/display";

function MaskedField({ label, value, masked }: { label: string; value: string; masked: string }) {
  const [shown, setShown] = useState(false);
  return (
    <div className="flex items-center gap-2 text-xs">
      <span className="w-16 shrink-0 text-muted-foreground">{label}</span>
      <span className="min-w-0 flex-1 truncate font-mono">{shown ? value : masked}</span>
      <button type="button" aria-label={shown ? `Hide ${label}` : `Reveal ${label}`} onClick={() => setShown((s) => !s)}>
        {shown ? <EyeOff size={12} /> : <Eye size={12} />}
      </button>
      <CopyButton text={value} iconSize={12} />
    </div>
  );
}

// Refreshes every 30 s so countdowns move.
export function useNow(intervalMs = 30_000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(id);
  }, [intervalMs]);
  return now;
}

export function Badge({ children, title }: { children: ReactNode; title?: string }) {
  return (
    <span title={title} className="rounded bg-muted px-1.5 py-0.5 text-[11px] font-medium">
      {children}
    </span>
  );
}

export type IdentityCardProps = {
  title: string;
  identity: CallerIdentity;
  accessKeyId?: string;
  expiration?: string;
  action?: ReactNode;
};

export function IdentityCard({ title, identity, accessKeyId, expiration, action }: IdentityCardProps) {
  const now = useNow();
  const kind = identityKind(identity.Arn);
  const key = keyKind(accessKeyId);
  const countdown = expiration ? expiryCountdown(expiration, now) : null;
  return (
    <section aria-label={title} className="space-y-1 rounded-md border border-border p-2">
      <div className="flex items-center gap-2">
        <h4 className="text-sm font-semibold">{title}</h4>
        {kind ? <Badge>{kind}</Badge> : null}
        {key ? <Badge title={key.hint}>{key.label}</Badge> : null}
        {countdown ? <Badge>{countdown}</Badge> : null}
        <span className="flex-1" />
        {action}
      </div>
      <MaskedField label="Account" value={identity.Account} masked={maskAccount(identity.Account)} />
      <MaskedField label="User ID" value={identity.UserId} masked={maskUserId(identity.UserId)} />
      <MaskedField label="ARN" value={identity.Arn} masked={maskArn(identity.Arn)} />
    </section>
  );
}
