import { FileText, Shield, User, Users } from "lucide-react";
import { useState } from "react";
import { Select } from "../../../lib/components/Select";
import { usePolicyDetail, usePolicyDocument } from "../api";
import { KindBadge } from "../badges";
import { dateText, dateTimeText, lastPart } from "../model";
import { DocumentCard } from "./DocumentCard";
import {
  Card,
  ChipList,
  ErrorBox,
  PaneFrame,
  SectionPart,
  SummaryRows,
  TagsCard,
} from "./parts";
import type { Row } from "./parts";

export function PolicyPane({ arn }: { arn: string }) {
  // The chosen version belongs to this pane: another policy starts at its default again.
  const [version, setVersion] = useState<string | null>(null);
  const q = usePolicyDetail(arn);
  const doc = usePolicyDocument(arn, version);
  const d = q.data;
  return (
    <PaneFrame
      name={d?.policy.name || lastPart(arn) || arn}
      icon={<FileText size={16} />}
      arn={arn}
      fetching={doc.isFetching}
      what="policy"
      query={q}
    >
      {(d) => {
        const p = d.policy;
        const kind = p.awsManaged ? "aws" : "managed";
        const rows: Row[] = [
          { label: "ARN", value: p.arn, copy: p.arn },
          { label: "Policy ID", value: p.id, copy: p.id },
          { label: "Path", value: p.path },
        ];
        if (d.description)
          rows.push({ label: "Description", value: d.description });
        rows.push(
          { label: "Created", value: dateTimeText(p.created) },
          { label: "Updated", value: dateTimeText(p.updated) },
          { label: "Default version", value: p.defaultVersionId ?? "—" },
          {
            label: "Attachments",
            value: `${p.attachmentCount}${
              p.boundaryUsageCount > 0
                ? ` · used as a boundary ${p.boundaryUsageCount}×`
                : ""
            }`,
          },
        );
        if (!p.attachable) rows.push({ label: "Attachable", value: "No" });
        const used = d.usedBy.value;
        const versions = d.versions.value ?? [];
        const defaultId = p.defaultVersionId;
        return (
          <>
            <Card title="Summary" actions={<KindBadge kind={kind} />}>
              <SummaryRows rows={rows} />
            </Card>
            <Card
              title="Used by"
              count={
                used
                  ? used.roles.length + used.users.length + used.groups.length
                  : undefined
              }
            >
              <SectionPart
                section={d.usedBy}
                what="the entities using this policy"
              >
                {(u) =>
                  u.roles.length + u.users.length + u.groups.length === 0 ? (
                    <span className="text-muted-foreground">
                      Not attached to any role, user or group.
                    </span>
                  ) : (
                    <div className="flex flex-col gap-1">
                      {u.roles.length ? (
                        <ChipList
                          tab="roles"
                          items={u.roles}
                          empty=""
                          icon={<Shield size={11} />}
                        />
                      ) : null}
                      {u.users.length ? (
                        <ChipList
                          tab="users"
                          items={u.users}
                          empty=""
                          icon={<User size={11} />}
                        />
                      ) : null}
                      {u.groups.length ? (
                        <ChipList
                          tab="groups"
                          items={u.groups}
                          empty=""
                          icon={<Users size={11} />}
                        />
                      ) : null}
                    </div>
                  )
                }
              </SectionPart>
            </Card>
            <DocumentCard
              title="Policy document"
              kind={kind}
              showBadge={false}
              document={doc.data?.document ?? null}
              error={doc.error}
              loading={doc.isPending && !doc.isError}
              actions={
                versions.length > 1 ? (
                  <Select
                    ariaLabel="Policy version"
                    title="Policy version"
                    value={version ?? defaultId ?? undefined}
                    onValueChange={(v) =>
                      setVersion(v === defaultId ? null : v)
                    }
                    options={versions.map((v) => ({
                      value: v.id,
                      label: v.id,
                      hint: `${dateText(v.created)}${v.isDefault ? " · default" : ""}`,
                    }))}
                  />
                ) : null
              }
            />
            {d.versions.error ? (
              <ErrorBox error={d.versions.error} what="policy versions" />
            ) : null}
            <TagsCard tags={d.tags} />
          </>
        );
      }}
    </PaneFrame>
  );
}
