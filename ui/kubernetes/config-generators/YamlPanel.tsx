import type { ReactNode } from "react";
import { CodeEditor } from "../../aws/s3/preview/CodeEditor";
import { Button } from "../../lib/components/Button";
import { YAML_WORDS, copyText } from "./CommandHelpers";
import { InlineCheck } from "./InlineCheck";

// The manifest tools' YAML card: title, Wrap, Copy, the highlighted editor and the error.
export function YamlPanel({
  title,
  help,
  label,
  yaml,
  onEdit,
  wrap,
  onWrap,
  height,
  error,
  testId,
  className = "flex flex-col gap-2",
}: {
  title: string;
  help?: ReactNode;
  // The editor's accessible name.
  label: string;
  yaml: string;
  onEdit: (text: string) => void;
  wrap: boolean;
  onWrap: (wrap: boolean) => void;
  height: number;
  error: string | null;
  testId?: string;
  className?: string;
}) {
  return (
    <section aria-label={title} className={className}>
      <div className="flex items-center gap-2">
        <h2 className="font-semibold">{title}</h2>
        {help}
        <InlineCheck
          label="Wrap"
          checked={wrap}
          onChange={onWrap}
          className="ml-auto flex items-center gap-1 text-sm"
        />
        <Button
          size="sm"
          variant="outline"
          disabled={!yaml}
          onClick={() => void copyText(yaml, YAML_WORDS)}
        >
          Copy
        </Button>
      </div>
      <div
        style={{ height }}
        className="overflow-hidden rounded-md border border-border"
        data-testid={testId}
      >
        <CodeEditor
          value={yaml}
          // A text set from the form comes back from the editor too; only typing is an edit.
          onChange={(text) => {
            if (text !== yaml) onEdit(text);
          }}
          editable
          wrap={wrap}
          syntax="YAML"
          label={label}
        />
      </div>
      {error ? (
        <p role="alert" className="text-sm text-red-600">
          {error}
        </p>
      ) : null}
    </section>
  );
}
