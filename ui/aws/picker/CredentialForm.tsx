import { clsx } from "clsx";
import { useCallback, useEffect, useMemo, useState } from "react";
import { Button } from "../../lib/components/Button";
import { Input } from "../../lib/components/Input";
import { Select } from "../../lib/components/Select";
import { Spinner } from "../../lib/components/Spinner";
import { errorText, invoke } from "../../lib/ipc";
import { usePersistentState } from "../../lib/usePersistentState";
import { useAwsSharedCredentials } from "../credentials/AwsSharedCredentialsProvider";
import {
  cleanKeys,
  credentialSignature,
  CREDENTIAL_COLORS,
  requestKeys,
  sourceOf,
} from "../credentials/credentialSets";
import type {
  CredentialColor,
  CredentialSet,
  CredentialSource,
  SsoSelection,
  StoredKeys,
} from "../credentials/credentialSets";
import {
  DEFAULT_CREDENTIALS_PATH,
  loadAwsCredentialsFile,
} from "../credentials/credentialsFile";
import type { SharedProfile } from "../credentials/credentialsFile";
import type { Extraction } from "../credentials/extractKeys";
import type { CallerIdentity } from "../signer";
import { IdentityCard } from "./IdentityCard";
import { PastePanel } from "./PastePanel";
import { SsoBrowser } from "./SsoBrowser";

type Tab = "file" | "sso" | "keys";

export type CredentialFormProps = {
  editing?: CredentialSet | null;
  onDone: (set: CredentialSet) => void;
};

interface Candidate {
  source: CredentialSource;
  keys: StoredKeys | null;
}

const TABS: { id: Tab; label: string }[] = [
  { id: "file", label: "Local Credentials File" },
  { id: "sso", label: "SSO Credentials" },
  { id: "keys", label: "Access Keys" },
];

export function FormTabs<T extends string>({
  tabs,
  value,
  onChange,
  label,
}: {
  tabs: { id: T; label: string }[];
  value: T;
  onChange: (v: T) => void;
  label: string;
}) {
  return (
    <div
      role="tablist"
      aria-label={label}
      className="flex gap-1 border-b border-border"
    >
      {tabs.map((t) => (
        <button
          key={t.id}
          type="button"
          role="tab"
          aria-selected={value === t.id}
          onClick={() => onChange(t.id)}
          className={clsx(
            "-mb-px border-b-2 px-3 py-1.5 text-sm",
            value === t.id
              ? "border-primary font-medium"
              : "border-transparent text-muted-foreground",
          )}
        >
          {t.label}
        </button>
      ))}
    </div>
  );
}

function Options<T extends string>({
  options,
  value,
  onChange,
  name,
}: {
  options: { id: T; label: string }[];
  value: T;
  onChange: (v: T) => void;
  name: string;
}) {
  return (
    <div role="radiogroup" aria-label={name} className="flex gap-3 text-sm">
      {options.map((o) => (
        <label key={o.id} className="flex items-center gap-1">
          <input
            type="radio"
            name={name}
            checked={value === o.id}
            onChange={() => onChange(o.id)}
          />
          {o.label}
        </label>
      ))}
    </div>
  );
}

export function CredentialForm({ editing, onDone }: CredentialFormProps) {
  const sets = useAwsSharedCredentials();
  const [rememberedTab, setRememberedTab] = usePersistentState<Tab>(
    "form-tab",
    "file",
    "aws-shared-credentials",
  );
  const [rememberedSso, setRememberedSso] = usePersistentState<
    "cache" | "paste"
  >("form-sso-option", "cache", "aws-shared-credentials");
  const [rememberedKeys, setRememberedKeys] = usePersistentState<
    "fields" | "extract"
  >("form-keys-option", "fields", "aws-shared-credentials");
  const [editTab, setEditTab] = useState<Tab>(editing ? editing.kind : "file");
  const [editSso, setEditSso] = useState<"cache" | "paste">(
    editing?.kind === "sso" ? editing.option : "cache",
  );
  const [editKeys, setEditKeys] = useState<"fields" | "extract">(
    editing?.kind === "keys" ? editing.option : "fields",
  );
  const tab = editing ? editTab : rememberedTab;
  const setTab = editing ? setEditTab : setRememberedTab;
  const ssoOption = editing ? editSso : rememberedSso;
  const setSsoOption = editing ? setEditSso : setRememberedSso;
  const keysOption = editing ? editKeys : rememberedKeys;
  const setKeysOption = editing ? setEditKeys : setRememberedKeys;

  const [filePath, setFilePath] = useState(
    editing?.kind === "file" ? editing.filePath : "",
  );
  const [profiles, setProfiles] = useState<SharedProfile[] | null>(null);
  const [profileName, setProfileName] = useState(
    editing?.kind === "file" ? editing.profileName : "",
  );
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
  const [name, setName] = useState(editing?.name ?? "");
  const [useDerived, setUseDerived] = useState(!editing);
  const [color, setColor] = useState<CredentialColor | null>(
    editing?.color ?? null,
  );
  const [validated, setValidated] = useState<{
    signature: string;
    identity: CallerIdentity;
    expiration?: string;
  } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<"validate" | "save" | null>(null);
  // A remembered tab or a restored SSO selection can derive a taken name before the user does
  // anything; the name error waits for the user's first input in the form.
  const [touched, setTouched] = useState(false);
  const touch = () => setTouched(true);

  useEffect(() => {
    let live = true;
    setProfiles(null);
    void loadAwsCredentialsFile(filePath || undefined).then((found) => {
      if (!live) return;
      setProfiles(found);
      setProfileName((current) =>
        found.some((p) => p.name === current) ? current : "",
      );
    });
    return () => {
      live = false;
    };
  }, [filePath]);

  const onSsoKeys = useCallback(
    (selection: SsoSelection | null, keys: StoredKeys | null) => {
      setSso(selection && keys ? { selection, keys } : null);
    },
    [],
  );

  const candidate = useMemo<Candidate | null>(() => {
    if (tab === "file") {
      const profile = profiles?.find((p) => p.name === profileName);
      return profile
        ? {
            source: { kind: "file", filePath, profileName },
            keys: cleanKeys(profile.credentials),
          }
        : null;
    }
    if (tab === "sso") {
      if (ssoOption === "cache")
        return sso
          ? {
              source: { kind: "sso", option: "cache", sso: sso.selection },
              keys: sso.keys,
            }
          : null;
      return pasted?.credentials
        ? {
            source: { kind: "sso", option: "paste", keys: pasted.credentials },
            keys: pasted.credentials,
          }
        : null;
    }
    if (keysOption === "extract") {
      return pasted?.credentials
        ? {
            source: {
              kind: "keys",
              option: "extract",
              keys: pasted.credentials,
            },
            keys: pasted.credentials,
          }
        : null;
    }
    if (!fields.accessKeyId.trim() || !fields.secretAccessKey.trim())
      return null;
    const keys = cleanKeys(fields);
    return { source: { kind: "keys", option: "fields", keys }, keys };
  }, [
    tab,
    ssoOption,
    keysOption,
    profiles,
    profileName,
    filePath,
    sso,
    pasted,
    fields,
  ]);

  // Editing with nothing new entered keeps the set's own source.
  const keepsOwn =
    !!editing &&
    !candidate &&
    editing.kind !== "file" &&
    tab === editing.kind &&
    (editing.kind === "sso"
      ? ssoOption === editing.option
      : keysOption === editing.option);
  const effective: Candidate | null =
    candidate ??
    (keepsOwn && editing ? { source: sourceOf(editing), keys: null } : null);
  const signature = effective ? credentialSignature(effective.source) : "";
  const ownSignature = editing ? credentialSignature(sourceOf(editing)) : null;
  const identity =
    editing && signature === ownSignature
      ? editing.identity
      : validated && validated.signature === signature
        ? validated.identity
        : undefined;
  const identityTitle =
    editing && signature === ownSignature ? "Current identity" : "Validated";

  const derived = (() => {
    if (!effective) return "";
    const s = effective.source;
    if (s.kind === "file") return s.profileName;
    if (s.kind === "sso" && s.option === "cache")
      return `${s.sso.accountName || s.sso.accountId}/${s.sso.roleName}`;
    return identity?.Account ?? "";
  })();
  const shownName = (useDerived ? derived : name).trim();
  const nameToCome = useDerived && !derived && !identity;

  const conflict = (() => {
    if (!shownName) return null;
    const lower = shownName.toLowerCase();
    const otherProfile =
      tab === "file"
        ? profiles?.find(
            (p) => p.name.toLowerCase() === lower && p.name !== profileName,
          )
        : undefined;
    if (otherProfile)
      return `"${shownName}" is the name of another profile in the credentials file`;
    if (
      sets.credentials.some(
        (s) => s.id !== editing?.id && s.name.toLowerCase() === lower,
      )
    )
      return `"${shownName}" is already used by other credentials`;
    return null;
  })();

  const dupes = (() => {
    if (!effective) return [];
    const s = effective.source;
    return sets.credentials.filter((c) => {
      if (c.id === editing?.id) return false;
      if (s.kind === "file")
        return (
          c.kind === "file" &&
          c.profileName === s.profileName &&
          (c.filePath || "") === (s.filePath || "")
        );
      if (s.kind === "sso" && s.option === "cache")
        return (
          c.kind === "sso" &&
          c.option === "cache" &&
          c.sso.accountId === s.sso.accountId &&
          c.sso.roleName === s.sso.roleName
        );
      return false;
    });
  })();

  const validate = async () => {
    if (!effective) return;
    setBusy("validate");
    setError(null);
    try {
      const who = await sets.validate(
        effective.source,
        effective.keys ? requestKeys(effective.keys) : undefined,
      );
      setValidated({
        signature,
        identity: who,
        expiration: effective.keys?.expiration,
      });
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(null);
    }
  };

  const submit = async () => {
    if (!effective || !identity) return;
    setBusy("save");
    setError(null);
    try {
      const draft = {
        source: effective.source,
        name: shownName,
        save: true,
        color,
      };
      const set = editing
        ? await sets.update(editing.id, draft, identity)
        : await sets.add(draft, identity);
      onDone(set);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(null);
    }
  };

  const chooseFile = async () => {
    try {
      const picked = await invoke<string | null>("plugin:dialog|open", {
        options: {
          filters: [
            { name: "Text Files", extensions: ["txt", "ini", ""] },
            { name: "All Files", extensions: ["*"] },
          ],
        },
      });
      if (picked) setFilePath(picked);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const status = !effective
    ? "Fill in the credentials above"
    : !identity
      ? "Validate to check who these credentials are"
      : !shownName
        ? "Enter a display name"
        : conflict
          ? "Choose another display name"
          : editing
            ? "Ready to save"
            : "Ready to sign in";

  const canValidate =
    !!effective && (!!shownName || nameToCome) && !conflict && !busy;
  const canSubmit =
    !!effective && !!identity && !!shownName && !conflict && !busy;
  const derivedLabel =
    tab === "file"
      ? "Use profile name"
      : tab === "sso" && ssoOption === "cache"
        ? "Use account/role"
        : "Use account ID";

  return (
    <div
      className="space-y-3"
      onPointerDownCapture={touch}
      onKeyDownCapture={touch}
      onChangeCapture={touch}
    >
      <FormTabs
        tabs={TABS}
        value={tab}
        onChange={setTab}
        label="Credential source"
      />
      {tab === "file" ? (
        <div className="space-y-2 text-sm">
          <div className="flex items-center gap-2">
            <span className="font-mono text-xs">
              {filePath || DEFAULT_CREDENTIALS_PATH}
            </span>
            {!filePath ? (
              <span className="rounded bg-muted px-1 text-[11px]">default</span>
            ) : null}
            <Button
              size="sm"
              variant="outline"
              onClick={() => void chooseFile()}
            >
              Choose file
            </Button>
            {filePath ? (
              <Button
                size="sm"
                variant="ghost"
                title="Back to ~/.aws/credentials"
                onClick={() => setFilePath("")}
              >
                Default
              </Button>
            ) : null}
          </div>
          <Select
            ariaLabel="Profile"
            value={profileName || undefined}
            onValueChange={setProfileName}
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
            title={profiles ? `${profiles.length} with access keys` : undefined}
            disabled={!profiles || profiles.length === 0}
          />
          {dupes.length > 0 ? (
            <p className="text-xs text-amber-600">
              Already set up as {dupes.map((d) => d.name).join(", ")}. You can
              still add it again, e.g. with another name or colour.
            </p>
          ) : null}
        </div>
      ) : null}
      {tab === "sso" ? (
        <div className="space-y-2">
          <Options
            name="SSO option"
            value={ssoOption}
            onChange={(v) => {
              setSsoOption(v);
              setPasted(null);
            }}
            options={[
              { id: "cache", label: "AWS SSO Cache" },
              { id: "paste", label: "Copy and paste AWS SSO Credentials" },
            ]}
          />
          {ssoOption === "cache" ? (
            <SsoBrowser onKeys={onSsoKeys} />
          ) : (
            <PastePanel variant="sso-paste" onExtraction={setPasted} />
          )}
          {dupes.length > 0 ? (
            <p className="text-xs text-amber-600">
              This account and role are already set up as{" "}
              {dupes.map((d) => d.name).join(", ")}.
            </p>
          ) : null}
        </div>
      ) : null}
      {tab === "keys" ? (
        <div className="space-y-2">
          <Options
            name="Keys option"
            value={keysOption}
            onChange={(v) => {
              setKeysOption(v);
              setPasted(null);
            }}
            options={[
              { id: "fields", label: "Enter Individual Fields" },
              { id: "extract", label: "Auto-extract from Text/JSON" },
            ]}
          />
          {keysOption === "fields" ? (
            <div className="grid gap-2 text-sm">
              <label className="grid gap-1">
                Access Key ID
                <Input
                  placeholder="AKIA… or ASIA…"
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
                  title="required for ASIA… keys"
                  value={fields.sessionToken}
                  onChange={(e) =>
                    setFields({ ...fields, sessionToken: e.target.value })
                  }
                />
              </label>
            </div>
          ) : (
            <PastePanel variant="extract" onExtraction={setPasted} />
          )}
        </div>
      ) : null}
      {keepsOwn ? (
        <p className="text-xs text-muted-foreground">
          Nothing new entered - the current credentials are kept.
        </p>
      ) : null}
      <div className="grid gap-1 text-sm">
        <span>
          Display name <span className="text-destructive">*</span>{" "}
          <span className="text-xs text-muted-foreground">
            shown on the tab
          </span>
        </span>
        <div className="flex items-center gap-2">
          <Input
            aria-label="Display name"
            value={useDerived ? derived : name}
            disabled={useDerived}
            placeholder={
              useDerived && !derived
                ? "Validate to get the account ID"
                : "Enter a display name for the tab"
            }
            onChange={(e) => setName(e.target.value)}
          />
          <label className="flex shrink-0 items-center gap-1 text-xs">
            <input
              type="checkbox"
              checked={useDerived}
              onChange={(e) => {
                if (!e.target.checked) setName(derived);
                setUseDerived(e.target.checked);
              }}
            />
            {derivedLabel}
          </label>
        </div>
        {conflict && touched ? (
          <p className="text-xs text-destructive">{conflict}</p>
        ) : null}
      </div>
      <div className="flex items-center gap-2 text-sm">
        <span>Colour</span>
        <Select
          ariaLabel="Colour"
          value={color ?? "none"}
          onValueChange={(v) =>
            setColor(v === "none" ? null : (v as CredentialColor))
          }
          options={[
            { value: "none", label: "None" },
            ...CREDENTIAL_COLORS.map((c) => ({ value: c, label: c })),
          ]}
        />
        <span className="text-xs text-muted-foreground">
          marks every tab using these credentials
        </span>
      </div>
      {identity ? (
        <IdentityCard
          title={identityTitle}
          identity={identity}
          accessKeyId={effective?.keys?.accessKeyId}
          expiration={effective?.keys?.expiration}
        />
      ) : null}
      {error ? <p className="text-sm text-destructive">{error}</p> : null}
      <div className="flex items-center gap-2">
        <span className="flex-1 text-xs text-muted-foreground">{status}</span>
        <Button
          variant="outline"
          disabled={!canValidate}
          onClick={() => void validate()}
        >
          {busy === "validate" ? <Spinner /> : null} Validate
        </Button>
        <Button disabled={!canSubmit} onClick={() => void submit()}>
          {busy === "save" ? <Spinner /> : null}{" "}
          {editing ? "Save changes" : "Sign in"}
        </Button>
      </div>
    </div>
  );
}
