// Every policy of a role, user or group (a user's through its groups too, when asked), as chips
// that scroll to one document card per policy.
import { Spinner } from "../../../lib/components/Spinner";
import { usePersistentState } from "../../../lib/usePersistentState";
import { ToggleChip } from "../../../shell/kit";
import { usePrincipalPolicies } from "../api";
import { KindBadge } from "../badges";
import { documentElementId, NAMESPACE } from "../model";
import type { PrincipalKind } from "../types";
import { DocumentCard } from "./DocumentCard";
import { Card, ErrorBox } from "./parts";

export function PermissionsSection({
  kind,
  name,
}: {
  kind: PrincipalKind;
  name: string;
}) {
  const [includeSetting, setInclude] = usePersistentState<boolean>(
    "user-include-groups",
    true,
    NAMESPACE,
  );
  const includeGroups = kind === "user" && includeSetting;
  const policies = usePrincipalPolicies(kind, name, includeGroups);
  const items = policies.data;

  let body;
  if (policies.isError)
    body = <ErrorBox error={policies.error} what="the policies" />;
  else if (!items)
    body = (
      <span className="text-muted-foreground">
        Loading policies and documents…
      </span>
    );
  else if (items.length === 0)
    body = (
      <span className="text-muted-foreground">
        No permissions policies
        {includeGroups ? " (directly or through groups)" : ""}.
      </span>
    );
  else
    body = (
      <div className="flex flex-wrap gap-1">
        {items.map((item, i) => (
          <button
            key={documentElementId(i, item.arn ?? item.name)}
            type="button"
            title={item.arn ?? item.name}
            onClick={() =>
              document
                .getElementById(documentElementId(i, item.arn ?? item.name))
                ?.scrollIntoView({ behavior: "smooth", block: "start" })
            }
            className="inline-flex items-center gap-1 rounded border border-border px-1.5 py-0.5 text-xs hover:bg-muted"
          >
            <span className="font-mono">{item.name}</span>
            <KindBadge kind={item.kind} />
            {item.viaGroup ? (
              <span className="text-muted-foreground">via {item.viaGroup}</span>
            ) : null}
            {item.error ? (
              <span className="text-destructive">error</span>
            ) : null}
          </button>
        ))}
      </div>
    );

  return (
    <>
      <Card
        title="Permissions policies"
        count={items?.length}
        actions={
          <>
            {policies.isFetching ? <Spinner size={12} /> : null}
            {kind === "user" ? (
              <ToggleChip
                on={includeSetting}
                onClick={() => setInclude(!includeSetting)}
              >
                Include group policies
              </ToggleChip>
            ) : null}
          </>
        }
      >
        {body}
      </Card>
      {(items ?? []).map((item, i) => (
        <DocumentCard
          key={documentElementId(i, item.arn ?? item.name)}
          elementId={documentElementId(i, item.arn ?? item.name)}
          title={item.name}
          kind={item.kind}
          document={item.document}
          error={item.error}
          arn={item.arn}
          versionId={item.versionId}
          viaGroup={item.viaGroup}
          validate={!item.arn}
        />
      ))}
    </>
  );
}
