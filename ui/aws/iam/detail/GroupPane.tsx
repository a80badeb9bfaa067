import { User, Users } from "lucide-react";
import { useGroupDetail } from "../api";
import { dateTimeText } from "../model";
import { Card, ChipList, PaneFrame, SummaryRows } from "./parts";
import { PermissionsSection } from "./PermissionsSection";

export function GroupPane({ name }: { name: string }) {
  const q = useGroupDetail(name);
  return (
    <PaneFrame
      name={name}
      icon={<Users size={16} />}
      arn={q.data?.group.arn}
      what="group"
      query={q}
    >
      {(d) => (
        <>
          <Card title="Summary">
            <SummaryRows
              rows={[
                { label: "ARN", value: d.group.arn, copy: d.group.arn },
                { label: "Group ID", value: d.group.id, copy: d.group.id },
                { label: "Path", value: d.group.path },
                { label: "Created", value: dateTimeText(d.group.created) },
              ]}
            />
          </Card>
          <Card title="Members" count={d.members.length}>
            <ChipList
              tab="users"
              items={d.members.map((m) => m.name)}
              empty="No users in this group."
              icon={<User size={11} />}
            />
          </Card>
          <PermissionsSection kind="group" name={name} />
        </>
      )}
    </PaneFrame>
  );
}
