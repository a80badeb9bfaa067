import { clsx } from "clsx";
import { AlertCircle, Copy } from "lucide-react";
import { useState } from "react";
import { describeAwsError } from "./awsError";
import { toast } from "./toast";

export type AwsErrorCardProps = {
  error: unknown;
  className?: string;
  showDetails?: boolean;
};

const ROWS = [
  { key: "userArn", label: "User:", copied: "User ARN" },
  {
    key: "missingPermission",
    label: "Missing Permission:",
    copied: "Permission",
  },
  { key: "service", label: "Service:", copied: "Service" },
  { key: "requestId", label: "Request ID:", copied: "Request ID" },
  { key: "hostId", label: "Host ID:", copied: "Host ID" },
] as const;

export function AwsErrorCard({
  error,
  className,
  showDetails = true,
}: AwsErrorCardProps) {
  const text = error instanceof Error ? error.message : String(error);
  const described = describeAwsError(text);
  const [open, setOpen] = useState(false);
  const details = described.details;
  const copy = async (value: string, label: string) => {
    try {
      await navigator.clipboard.writeText(value);
      toast({
        title: "Copied to clipboard",
        description: `${label} copied successfully`,
      });
    } catch {
      toast({
        title: "Copy failed",
        description: "Failed to copy to clipboard",
        variant: "destructive",
      });
    }
  };
  return (
    <div
      role="alert"
      className={clsx(
        "rounded-lg border border-red-300 bg-red-50 p-4 text-red-900 dark:border-red-800 dark:bg-red-950/40 dark:text-red-200",
        className,
      )}
    >
      <div className="flex gap-3">
        <AlertCircle className="mt-0.5 shrink-0" size={18} />
        <div className="min-w-0 flex-1">
          <div className="font-semibold">{described.title}</div>
          <div className="mt-1 text-sm break-words">
            {described.description}
          </div>
          {showDetails && details ? (
            <>
              <button
                type="button"
                className="mt-2 text-xs underline"
                onClick={() => setOpen(!open)}
              >
                {open ? "Hide" : "Show"} Details
              </button>
              {open ? (
                <dl className="mt-2 grid gap-1 text-xs">
                  {ROWS.filter((r) => details[r.key]).map((r) => (
                    <div key={r.key} className="flex items-center gap-2">
                      <dt className="font-medium">{r.label}</dt>
                      <dd className="min-w-0 flex-1 truncate font-mono">
                        {details[r.key]}
                      </dd>
                      <button
                        type="button"
                        aria-label={`Copy ${r.copied}`}
                        onClick={() =>
                          void copy(details[r.key] ?? "", r.copied)
                        }
                      >
                        <Copy size={12} />
                      </button>
                    </div>
                  ))}
                </dl>
              ) : null}
            </>
          ) : null}
        </div>
      </div>
    </div>
  );
}
