import { ArrowLeft, LogOut, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { Select } from "../../lib/components/Select";
import { Spinner } from "../../lib/components/Spinner";
import { errorText } from "../../lib/ipc";
import * as log from "../../lib/log";
import { toast } from "../../lib/toast";
import { usePersistentState } from "../../lib/usePersistentState";
import { useSecureState } from "../../lib/useSecureState";
import { cleanKeys } from "../credentials/credentialSets";
import type { SsoSelection, StoredKeys } from "../credentials/credentialSets";
import {
  DEFAULT_CREDENTIALS_PATH,
  loadAwsCredentialsFile,
} from "../credentials/credentialsFile";
import type { SharedProfile } from "../credentials/credentialsFile";
import type { Extraction } from "../credentials/extractKeys";
import { FormTabs } from "../picker/CredentialForm";
import { IdentityCard } from "../picker/IdentityCard";
import { PastePanel } from "../picker/PastePanel";
import { SsoBrowser } from "../picker/SsoBrowser";
import type { AssumedRole, StsCredentials } from "../signer";
import { authenticateAwsCredentials } from "../signer";
import type { InputKind, PlaygroundKeys } from "./model";
import { validationScope } from "./model";
import {
  AssumeRolePanel,
  NS,
  SessionTokenPanel,
  TerminalPanel,
} from "./PlaygroundActions";
import { useKeptSession } from "./useKeptSession";

type View = "input" | "workspace";
type WorkTab = "assume-role" | "session" | "export";
type InputTab = "file" | "sso" | "keys";

interface Meta {
  source: string;
  expiration?: string;
}

export function CredentialsPlayground() {
  const [meta, setMeta] = usePersistentState<Meta | null>(
    "credentialMeta",
    null,
    NS,
  );
  const [view, setView] = usePersistentState<View>("view", "input", NS);
  const {
    session: active,
    keep,
    forget,
  } = useKeptSession(() => setView("workspace"));
  const [workTab, setWorkTab] = usePersistentState<WorkTab>(
    "workTab",
    "assume-role",
    NS,
  );
  const [inputTab, setInputTab] = usePersistentState<InputTab>(
    "inputTab",
    "file",
    NS,
  );
  const [ssoOption, setSsoOption] = usePersistentState<"paste" | "cache">(
    "ssoOption",
    "cache",
    NS,
  );
  const [keysOption, setKeysOption] = usePersistentState<"fields" | "extract">(
    "keysOption",
    "fields",
    NS,
  );
  const [sessionResult, setSessionResult, clearSession] =
    useSecureState<StsCredentials | null>("sessionToken", null, NS);
  const [roleResult, setRoleResult, clearRole] =
    useSecureState<AssumedRole | null>("assumedRole", null, NS);
  const [validatedScope, setValidatedScope] = useState("");
  const [busy, setBusy] = useState(false);
  const [panelKey, setPanelKey] = useState(0);

  const [filePath] = useState("");
  const [profiles, setProfiles] = useState<SharedProfile[] | null>(null);
  const [profile, setProfile] = useState("");
  const [sso, setSso] = useState<{
    selection: SsoSelection;
    keys: StoredKeys;
  } | null>(null);
  const [pasted, setPasted] = useState<Extraction | null>(null);
  const [fields, setFields] = useState({
    accessKeyId: "",
    secretAccessKey: "",
    sessionToken: "",
  });
  const [fieldErrors, setFieldErrors] = useState<string[]>([]);

  useEffect(() => {
    void loadAwsCredentialsFile(filePath || undefined).then((found) => {
      setProfiles(found);
      void log.debug(
        `Loaded ${found.length} AWS profiles from ${filePath || DEFAULT_CREDENTIALS_PATH}`,
      );
    });
  }, [filePath, panelKey]);

  const onSsoKeys = useCallback(
    (selection: SsoSelection | null, keys: StoredKeys | null) =>
      setSso(selection && keys ? { selection, keys } : null),
    [],
  );

  const current = ((): {
    kind: InputKind;
    keys: StoredKeys | null;
    label: string;
  } => {
    if (inputTab === "file") {
      const p = profiles?.find((x) => x.name === profile);
      return {
        kind: "file",
        keys: p ? cleanKeys(p.credentials) : null,
        label: `profile [${profile}]`,
      };
    }
    if (inputTab === "sso") {
      if (ssoOption === "cache") {
        return {
          kind: "sso-cache",
          keys: sso?.keys ?? null,
          label: sso
            ? `SSO ${sso.selection.accountName || sso.selection.accountId} / ${sso.selection.roleName}`
            : "",
        };
      }
      return {
        kind: "sso-paste",
        keys: pasted?.credentials ?? null,
        label: "pasted SSO credentials",
      };
    }
    if (keysOption === "extract")
      return {
        kind: "extract",
        keys: pasted?.credentials ?? null,
        label: "extracted text",
      };
    const complete = fields.accessKeyId.trim() && fields.secretAccessKey.trim();
    return {
      kind: "fields",
      keys: complete ? cleanKeys(fields) : null,
      label: "entered keys",
    };
  })();
  const scope = validationScope(current.kind, current.keys);

  const validate = async (
    keys: PlaygroundKeys,
    label: string,
    expiration: string | undefined,
    fromInput: boolean,
  ): Promise<boolean> => {
    setBusy(true);
    try {
      const trimmed: PlaygroundKeys = {
        accessKeyId: keys.accessKeyId.trim(),
        secretAccessKey: keys.secretAccessKey.trim(),
      };
      if (keys.sessionToken?.trim())
        trimmed.sessionToken = keys.sessionToken.trim();
      const outcome = await authenticateAwsCredentials(trimmed);
      if (outcome.error || !outcome.data) {
        toast({
          title: "Authentication failed",
          description: outcome.error,
          variant: "destructive",
        });
        return false;
      }
      await keep({ keys: trimmed, identity: outcome.data });
      setMeta({ source: label, expiration });
      if (fromInput) {
        clearSession();
        clearRole();
        setValidatedScope(scope);
      }
      return true;
    } catch (error) {
      toast({
        title: "Authentication error",
        description: error instanceof Error ? error.message : "Unknown error",
        variant: "destructive",
      });
      return false;
    } finally {
      setBusy(false);
    }
  };

  const validateInput = () => {
    if (current.kind === "fields") {
      const missing = [
        fields.accessKeyId.trim() ? null : "Access Key ID is required",
        fields.secretAccessKey.trim() ? null : "Secret Access Key is required",
      ].filter((m): m is string => m !== null);
      setFieldErrors(missing);
      if (missing.length > 0) return;
    }
    if (current.keys)
      void validate(current.keys, current.label, current.keys.expiration, true);
  };

  const switchTo = async (
    keys: PlaygroundKeys,
    label: string,
    expiration?: string,
  ) => {
    if (await validate(keys, label, expiration, false)) {
      clearSession();
      clearRole();
      toast({
        title: "Switched credentials",
        description: `Now acting as ${label}`,
      });
    }
  };

  const signOut = () => {
    try {
      forget();
      window.localStorage.removeItem(
        "stratodesk-aws-playground-encryption-key",
      );
      void log.debug("Cleared all playground data including encryption key");
      clearSession();
      clearRole();
      setMeta(null);
      setValidatedScope("");
      setView("input");
      toast({
        title: "Signed out",
        description: "AWS credentials cleared from the playground",
      });
    } catch (error) {
      void log.debug(`Failed to clear playground data: ${errorText(error)}`);
      toast({
        title: "Sign out error",
        description: "Failed to clear credentials",
        variant: "destructive",
      });
    }
  };

  const recheck = async () => {
    if (!active) return;
    const outcome = await authenticateAwsCredentials(active.keys);
    if (outcome.error || !outcome.data) {
      toast({
        title: "Credentials no longer work",
        description: outcome.error,
        variant: "destructive",
      });
      return;
    }
    await keep({ ...active, identity: outcome.data });
    toast({ title: "Credentials still valid", description: outcome.data.Arn });
  };

  const reset = () => {
    setProfile("");
    setFields({ accessKeyId: "", secretAccessKey: "", sessionToken: "" });
    setSso(null);
    setPasted(null);
    setFieldErrors([]);
    setPanelKey((k) => k + 1);
    toast({
      title: "Reset",
      description: "Entered and fetched credentials were cleared.",
    });
  };

  const openWork = (tab: WorkTab) => {
    setWorkTab(tab);
    setView("workspace");
  };

  const hasToken = !!active?.keys.sessionToken;
  const shownWorkTab: WorkTab =
    workTab === "session" && hasToken ? "assume-role" : workTab;

  if (view === "workspace" && active) {
    return (
      <div className="space-y-4 py-2">
        <div className="flex items-center gap-2 text-sm">
          <Button
            size="sm"
            variant="outline"
            title="Back to entering credentials (these stay active)"
            onClick={() => setView("input")}
          >
            <ArrowLeft size={12} /> Back
          </Button>
          <span className="text-muted-foreground">
            Credentials input / Use credentials
          </span>
          <span className="flex-1" />
          <Button
            size="sm"
            variant="outline"
            title="Forget these credentials"
            onClick={signOut}
          >
            <LogOut size={12} /> Sign out
          </Button>
        </div>
        <IdentityCard
          title="Caller Identity"
          identity={active.identity}
          accessKeyId={active.keys.accessKeyId}
          expiration={meta?.expiration}
          action={
            <Button
              size="sm"
              variant="ghost"
              title="Call sts get-caller-identity again to check the credentials still work"
              onClick={() => void recheck()}
            >
              <RefreshCw size={12} /> Re-check
            </Button>
          }
        />
        {meta?.source ? (
          <p className="text-xs text-muted-foreground">From {meta.source}</p>
        ) : null}
        <FormTabs
          label="Actions"
          value={shownWorkTab}
          onChange={setWorkTab}
          tabs={[
            { id: "assume-role" as WorkTab, label: "Assume Role" },
            ...(hasToken
              ? []
              : [
                  {
                    id: "session" as WorkTab,
                    label: "Temporary Session Token",
                  },
                ]),
            { id: "export" as WorkTab, label: "Use in Terminal" },
          ]}
        />
        {shownWorkTab === "assume-role" ? (
          <AssumeRolePanel
            keys={active.keys}
            identity={active.identity}
            result={roleResult}
            setResult={setRoleResult}
            onSwitch={(k, l, e) => void switchTo(k, l, e)}
          />
        ) : null}
        {shownWorkTab === "session" ? (
          <SessionTokenPanel
            keys={active.keys}
            result={sessionResult}
            setResult={setSessionResult}
            onSwitch={(k, l, e) => void switchTo(k, l, e)}
          />
        ) : null}
        {shownWorkTab === "export" ? (
          <TerminalPanel
            keys={active.keys}
            expiration={meta?.expiration}
            onSessionTab={() => setWorkTab("session")}
          />
        ) : null}
      </div>
    );
  }

  return (
    <div className="space-y-4 py-2">
      <div className="flex items-start gap-2">
        <div className="flex-1">
          <h2 className="text-lg font-semibold">
            {active
              ? "Validate Different Credentials"
              : "AWS Credentials for Checking"}
          </h2>
          <p className="text-sm text-muted-foreground">
            Validate credentials, generate session tokens and assume roles.
            Separate from the app's AWS sign-in.
          </p>
        </div>
        <Button size="sm" variant="outline" onClick={reset}>
          Reset
        </Button>
      </div>
      <FormTabs
        label="Credential source"
        value={inputTab}
        onChange={setInputTab}
        tabs={[
          { id: "file" as InputTab, label: "Local Credentials File" },
          { id: "sso" as InputTab, label: "SSO Credentials" },
          {
            id: "keys" as InputTab,
            label: "Enter AWS Key/Secret/SessionToken",
          },
        ]}
      />
      <div key={panelKey}>
        {inputTab === "file" ? (
          <div className="space-y-2 text-sm">
            <p className="font-mono text-xs">
              {filePath || DEFAULT_CREDENTIALS_PATH}
            </p>
            <span>
              Profile · {profiles?.length ?? 0} with access keys; pick one with{" "}
              <b>STS</b> access
            </span>
            <Select
              ariaLabel="Profile"
              value={profile || undefined}
              onValueChange={setProfile}
              placeholder={
                profiles === null
                  ? "Loading profiles…"
                  : profiles.length === 0
                    ? "No profiles with access keys in this file"
                    : "Select a profile"
              }
              options={(profiles ?? []).map((p) => ({
                value: p.name,
                label: p.name,
              }))}
            />
            {profile && current.keys ? (
              <p className="text-xs">Selected profile: {profile}</p>
            ) : null}
          </div>
        ) : null}
        {inputTab === "sso" ? (
          <div className="space-y-2">
            <div
              role="radiogroup"
              aria-label="SSO option"
              className="flex gap-3 text-sm"
            >
              {(["paste", "cache"] as const).map((o) => (
                <label key={o} className="flex items-center gap-1">
                  <input
                    type="radio"
                    checked={ssoOption === o}
                    onChange={() => setSsoOption(o)}
                  />
                  {o === "paste"
                    ? "Copy and paste AWS SSO Credentials"
                    : "AWS SSO Cache"}
                </label>
              ))}
            </div>
            {ssoOption === "cache" ? (
              <SsoBrowser onKeys={onSsoKeys} />
            ) : (
              <PastePanel variant="sso-paste" onExtraction={setPasted} />
            )}
          </div>
        ) : null}
        {inputTab === "keys" ? (
          <div className="space-y-2">
            <div
              role="radiogroup"
              aria-label="Keys option"
              className="flex gap-3 text-sm"
            >
              {(["fields", "extract"] as const).map((o) => (
                <label key={o} className="flex items-center gap-1">
                  <input
                    type="radio"
                    checked={keysOption === o}
                    onChange={() => setKeysOption(o)}
                  />
                  {o === "fields"
                    ? "Enter Individual Fields"
                    : "Auto-extract from Text/JSON"}
                </label>
              ))}
            </div>
            {keysOption === "fields" ? (
              <div className="grid gap-2 text-sm">
                <label className="grid gap-1">
                  Access Key ID
                  <Input
                    value={fields.accessKeyId}
                    onChange={(e) =>
                      setFields({ ...fields, accessKeyId: e.target.value })
                    }
                  />
                </label>
                <label className="grid gap-1">
                  Secret Access Key
                  <Input
                    type="password"
                    value={fields.secretAccessKey}
                    onChange={(e) =>
                      setFields({ ...fields, secretAccessKey: e.target.value })
                    }
                  />
                </label>
                <label className="grid gap-1">
                  Session Token
                  <Input
                    type="password"
                    value={fields.sessionToken}
                    onChange={(e) =>
                      setFields({ ...fields, sessionToken: e.target.value })
                    }
                  />
                </label>
                {fieldErrors.map((e) => (
                  <p key={e} className="text-xs text-destructive">
                    {e}
                  </p>
                ))}
              </div>
            ) : (
              <PastePanel variant="extract" onExtraction={setPasted} />
            )}
          </div>
        ) : null}
      </div>
      <Button
        disabled={busy || (current.kind !== "fields" && !current.keys)}
        onClick={validateInput}
      >
        {busy ? <Spinner size={12} /> : null} Validate Credentials
      </Button>
      {active && validatedScope !== "" && validatedScope === scope ? (
        <div className="space-y-2">
          <IdentityCard
            title="Validated Credentials"
            identity={active.identity}
            accessKeyId={active.keys.accessKeyId}
            expiration={meta?.expiration}
          />
          <div className="flex flex-wrap gap-2">
            <Button onClick={() => openWork(workTab)}>
              Do more with the credentials
            </Button>
            <Button variant="outline" onClick={() => openWork("assume-role")}>
              Assume a role
            </Button>
            {!hasToken ? (
              <Button variant="outline" onClick={() => openWork("session")}>
                Session token
              </Button>
            ) : null}
            <Button variant="outline" onClick={() => openWork("export")}>
              Use in terminal
            </Button>
          </div>
        </div>
      ) : null}
    </div>
  );
}
