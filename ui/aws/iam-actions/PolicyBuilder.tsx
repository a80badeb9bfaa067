// The "policy" tab: a toolbar over the visual builder and the policy editor, both editing the
// one persisted policy text.
import { useRef } from "react";
import { CopyButton } from "../../lib/CopyButton";
import { Button } from "../../lib/components/Button";
import { saveTextWithDialog } from "../../lib/dialogs";
import { exportFileName } from "../../lib/format";
import { reindentJson } from "../../lib/jsonText";
import { toast, toastError } from "../../lib/toast";
import { useStacked } from "../iam/IamSplit";
import {
  DEFAULT_POLICY,
  NAMESPACE,
  POLICY_TYPES,
  type PolicyType,
} from "./model";
import { PolicyEditor } from "./PolicyEditor";
import { ResizablePanels } from "./ResizablePanels";
import { SAMPLES, sampleText } from "./samples";
import { VisualBuilder } from "./VisualBuilder";

export function PolicyBuilder({
  text,
  onText,
  policyType,
  onPolicyType,
}: {
  text: string;
  onText: (t: string) => void;
  policyType: PolicyType;
  onPolicyType: (t: PolicyType) => void;
}) {
  const stacked = useStacked();
  const file = useRef<HTMLInputElement>(null);
  const samples = SAMPLES.filter((s) => s.type === policyType);

  const format = () => {
    const formatted = reindentJson(text);
    if (formatted !== null) onText(formatted);
    else {
      toast({
        title: "Cannot format",
        description: "Fix the JSON errors first.",
        variant: "destructive",
      });
    }
  };

  const open = async (chosen: File | undefined) => {
    if (!chosen) return;
    try {
      onText(await chosen.text());
    } catch (e) {
      toastError("Could not read the file", e);
    }
  };

  const save = () =>
    saveTextWithDialog(
      exportFileName(NAMESPACE, `policy-${policyType}`, "json"),
      text,
      "json",
      "JSON",
    ).catch((e: unknown) => toastError("Could not save the file", e));

  const panels = [
    {
      node: (
        <VisualBuilder text={text} onText={onText} policyType={policyType} />
      ),
      size: 48,
      min: 25,
      label: "visual builder",
    },
    {
      node: (
        <PolicyEditor
          text={text}
          onText={onText}
          policyType={policyType}
          layoutId="policy"
        />
      ),
      size: 52,
      min: 30,
      label: "editor",
    },
  ];

  return (
    <div className="flex h-full min-h-0 flex-col gap-2">
      <div
        className="flex flex-wrap items-center gap-2 text-sm"
        role="toolbar"
        aria-label="Policy toolbar"
      >
        <select
          aria-label="Policy type"
          title="Decides which rules apply (Principal, Resource, size limit)"
          className="h-8 rounded border border-border bg-background px-1"
          value={policyType}
          onChange={(e) => onPolicyType(e.target.value as PolicyType)}
        >
          {POLICY_TYPES.map((t) => (
            <option key={t.id} value={t.id}>
              {t.label}
            </option>
          ))}
        </select>
        <select
          aria-label="Samples"
          className="h-8 rounded border border-border bg-background px-1"
          value=""
          onChange={(e) => {
            const chosen = samples[Number(e.target.value)];
            if (chosen) onText(sampleText(chosen));
          }}
        >
          <option value="">{samples.length} samples for this type…</option>
          {samples.map((s, i) => (
            <option key={s.label} value={i} title={s.description}>
              {s.label}
            </option>
          ))}
        </select>
        <Button
          size="sm"
          variant="outline"
          onClick={() => onText(DEFAULT_POLICY)}
        >
          New
        </Button>
        <Button size="sm" variant="outline" onClick={format}>
          Format
        </Button>
        <CopyButton text={text} title="Copy" />
        <Button
          size="sm"
          variant="outline"
          onClick={() => file.current?.click()}
        >
          Open
        </Button>
        <input
          ref={file}
          type="file"
          hidden
          aria-label="Open policy file"
          accept=".json,application/json,text/plain"
          onChange={(e) => {
            void open(e.target.files?.[0]);
            e.target.value = "";
          }}
        />
        <Button size="sm" variant="outline" onClick={() => void save()}>
          Save
        </Button>
      </div>
      <div className="min-h-0 flex-1">
        {stacked ? (
          <div
            className="flex h-full min-h-0 flex-col gap-2"
            data-layout="stacked"
          >
            {panels.map((p) => (
              <div key={p.label} className="min-h-0 flex-1">
                {p.node}
              </div>
            ))}
          </div>
        ) : (
          <ResizablePanels
            id="iam-actions-policy"
            direction="row"
            panels={panels}
          />
        )}
      </div>
    </div>
  );
}
