import { ShieldCheck } from "lucide-react";
import { useState } from "react";
import { Button } from "../../lib/components/Button";
import { ObjectDetail } from "../storage/ObjectDetail";
import { ObjectSection } from "../storage/ObjectSection";
import type { KindDef } from "../storage/sectionModel";
import { rowsOf } from "../storage/sectionModel";
import { accessColumns } from "./accessColumns";
import type { AccessListResult, AccessRow } from "./accessModel";
import { ACCESS_KINDS, accessNotice } from "./accessModel";
import type { AccessDetail } from "./AccessOverview";
import { AccessOverview } from "./AccessOverview";
import type { SectionProps } from "../sections";

// Built-ins start hidden each time the list shows (this hook lives with the list view).
function useAccessView(kind: KindDef, result: AccessListResult | undefined) {
  const [showBuiltIns, setShowBuiltIns] = useState(false);
  const all = rowsOf<AccessRow>(result?.rows, kind.variant);
  const rows = showBuiltIns ? all : all.filter((r) => !r.builtIn);
  const notice = accessNotice(
    result?.degradedReason,
    all.length - rows.length,
    kind.plural,
  );
  return {
    rows,
    notice,
    toolbarExtra:
      kind.id === "serviceAccount" ? null : (
        <Button
          size="sm"
          variant={showBuiltIns ? "default" : "outline"}
          aria-pressed={showBuiltIns}
          title="Kubernetes ships most RBAC objects itself; they are hidden unless you ask"
          onClick={() => setShowBuiltIns((v) => !v)}
        >
          {showBuiltIns ? "Hide" : "Show"} built-ins
        </Button>
      ),
  };
}

export function AccessSection({ item, target, onTargetDone }: SectionProps) {
  return (
    <ObjectSection<AccessListResult, AccessRow>
      section="access"
      family="access"
      settingsNamespace="eks-access"
      kinds={ACCESS_KINDS}
      item={item}
      target={target}
      onTargetDone={onTargetDone}
      icon={ShieldCheck}
      title="Access Control"
      description={
        <>
          Select a cluster above to browse Service Accounts, Roles, Role
          Bindings, Cluster Roles and Cluster Role Bindings. Read-only{" "}
          {"\u2014"} and every row can hand you the{" "}
          <code className="font-mono">kubectl auth can-i</code> command that
          answers what an identity can actually do.
        </>
      }
      nameWidth={320}
      columns={accessColumns}
      useView={useAccessView}
      detail={(kind, target, onBack) => (
        <ObjectDetail<AccessDetail>
          family="access"
          kind={kind}
          target={target}
          icon={ShieldCheck}
          onBack={onBack}
          rawOnce
          eventsNote={
            "RBAC objects rarely emit events \u2014 Kubernetes reports authorization failures against the workload that was denied, not against the role."
          }
          badge={(d) =>
            d.builtIn ? (
              <span
                className="rounded border border-border px-1 text-xs text-muted-foreground"
                title={
                  "Shipped by Kubernetes. Editing it is usually a mistake \u2014 the API server restores the defaults."
                }
              >
                built-in
              </span>
            ) : null
          }
          overview={(d) => <AccessOverview kind={kind} detail={d} />}
        />
      )}
    />
  );
}
