import { clsx } from "clsx";
import { useState } from "react";
import { Spinner } from "../../../lib/components/Spinner";
import type { S3Service } from "../service";
import {
  filterWords,
  ruleCountWords,
  ruleSteps,
  ruleTitle,
} from "./lifecycleWords";
import { queryError, useLifecycleQuery } from "./queries";
import type { LifecycleRuleInfo } from "./types";

export type BucketLifecycleViewProps = {
  service: S3Service;
  bucket: string;
};

function RuleCard({
  rule,
  position,
}: {
  rule: LifecycleRuleInfo;
  position: number;
}) {
  const [showRaw, setShowRaw] = useState(false);
  const title = ruleTitle(rule, position);
  const enabled = rule.status === "Enabled";
  const steps = ruleSteps(rule);
  return (
    <article
      aria-label={title}
      className="rounded-lg border border-border bg-card p-4 text-sm"
    >
      <header className="flex items-center gap-2">
        <h3 className="font-semibold break-all">{title}</h3>
        <span
          className={clsx(
            "rounded-full px-2 py-0.5 text-xs font-medium",
            enabled
              ? "bg-emerald-500/15 text-emerald-700 dark:text-emerald-300"
              : "bg-muted text-muted-foreground",
          )}
        >
          {rule.status}
        </span>
      </header>
      {enabled ? null : (
        <p
          role="note"
          className="mt-2 rounded-md bg-amber-500/15 px-3 py-2 text-amber-800 dark:text-amber-200"
        >
          Disabled — S3 is not applying this rule. The steps below take effect
          only once it is enabled.
        </p>
      )}
      <p className="mt-2 text-muted-foreground break-all">
        {filterWords(rule)}
      </p>
      {steps.length > 0 ? (
        <ol className="mt-2 list-decimal space-y-0.5 pl-5">
          {steps.map((step, i) => (
            <li key={i}>{step}</li>
          ))}
        </ol>
      ) : (
        <p className="mt-2">No actions.</p>
      )}
      <button
        type="button"
        className="mt-3 text-xs text-primary hover:underline"
        aria-expanded={showRaw}
        onClick={() => setShowRaw((v) => !v)}
      >
        Show the rule as S3 returned it
      </button>
      {showRaw ? (
        <pre className="mt-2 max-h-80 overflow-auto rounded-md bg-muted p-2 text-xs whitespace-pre-wrap">
          {rule.raw}
        </pre>
      ) : null}
    </article>
  );
}

export function BucketLifecycleView({
  service,
  bucket,
}: BucketLifecycleViewProps) {
  const lifecycle = useLifecycleQuery(service, bucket);
  if (lifecycle.error) {
    return (
      <p
        role="alert"
        className="rounded-md border border-destructive/40 p-3 text-sm text-destructive"
      >
        {queryError(lifecycle.error)}
      </p>
    );
  }
  const rules = lifecycle.data;
  if (!rules) {
    return (
      <p
        className="flex items-center gap-2 text-sm text-muted-foreground"
        aria-busy
      >
        <Spinner /> Reading lifecycle rules…
      </p>
    );
  }
  return (
    <div className="space-y-3">
      <p className="text-sm text-muted-foreground">
        {`${ruleCountWords(rules.length)}. S3 applies them once a day, in the background; transitions are what move data into the colder storage classes shown on the Capacity tab. Edit rules in the S3 console.`}
      </p>
      {rules.map((rule, i) => (
        <RuleCard key={`${i}-${rule.id ?? ""}`} rule={rule} position={i + 1} />
      ))}
    </div>
  );
}
