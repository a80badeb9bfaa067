// Wizard step "Trusted entity": the seven trust kinds as cards and the chosen kind's fields.
import { clsx } from "clsx";
import { X } from "lucide-react";
import { useState } from "react";
import type { ReactNode } from "react";
import { PolicyEditor } from "./PolicyEditor";
import type { TrustSpec } from "./roleModel";
import {
  GITHUB_OIDC_HOST,
  KNOWN_SERVICES,
  POD_IDENTITY,
  TRUST_KINDS,
  chooseKind,
  oidcIdOf,
  principalOf,
} from "./roleModel";

export const fieldClass =
  "w-full rounded border border-border bg-background px-2 py-1 text-sm";

export function Field({
  label,
  hint,
  children,
}: {
  label: string;
  hint?: string;
  children: ReactNode;
}) {
  return (
    <label className="block space-y-0.5 text-sm">
      <span className="font-medium">{label}</span>
      {children}
      {hint && (
        <span className="block text-xs text-muted-foreground">{hint}</span>
      )}
    </label>
  );
}

function ServiceFields({
  services,
  onChange,
}: {
  services: string[];
  onChange: (s: string[]) => void;
}) {
  const [filter, setFilter] = useState("");
  const box = filter.toLowerCase();
  const shown = KNOWN_SERVICES.filter(
    (s) =>
      principalOf(s.part).includes(box) || s.label.toLowerCase().includes(box),
  );
  return (
    <section className="space-y-2">
      <h4 className="font-medium">Service principals ({services.length})</h4>
      <p className="text-xs text-muted-foreground">
        Tick services, or type a principal and press Enter.
      </p>
      <input
        className={fieldClass}
        aria-label="Filter or add a principal"
        placeholder="Filter or add a principal…"
        value={filter}
        onChange={(e) => setFilter(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== "Enter") return;
          e.preventDefault();
          const p = filter.trim();
          if (p && !services.includes(p)) onChange([...services, p]);
          setFilter("");
        }}
      />
      <ul className="flex flex-wrap gap-1" aria-label="Chosen principals">
        {services.map((s) => (
          <li
            key={s}
            className="flex items-center gap-0.5 rounded bg-muted px-1 font-mono text-xs"
          >
            {s}
            <button
              aria-label={`Remove ${s}`}
              onClick={() => onChange(services.filter((x) => x !== s))}
            >
              <X size={10} />
            </button>
          </li>
        ))}
      </ul>
      <ul
        className="max-h-56 overflow-auto rounded border border-border text-xs"
        aria-label="Known service principals"
      >
        {shown.map((s) => {
          const p = principalOf(s.part);
          const on = services.includes(p);
          return (
            <li key={p}>
              <label className="flex items-center gap-2 px-2 py-0.5 hover:bg-muted">
                <input
                  type="checkbox"
                  checked={on}
                  onChange={() =>
                    onChange(
                      on ? services.filter((x) => x !== p) : [...services, p],
                    )
                  }
                />
                <span className="flex-1">{s.label}</span>
                <span className="font-mono text-muted-foreground">{p}</span>
              </label>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

export function TrustStep({
  trust,
  onChange,
}: {
  trust: TrustSpec;
  onChange: (t: TrustSpec) => void;
}) {
  const text = (
    key: string,
    label: string,
    extra: {
      placeholder?: string;
      hint?: string;
      map?: (v: string) => string;
    } = {},
  ) => (
    <Field label={label} hint={extra.hint}>
      <input
        className={fieldClass}
        placeholder={extra.placeholder}
        value={String((trust as Record<string, unknown>)[key] ?? "")}
        onChange={(e) =>
          onChange({
            ...trust,
            [key]: extra.map ? extra.map(e.target.value) : e.target.value,
          } as TrustSpec)
        }
      />
    </Field>
  );
  return (
    <div className="space-y-3">
      <h3 className="font-medium">Who can assume this role?</h3>
      <div
        className="grid grid-cols-[repeat(auto-fill,minmax(9rem,1fr))] gap-2"
        role="radiogroup"
        aria-label="Trusted entity"
      >
        {TRUST_KINDS.map((k) => (
          <button
            key={k.kind}
            role="radio"
            aria-checked={trust.kind === k.kind}
            className={clsx(
              "rounded border p-2 text-left text-sm",
              trust.kind === k.kind
                ? "border-primary bg-primary/10"
                : "border-border hover:bg-muted",
            )}
            onClick={() => onChange(chooseKind(trust, k.kind))}
          >
            <span className="block font-medium">{k.label}</span>
            <span className="block text-xs text-muted-foreground">
              {k.hint}
            </span>
          </button>
        ))}
      </div>
      {trust.kind === "service" && (
        <ServiceFields
          services={trust.services}
          onChange={(services) => onChange({ ...trust, services })}
        />
      )}
      {trust.kind === "account" && (
        <section className="space-y-2">
          <h4 className="font-medium">Trusted accounts</h4>
          <Field
            label="Account IDs or principal ARNs"
            hint="One per line. An account ID becomes arn:aws:iam::ID:root."
          >
            <textarea
              className={fieldClass}
              rows={3}
              placeholder="123456789012"
              value={trust.accountIds.join("\n")}
              onChange={(e) =>
                onChange({ ...trust, accountIds: e.target.value.split("\n") })
              }
            />
          </Field>
          {text("externalId", "External ID", {
            hint: "Recommended for third parties (confused-deputy protection).",
          })}
          <label className="flex items-center gap-2 text-sm">
            <input
              type="checkbox"
              checked={trust.requireMfa}
              onChange={(e) =>
                onChange({ ...trust, requireMfa: e.target.checked })
              }
            />
            Require MFA
          </label>
        </section>
      )}
      {trust.kind === "githubOidc" && (
        <section className="space-y-2">
          <h4 className="font-medium">GitHub Actions</h4>
          <p className="text-xs text-muted-foreground">
            Requires the IAM OIDC provider {GITHUB_OIDC_HOST} in the account.
          </p>
          {text("accountId", "AWS account ID", { placeholder: "123456789012" })}
          {text("repo", "Repository", { placeholder: "owner/repo" })}
          {text("subject", "Subject filter", {
            hint: "After repo:owner/repo: - e.g. ref:refs/heads/main, environment:prod, pull_request, or *",
          })}
        </section>
      )}
      {trust.kind === "eksIrsa" && (
        <section className="space-y-2">
          <h4 className="font-medium">EKS IAM roles for service accounts</h4>
          {text("accountId", "AWS account ID", { placeholder: "123456789012" })}
          {text("region", "Region")}
          {text("oidcId", "Cluster OIDC ID", {
            hint: "Paste the issuer URL or just the part after /id/",
            map: oidcIdOf,
          })}
          {text("namespace", "Namespace")}
          {text("serviceAccount", "Service account")}
        </section>
      )}
      {trust.kind === "eksPodIdentity" && (
        <p className="text-sm">
          Trusts {POD_IDENTITY} with sts:AssumeRole and sts:TagSession.
          Associate the role with a service account through an EKS Pod Identity
          association.
        </p>
      )}
      {trust.kind === "saml" && (
        <section className="space-y-2">
          <h4 className="font-medium">SAML 2.0 provider</h4>
          {text("accountId", "AWS account ID", { placeholder: "123456789012" })}
          {text("providerName", "SAML provider name", { placeholder: "Okta" })}
        </section>
      )}
      {trust.kind === "custom" && (
        <section className="flex h-96 flex-col space-y-1">
          <h4 className="font-medium">Custom trust policy</h4>
          <div className="min-h-0 flex-1">
            <PolicyEditor
              text={trust.document}
              onText={(document) => onChange({ ...trust, document })}
              policyType="trust"
              layoutId="trust"
            />
          </div>
        </section>
      )}
    </div>
  );
}
