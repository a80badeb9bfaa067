// A role described in a form and rendered offline as its trust policy, CreateRole request,
// CLI script, CloudFormation template and Terraform file, each copied or saved.
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { clsx } from "clsx";
import { useState } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { Button } from "../../lib/components/Button";
import { saveTextWithDialog } from "../../lib/dialogs";
import { invoke } from "../../lib/ipc";
import { toastError } from "../../lib/toast";
import { usePersistentState } from "../../lib/usePersistentState";
import { useDebouncedValue } from "../../shell/kit/useDebouncedValue";
import { useManagedSearch, useValidation } from "./api";
import { NAMESPACE } from "./model";

type TrustKind = "service" | "account" | "eksPodIdentity" | "custom";

interface RoleForm {
  name: string;
  path: string;
  description: string;
  maxSessionDuration: number;
  trustKind: TrustKind;
  trustValues: string;
  customTrust: string;
  managedPolicyArns: string;
  includePolicy: boolean;
}

interface RoleArtifacts {
  trustPolicy: string;
  json: string;
  cli: string;
  cloudformation: string;
  terraform: string;
  issues: string[];
}

type Output = "trust" | "json" | "cli" | "cloudformation" | "terraform";
const OUTPUTS: { id: Output; label: string; ext: string; filter: string }[] = [
  { id: "trust", label: "Trust policy", ext: "json", filter: "JSON" },
  { id: "json", label: "CreateRole JSON", ext: "json", filter: "JSON" },
  { id: "cli", label: "AWS CLI", ext: "sh", filter: "Shell script" },
  {
    id: "cloudformation",
    label: "CloudFormation",
    ext: "yaml",
    filter: "YAML",
  },
  { id: "terraform", label: "Terraform", ext: "tf", filter: "Terraform" },
];

const DEFAULT_FORM: RoleForm = {
  name: "my-app-role",
  path: "/",
  description: "",
  maxSessionDuration: 3600,
  trustKind: "service",
  trustValues: "ec2.amazonaws.com",
  customTrust: "",
  managedPolicyArns: "",
  includePolicy: false,
};

const lines = (text: string) =>
  text
    .split(/[\n,]/)
    .map((s) => s.trim())
    .filter(Boolean);

function specOf(form: RoleForm, policyText: string) {
  const trust =
    form.trustKind === "service"
      ? { kind: "service", services: lines(form.trustValues) }
      : form.trustKind === "account"
        ? { kind: "account", accountIds: lines(form.trustValues) }
        : form.trustKind === "custom"
          ? { kind: "custom", document: form.customTrust }
          : { kind: "eksPodIdentity" };
  return {
    name: form.name,
    path: form.path,
    description: form.description,
    maxSessionDuration: Math.max(0, Math.floor(form.maxSessionDuration) || 0),
    trust,
    managedPolicyArns: lines(form.managedPolicyArns),
    inlinePolicies: form.includePolicy
      ? [{ name: "inline-policy", document: policyText }]
      : [],
  };
}

function fileName(name: string, ext: string) {
  const safe = (s: string) =>
    s
      .replace(/[^A-Za-z0-9_.-]+/g, "-")
      .replace(/-+/g, "-")
      .replace(/^-|-$/g, "");
  const d = new Date();
  const p = (n: number) => String(n).padStart(2, "0");
  const stamp = `${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}-${p(d.getHours())}${p(d.getMinutes())}${p(d.getSeconds())}`;
  return `${safe("iam-actions")}-${safe(name) || "role"}-${stamp}.${ext}`;
}

// AWS managed policies from the offline snapshot, attached by ARN.
function ManagedPolicyPicker({
  onAttach,
}: {
  onAttach: (arn: string) => void;
}) {
  const [query, setQuery] = useState("");
  const debounced = useDebouncedValue(query, 200);
  const found = useManagedSearch(debounced);
  return (
    <div className="space-y-1">
      <input
        className="w-full rounded border border-border bg-background px-2 py-1 text-sm"
        aria-label="Search AWS managed policies"
        placeholder="Search AWS managed policies…"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
      />
      {debounced.trim() && (
        <ul
          className="max-h-40 overflow-auto text-xs"
          aria-label="Managed policies"
        >
          {(found.data ?? []).slice(0, 50).map((p) => (
            <li key={p.arn} className="flex items-center gap-1">
              <span className="flex-1 truncate" title={p.arn}>
                {p.name}
              </span>
              <Button
                size="sm"
                variant="outline"
                disabled={!p.attachable}
                onClick={() => onAttach(p.arn)}
              >
                Attach
              </Button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function RoleBuilder({ policyText }: { policyText: string }) {
  const [form, setForm] = usePersistentState<RoleForm>(
    "role-spec",
    DEFAULT_FORM,
    NAMESPACE,
  );
  const [output, setOutput] = usePersistentState<Output>(
    "role-output",
    "trust",
    NAMESPACE,
  );
  const spec = useDebouncedValue(
    specOf({ ...DEFAULT_FORM, ...form }, policyText),
    250,
  );
  const rendered = useQuery({
    queryKey: ["iam-actions", "iam_render_role", spec],
    queryFn: () => invoke<RoleArtifacts>("iam_render_role", { spec }),
    staleTime: Infinity,
    retry: false,
    placeholderData: keepPreviousData,
  });
  const trustReport = useValidation(rendered.data?.trustPolicy ?? "", "trust");
  const set = <K extends keyof RoleForm>(key: K, value: RoleForm[K]) =>
    setForm((f) => ({ ...DEFAULT_FORM, ...f, [key]: value }));
  const f = { ...DEFAULT_FORM, ...form };
  const current = OUTPUTS.find((o) => o.id === output) ?? OUTPUTS[0];
  const text = rendered.data
    ? output === "trust"
      ? rendered.data.trustPolicy
      : rendered.data[output]
    : "";
  const field =
    "w-full rounded border border-border bg-background px-2 py-1 text-sm";

  return (
    <div className="grid h-full min-h-0 grid-cols-[360px_1fr] gap-2">
      <section
        className="min-h-0 space-y-2 overflow-auto rounded border border-border p-2 text-sm"
        aria-label="Role settings"
      >
        <label className="block">
          Role name
          <input
            className={field}
            value={f.name}
            onChange={(e) => set("name", e.target.value)}
          />
        </label>
        <label className="block">
          Path
          <input
            className={field}
            value={f.path}
            onChange={(e) => set("path", e.target.value)}
          />
        </label>
        <label className="block">
          Description
          <textarea
            className={field}
            value={f.description}
            onChange={(e) => set("description", e.target.value)}
          />
        </label>
        <label className="block">
          Maximum session duration (seconds)
          <input
            className={field}
            type="number"
            value={f.maxSessionDuration}
            onChange={(e) => set("maxSessionDuration", Number(e.target.value))}
          />
        </label>
        <label className="block">
          Trusted entity
          <select
            className={field}
            value={f.trustKind}
            onChange={(e) => set("trustKind", e.target.value as TrustKind)}
          >
            <option value="service">AWS service</option>
            <option value="account">AWS account</option>
            <option value="eksPodIdentity">EKS Pod Identity</option>
            <option value="custom">Custom trust policy</option>
          </select>
        </label>
        {(f.trustKind === "service" || f.trustKind === "account") && (
          <label className="block">
            {f.trustKind === "service"
              ? "Service principals (one per line)"
              : "Account IDs or principal ARNs (one per line)"}
            <textarea
              className={field}
              value={f.trustValues}
              onChange={(e) => set("trustValues", e.target.value)}
            />
          </label>
        )}
        {f.trustKind === "custom" && (
          <label className="block">
            Trust policy JSON
            <textarea
              className={clsx(field, "font-mono")}
              rows={6}
              value={f.customTrust}
              onChange={(e) => set("customTrust", e.target.value)}
            />
          </label>
        )}
        <label className="block">
          Managed policy ARNs (one per line)
          <textarea
            className={field}
            value={f.managedPolicyArns}
            onChange={(e) => set("managedPolicyArns", e.target.value)}
          />
        </label>
        <ManagedPolicyPicker
          onAttach={(arn) =>
            set(
              "managedPolicyArns",
              lines(f.managedPolicyArns).includes(arn)
                ? f.managedPolicyArns
                : [...lines(f.managedPolicyArns), arn].join("\n"),
            )
          }
        />
        <label className="flex items-center gap-2">
          <input
            type="checkbox"
            checked={f.includePolicy}
            onChange={(e) => set("includePolicy", e.target.checked)}
          />
          Attach the policy builder&apos;s policy inline
        </label>
        {rendered.data && rendered.data.issues.length > 0 && (
          <ul
            className="rounded border border-amber-400 p-1 text-xs"
            aria-label="Role issues"
          >
            {rendered.data.issues.map((i) => (
              <li key={i}>{i}</li>
            ))}
          </ul>
        )}
        {trustReport.data && trustReport.data.findings.length > 0 && (
          <ul
            className="rounded border border-red-400 p-1 text-xs"
            aria-label="Trust policy findings"
          >
            {trustReport.data.findings.map((x, i) => (
              <li key={i}>
                {x.code}: {x.message}
              </li>
            ))}
          </ul>
        )}
      </section>
      <section
        className="flex min-h-0 flex-col rounded border border-border"
        aria-label="Role outputs"
      >
        <div
          className="flex flex-wrap items-center gap-1 border-b border-border p-1"
          role="tablist"
        >
          {OUTPUTS.map((o) => (
            <Button
              key={o.id}
              role="tab"
              aria-selected={output === o.id}
              size="sm"
              variant={output === o.id ? "default" : "ghost"}
              onClick={() => setOutput(o.id)}
            >
              {o.label}
            </Button>
          ))}
          <span className="ml-auto flex items-center gap-1">
            <CopyButton text={text} />
            <Button
              size="sm"
              variant="outline"
              disabled={!text}
              onClick={() =>
                saveTextWithDialog(
                  fileName(f.name, current.ext),
                  text,
                  current.ext,
                  current.filter,
                ).catch((e: unknown) =>
                  toastError("Could not save the file", e),
                )
              }
            >
              Export
            </Button>
          </span>
        </div>
        <pre
          className="min-h-0 flex-1 overflow-auto p-2 text-xs"
          data-testid="role-output"
        >
          {text}
        </pre>
      </section>
    </div>
  );
}
