import { ShieldCheck } from "lucide-react";
import { useRoleDetail } from "../api";
import { TrustChip } from "../badges";
import { dateTimeText, maxSessionText, sinceText } from "../model";
import { DocumentCard } from "./DocumentCard";
import {
  Card,
  BoundaryValue,
  PaneFrame,
  SectionPart,
  SummaryRows,
  TagsCard,
} from "./parts";
import type { Row } from "./parts";
import { PermissionsSection } from "./PermissionsSection";

export function RolePane({ name }: { name: string }) {
  const q = useRoleDetail(name);
  return (
    <PaneFrame
      name={name}
      icon={<ShieldCheck size={16} />}
      arn={q.data?.role.arn}
      what="role"
      query={q}
    >
      {(d) => {
        const r = d.role;
        const rows: Row[] = [
          { label: "ARN", value: r.arn, copy: r.arn },
          { label: "Role ID", value: r.id, copy: r.id },
          { label: "Path", value: r.path },
        ];
        if (r.description)
          rows.push({ label: "Description", value: r.description });
        rows.push(
          { label: "Created", value: dateTimeText(r.created) },
          {
            label: "Last used",
            value: d.lastUsed
              ? `${sinceText(d.lastUsed)} · ${dateTimeText(d.lastUsed)}${
                  d.lastUsedRegion ? ` · ${d.lastUsedRegion}` : ""
                }`
              : "Never",
          },
          { label: "Max session", value: maxSessionText(r.maxSessionDuration) },
          {
            label: "Boundary",
            value: <BoundaryValue arn={d.permissionsBoundary} />,
          },
          {
            label: "Instance profiles",
            value: (
              <SectionPart
                section={d.instanceProfiles}
                what="instance profiles"
              >
                {(names) => (names.length ? names.join(", ") : "—")}
              </SectionPart>
            ),
          },
        );
        if (r.serviceLinked)
          rows.push({
            label: "Type",
            value: "Service-linked role (managed by AWS)",
          });
        return (
          <>
            <Card title="Summary">
              <SummaryRows rows={rows} />
            </Card>
            <Card title="Trusted entities" count={r.trustedEntities.length}>
              {r.trustedEntities.length === 0 ? (
                <span className="text-muted-foreground">
                  No Allow statement names a principal.
                </span>
              ) : (
                <div className="flex flex-wrap gap-1">
                  {r.trustedEntities.map((e) => (
                    <TrustChip key={`${e.kind}:${e.value}`} entity={e} />
                  ))}
                </div>
              )}
            </Card>
            <DocumentCard
              title="Trust relationship"
              kind="trust"
              document={r.trustPolicy || null}
              validation="trust"
            />
            <PermissionsSection kind="role" name={name} />
            <TagsCard tags={d.tags} />
          </>
        );
      }}
    </PaneFrame>
  );
}
