import { Users, User } from "lucide-react";
import { clsx } from "clsx";
import { CopyButton } from "../../../lib/CopyButton";
import { useUserDetail } from "../api";
import { dateText, dateTimeText, sinceText } from "../model";
import {
  Card,
  ChipList,
  BoundaryValue,
  PaneFrame,
  SectionPart,
  SummaryRows,
  TagsCard,
} from "./parts";
import { PermissionsSection } from "./PermissionsSection";

export function UserPane({ name }: { name: string }) {
  const q = useUserDetail(name);
  return (
    <PaneFrame
      name={name}
      icon={<User size={16} />}
      arn={q.data?.user.arn}
      what="user"
      query={q}
    >
      {(d) => {
        const u = d.user;
        return (
          <>
            <Card title="Summary">
              <SummaryRows
                rows={[
                  { label: "ARN", value: u.arn, copy: u.arn },
                  { label: "User ID", value: u.id, copy: u.id },
                  { label: "Path", value: u.path },
                  { label: "Created", value: dateTimeText(u.created) },
                  {
                    label: "Console sign-in",
                    value: u.passwordLastUsed
                      ? `${sinceText(u.passwordLastUsed)} · ${dateTimeText(u.passwordLastUsed)}`
                      : "Never / no password",
                  },
                  {
                    label: "Boundary",
                    value: <BoundaryValue arn={d.permissionsBoundary} />,
                  },
                  {
                    label: "MFA devices",
                    value: (
                      <SectionPart section={d.mfaDevices} what="MFA devices">
                        {(devices) =>
                          devices.length ? (
                            devices.map((m) => m.serial).join(", ")
                          ) : (
                            <span className="text-amber-700 dark:text-amber-300">
                              None
                            </span>
                          )
                        }
                      </SectionPart>
                    ),
                  },
                ]}
              />
            </Card>
            <Card title="Groups" count={d.groups.value?.length}>
              <SectionPart section={d.groups} what="the user's groups">
                {(groups) => (
                  <ChipList
                    tab="groups"
                    items={groups.map((g) => g.name)}
                    empty="Not a member of any group."
                    icon={<Users size={11} />}
                  />
                )}
              </SectionPart>
            </Card>
            <Card title="Access keys" count={d.accessKeys.value?.length}>
              <SectionPart section={d.accessKeys} what="access keys">
                {(keys) =>
                  keys.length === 0 ? (
                    <span className="text-muted-foreground">
                      No access keys.
                    </span>
                  ) : (
                    <table className="w-full text-xs">
                      <thead>
                        <tr className="text-left text-muted-foreground">
                          <th className="py-1 font-medium">Key ID</th>
                          <th className="py-1 font-medium">Status</th>
                          <th className="py-1 font-medium">Created</th>
                          <th className="py-1 font-medium">Last used</th>
                        </tr>
                      </thead>
                      <tbody>
                        {keys.map((k) => (
                          <tr key={k.id} className="border-t border-border/60">
                            <td className="py-1 font-mono">
                              {k.id}{" "}
                              <CopyButton
                                text={k.id}
                                iconSize={11}
                                title="Copy key ID"
                              />
                            </td>
                            <td
                              className={clsx(
                                "py-1",
                                k.status === "Active" &&
                                  "text-emerald-700 dark:text-emerald-300",
                              )}
                            >
                              {k.status}
                            </td>
                            <td className="py-1">{dateText(k.created)}</td>
                            <td
                              className="py-1"
                              title={k.lastUsed ?? undefined}
                            >
                              {sinceText(k.lastUsed)}
                              {k.lastUsedService
                                ? ` · ${k.lastUsedService}`
                                : ""}
                              {k.lastUsedService && k.lastUsedRegion
                                ? ` · ${k.lastUsedRegion}`
                                : ""}
                            </td>
                          </tr>
                        ))}
                      </tbody>
                    </table>
                  )
                }
              </SectionPart>
            </Card>
            <PermissionsSection kind="user" name={name} />
            <TagsCard tags={d.tags} />
          </>
        );
      }}
    </PaneFrame>
  );
}
