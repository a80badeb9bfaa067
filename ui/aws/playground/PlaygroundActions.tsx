import { Eye } from "lucide-react";
import { useState } from "react";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { Spinner } from "../../lib/components/Spinner";
import { CopyButton } from "../../lib/CopyButton";
import { toast } from "../../lib/toast";
import { usePersistentState } from "../../lib/usePersistentState";
import type { AssumedRole, CallerIdentity, StsCredentials } from "../signer";
import { assumeRole, getSessionToken } from "../signer";
import { Badge } from "../picker/IdentityCard";
import { expiryCountdown, keyKind } from "../credentials/display";
import type { ExportFormat, PlaygroundKeys } from "./model";
import {
  assumedProfileName,
  checkCommand,
  clearCommands,
  configureCommands,
  durationInRange,
  durationText,
  EXPORT_FORMATS,
  expirationFor,
  exportLines,
  exportText,
  pushRecent,
  roleArnFor,
} from "./model";

export const NS = "aws-credentials-playground";

// The five field settings keep the field name before the namespace in their keys.
function useField(name: string, initial: string) {
  return usePersistentState(`${name}-${NS}`, initial);
}

function Presets({ presets, onPick }: { presets: [string, string][]; onPick: (v: string) => void }) {
  return (
    <span className="flex gap-1">
      {presets.map(([label, value]) => (
        <Button key={label} size="sm" variant="outline" onClick={() => onPick(value)}>
          {label}
        </Button>
      ))}
    </span>
  );
}

function KeysPanel({ title, keys, expiration, onContinue }: { title: string; keys: StsCredentials; expiration?: string; onContinue: () => void }) {
  return (
    <section aria-label={title} className="space-y-2 rounded-md border border-border p-3">
      <h4 className="text-sm font-semibold">{title}</h4>
      <dl className="grid grid-cols-[10rem_1fr] gap-1 text-xs">
        <dt>Access Key ID</dt>
        <dd className="font-mono">{keys.AccessKeyId}</dd>
        <dt>Expiration</dt>
        <dd>{expiration ? new Date(expiration).toLocaleString() : "—"}</dd>
      </dl>
      <Button size="sm" title="Makes these the active credentials, e.g. to chain into another role." onClick={onContinue}>
        Continue as this identity
      </Button>
    </section>
  );
}

export type AssumeRolePanelProps = {
  keys: PlaygroundKeys;
  identity: CallerIdentity;
  result: AssumedRole | null;
  setResult: (r: AssumedRole | null) => void;
  onSwitch: (keys: PlaygroundKeys, label: string, expiration?: string) => void;
};

export function AssumeRolePanel({ keys, identity, result, setResult, onSwitch }: AssumeRolePanelProps) {
  const [role, setRole] = useField("roleArn", "");
  const [sessionName, setSessionName] = useField("roleSessionName", "");
  const [externalId, setExternalId] = useField("externalId", "");
  const [duration, setDuration] = useField("roleDuration", "3600");
  const [recent, setRecent] = usePersistentState<string[]>("recentRoleArns", [], NS);
  const [busy, setBusy] = useState(false);
  const arn = roleArnFor(role, identity.Account);
  const chaining = !!keys.sessionToken;
  const run = async () => {
    if (!arn) {
      toast({ title: "Missing role", description: "Enter a role ARN or a role name in this account", variant: "destructive" });
      return;
    }
    const seconds = durationInRange(duration, 900, 43200);
    if (seconds === null) {
      toast({ title: "Invalid duration", description: "Duration must be between 900 seconds (15 minutes) and 43,200 seconds (12 hours)", variant: "destructive" });
      return;
    }
    setBusy(true);
    try {
      const outcome = await assumeRole(keys, arn, sessionName.trim() || "nebrix-playground", seconds, externalId.trim() || undefined);
      if (outcome.error || !outcome.data) {
        toast({ title: "Failed to assume role", description: outcome.error, variant: "destructive" });
        return;
      }
      setResult(outcome.data);
      setRecent((list) => pushRecent(list, arn));
      toast({ title: "Role assumed successfully", description: `Assumed role: ${outcome.data.AssumedRoleUser.Arn}` });
    } catch (error) {
      toast({ title: "Error assuming role", description: error instanceof Error ? error.message : "Unknown error", variant: "destructive" });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="space-y-3 text-sm">
      <label className="grid gap-1">
        <span>
          Role ARN or name * <span className="text-xs text-muted-foreground">a bare name means a role in this account</span>
        </span>
        <Input value={role} onChange={(e) => setRole(e.target.value)} />
        {arn && arn !== role.trim() ? <span className="font-mono text-xs">→ {arn}</span> : null}
      </label>
      {recent.length > 0 ? (
        <div className="flex flex-wrap items-center gap-1">
          {recent.map((r) => (
            <span key={r} className="inline-flex items-center gap-1 rounded bg-muted px-1.5 text-xs">
              <button type="button" onClick={() => setRole(r)}>
                {r.slice(r.lastIndexOf("/") + 1)}
              </button>
              <button type="button" aria-label={`Forget ${r}`} title="Forget" onClick={() => setRecent((list) => list.filter((x) => x !== r))}>
                ×
              </button>
            </span>
          ))}
        </div>
      ) : null}
      <label className="grid gap-1">
        <span>
          Role Session Name <span className="text-xs text-muted-foreground">shows in CloudTrail</span>
        </span>
        <Input value={sessionName} placeholder="nebrix-playground" onChange={(e) => setSessionName(e.target.value)} />
      </label>
      <label className="grid gap-1">
        External ID (optional, cross-account)
        <Input value={externalId} onChange={(e) => setExternalId(e.target.value)} />
      </label>
      <div className="flex items-center gap-2">
        <label className="grid gap-1">
          Duration (seconds)
          <Input aria-label="Role duration" value={duration} onChange={(e) => setDuration(e.target.value)} className="w-28" />
        </label>
        <span className="text-xs">{durationText(duration)}</span>
        <Presets presets={[["15m", "900"], ["1h", "3600"], ["4h", "14400"], ["12h", "43200"]]} onPick={setDuration} />
      </div>
      <p className="text-xs text-muted-foreground">{chaining ? "role chaining caps this at 1 hour" : "15 min to 12 hours (capped by the role's max session duration)"}</p>
      <div className="flex gap-2">
        <Button disabled={busy} onClick={() => void run()}>
          {busy ? <Spinner size={12} /> : null} Assume Role
        </Button>
        <Button
          variant="outline"
          onClick={() => {
            setResult(null);
            setRole("");
            setSessionName("");
            setExternalId("");
            setDuration("3600");
          }}
        >
          Reset
        </Button>
      </div>
      {result ? (
        <>
          <KeysPanel
            title="Assumed role credentials"
            keys={result.Credentials}
            expiration={result.Credentials.Expiration}
            onContinue={() =>
              onSwitch(
                { accessKeyId: result.Credentials.AccessKeyId, secretAccessKey: result.Credentials.SecretAccessKey, sessionToken: result.Credentials.SessionToken },
                `assumed role ${assumedProfileName(result.AssumedRoleUser.Arn).split("/")[0]}`,
                result.Credentials.Expiration,
              )
            }
          />
          <p className="text-xs">
            Assumed Role ARN: <span className="font-mono">{result.AssumedRoleUser.Arn}</span>
          </p>
        </>
      ) : null}
    </div>
  );
}

export type SessionTokenPanelProps = {
  keys: PlaygroundKeys;
  result: StsCredentials | null;
  setResult: (r: StsCredentials | null) => void;
  onSwitch: (keys: PlaygroundKeys, label: string, expiration?: string) => void;
};

export function SessionTokenPanel({ keys, result, setResult, onSwitch }: SessionTokenPanelProps) {
  const [duration, setDuration] = useField("sessionDuration", "3600");
  const [busy, setBusy] = useState(false);
  const run = async () => {
    const seconds = durationInRange(duration, 900, 129600);
    if (seconds === null) {
      toast({ title: "Invalid duration", description: "Duration must be between 900 seconds (15 minutes) and 129,600 seconds (36 hours)", variant: "destructive" });
      return;
    }
    setBusy(true);
    try {
      const outcome = await getSessionToken(keys, seconds);
      if (outcome.error || !outcome.data) {
        toast({ title: "Failed to generate session token", description: outcome.error, variant: "destructive" });
        return;
      }
      setResult(outcome.data);
      toast({ title: "Session token generated successfully", description: `Valid until ${new Date(outcome.data.Expiration).toLocaleString()}` });
    } catch (error) {
      toast({ title: "Error generating session token", description: error instanceof Error ? error.message : "Unknown error", variant: "destructive" });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="space-y-3 text-sm">
      <div className="flex items-center gap-2">
        <label className="grid gap-1">
          Duration (seconds)
          <Input aria-label="Session duration" value={duration} onChange={(e) => setDuration(e.target.value)} className="w-28" />
        </label>
        <span className="text-xs">{durationText(duration)}</span>
        <Presets presets={[["15m", "900"], ["1h", "3600"], ["12h", "43200"], ["36h", "129600"]]} onPick={setDuration} />
      </div>
      <p className="text-xs text-muted-foreground">15 min to 36 hours</p>
      <div className="flex gap-2">
        <Button disabled={busy} onClick={() => void run()}>
          {busy ? <Spinner size={12} /> : null} Generate Session Token
        </Button>
        <Button
          variant="outline"
          onClick={() => {
            setResult(null);
            setDuration("3600");
          }}
        >
          Reset
        </Button>
      </div>
      {result ? (
        <KeysPanel
          title="Temporary credentials"
          keys={result}
          expiration={result.Expiration}
          onContinue={() => onSwitch({ accessKeyId: result.AccessKeyId, secretAccessKey: result.SecretAccessKey, sessionToken: result.SessionToken }, "session token", result.Expiration)}
        />
      ) : null}
    </div>
  );
}

const TITLES: Record<ExportFormat, [string, string]> = {
  bash: ["Paste into your terminal", "lasts for this shell session only"],
  powershell: ["Paste into PowerShell", "lasts for this session only"],
  cmd: ["Paste into cmd.exe", "lasts for this window only"],
  ini: ["Add to ~/.aws/credentials", "Windows: %USERPROFILE%\\.aws\\credentials"],
  json: ["JSON", "same shape as `aws sts assume-role` → Credentials"],
};

export function TerminalPanel({ keys, expiration, onSessionTab }: { keys: PlaygroundKeys; expiration?: string; onSessionTab: () => void }) {
  const [format, setFormat] = usePersistentState<ExportFormat>("copyFormat", "bash", NS);
  const [profile, setProfile] = usePersistentState("exportProfile", "", NS);
  const [shown, setShown] = useState({ secret: false, token: false });
  const kind = keyKind(keys.accessKeyId);
  const full = exportText(format, exportLines(format, keys, { expiration, profile }));
  const masked = exportLines(format, keys, { expiration, profile, mask: { secret: !shown.secret, token: !shown.token } });
  const [title, hint] = TITLES[format];
  const clear = clearCommands(format);
  const { note } = expirationFor(expiration);
  return (
    <div className="space-y-3 text-sm">
      <div className="flex items-center gap-2">
        <h4 className="font-semibold">Use the validated credentials in a terminal</h4>
        {kind ? <Badge title={kind.hint}>{kind.label}</Badge> : null}
        {expiration ? <Badge>{expiryCountdown(expiration)}</Badge> : null}
      </div>
      {!keys.sessionToken ? (
        <p className="text-xs">
          These are long-term IAM user keys. Prefer a{" "}
          <button type="button" className="underline" onClick={onSessionTab}>
            temporary session token
          </button>{" "}
          where you can.
        </p>
      ) : null}
      <div role="radiogroup" aria-label="Export format" className="flex flex-wrap gap-1">
        {EXPORT_FORMATS.map((f) => (
          <Button key={f.value} size="sm" role="radio" aria-checked={format === f.value} variant={format === f.value ? "default" : "outline"} title={f.hint} onClick={() => setFormat(f.value)}>
            {f.label}
          </Button>
        ))}
      </div>
      {format === "ini" ? (
        <label className="flex items-center gap-2">
          Profile
          <Input value={profile} placeholder="playground1" onChange={(e) => setProfile(e.target.value)} className="w-40" />
        </label>
      ) : null}
      <section aria-label={title} className="rounded-md border border-border">
        <div className="flex items-center gap-2 border-b border-border px-2 py-1">
          <span className="font-medium">{title}</span>
          <span className="text-xs text-muted-foreground">{hint}</span>
          <span className="flex-1" />
          <Button size="sm" variant="ghost" onClick={() => setShown({ secret: true, token: true })}>
            <Eye size={12} /> Show secrets
          </Button>
          <CopyButton text={full} />
        </div>
        <pre className="overflow-auto p-2 font-mono text-xs">{masked.join("\n")}</pre>
        {note ? <p className="px-2 pb-1 text-xs text-muted-foreground">{note}</p> : null}
        <div className="flex gap-2 px-2 pb-2 text-xs">
          {!shown.secret ? (
            <button type="button" className="underline" onClick={() => setShown((s) => ({ ...s, secret: true }))}>
              secret access key
            </button>
          ) : null}
          {keys.sessionToken && !shown.token ? (
            <button type="button" className="underline" onClick={() => setShown((s) => ({ ...s, token: true }))}>
              session token
            </button>
          ) : null}
        </div>
      </section>
      {format === "ini" ? (
        <section aria-label="Or let the AWS CLI write the profile" className="space-y-1">
          <h5 className="font-medium">
            Or let the AWS CLI write the profile <span className="text-xs text-muted-foreground">same result, no file editing</span>
          </h5>
          <pre className="rounded bg-muted p-2 font-mono text-xs">{configureCommands({ ...keys, secretAccessKey: "••••••••", sessionToken: keys.sessionToken ? "••••••••" : undefined }, profile).join("\n")}</pre>
          <CopyButton text={configureCommands(keys, profile).join("\n")} />
        </section>
      ) : null}
      {format !== "json" ? (
        <p className="text-xs">
          Check they work: <code>{checkCommand(format, profile)}</code>
        </p>
      ) : null}
      {clear.length > 0 ? (
        <p className="text-xs">
          Clear them when done: <code>{clear.join(format === "cmd" ? " & " : "; ")}</code>
        </p>
      ) : null}
    </div>
  );
}
