// Wizard steps "Settings" (name, path, description, session length, tags) and "Review".
import { clsx } from "clsx";
import { X } from "lucide-react";
import { Button } from "../../lib/components/Button";
import type { ValidationReport } from "./model";
import { SEVERITY_RANK, SEVERITY_TONE } from "./findings";
import type { RoleSpec, ValidatedDoc } from "./roleModel";
import { SESSION_HOURS } from "./roleModel";
import { Field, fieldClass } from "./TrustStep";

export function SettingsStep({
  role,
  onRole,
}: {
  role: RoleSpec;
  onRole: (r: RoleSpec) => void;
}) {
  const setTag = (i: number, patch: Partial<RoleSpec["tags"][number]>) =>
    onRole({
      ...role,
      tags: role.tags.map((t, j) => (j === i ? { ...t, ...patch } : t)),
    });
  return (
    <div className="space-y-4">
      <section className="space-y-2">
        <h4 className="font-medium">Role</h4>
        <Field
          label="Role name"
          hint="1-64 characters: letters, digits, +=,.@_-"
        >
          <input
            className={fieldClass}
            value={role.name}
            onChange={(e) => onRole({ ...role, name: e.target.value })}
          />
        </Field>
        <Field label="Path" hint="e.g. / or /service-role/">
          <input
            className={fieldClass}
            value={role.path}
            onChange={(e) => onRole({ ...role, path: e.target.value })}
          />
        </Field>
        <Field label="Description">
          <textarea
            className={fieldClass}
            value={role.description}
            onChange={(e) => onRole({ ...role, description: e.target.value })}
          />
        </Field>
      </section>
      <section className="space-y-2">
        <Field label="Session" hint="How long sessions for this role can last.">
          <select
            className={fieldClass}
            value={String(role.maxSessionDuration)}
            onChange={(e) =>
              onRole({ ...role, maxSessionDuration: Number(e.target.value) })
            }
          >
            {!SESSION_HOURS.some(
              (h) => h * 3600 === role.maxSessionDuration,
            ) && (
              <option value={role.maxSessionDuration}>
                {role.maxSessionDuration} seconds
              </option>
            )}
            {SESSION_HOURS.map((h) => (
              <option key={h} value={h * 3600}>
                {h} {h === 1 ? "hour" : "hours"}
              </option>
            ))}
          </select>
        </Field>
      </section>
      <section className="space-y-2" aria-label="Tags">
        <div className="flex items-center gap-2">
          <h4 className="font-medium">Tags ({role.tags.length})</h4>
          <Button
            size="sm"
            variant="outline"
            onClick={() =>
              onRole({ ...role, tags: [...role.tags, { key: "", value: "" }] })
            }
          >
            Add tag
          </Button>
        </div>
        {role.tags.length === 0 && (
          <p className="text-sm text-muted-foreground">No tags.</p>
        )}
        {role.tags.map((t, i) => (
          <div key={i} className="flex items-center gap-2">
            <input
              className={fieldClass}
              aria-label="Key"
              placeholder="Key"
              value={t.key}
              onChange={(e) => setTag(i, { key: e.target.value })}
            />
            <input
              className={fieldClass}
              aria-label="Value"
              placeholder="Value"
              value={t.value}
              onChange={(e) => setTag(i, { value: e.target.value })}
            />
            <Button
              size="icon"
              variant="ghost"
              aria-label="Remove tag"
              onClick={() =>
                onRole({ ...role, tags: role.tags.filter((_, j) => j !== i) })
              }
            >
              <X size={12} />
            </Button>
          </div>
        ))}
      </section>
    </div>
  );
}

export function ReviewStep({
  issues,
  docs,
  reports,
  onStep,
}: {
  issues: string[];
  docs: ValidatedDoc[];
  reports: (ValidationReport | undefined)[];
  onStep: (step: number) => void;
}) {
  return (
    <div className="space-y-4 text-sm">
      <section aria-label="Role settings" className="space-y-1">
        <div className="flex items-center gap-2">
          <h4 className="font-medium">Role settings</h4>
          <Button size="sm" variant="ghost" onClick={() => onStep(2)}>
            Edit
          </Button>
        </div>
        {issues.length === 0 ? (
          <p className="text-emerald-600">
            No problems with the role settings.
          </p>
        ) : (
          <ul aria-label="Role issues">
            {issues.map((i) => (
              <li key={i} className="text-red-600">
                {i}
              </li>
            ))}
          </ul>
        )}
      </section>
      {docs.map((d, i) => {
        const report = reports[i];
        const findings = report
          ? [...report.findings].sort(
              (a, b) => SEVERITY_RANK[a.severity] - SEVERITY_RANK[b.severity],
            )
          : [];
        return (
          <section key={d.label} aria-label={d.label} className="space-y-1">
            <div className="flex items-center gap-2">
              <h4 className="font-medium">{d.label}</h4>
              <Button size="sm" variant="ghost" onClick={() => onStep(d.step)}>
                Edit
              </Button>
            </div>
            {!report ? (
              <p className="text-muted-foreground">Validating…</p>
            ) : findings.length === 0 ? (
              <p className="text-emerald-600">No issues found.</p>
            ) : (
              <ul>
                {findings.map((f, j) => (
                  <li
                    key={j}
                    className={clsx(SEVERITY_TONE[f.severity])}
                    data-code={f.code}
                  >
                    <span className="mr-1 text-xs font-semibold uppercase">
                      {f.severity}
                    </span>
                    {f.message}
                  </li>
                ))}
              </ul>
            )}
          </section>
        );
      })}
      <p className="text-muted-foreground">
        Nothing is sent to AWS. Copy or save an export on the right and apply it
        with your usual tooling.
      </p>
    </div>
  );
}
