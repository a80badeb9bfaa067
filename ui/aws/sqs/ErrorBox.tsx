import { errorText } from "../../lib/ipc";
import { errorHint } from "./model";

// A failure in words, with the hint that explains it when one matches.
export function ErrorBox({ error }: { error: unknown }) {
  if (!error) return null;
  const text = error instanceof Error ? error.message : errorText(error);
  const hint = errorHint(text);
  return (
    <div
      role="alert"
      className="rounded-md border border-rose-500/40 bg-rose-500/10 p-2 text-sm text-rose-700 dark:text-rose-300"
    >
      <div className="whitespace-pre-wrap break-words">{text}</div>
      {hint ? <div className="mt-1 font-semibold">{hint}</div> : null}
    </div>
  );
}
