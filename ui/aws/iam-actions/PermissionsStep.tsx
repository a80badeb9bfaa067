// Wizard step "Permissions": attached managed policies, the snapshot browser, inline policies
// edited with the full validator, and the permissions boundary.
import { Trash2 } from "lucide-react";
import { useState } from "react";
import { Button } from "../../lib/components/Button";
import { Dialog } from "../../lib/components/Dialog";
import { ManagedPolicyBrowser, ManagedPolicyPreview } from "./ManagedPolicies";
import { DEFAULT_POLICY } from "./model";
import { PolicyEditor } from "./PolicyEditor";
import type { RoleSpec } from "./roleModel";
import { managedName, newInlinePolicy } from "./roleModel";
import { Field, fieldClass } from "./TrustStep";

const AWS_MANAGED = "arn:aws:iam::aws:policy/";

export function PermissionsStep({
  role,
  onRole,
  policyText,
}: {
  role: RoleSpec;
  onRole: (r: RoleSpec) => void;
  policyText: string;
}) {
  const [arn, setArn] = useState("");
  const [preview, setPreview] = useState<string | null>(null);
  const [editing, setEditing] = useState<number | null>(null);
  const arns = role.managedPolicyArns;
  const attach = (a: string) => {
    const t = a.trim();
    if (t && !arns.includes(t))
      onRole({ ...role, managedPolicyArns: [...arns, t] });
  };
  const detach = (a: string) =>
    onRole({ ...role, managedPolicyArns: arns.filter((x) => x !== a) });
  const toggle = (a: string) => (arns.includes(a) ? detach(a) : attach(a));
  const addInline = (document: string) =>
    onRole({
      ...role,
      inlinePolicies: [...role.inlinePolicies, newInlinePolicy(role, document)],
    });
  const setInline = (
    i: number,
    patch: Partial<RoleSpec["inlinePolicies"][number]>,
  ) =>
    onRole({
      ...role,
      inlinePolicies: role.inlinePolicies.map((p, j) =>
        j === i ? { ...p, ...patch } : p,
      ),
    });
  const sheet = editing !== null ? role.inlinePolicies[editing] : undefined;

  return (
    <div className="space-y-4">
      <section className="space-y-2" aria-label="Attached managed policies">
        <h4 className="font-medium">
          Attached managed policies ({arns.length})
        </h4>
        <p className="text-xs text-muted-foreground">
          Tick AWS managed policies below, or add a customer managed policy ARN.
        </p>
        <ul className="space-y-1 text-xs">
          {arns.map((a) => (
            <li key={a} className="flex items-center gap-2">
              <span className="font-medium">{managedName(a)}</span>
              <span className="min-w-0 flex-1 truncate font-mono text-muted-foreground">
                {a}
              </span>
              {a.startsWith(AWS_MANAGED) && (
                <Button size="sm" variant="ghost" onClick={() => setPreview(a)}>
                  View document
                </Button>
              )}
              <Button size="sm" variant="outline" onClick={() => detach(a)}>
                Detach
              </Button>
            </li>
          ))}
        </ul>
        <div className="flex gap-2">
          <input
            className={fieldClass}
            aria-label="Managed policy ARN"
            placeholder="arn:aws:iam::123456789012:policy/MyPolicy"
            value={arn}
            onChange={(e) => setArn(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Enter" || !arn.trim()) return;
              attach(arn);
              setArn("");
            }}
          />
          <Button
            size="sm"
            disabled={!arn.trim()}
            onClick={() => {
              attach(arn);
              setArn("");
            }}
          >
            Add ARN
          </Button>
        </div>
      </section>
      <ManagedPolicyBrowser
        attached={arns}
        onToggle={toggle}
        onPreview={setPreview}
      />
      <section className="space-y-2" aria-label="Inline policies">
        <div className="flex items-center gap-2">
          <h4 className="font-medium">
            Inline policies ({role.inlinePolicies.length})
          </h4>
          <Button
            size="sm"
            variant="outline"
            onClick={() => addInline(DEFAULT_POLICY)}
          >
            New
          </Button>
          <Button
            size="sm"
            variant="outline"
            disabled={!policyText.trim()}
            onClick={() => addInline(policyText)}
          >
            From Policy tab
          </Button>
        </div>
        <p className="text-xs text-muted-foreground">
          Embedded in the role; edited with the full validator.
        </p>
        {role.inlinePolicies.length === 0 && (
          <p className="text-sm text-muted-foreground">No inline policies.</p>
        )}
        <ul className="space-y-1">
          {role.inlinePolicies.map((p, i) => (
            <li key={i} className="flex items-center gap-2">
              <input
                className={fieldClass}
                aria-label={`Inline policy ${i + 1} name`}
                value={p.name}
                onChange={(e) => setInline(i, { name: e.target.value })}
              />
              <Button size="sm" variant="outline" onClick={() => setEditing(i)}>
                Edit
              </Button>
              <Button
                size="icon"
                variant="ghost"
                aria-label={`Delete inline policy ${i + 1}`}
                onClick={() =>
                  onRole({
                    ...role,
                    inlinePolicies: role.inlinePolicies.filter(
                      (_, j) => j !== i,
                    ),
                  })
                }
              >
                <Trash2 size={12} />
              </Button>
            </li>
          ))}
        </ul>
      </section>
      <Field
        label="Permissions boundary"
        hint="Optional managed policy ARN that caps the role's maximum permissions."
      >
        <input
          className={fieldClass}
          placeholder="arn:aws:iam::123456789012:policy/Boundary"
          value={role.permissionsBoundary ?? ""}
          onChange={(e) =>
            onRole({
              ...role,
              permissionsBoundary:
                e.target.value === "" ? null : e.target.value,
            })
          }
        />
      </Field>
      {preview && (
        <ManagedPolicyPreview
          arn={preview}
          attached={arns.includes(preview)}
          onToggle={() => toggle(preview)}
          onClose={() => setPreview(null)}
        />
      )}
      {sheet && editing !== null && (
        <Dialog
          open
          onOpenChange={(o) => !o && setEditing(null)}
          title={`Inline policy: ${sheet.name}`}
          description="Validated as an identity-based policy. Changes save as you type."
          className="w-[min(64rem,calc(100vw-2rem))]"
        >
          <div className="h-[60vh]">
            <PolicyEditor
              text={sheet.document}
              onText={(document) => setInline(editing, { document })}
              policyType="identity"
              layoutId="inline"
            />
          </div>
        </Dialog>
      )}
    </div>
  );
}
