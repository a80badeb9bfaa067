// The policy being written: a text editor validated offline 300 ms after each change, with the
// findings listed and placed in the text, and a few samples to start from.
import { clsx } from "clsx";
import { useRef } from "react";
import { Button } from "../../lib/components/Button";
import { useDebouncedValue } from "../../shell/kit/useDebouncedValue";
import { useValidation } from "./api";
import { type Finding, type PolicyType, lineOf, pointerOffset } from "./model";

const SAMPLES: { label: string; type: PolicyType; doc: unknown }[] = [
  {
    label: "S3 read-only bucket",
    type: "identity",
    doc: {
      Version: "2012-10-17",
      Statement: [
        {
          Effect: "Allow",
          Action: ["s3:ListBucket"],
          Resource: "arn:aws:s3:::example-bucket",
        },
        {
          Effect: "Allow",
          Action: ["s3:GetObject"],
          Resource: "arn:aws:s3:::example-bucket/*",
        },
      ],
    },
  },
  {
    label: "EC2 trust",
    type: "trust",
    doc: {
      Version: "2012-10-17",
      Statement: [
        {
          Effect: "Allow",
          Principal: { Service: "ec2.amazonaws.com" },
          Action: "sts:AssumeRole",
        },
      ],
    },
  },
];

const TONE: Record<Finding["severity"], string> = {
  error: "text-red-600",
  security: "text-rose-600",
  warning: "text-amber-600",
  suggestion: "text-sky-600",
};

export function PolicyEditor({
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
  const editor = useRef<HTMLTextAreaElement>(null);
  const debounced = useDebouncedValue(text, 300);
  const report = useValidation(debounced, policyType);
  const findings = report.data?.findings ?? [];
  const lines = text.split("\n").length;
  const marked = new Set(
    findings.map(
      (f) => f.line ?? lineOf(debounced, pointerOffset(debounced, f.path) ?? 0),
    ),
  );

  const place = (f: Finding) => {
    const el = editor.current;
    if (!el) return;
    let offset: number;
    if (f.line !== null && f.column !== null) {
      const starts =
        text
          .split("\n")
          .slice(0, f.line - 1)
          .join("\n").length + (f.line > 1 ? 1 : 0);
      offset = starts + Math.max(0, f.column - 1);
    } else {
      offset = pointerOffset(text, f.path) ?? 0;
    }
    el.focus();
    el.setSelectionRange(offset, offset);
  };

  return (
    <div className="grid h-full min-h-0 grid-cols-[1fr_340px] gap-2">
      <section
        className="flex min-h-0 flex-col rounded border border-border"
        aria-label="Policy editor"
      >
        <div className="flex items-center gap-2 border-b border-border p-1 text-sm">
          <label className="flex items-center gap-1">
            Type
            <select
              aria-label="Policy type"
              className="rounded border border-border bg-background px-1"
              value={policyType}
              onChange={(e) => onPolicyType(e.target.value as PolicyType)}
            >
              <option value="identity">Identity</option>
              <option value="resource">Resource</option>
              <option value="trust">Trust</option>
              <option value="scp">SCP</option>
            </select>
          </label>
          {SAMPLES.map((s) => (
            <Button
              key={s.label}
              size="sm"
              variant="outline"
              onClick={() => {
                onText(JSON.stringify(s.doc, null, 2));
                onPolicyType(s.type);
              }}
            >
              {s.label}
            </Button>
          ))}
          {report.data && (
            <span
              className="ml-auto text-xs text-muted-foreground"
              data-testid="policy-size"
            >
              {report.data.size} / {report.data.sizeLimit} characters
            </span>
          )}
        </div>
        <div className="flex min-h-0 flex-1 overflow-auto font-mono text-xs">
          <div
            aria-hidden
            className="select-none border-r border-border px-1 text-right text-muted-foreground"
          >
            {Array.from({ length: lines }, (_, i) => (
              <div
                key={i}
                className={clsx(
                  "leading-5",
                  marked.has(i + 1) && "bg-red-200 dark:bg-red-900",
                )}
              >
                {i + 1}
              </div>
            ))}
          </div>
          <textarea
            ref={editor}
            aria-label="Policy text"
            spellCheck={false}
            className="min-h-full flex-1 resize-none bg-background p-0 pl-2 leading-5 outline-none"
            style={{ height: `${lines * 20 + 20}px` }}
            value={text}
            onChange={(e) => onText(e.target.value)}
          />
        </div>
      </section>
      <section
        className="flex min-h-0 flex-col rounded border border-border"
        aria-label="Findings"
      >
        <header className="border-b border-border p-2 text-sm font-medium">
          Findings{" "}
          <span className="text-muted-foreground">
            {report.data ? findings.length : "…"}
          </span>
        </header>
        <ul className="min-h-0 flex-1 overflow-auto p-1 text-sm">
          {report.data && findings.length === 0 && (
            <li className="text-emerald-600">
              No findings: the policy looks good.
            </li>
          )}
          {findings.map((f, i) => (
            <li key={`${f.code}-${f.path}-${i}`}>
              <button
                className="w-full rounded p-1 text-left hover:bg-muted"
                onClick={() => place(f)}
                data-code={f.code}
              >
                <span
                  className={clsx(
                    "mr-1 text-xs font-semibold uppercase",
                    TONE[f.severity],
                  )}
                >
                  {f.severity}
                </span>
                <code className="text-xs">{f.code}</code>
                <div>{f.message}</div>
                {f.path && (
                  <div className="text-xs text-muted-foreground">{f.path}</div>
                )}
              </button>
            </li>
          ))}
        </ul>
      </section>
    </div>
  );
}
