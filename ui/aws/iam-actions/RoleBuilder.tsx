// The "role" tab: a four-step wizard describing a role, rendered offline 250 ms after each
// change, with the trust policy and inline policies validated and the exports beside it.
import { keepPreviousData, useQueries, useQuery } from "@tanstack/react-query";
import { Check } from "lucide-react";
import { useEffect, useState } from "react";
import { Button } from "../../lib/components/Button";
import { invoke } from "../../lib/ipc";
import { usePersistentState } from "../../lib/usePersistentState";
import { useDebouncedValue } from "../../shell/kit/useDebouncedValue";
import { useStacked } from "../iam/IamSplit";
import { countBySeverity } from "./findings";
import { NAMESPACE, type ValidationReport } from "./model";
import { PermissionsStep } from "./PermissionsStep";
import { ResizablePanels } from "./ResizablePanels";
import { SeverityCounts } from "./SeverityCounts";
import { RoleExports } from "./RoleExports";
import type { ExportId, RoleArtifacts, RoleSpec } from "./roleModel";
import {
  DEFAULT_ROLE,
  STEPS,
  documentsUnderValidation,
  restoredRole,
} from "./roleModel";
import { ReviewStep, SettingsStep } from "./SettingsStep";
import { TrustStep } from "./TrustStep";

export function RoleBuilder({ policyText }: { policyText: string }) {
  const [stored, setStored] = usePersistentState<unknown>(
    "role-spec",
    DEFAULT_ROLE,
    NAMESPACE,
  );
  const [step, setStep] = usePersistentState<number>("role-step", 0, NAMESPACE);
  const [output, setOutput] = usePersistentState<ExportId>(
    "role-output",
    "trust",
    NAMESPACE,
  );
  const stacked = useStacked();
  const role = restoredRole(stored);
  const setRole = (r: RoleSpec) => setStored(r);
  const at = Math.min(3, Math.max(0, Number.isInteger(step) ? step : 0));

  const spec = useDebouncedValue(role, 250);
  const rendered = useQuery({
    queryKey: ["iam-actions", "iam_render_role", spec],
    queryFn: () => invoke<RoleArtifacts>("iam_render_role", { spec }),
    staleTime: Infinity,
    retry: false,
    placeholderData: keepPreviousData,
  });
  // A failed render keeps the artifacts of the last one that worked.
  const [artifacts, setArtifacts] = useState<RoleArtifacts | null>(null);
  useEffect(() => {
    if (rendered.data && !rendered.isPlaceholderData)
      setArtifacts(rendered.data);
  }, [rendered.data, rendered.isPlaceholderData]);

  const docs = documentsUnderValidation(role, artifacts);
  const reports = useQueries({
    queries: docs.map((d) => ({
      queryKey: ["iam-actions", "iam_validate_policy", d.text, d.type],
      queryFn: () =>
        invoke<ValidationReport>("iam_validate_policy", {
          text: d.text,
          policyType: d.type,
        }),
      staleTime: Infinity,
      retry: false,
    })),
  }).map((q) => q.data);
  const counts = countBySeverity(reports.flatMap((r) => r?.findings ?? []));
  counts.error += artifacts?.issues.length ?? 0;

  const wizard = (
    <section
      className="flex h-full min-h-0 flex-col rounded border border-border"
      aria-label="Role wizard"
    >
      <header className="flex items-center gap-2 border-b border-border p-1 text-sm">
        <span className="font-medium">Role wizard</span>
        <SeverityCounts counts={counts} />
      </header>
      <nav
        className="flex flex-wrap gap-1 border-b border-border p-1"
        aria-label="Wizard steps"
      >
        {STEPS.map((name, i) => (
          <Button
            key={name}
            size="sm"
            variant={i === at ? "default" : "ghost"}
            aria-current={i === at ? "step" : undefined}
            onClick={() => setStep(i)}
          >
            {i < at ? <Check size={12} /> : <span>{i + 1}</span>} {name}
          </Button>
        ))}
      </nav>
      <div className="min-h-0 flex-1 overflow-auto p-2">
        {at === 0 && (
          <TrustStep
            trust={role.trust}
            onChange={(trust) => setRole({ ...role, trust })}
          />
        )}
        {at === 1 && (
          <PermissionsStep
            role={role}
            onRole={setRole}
            policyText={policyText}
          />
        )}
        {at === 2 && <SettingsStep role={role} onRole={setRole} />}
        {at === 3 && (
          <ReviewStep
            issues={artifacts?.issues ?? []}
            docs={docs}
            reports={reports}
            onStep={setStep}
          />
        )}
      </div>
      <footer className="flex items-center gap-2 border-t border-border p-1">
        <Button
          size="sm"
          variant="outline"
          disabled={at === 0}
          onClick={() => setStep(at - 1)}
        >
          Back
        </Button>
        <Button
          size="sm"
          variant="ghost"
          title="Start over"
          onClick={() => setRole(DEFAULT_ROLE)}
        >
          Reset
        </Button>
        <Button
          size="sm"
          className="ml-auto"
          disabled={at === 3}
          onClick={() => setStep(at + 1)}
        >
          Next
        </Button>
      </footer>
    </section>
  );
  const exports = (
    <RoleExports
      role={role}
      artifacts={artifacts}
      output={output}
      onOutput={setOutput}
    />
  );

  if (stacked)
    return (
      <div className="flex h-full min-h-0 flex-col gap-2" data-layout="stacked">
        <div className="min-h-0 flex-1">{wizard}</div>
        <div className="min-h-0 flex-1">{exports}</div>
      </div>
    );
  return (
    <ResizablePanels
      id="iam-actions-role"
      direction="row"
      panels={[
        { node: wizard, size: 52, min: 30, label: "wizard" },
        { node: exports, size: 48, min: 25, label: "export" },
      ]}
    />
  );
}
