// Pure parts of the role builder: the role description the back end renders, the trust kinds
// with their starting values, the known service principals and the exports.
import type { PolicyType } from "./model";

export type TrustSpec =
  | { kind: "service"; services: string[] }
  | {
      kind: "account";
      accountIds: string[];
      externalId: string;
      requireMfa: boolean;
    }
  | { kind: "githubOidc"; accountId: string; repo: string; subject: string }
  | {
      kind: "eksIrsa";
      accountId: string;
      region: string;
      oidcId: string;
      namespace: string;
      serviceAccount: string;
    }
  | { kind: "eksPodIdentity" }
  | { kind: "saml"; accountId: string; providerName: string }
  | { kind: "custom"; document: string };

export type TrustKind = TrustSpec["kind"];

export interface RoleSpec {
  name: string;
  path: string;
  description: string;
  maxSessionDuration: number;
  permissionsBoundary: string | null;
  trust: TrustSpec;
  managedPolicyArns: string[];
  inlinePolicies: { name: string; document: string }[];
  tags: { key: string; value: string }[];
}

export interface RoleArtifacts {
  trustPolicy: string;
  json: string;
  cli: string;
  cloudformation: string;
  terraform: string;
  issues: string[];
}

export const SERVICE_DOMAIN = "amazonaws.com";
export const principalOf = (part: string) => `${part}.${SERVICE_DOMAIN}`;
export const LAMBDA = principalOf("lambda");
export const POD_IDENTITY = principalOf("pods.eks");
export const GITHUB_OIDC_HOST = "token.actions.githubusercontent.com";

const CUSTOM_TRUST = JSON.stringify(
  {
    Version: "2012-10-17",
    Statement: [
      {
        Effect: "Allow",
        Principal: { Service: LAMBDA },
        Action: "sts:AssumeRole",
      },
    ],
  },
  null,
  2,
);

export const TRUST_KINDS: {
  kind: TrustKind;
  label: string;
  hint: string;
  start: () => TrustSpec;
}[] = [
  {
    kind: "service",
    label: "AWS service",
    hint: "Lambda, EC2, ECS tasks…",
    start: () => ({ kind: "service", services: [LAMBDA] }),
  },
  {
    kind: "account",
    label: "AWS account",
    hint: "This or another account",
    start: () => ({
      kind: "account",
      accountIds: [""],
      externalId: "",
      requireMfa: false,
    }),
  },
  {
    kind: "githubOidc",
    label: "GitHub Actions",
    hint: "OIDC for workflows",
    start: () => ({
      kind: "githubOidc",
      accountId: "",
      repo: "",
      subject: "ref:refs/heads/main",
    }),
  },
  {
    kind: "eksIrsa",
    label: "EKS IRSA",
    hint: "Kubernetes service account",
    start: () => ({
      kind: "eksIrsa",
      accountId: "",
      region: "us-east-1",
      oidcId: "",
      namespace: "default",
      serviceAccount: "",
    }),
  },
  {
    kind: "eksPodIdentity",
    label: "EKS Pod Identity",
    hint: POD_IDENTITY,
    start: () => ({ kind: "eksPodIdentity" }),
  },
  {
    kind: "saml",
    label: "SAML 2.0",
    hint: "Federated sign-in",
    start: () => ({ kind: "saml", accountId: "", providerName: "" }),
  },
  {
    kind: "custom",
    label: "Custom",
    hint: "Write it yourself",
    start: () => ({ kind: "custom", document: CUSTOM_TRUST }),
  },
];

export const KNOWN_SERVICES: { label: string; part: string }[] = [
  { label: "AWS Lambda", part: "lambda" },
  { label: "Amazon EC2", part: "ec2" },
  { label: "Amazon ECS tasks", part: "ecs-tasks" },
  { label: "Amazon EKS cluster", part: "eks" },
  { label: "Amazon EKS Pod Identity", part: "pods.eks" },
  { label: "AWS Step Functions", part: "states" },
  { label: "Amazon EventBridge", part: "events" },
  { label: "EventBridge Scheduler", part: "scheduler" },
  { label: "Amazon API Gateway", part: "apigateway" },
  { label: "AWS CodeBuild", part: "codebuild" },
  { label: "AWS CodePipeline", part: "codepipeline" },
  { label: "AWS CodeDeploy", part: "codedeploy" },
  { label: "AWS CloudFormation", part: "cloudformation" },
  { label: "AWS Glue", part: "glue" },
  { label: "Amazon SageMaker", part: "sagemaker" },
  { label: "Amazon Bedrock", part: "bedrock" },
  { label: "Amazon Data Firehose", part: "firehose" },
  {
    label: "Amazon Managed Service for Apache Flink",
    part: "kinesisanalytics",
  },
  { label: "Amazon EMR", part: "elasticmapreduce" },
  { label: "AWS Batch", part: "batch" },
  { label: "AWS Backup", part: "backup" },
  { label: "AWS Systems Manager", part: "ssm" },
  { label: "Amazon RDS", part: "rds" },
  { label: "Amazon Redshift", part: "redshift" },
  { label: "Amazon S3 (replication, batch ops)", part: "s3" },
  { label: "Amazon SNS", part: "sns" },
  { label: "AWS CloudTrail", part: "cloudtrail" },
  { label: "AWS Config", part: "config" },
  { label: "VPC Flow Logs", part: "vpc-flow-logs" },
  { label: "CloudWatch Logs delivery", part: "delivery.logs" },
  { label: "Lambda@Edge", part: "edgelambda" },
  { label: "AWS AppSync", part: "appsync" },
  { label: "AWS DataSync", part: "datasync" },
  { label: "AWS Transfer Family", part: "transfer" },
  { label: "AWS DMS", part: "dms" },
  { label: "EC2 Auto Scaling", part: "autoscaling" },
  { label: "EC2 Spot Fleet", part: "spotfleet" },
  { label: "AWS App Runner (build)", part: "build.apprunner" },
  { label: "AWS App Runner (tasks)", part: "tasks.apprunner" },
];

export const DEFAULT_ROLE: RoleSpec = {
  name: "my-app-role",
  path: "/",
  description: "",
  maxSessionDuration: 3600,
  permissionsBoundary: null,
  trust: { kind: "service", services: [LAMBDA] },
  managedPolicyArns: [],
  inlinePolicies: [],
  tags: [],
};

const KINDS = new Set(TRUST_KINDS.map((k) => k.kind));

// A stored role as the page can use it: anything of another shape (an older form, a hand edit)
// starts from the default role instead of failing every render.
export function restoredRole(stored: unknown): RoleSpec {
  if (stored === null || typeof stored !== "object") return DEFAULT_ROLE;
  const r = stored as Partial<RoleSpec>;
  const trust = r.trust as { kind?: unknown } | undefined;
  if (
    !trust ||
    typeof trust.kind !== "string" ||
    !KINDS.has(trust.kind as TrustKind)
  )
    return DEFAULT_ROLE;
  const text = (v: unknown, d: string) => (typeof v === "string" ? v : d);
  return {
    name: text(r.name, DEFAULT_ROLE.name),
    path: text(r.path, "/"),
    description: text(r.description, ""),
    maxSessionDuration:
      typeof r.maxSessionDuration === "number" ? r.maxSessionDuration : 3600,
    permissionsBoundary:
      typeof r.permissionsBoundary === "string" ? r.permissionsBoundary : null,
    trust: {
      ...TRUST_KINDS.find((k) => k.kind === trust.kind)!.start(),
      ...(r.trust as object),
    } as TrustSpec,
    managedPolicyArns: Array.isArray(r.managedPolicyArns)
      ? r.managedPolicyArns.filter((a) => typeof a === "string")
      : [],
    inlinePolicies: Array.isArray(r.inlinePolicies) ? r.inlinePolicies : [],
    tags: Array.isArray(r.tags) ? r.tags : [],
  };
}

// Choosing a card of another kind starts that kind afresh; the current kind changes nothing.
export function chooseKind(trust: TrustSpec, kind: TrustKind): TrustSpec {
  return trust.kind === kind
    ? trust
    : TRUST_KINDS.find((k) => k.kind === kind)!.start();
}

// Everything up to and including the last "/id/" of a pasted issuer address goes.
export function oidcIdOf(input: string): string {
  const at = input.lastIndexOf("/id/");
  return at < 0 ? input : input.slice(at + 4);
}

export function newInlinePolicy(role: RoleSpec, document: string) {
  return {
    name: `${role.name || "role"}-policy-${role.inlinePolicies.length + 1}`,
    document,
  };
}

export const managedName = (arn: string) =>
  arn.slice(arn.lastIndexOf("/") + 1) || arn;

export interface ValidatedDoc {
  label: string;
  text: string;
  type: PolicyType;
  step: number;
}

export function documentsUnderValidation(
  role: RoleSpec,
  artifacts: RoleArtifacts | null,
): ValidatedDoc[] {
  if (!artifacts) return [];
  return [
    {
      label: "Trust policy",
      text: artifacts.trustPolicy,
      type: "trust",
      step: 0,
    },
    ...role.inlinePolicies.map((p) => ({
      label: `Inline policy: ${p.name || "(unnamed)"}`,
      text: p.document,
      type: "identity" as const,
      step: 1,
    })),
  ];
}

export type ExportId =
  "trust" | "json" | "cli" | "cloudformation" | "terraform";

export const EXPORTS: { id: ExportId; label: string; ext: string }[] = [
  { id: "trust", label: "Trust policy", ext: "json" },
  { id: "json", label: "JSON", ext: "json" },
  { id: "cli", label: "AWS CLI", ext: "sh" },
  { id: "cloudformation", label: "CloudFormation", ext: "yaml" },
  { id: "terraform", label: "Terraform", ext: "tf" },
];

export const exportText = (a: RoleArtifacts | null, id: ExportId) =>
  !a ? "" : id === "trust" ? a.trustPolicy : a[id];

export const exportLabel = (role: RoleSpec, id: ExportId) =>
  `role-${role.name || "role"}-${id === "trust" ? "trust-policy" : id}`;

export const STEPS = ["Trusted entity", "Permissions", "Settings", "Review"];

export const SESSION_HOURS = [1, 2, 4, 6, 8, 12];
