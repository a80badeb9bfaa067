// One policy document with its actions: open its policy, copy, and hand it to the IAM actions
// tool to validate.
import { ExternalLink, ShieldCheck } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "../../../lib/components/Button";
import { Spinner } from "../../../lib/components/Spinner";
import { CopyButton } from "../../../lib/CopyButton";
import type { PolicyType } from "../../../lib/policyHandover";
import { openInIamActions } from "../../../lib/policyHandover";
import { KindBadge } from "../badges";
import { useIam } from "../context";
import { Card, ErrorBox } from "./parts";
import { DocumentView } from "./DocumentView";

export type DocumentCardProps = {
  elementId?: string;
  title: string;
  kind: string;
  document: string | null;
  error?: string | null | unknown;
  arn?: string | null;
  versionId?: string | null;
  viaGroup?: string | null;
  validation?: PolicyType;
  actions?: ReactNode;
  loading?: boolean;
  showBadge?: boolean;
  validate?: boolean;
};

export function DocumentCard({
  elementId,
  title,
  kind,
  document,
  error,
  arn,
  versionId,
  viaGroup,
  validation = "identity",
  actions,
  loading,
  showBadge = true,
  validate = true,
}: DocumentCardProps) {
  const { open } = useIam();
  const hasDocument = document !== null && document !== "";
  let body: ReactNode;
  if (loading)
    body = (
      <span className="flex items-center gap-2 text-muted-foreground">
        <Spinner size={12} /> Loading document…
      </span>
    );
  else if (error) body = <ErrorBox error={error} what="this policy document" />;
  else if (hasDocument)
    body = <DocumentView text={document} label={`${title} document`} />;
  else body = <span className="text-muted-foreground">Empty document.</span>;
  return (
    <Card
      id={elementId}
      label={title}
      title={
        <span className="flex min-w-0 items-center gap-2">
          <span className="truncate font-mono" title={arn ?? title}>
            {title}
          </span>
          {showBadge ? <KindBadge kind={kind} /> : null}
          {viaGroup ? (
            <span
              className="rounded border border-border px-1 text-[0.7rem] font-normal"
              title={`Granted through group ${viaGroup}`}
            >
              via {viaGroup}
            </span>
          ) : null}
          {versionId ? (
            <span className="text-[0.7rem] font-normal text-muted-foreground">
              {versionId}
            </span>
          ) : null}
        </span>
      }
      actions={
        <>
          {actions}
          {arn ? (
            <Button
              size="sm"
              variant="ghost"
              title="Open this policy in the Policies tab"
              onClick={() => open("policies", arn)}
            >
              <ExternalLink size={12} /> Policy
            </Button>
          ) : null}
          {hasDocument ? (
            <>
              <CopyButton text={document} iconSize={12} title="Copy" />
              {validate ? (
                <Button
                  size="sm"
                  variant="ghost"
                  title="Open in AWS IAM Actions to validate and edit"
                  onClick={() => openInIamActions(document, validation)}
                >
                  <ShieldCheck size={12} /> Validate
                </Button>
              ) : null}
            </>
          ) : null}
        </>
      }
    >
      {body}
    </Card>
  );
}
