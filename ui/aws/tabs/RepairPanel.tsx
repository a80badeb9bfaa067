import { AlertTriangle } from "lucide-react";
import { useState } from "react";
import { Button } from "../../lib/components/Button";
import { CopyButton } from "../../lib/CopyButton";
import { credentialProblemOf } from "../credentials/credentialSets";
import type { CredentialProblem } from "../credentials/credentialSets";
import { CredentialChooser, CredentialDialog } from "../picker/ManageCredentialsDialog";
import { useAccountTabs } from "./AccountTabsProvider";
import { useAccountSession } from "./AccountScope";

const HEADLINES: Record<CredentialProblem, string> = {
  missing: "No AWS credentials for this tab",
  "sso-login-expired": "AWS SSO login expired",
  "keys-expired": "These AWS credentials have expired",
  file: "The credentials-file profile does not work",
  rejected: "AWS refused these credentials",
};

export function RepairPanel() {
  const session = useAccountSession();
  const tabs = useAccountTabs();
  const [editing, setEditing] = useState(false);
  const set = session.credential;
  const problem = credentialProblemOf(set, session.error) ?? "rejected";
  const message = session.error instanceof Error ? session.error.message : String(session.error ?? "");
  const isSso = set?.kind === "sso";
  const guidance = (() => {
    switch (problem) {
      case "missing":
        return "Choose credentials for this tab.";
      case "sso-login-expired": {
        const url = set?.kind === "sso" && set.option === "cache" && set.sso.startUrl ? ` (${set.sso.startUrl})` : "";
        return `Run aws sso login in a terminal${url}, then Reconnect; the new login is written to the same cache file.`;
      }
      case "keys-expired":
        return isSso
          ? "Copy fresh credentials from the AWS access portal and paste them with Update credentials; tabs using them reconnect."
          : "Enter or paste new keys with Update credentials; tabs using them reconnect.";
      case "file":
        return "Refresh the profile in the credentials file, then Reconnect, or point these credentials at another profile.";
      default:
        return "Check the keys, or update the credentials.";
    }
  })();
  return (
    <div role="alert" className="mx-auto mt-6 max-w-xl space-y-3 rounded-lg border border-destructive/40 bg-card p-4">
      <div className="flex items-center gap-2">
        <AlertTriangle className="text-destructive" size={18} />
        <h2 className="text-lg font-semibold">{HEADLINES[problem]}</h2>
      </div>
      {set ? <p className="text-sm font-medium">{set.name}</p> : null}
      <p className="text-sm">{guidance}</p>
      {message ? <p className="break-words rounded bg-muted p-2 font-mono text-xs">{message}</p> : null}
      {problem === "missing" ? (
        <CredentialChooser value={null} onChange={(id) => tabs.updateTab(session.tab.id, { credentialId: id })} />
      ) : null}
      <div className="flex gap-2">
        {problem === "sso-login-expired" ? (
          <span className="inline-flex items-center gap-1 rounded border border-border px-2 text-xs">
            aws sso login <CopyButton text="aws sso login" iconSize={12} />
          </span>
        ) : null}
        {set ? <Button onClick={session.reconnect}>Reconnect</Button> : null}
        {set ? (
          <Button variant="outline" onClick={() => setEditing(true)}>
            Update credentials
          </Button>
        ) : null}
      </div>
      {editing && set ? <CredentialDialog open onOpenChange={setEditing} set={set} /> : null}
    </div>
  );
}
