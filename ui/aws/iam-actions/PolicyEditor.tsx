// One policy text validated offline 300 ms after each change, with the findings listed and
// marked in the text; on request also checked by Access Analyzer, whose findings join the list.
import { clsx } from "clsx";
import { useMemo, useRef } from "react";
import { Button } from "../../lib/components/Button";
import { Spinner } from "../../lib/components/Spinner";
import { invoke } from "../../lib/ipc";
import { usePersistentState } from "../../lib/usePersistentState";
import { useDebouncedValue } from "../../shell/kit/useDebouncedValue";
import { AwsSignIn } from "./AwsSignIn";
import { useValidation } from "./api";
import type { ShownFinding } from "./findings";
import {
  AA_REGIONS,
  SEVERITY_TONE,
  awsShown,
  countBySeverity,
  localRange,
  pathMap,
  sortShown,
} from "./findings";
import { JsonCodeEditor, type JsonCodeEditorHandle } from "./JsonCodeEditor";
import { NAMESPACE, type PolicyType } from "./model";
import { ResizablePanels } from "./ResizablePanels";
import { SeverityCounts } from "./SeverityCounts";
import { useAwsCheck } from "./useAwsCheck";

export function PolicyEditor({
  text,
  onText,
  policyType,
  layoutId,
}: {
  text: string;
  onText: (t: string) => void;
  policyType: PolicyType;
  layoutId: "policy" | "trust" | "inline";
}) {
  const editor = useRef<JsonCodeEditorHandle>(null);
  const debounced = {
    text: useDebouncedValue(text, 300),
    policyType: useDebouncedValue(policyType, 300),
  };
  const report = useValidation(debounced.text, debounced.policyType);
  // A report is used only while it belongs to the text and type on screen.
  const local =
    report.data &&
    !report.isPlaceholderData &&
    debounced.text === text &&
    debounced.policyType === policyType
      ? report.data
      : null;
  const [region, setRegion] = usePersistentState<string>(
    "aa-region",
    "us-east-1",
    NAMESPACE,
  );
  const aws = useAwsCheck(text, policyType, region);

  const awsFindings = aws.current && aws.result ? aws.result.findings : null;
  const shown = useMemo(() => {
    const list: ShownFinding[] = [];
    if (local) {
      const map = pathMap(text);
      for (const f of local.findings)
        list.push({
          severity: f.severity,
          code: f.code,
          message: f.message,
          ...localRange(text, f, map),
          source: "local",
        });
    }
    if (awsFindings) list.push(...awsFindings.map((f) => awsShown(text, f)));
    return sortShown(list);
  }, [local, awsFindings, text]);

  const counts = countBySeverity(shown);
  const place = (f: ShownFinding) => editor.current?.select(f.from, f.to);

  const over = local !== null && local.size > local.sizeLimit;
  const editorPanel = (
    <section
      className="flex h-full min-h-0 flex-col rounded border border-border"
      aria-label="Policy editor"
    >
      <div className="flex items-center gap-2 border-b border-border p-1 text-xs">
        <span className="font-medium">JSON</span>
        {local && (
          <span
            className="text-muted-foreground"
            data-testid="policy-size"
            title="Characters excluding whitespace, as IAM counts them"
          >
            <span className={clsx(over && "font-bold text-red-600")}>
              {local.size.toLocaleString()} / {local.sizeLimit.toLocaleString()}
            </span>{" "}
            chars · {local.statementCount}{" "}
            {local.statementCount === 1 ? "statement" : "statements"}
          </span>
        )}
      </div>
      <div className="min-h-0 flex-1">
        <JsonCodeEditor
          ref={editor}
          text={text}
          onText={onText}
          findings={shown}
          findingsText={text}
          label="Policy text"
        />
      </div>
    </section>
  );

  const findingsPanel = (
    <section
      className="flex h-full min-h-0 flex-col rounded border border-border"
      aria-label="Findings"
    >
      <header className="flex flex-wrap items-center gap-2 border-b border-border p-1 text-sm">
        <span className="font-medium">Findings</span>
        <SeverityCounts counts={counts} />
        {!local && <Spinner />}
        <span className="ml-auto flex items-center gap-1">
          <select
            aria-label="Access Analyzer region"
            title="Access Analyzer region"
            className="rounded border border-border bg-background px-1 text-xs disabled:opacity-50"
            disabled={!aws.signedIn}
            value={region}
            onChange={(e) => setRegion(e.target.value)}
          >
            {AA_REGIONS.map((r) => (
              <option key={r} value={r}>
                {r}
              </option>
            ))}
          </select>
          <Button
            size="sm"
            variant="outline"
            disabled={!aws.signedIn || aws.running || text.trim() === ""}
            title={
              aws.signedIn
                ? "Run IAM Access Analyzer ValidatePolicy (read-only)"
                : "Sign in to AWS to validate with Access Analyzer"
            }
            onClick={() => void aws.run()}
          >
            {aws.running && <Spinner />}
            Validate with AWS
          </Button>
          <AwsSignIn />
        </span>
      </header>
      <div className="min-h-0 flex-1 overflow-auto p-1 text-sm">
        {aws.failure && (
          <p role="alert" className="text-red-600">
            {aws.failure}
          </p>
        )}
        {aws.result && !aws.current && (
          <p className="text-muted-foreground">
            The policy changed since the last AWS validation; AWS findings are
            hidden until you run it again.
          </p>
        )}
        {aws.current && aws.result?.findings.length === 0 && (
          <p className="text-emerald-600">Access Analyzer found no issues.</p>
        )}
        {local && shown.length === 0 && (
          <p className="text-emerald-600">No issues found.</p>
        )}
        <ul>
          {shown.map((f, i) => (
            <li key={`${f.source}-${f.code}-${f.from}-${i}`}>
              <div
                role="button"
                tabIndex={0}
                className="w-full cursor-pointer rounded p-1 text-left hover:bg-muted"
                onClick={() => place(f)}
                onKeyDown={(e) => e.key === "Enter" && place(f)}
                data-code={f.code}
                data-source={f.source}
              >
                <span
                  className={clsx(
                    "mr-1 text-xs font-semibold uppercase",
                    SEVERITY_TONE[f.severity],
                  )}
                >
                  {f.severity}
                </span>
                <code className="text-xs">{f.code}</code>
                {f.source === "aws" && (
                  <span className="ml-1 rounded bg-muted px-1 text-[10px] font-semibold">
                    AWS
                  </span>
                )}
                <div>{f.message}</div>
                {f.link && (
                  <button
                    className="text-xs text-primary underline"
                    onClick={(e) => {
                      e.stopPropagation();
                      void invoke("plugin:opener|open_url", { url: f.link });
                    }}
                  >
                    Learn more
                  </button>
                )}
              </div>
            </li>
          ))}
        </ul>
      </div>
    </section>
  );

  return (
    <ResizablePanels
      id={`iam-actions-editor-${layoutId}`}
      direction="column"
      panels={[
        { node: editorPanel, size: 68, min: 25, label: "editor" },
        { node: findingsPanel, size: 32, min: 12, label: "findings" },
      ]}
    />
  );
}
