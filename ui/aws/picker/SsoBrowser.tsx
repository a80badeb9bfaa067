import { clsx } from "clsx";
import { Check, FolderOpen, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { Select } from "../../lib/components/Select";
import { errorText, invoke } from "../../lib/ipc";
import { usePersistentState } from "../../lib/usePersistentState";
import { cleanKeys, ssoCacheList, ssoGetRoleCredentials, ssoListAccountRoles, ssoListAccounts, ssoReadAccessToken } from "../credentials/credentialSets";
import type { SsoAccount, SsoCacheFile, SsoCacheListing, SsoRole, SsoSelection, StoredKeys } from "../credentials/credentialSets";
import { ageText, expiryCountdown } from "../credentials/display";

export type SsoBrowserProps = {
  onKeys: (selection: SsoSelection | null, keys: StoredKeys | null) => void;
};

type Shell = "bash" | "powershell" | "cmd";
const SHELLS = [
  { value: "bash", label: "Bash / zsh" },
  { value: "powershell", label: "PowerShell" },
  { value: "cmd", label: "Windows cmd" },
];

export function tokenAssignment(shell: Shell, token: string): string {
  if (shell === "powershell") return `$Env:ACCESS_TOKEN="${token}"`;
  if (shell === "cmd") return `set ACCESS_TOKEN=${token}`;
  return `export ACCESS_TOKEN="${token}"`;
}

// The AWS CLI command matching each step, with the token variable in the chosen shell's syntax.
export function ssoCliCommand(
  shell: Shell,
  step: "list-accounts" | "list-account-roles" | "get-role-credentials" | "set-token",
  region: string,
  options: { accountId?: string; roleName?: string; cacheFile?: string } = {},
): string {
  if (step === "set-token") {
    const file = options.cacheFile ?? "";
    if (shell === "bash") return `export ACCESS_TOKEN="$(jq -r .accessToken '${file}')"`;
    const read = `(Get-Content -Raw '${file}' | ConvertFrom-Json).accessToken`;
    return shell === "powershell" ? `$Env:ACCESS_TOKEN = ${read}` : `for /f "usebackq delims=" %t in (\`powershell -NoProfile -Command "${read}"\`) do set ACCESS_TOKEN=%t`;
  }
  const token = shell === "bash" ? '"$ACCESS_TOKEN"' : shell === "powershell" ? "$Env:ACCESS_TOKEN" : "%ACCESS_TOKEN%";
  const parts = [`aws sso ${step}`, `--access-token ${token}`, `--region ${region}`];
  if (step !== "list-accounts" && options.accountId) parts.push(`--account-id ${options.accountId}`);
  if (step === "get-role-credentials" && options.roleName) parts.push(`--role-name ${options.roleName}`);
  return parts.join(" ");
}

function Cli({ command }: { command: string }) {
  return (
    <details className="text-xs">
      <summary className="cursor-pointer text-muted-foreground">CLI</summary>
      <code className="block break-all rounded bg-muted p-1">{command}</code>
    </details>
  );
}

const isWindows = typeof navigator !== "undefined" && /windows/i.test(navigator.userAgent);

// Step by step from a token file of the CLI's SSO cache to one role's keys.
export function SsoBrowser({ onKeys }: SsoBrowserProps) {
  const [cacheDir, setCacheDir] = usePersistentState("ssoCacheDir", "", "aws-credentials-playground");
  const [shell, setShell] = usePersistentState<Shell>("tokenShell", isWindows ? "powershell" : "bash", "aws-credentials-playground");
  const [listing, setListing] = useState<SsoCacheListing | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [file, setFile] = useState<SsoCacheFile | null>(null);
  const [region, setRegion] = useState("us-east-1");
  const [accounts, setAccounts] = useState<SsoAccount[] | null>(null);
  const [accountsError, setAccountsError] = useState<string | null>(null);
  const [filter, setFilter] = useState("");
  const [account, setAccount] = useState<SsoAccount | null>(null);
  const [roles, setRoles] = useState<SsoRole[] | null>(null);
  const [rolesError, setRolesError] = useState<string | null>(null);
  const [role, setRole] = useState<string | null>(null);
  const [keys, setKeys] = useState<{ keys: StoredKeys; expiration: string } | null>(null);
  const [keysError, setKeysError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [copyError, setCopyError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);

  const list = useCallback(async () => {
    setBusy("list");
    setListError(null);
    try {
      setListing(await ssoCacheList(cacheDir));
    } catch (error) {
      setListing(null);
      setListError(errorText(error));
    } finally {
      setBusy(null);
    }
  }, [cacheDir]);

  useEffect(() => {
    void list();
  }, [list]);

  const loadAccounts = async (chosen: SsoCacheFile, regionName: string) => {
    setAccount(null);
    setRoles(null);
    setRole(null);
    setKeys(null);
    onKeys(null, null);
    setBusy("accounts");
    setAccountsError(null);
    try {
      setAccounts(await ssoListAccounts(chosen.path, regionName));
    } catch (error) {
      setAccounts(null);
      setAccountsError(errorText(error));
    } finally {
      setBusy(null);
    }
  };

  const chooseFile = (chosen: SsoCacheFile) => {
    setFile(chosen);
    const r = chosen.region || "us-east-1";
    setRegion(r);
    void loadAccounts(chosen, r);
  };

  const chooseRole = async (chosenAccount: SsoAccount, roleName: string) => {
    if (!file) return;
    setRole(roleName);
    setKeys(null);
    setKeysError(null);
    setBusy("keys");
    try {
      const creds = await ssoGetRoleCredentials(file.path, chosenAccount.accountId, roleName, region);
      const stored = cleanKeys(creds);
      setKeys({ keys: stored, expiration: creds.expiration });
      onKeys(
        {
          cacheFile: file.path,
          startUrl: file.startUrl ?? "",
          ssoRegion: region,
          accountId: chosenAccount.accountId,
          accountName: chosenAccount.accountName ?? "",
          roleName,
        },
        stored,
      );
    } catch (error) {
      setKeysError(errorText(error));
      onKeys(null, null);
    } finally {
      setBusy(null);
    }
  };

  const chooseAccount = async (chosen: SsoAccount) => {
    if (!file) return;
    setAccount(chosen);
    setRoles(null);
    setRole(null);
    setKeys(null);
    onKeys(null, null);
    setRolesError(null);
    setBusy("roles");
    try {
      const found = await ssoListAccountRoles(file.path, chosen.accountId, region);
      setRoles(found);
      setBusy(null);
      if (found.length === 1) await chooseRole(chosen, found[0].roleName);
    } catch (error) {
      setRolesError(errorText(error));
      setBusy(null);
    }
  };

  const chooseFolder = async () => {
    try {
      const picked = await invoke<string | null>("plugin:dialog|open", { options: { directory: true, defaultPath: listing?.dir } });
      if (picked) setCacheDir(picked);
    } catch (error) {
      setListError(errorText(error));
    }
  };

  const copyToken = async () => {
    if (!file) return;
    setCopyError(null);
    try {
      const token = await ssoReadAccessToken(file.path);
      await navigator.clipboard.writeText(tokenAssignment(shell, token));
      setCopied(true);
      setTimeout(() => setCopied(false), 1500);
    } catch (error) {
      setCopyError(errorText(error));
    }
  };

  const needle = filter.trim().toLowerCase();
  const shownAccounts = (accounts ?? []).filter(
    (a) =>
      !needle ||
      a.accountId.includes(needle) ||
      (a.accountName ?? "").toLowerCase().includes(needle) ||
      (a.emailAddress ?? "").toLowerCase().includes(needle),
  );

  return (
    <div className="space-y-3 text-sm">
      <section aria-label="Pick an SSO login">
        <div className="flex items-center gap-2">
          <h4 className="font-semibold">Pick an SSO login</h4>
          <Button size="sm" variant="outline" title="Re-read the folder" onClick={() => void list()} disabled={busy === "list"}>
            <RefreshCw size={12} /> Refresh
          </Button>
          <Button size="sm" variant="outline" onClick={() => void chooseFolder()}>
            <FolderOpen size={12} /> Choose folder
          </Button>
          {cacheDir ? (
            <Button size="sm" variant="ghost" title="Back to ~/.aws/sso/cache" onClick={() => setCacheDir("")}>
              Default
            </Button>
          ) : null}
        </div>
        {listing ? (
          <p className="mt-1 text-xs text-muted-foreground">
            {listing.dir}
            {listing.skipped > 0 ? (
              <span title="Client registrations and other JSON files without an accessToken">
                {` · ${listing.skipped} non-token ${listing.skipped === 1 ? "file" : "files"} hidden`}
              </span>
            ) : null}
          </p>
        ) : null}
        {listError ? <p className="mt-1 text-xs text-destructive">{listError}</p> : null}
        {listing && listing.files.length === 0 ? (
          <p className="mt-1 text-xs">
            No SSO token files here. Run <code>aws sso login</code> first.
          </p>
        ) : null}
        <ul className="mt-1 space-y-1">
          {listing?.files.map((f) => (
            <li key={f.path}>
              <button
                type="button"
                onClick={() => chooseFile(f)}
                className={clsx("w-full rounded border px-2 py-1 text-left", file?.path === f.path ? "border-primary bg-muted" : "border-border")}
              >
                <div className="font-medium">{f.startUrl || f.fileName}</div>
                <div className="text-xs text-muted-foreground">
                  {f.fileName} · {f.region ?? "—"} · {f.expiresAt ? expiryCountdown(f.expiresAt) : "no expiry"} · {ageText(f.modifiedMs)}
                </div>
              </button>
            </li>
          ))}
        </ul>
        {file ? (
          <div className="mt-2 flex items-center gap-2">
            <span className="font-mono text-xs">ACCESS_TOKEN</span>
            <Select value={shell} onValueChange={(v) => setShell(v as Shell)} options={SHELLS} ariaLabel="Shell syntax" />
            <Button size="sm" variant="outline" onClick={() => void copyToken()}>
              {copied ? <Check size={12} /> : null} Copy with value
            </Button>
            {copyError ? <span className="text-xs text-destructive">{copyError}</span> : null}
          </div>
        ) : null}
        {file ? (
          <div title="Reads accessToken from the selected cache file, so the token is never pasted anywhere.">
            <Cli command={ssoCliCommand(shell, "set-token", region, { cacheFile: file.path })} />
          </div>
        ) : null}
      </section>
      {file ? (
        <section aria-label="Account">
          <div className="flex items-center gap-2">
            <h4 className="font-semibold">Account</h4>
            <Input
              aria-label="SSO region"
              value={region}
              className="h-7 w-36"
              onChange={(e) => setRegion(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") void loadAccounts(file, region);
              }}
            />
            <Button size="sm" variant="ghost" aria-label="Reload accounts" onClick={() => void loadAccounts(file, region)}>
              <RefreshCw size={12} />
            </Button>
          </div>
          <Cli command={ssoCliCommand(shell, "list-accounts", region)} />
          {accountsError ? <p className="text-xs text-destructive">{accountsError}</p> : null}
          {accounts && accounts.length > 6 ? (
            <Input placeholder="Filter name, ID or email" value={filter} onChange={(e) => setFilter(e.target.value)} className="mt-1 h-7" />
          ) : null}
          {accounts && accounts.length === 0 ? <p className="text-xs">No accounts assigned to this login.</p> : null}
          <ul className="mt-1 max-h-48 space-y-1 overflow-auto">
            {shownAccounts.map((a) => (
              <li key={a.accountId}>
                <button
                  type="button"
                  onClick={() => void chooseAccount(a)}
                  className={clsx("w-full rounded border px-2 py-1 text-left", account?.accountId === a.accountId ? "border-primary bg-muted" : "border-border")}
                >
                  <span className="font-medium">{a.accountName || a.accountId}</span>
                  <span className="ml-2 text-xs text-muted-foreground">
                    {a.emailAddress ?? ""} {a.accountId}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      {file ? (
        <section aria-label="Role">
          <h4 className="font-semibold">Role</h4>
          {!account ? <p className="text-xs text-muted-foreground">Pick an account.</p> : null}
          {account ? <Cli command={ssoCliCommand(shell, "list-account-roles", region, { accountId: account.accountId })} /> : null}
          {rolesError ? <p className="text-xs text-destructive">{rolesError}</p> : null}
          {roles && roles.length === 0 ? <p className="text-xs">No roles in this account for you.</p> : null}
          <div className="mt-1 flex flex-wrap gap-1">
            {roles?.map((r) => (
              <Button key={r.roleName} size="sm" variant={role === r.roleName ? "default" : "outline"} onClick={() => account && void chooseRole(account, r.roleName)}>
                {r.roleName}
              </Button>
            ))}
          </div>
        </section>
      ) : null}
      {role ? (
        <section aria-label="Role credentials">
          <h4 className="font-semibold">Role credentials</h4>
          {busy === "keys" ? <p className="text-xs">Getting role credentials…</p> : null}
          {account ? <Cli command={ssoCliCommand(shell, "get-role-credentials", region, { accountId: account.accountId, roleName: role })} /> : null}
          {keysError ? <p className="text-xs text-destructive">{keysError}</p> : null}
          {keys ? (
            <p className="text-xs">
              Role credentials ready{keys.expiration ? ` · ${expiryCountdown(keys.expiration)}` : ""}
            </p>
          ) : null}
        </section>
      ) : null}
    </div>
  );
}
