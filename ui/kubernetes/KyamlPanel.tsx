import { clsx } from "clsx";
import { useEffect, useState } from "react";
import { Spinner } from "../lib/components/Spinner";
import { errorText, invoke } from "../lib/ipc";

// The raw object rendered as KYAML by the back end; an outdated answer is dropped.
export function KyamlPanel({
  raw,
  loading,
  wrap,
  includeManagedFields,
}: {
  raw: string | null;
  loading: boolean;
  wrap: boolean;
  includeManagedFields: boolean;
}) {
  const [result, setResult] = useState<{
    text: string | null;
    error: string | null;
    for: string | null;
  }>({
    text: null,
    error: null,
    for: null,
  });
  const key = raw ? `${includeManagedFields}:${raw}` : null;
  useEffect(() => {
    if (!raw || !key) return;
    let cancelled = false;
    invoke<string>("k8s_render_kyaml", { raw, includeManagedFields })
      .then((text) => !cancelled && setResult({ text, error: null, for: key }))
      .catch(
        (e: unknown) =>
          !cancelled &&
          setResult({ text: null, error: errorText(e), for: key }),
      );
    return () => {
      cancelled = true;
    };
  }, [raw, includeManagedFields, key]);
  if (raw === "") return <pre aria-label="kyaml" />;
  if (loading || !raw || result.for !== key) return <Spinner />;
  if (result.error)
    return <p className="text-sm text-red-600">{result.error}</p>;
  return (
    <pre
      aria-label="kyaml"
      data-format="kyaml"
      className={clsx(
        "max-h-[60vh] overflow-auto rounded-md border border-border bg-muted/30 p-3 font-mono text-xs",
        wrap ? "whitespace-pre-wrap break-all" : "whitespace-pre",
      )}
    >
      {result.text}
    </pre>
  );
}
