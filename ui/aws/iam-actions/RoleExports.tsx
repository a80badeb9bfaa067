// The role builder's export panel: the rendered texts, copied or saved through the save dialog.
import { CopyButton } from "../../lib/CopyButton";
import { Button } from "../../lib/components/Button";
import { saveTextWithDialog } from "../../lib/dialogs";
import { exportFileName } from "../../lib/format";
import { toastError } from "../../lib/toast";
import { CodeView } from "./CodeView";
import { NAMESPACE } from "./model";
import type { ExportId, RoleArtifacts, RoleSpec } from "./roleModel";
import { EXPORTS, exportLabel, exportText } from "./roleModel";

export function RoleExports({
  role,
  artifacts,
  output,
  onOutput,
}: {
  role: RoleSpec;
  artifacts: RoleArtifacts | null;
  output: ExportId;
  onOutput: (id: ExportId) => void;
}) {
  const current = EXPORTS.find((e) => e.id === output) ?? EXPORTS[0];
  const text = exportText(artifacts, current.id);
  const label = exportLabel(role, current.id);
  const shownName = exportFileName(NAMESPACE, label, current.ext).replace(
    /-\d{8}-\d{6}\./,
    "-YYYYMMDD-HHmmss.",
  );
  return (
    <section
      className="flex h-full min-h-0 flex-col rounded border border-border"
      aria-label="Export"
    >
      <header className="flex flex-wrap items-center gap-1 border-b border-border p-1">
        <span className="mr-1 text-sm font-medium">Export</span>
        <span role="tablist" className="flex flex-wrap gap-1">
          {EXPORTS.map((e) => (
            <Button
              key={e.id}
              role="tab"
              aria-selected={output === e.id}
              size="sm"
              variant={output === e.id ? "default" : "ghost"}
              onClick={() => onOutput(e.id)}
            >
              {e.label}
            </Button>
          ))}
        </span>
        <span className="ml-auto flex items-center gap-1">
          <CopyButton text={text} />
          <Button
            size="sm"
            variant="outline"
            disabled={!text}
            onClick={() =>
              saveTextWithDialog(
                exportFileName(NAMESPACE, label, current.ext),
                text,
                current.ext,
                current.label,
              ).catch((e: unknown) => toastError("Could not save the file", e))
            }
          >
            Save
          </Button>
        </span>
      </header>
      <p
        className="border-b border-border px-2 py-0.5 font-mono text-[11px] text-muted-foreground"
        data-testid="export-name"
      >
        {shownName}
      </p>
      <div className="min-h-0 flex-1">
        <CodeView
          text={text}
          ext={current.ext}
          label={`${current.label} export`}
          testId="role-output"
        />
      </div>
    </section>
  );
}
