// The records the `iam_live_*` commands answer, key for key.
export interface TrustedEntity {
  kind: string;
  value: string;
}

export interface RoleSummary {
  name: string;
  id: string;
  arn: string;
  path: string;
  created: string | null;
  description: string | null;
  maxSessionDuration: number | null;
  trustPolicy: string;
  trustedEntities: TrustedEntity[];
  serviceLinked: boolean;
}

export interface UserSummary {
  name: string;
  id: string;
  arn: string;
  path: string;
  created: string | null;
  passwordLastUsed: string | null;
}

export interface GroupSummary {
  name: string;
  id: string;
  arn: string;
  path: string;
  created: string | null;
}

export interface PolicySummary {
  name: string;
  id: string;
  arn: string;
  path: string;
  defaultVersionId: string | null;
  attachmentCount: number;
  boundaryUsageCount: number;
  attachable: boolean;
  awsManaged: boolean;
  created: string | null;
  updated: string | null;
}

export interface Tag {
  key: string;
  value: string;
}

export interface Section<T> {
  value: T | null;
  error: string | null;
}

export interface AccessKey {
  id: string;
  status: string;
  created: string | null;
  lastUsed: string | null;
  lastUsedService: string | null;
  lastUsedRegion: string | null;
}

export interface MfaDevice {
  serial: string;
  enabled: string | null;
}

export interface PolicyVersionInfo {
  id: string;
  isDefault: boolean;
  created: string | null;
}

export interface PolicyEntities {
  roles: string[];
  users: string[];
  groups: string[];
}

export interface RoleActivity {
  name: string;
  lastUsed: string | null;
  region: string | null;
}

export interface UserActivity {
  name: string;
  keyLastUsed: string | null;
  keyLastUsedService: string | null;
  keyLastUsedRegion: string | null;
  activeKeys: number;
  passwordLastUsed: string | null;
}

export interface CredentialReport {
  generated: string | null;
  users: UserActivity[];
}

export interface RoleDetail {
  role: RoleSummary;
  lastUsed: string | null;
  lastUsedRegion: string | null;
  permissionsBoundary: string | null;
  tags: Tag[];
  instanceProfiles: Section<string[]>;
}

export interface UserDetail {
  user: UserSummary;
  permissionsBoundary: string | null;
  tags: Tag[];
  groups: Section<GroupSummary[]>;
  accessKeys: Section<AccessKey[]>;
  mfaDevices: Section<MfaDevice[]>;
}

export interface GroupDetail {
  group: GroupSummary;
  members: UserSummary[];
}

export interface PolicyDetail {
  policy: PolicySummary;
  description: string | null;
  tags: Tag[];
  versions: Section<PolicyVersionInfo[]>;
  usedBy: Section<PolicyEntities>;
}

export interface PolicyDocument {
  versionId: string;
  document: string;
}

export interface PrincipalPolicy {
  name: string;
  arn: string | null;
  kind: string;
  viaGroup: string | null;
  versionId: string | null;
  document: string | null;
  error: string | null;
}

export type PrincipalKind = "role" | "user" | "group";
export type PolicyScope = "local" | "aws" | "all";
export type ListId = "roles" | "users" | "groups" | "policies";
