// Sample policies per policy type, with AWS's documentation account ids.
import type { PolicyType } from "./model";

export interface Sample {
  type: PolicyType;
  label: string;
  description: string;
  statements: Record<string, unknown>[];
}

const ACCOUNT = "123456789012";
const OTHER = "111122223333";
const STS_AUDIENCE = "sts.amazonaws.com";
const GITHUB_OIDC = "token.actions.githubusercontent.com";
const EKS_ISSUER =
  "oidc.eks.us-east-1.amazonaws.com/id/EXAMPLED539D4633E53DE1B71EXAMPLE";

export const SAMPLES: Sample[] = [
  {
    type: "identity",
    label: "S3 read-only for one bucket",
    description: "List the bucket and read its objects.",
    statements: [
      {
        Sid: "ListBucket",
        Effect: "Allow",
        Action: "s3:ListBucket",
        Resource: "arn:aws:s3:::my-bucket",
      },
      {
        Sid: "ReadObjects",
        Effect: "Allow",
        Action: "s3:GetObject",
        Resource: "arn:aws:s3:::my-bucket/*",
      },
    ],
  },
  {
    type: "identity",
    label: "S3 home folder per IAM user",
    description:
      "Each user can manage only home/<their user name>/ in a shared bucket.",
    statements: [
      {
        Sid: "ListOwnFolder",
        Effect: "Allow",
        Action: "s3:ListBucket",
        Resource: "arn:aws:s3:::shared-bucket",
        Condition: { StringLike: { "s3:prefix": "home/${aws:username}/*" } },
      },
      {
        Sid: "ManageOwnObjects",
        Effect: "Allow",
        Action: ["s3:GetObject", "s3:PutObject", "s3:DeleteObject"],
        Resource: "arn:aws:s3:::shared-bucket/home/${aws:username}/*",
      },
    ],
  },
  {
    type: "identity",
    label: "Lambda basic execution (CloudWatch Logs)",
    description: "Create the function's log group and write log events.",
    statements: [
      {
        Effect: "Allow",
        Action: "logs:CreateLogGroup",
        Resource: `arn:aws:logs:us-east-1:${ACCOUNT}:*`,
      },
      {
        Effect: "Allow",
        Action: ["logs:CreateLogStream", "logs:PutLogEvents"],
        Resource: `arn:aws:logs:us-east-1:${ACCOUNT}:log-group:/aws/lambda/my-function:*`,
      },
    ],
  },
  {
    type: "identity",
    label: "DynamoDB table read/write",
    description: "Item-level CRUD on one table and its indexes.",
    statements: [
      {
        Effect: "Allow",
        Action: [
          "dynamodb:GetItem",
          "dynamodb:PutItem",
          "dynamodb:UpdateItem",
          "dynamodb:DeleteItem",
          "dynamodb:Query",
        ],
        Resource: [
          `arn:aws:dynamodb:us-east-1:${ACCOUNT}:table/Orders`,
          `arn:aws:dynamodb:us-east-1:${ACCOUNT}:table/Orders/index/*`,
        ],
      },
    ],
  },
  {
    type: "identity",
    label: "EC2 start/stop by team tag",
    description:
      "Describe everything; start and stop only instances tagged team=web.",
    statements: [
      {
        Sid: "Describe",
        Effect: "Allow",
        Action: "ec2:DescribeInstances",
        Resource: "*",
      },
      {
        Sid: "StartStopTeamInstances",
        Effect: "Allow",
        Action: ["ec2:StartInstances", "ec2:StopInstances"],
        Resource: `arn:aws:ec2:*:${ACCOUNT}:instance/*`,
        Condition: { StringEquals: { "aws:ResourceTag/team": "web" } },
      },
    ],
  },
  {
    type: "identity",
    label: "Require MFA for everything",
    description:
      "Deny all actions except MFA self-management until the user signs in with MFA.",
    statements: [
      {
        Sid: "DenyWithoutMfa",
        Effect: "Deny",
        NotAction: [
          "iam:CreateVirtualMFADevice",
          "iam:EnableMFADevice",
          "iam:ListMFADevices",
          "iam:ListVirtualMFADevices",
          "iam:ResyncMFADevice",
          "sts:GetSessionToken",
        ],
        Resource: "*",
        Condition: { BoolIfExists: { "aws:MultiFactorAuthPresent": "false" } },
      },
    ],
  },
  {
    type: "identity",
    label: "KMS decrypt only through S3",
    description: "Use a key only when the request comes from S3 in one region.",
    statements: [
      {
        Effect: "Allow",
        Action: ["kms:Decrypt", "kms:GenerateDataKey"],
        Resource: `arn:aws:kms:us-east-1:${ACCOUNT}:key/1234abcd-12ab-34cd-56ef-1234567890ab`,
        Condition: {
          StringEquals: { "kms:ViaService": "s3.us-east-1.amazonaws.com" },
        },
      },
    ],
  },
  {
    type: "identity",
    label: "Secrets Manager: read app secrets",
    description: "Read secrets under the prod/app/ name prefix.",
    statements: [
      {
        Effect: "Allow",
        Action: [
          "secretsmanager:GetSecretValue",
          "secretsmanager:DescribeSecret",
        ],
        Resource: `arn:aws:secretsmanager:us-east-1:${ACCOUNT}:secret:prod/app/*`,
      },
    ],
  },
  {
    type: "identity",
    label: "SSM parameters by path",
    description: "Read parameters under /app/prod/.",
    statements: [
      {
        Effect: "Allow",
        Action: [
          "ssm:GetParameter",
          "ssm:GetParameters",
          "ssm:GetParametersByPath",
        ],
        Resource: `arn:aws:ssm:us-east-1:${ACCOUNT}:parameter/app/prod/*`,
      },
    ],
  },
  {
    type: "identity",
    label: "Pass roles to Lambda only",
    description: "iam:PassRole scoped to role names and to the Lambda service.",
    statements: [
      {
        Effect: "Allow",
        Action: "iam:PassRole",
        Resource: `arn:aws:iam::${ACCOUNT}:role/lambda-*`,
        Condition: {
          StringEquals: { "iam:PassedToService": "lambda.amazonaws.com" },
        },
      },
    ],
  },
  {
    type: "resource",
    label: "S3 bucket: enforce TLS",
    description: "Deny any request that does not use HTTPS.",
    statements: [
      {
        Sid: "DenyInsecureTransport",
        Effect: "Deny",
        Principal: "*",
        Action: "s3:*",
        Resource: ["arn:aws:s3:::my-bucket", "arn:aws:s3:::my-bucket/*"],
        Condition: { Bool: { "aws:SecureTransport": "false" } },
      },
    ],
  },
  {
    type: "resource",
    label: "S3 bucket: cross-account read",
    description: "Let another account list the bucket and read objects.",
    statements: [
      {
        Sid: "CrossAccountRead",
        Effect: "Allow",
        Principal: { AWS: `arn:aws:iam::${OTHER}:root` },
        Action: ["s3:ListBucket", "s3:GetObject"],
        Resource: ["arn:aws:s3:::my-bucket", "arn:aws:s3:::my-bucket/*"],
      },
    ],
  },
  {
    type: "resource",
    label: "S3 bucket: CloudFront origin access control",
    description: "Only one CloudFront distribution may read objects.",
    statements: [
      {
        Sid: "AllowCloudFrontOAC",
        Effect: "Allow",
        Principal: { Service: "cloudfront.amazonaws.com" },
        Action: "s3:GetObject",
        Resource: "arn:aws:s3:::my-site-bucket/*",
        Condition: {
          StringEquals: {
            "AWS:SourceArn": `arn:aws:cloudfront::${ACCOUNT}:distribution/EDFDVBD6EXAMPLE`,
          },
        },
      },
    ],
  },
  {
    type: "resource",
    label: "KMS key: allow a role to use the key",
    description:
      "Key policy statement granting cryptographic use to an application role.",
    statements: [
      {
        Sid: "AllowUseOfTheKey",
        Effect: "Allow",
        Principal: { AWS: `arn:aws:iam::${ACCOUNT}:role/app-role` },
        Action: [
          "kms:Encrypt",
          "kms:Decrypt",
          "kms:ReEncryptFrom",
          "kms:ReEncryptTo",
          "kms:GenerateDataKey",
          "kms:DescribeKey",
        ],
        Resource: "*",
      },
    ],
  },
  {
    type: "resource",
    label: "SQS queue: allow an SNS topic to send",
    description: "Subscribe a queue to a topic.",
    statements: [
      {
        Effect: "Allow",
        Principal: { Service: "sns.amazonaws.com" },
        Action: "sqs:SendMessage",
        Resource: `arn:aws:sqs:us-east-1:${ACCOUNT}:orders-queue`,
        Condition: {
          ArnEquals: {
            "aws:SourceArn": `arn:aws:sns:us-east-1:${ACCOUNT}:orders-topic`,
          },
        },
      },
    ],
  },
  {
    type: "resource",
    label: "SNS topic: allow EventBridge to publish",
    description: "Target a topic from an EventBridge rule in the same account.",
    statements: [
      {
        Effect: "Allow",
        Principal: { Service: "events.amazonaws.com" },
        Action: "sns:Publish",
        Resource: `arn:aws:sns:us-east-1:${ACCOUNT}:alerts`,
        Condition: { StringEquals: { "aws:SourceAccount": ACCOUNT } },
      },
    ],
  },
  {
    type: "resource",
    label: "Lambda function: allow S3 to invoke",
    description: "Resource-based policy for S3 event notifications.",
    statements: [
      {
        Effect: "Allow",
        Principal: { Service: "s3.amazonaws.com" },
        Action: "lambda:InvokeFunction",
        Resource: `arn:aws:lambda:us-east-1:${ACCOUNT}:function:thumbnailer`,
        Condition: {
          ArnLike: { "AWS:SourceArn": "arn:aws:s3:::uploads-bucket" },
          StringEquals: { "AWS:SourceAccount": ACCOUNT },
        },
      },
    ],
  },
  {
    type: "resource",
    label: "Secrets Manager: cross-account read",
    description:
      "Resource policy letting a role in another account read the secret.",
    statements: [
      {
        Effect: "Allow",
        Principal: { AWS: `arn:aws:iam::${OTHER}:role/reader` },
        Action: "secretsmanager:GetSecretValue",
        Resource: "*",
      },
    ],
  },
  {
    type: "trust",
    label: "AWS Lambda",
    description: "Execution role for a Lambda function.",
    statements: [
      {
        Effect: "Allow",
        Principal: { Service: "lambda.amazonaws.com" },
        Action: "sts:AssumeRole",
      },
    ],
  },
  {
    type: "trust",
    label: "Amazon EC2 instance profile",
    description: "Role for an EC2 instance profile.",
    statements: [
      {
        Effect: "Allow",
        Principal: { Service: "ec2.amazonaws.com" },
        Action: "sts:AssumeRole",
      },
    ],
  },
  {
    type: "trust",
    label: "ECS task role (confused-deputy safe)",
    description: "ECS tasks from this account only.",
    statements: [
      {
        Effect: "Allow",
        Principal: { Service: "ecs-tasks.amazonaws.com" },
        Action: "sts:AssumeRole",
        Condition: {
          StringEquals: { "aws:SourceAccount": ACCOUNT },
          ArnLike: { "aws:SourceArn": `arn:aws:ecs:us-east-1:${ACCOUNT}:*` },
        },
      },
    ],
  },
  {
    type: "trust",
    label: "Cross-account with external ID",
    description: "A third party assumes the role with an agreed external ID.",
    statements: [
      {
        Effect: "Allow",
        Principal: { AWS: `arn:aws:iam::${OTHER}:root` },
        Action: "sts:AssumeRole",
        Condition: {
          StringEquals: { "sts:ExternalId": "REPLACE-WITH-EXTERNAL-ID" },
        },
      },
    ],
  },
  {
    type: "trust",
    label: "Cross-account with MFA",
    description: "Humans from another account, only with MFA.",
    statements: [
      {
        Effect: "Allow",
        Principal: { AWS: `arn:aws:iam::${OTHER}:root` },
        Action: "sts:AssumeRole",
        Condition: { Bool: { "aws:MultiFactorAuthPresent": "true" } },
      },
    ],
  },
  {
    type: "trust",
    label: "GitHub Actions (OIDC)",
    description: "Workflows on the main branch of one repository.",
    statements: [
      {
        Effect: "Allow",
        Principal: {
          Federated: `arn:aws:iam::${ACCOUNT}:oidc-provider/${GITHUB_OIDC}`,
        },
        Action: "sts:AssumeRoleWithWebIdentity",
        Condition: {
          StringEquals: { [`${GITHUB_OIDC}:aud`]: STS_AUDIENCE },
          StringLike: {
            [`${GITHUB_OIDC}:sub`]: "repo:my-org/my-repo:ref:refs/heads/main",
          },
        },
      },
    ],
  },
  {
    type: "trust",
    label: "EKS IRSA service account",
    description:
      "One Kubernetes service account through the cluster OIDC provider.",
    statements: [
      {
        Effect: "Allow",
        Principal: {
          Federated: `arn:aws:iam::${ACCOUNT}:oidc-provider/${EKS_ISSUER}`,
        },
        Action: "sts:AssumeRoleWithWebIdentity",
        Condition: {
          StringEquals: {
            [`${EKS_ISSUER}:sub`]: "system:serviceaccount:default:my-app",
            [`${EKS_ISSUER}:aud`]: STS_AUDIENCE,
          },
        },
      },
    ],
  },
  {
    type: "trust",
    label: "EKS Pod Identity",
    description: "Trust for EKS Pod Identity associations.",
    statements: [
      {
        Effect: "Allow",
        Principal: { Service: "pods.eks.amazonaws.com" },
        Action: ["sts:AssumeRole", "sts:TagSession"],
      },
    ],
  },
  {
    type: "trust",
    label: "SAML 2.0 federation",
    description: "Console sign-in through a SAML identity provider.",
    statements: [
      {
        Effect: "Allow",
        Principal: { Federated: `arn:aws:iam::${ACCOUNT}:saml-provider/Okta` },
        Action: "sts:AssumeRoleWithSAML",
        Condition: {
          StringEquals: { "SAML:aud": "https://signin.aws.amazon.com/saml" },
        },
      },
    ],
  },
  {
    type: "scp",
    label: "Deny outside approved regions",
    description:
      "Block regional services outside the allowed regions; global services stay usable.",
    statements: [
      {
        Sid: "DenyOutsideRegions",
        Effect: "Deny",
        NotAction: [
          "iam:*",
          "organizations:*",
          "sts:*",
          "support:*",
          "cloudfront:*",
          "route53:*",
          "budgets:*",
        ],
        Resource: "*",
        Condition: {
          StringNotEquals: {
            "aws:RequestedRegion": ["us-east-1", "eu-west-1"],
          },
        },
      },
    ],
  },
  {
    type: "scp",
    label: "Deny root user actions",
    description: "Member-account root users cannot do anything.",
    statements: [
      {
        Sid: "DenyRootUser",
        Effect: "Deny",
        Action: "*",
        Resource: "*",
        Condition: {
          StringLike: { "aws:PrincipalArn": "arn:aws:iam::*:root" },
        },
      },
    ],
  },
  {
    type: "scp",
    label: "Prevent leaving the organization",
    description: "Accounts cannot remove themselves from the organization.",
    statements: [
      {
        Sid: "DenyLeaveOrg",
        Effect: "Deny",
        Action: "organizations:LeaveOrganization",
        Resource: "*",
      },
    ],
  },
  {
    type: "scp",
    label: "Protect security services",
    description: "Nobody can stop CloudTrail, GuardDuty or AWS Config.",
    statements: [
      {
        Sid: "ProtectSecurityServices",
        Effect: "Deny",
        Action: [
          "cloudtrail:StopLogging",
          "cloudtrail:DeleteTrail",
          "guardduty:DeleteDetector",
          "guardduty:DisassociateFromMasterAccount",
          "config:StopConfigurationRecorder",
          "config:DeleteConfigurationRecorder",
        ],
        Resource: "*",
      },
    ],
  },
  {
    type: "scp",
    label: "Keep S3 Block Public Access on",
    description: "Deny changes to account-level S3 Block Public Access.",
    statements: [
      {
        Sid: "DenyPublicAccessBlockChanges",
        Effect: "Deny",
        Action: "s3:PutAccountPublicAccessBlock",
        Resource: "*",
      },
    ],
  },
  {
    type: "scp",
    label: "Require IMDSv2 for new instances",
    description:
      "Deny RunInstances unless instance metadata requires session tokens.",
    statements: [
      {
        Sid: "RequireImdsV2",
        Effect: "Deny",
        Action: "ec2:RunInstances",
        Resource: "arn:aws:ec2:*:*:instance/*",
        Condition: {
          StringNotEquals: { "ec2:MetadataHttpTokens": "required" },
        },
      },
    ],
  },
  {
    type: "scp",
    label: "Protect the organization admin role",
    description: "Only the admin role itself may change it.",
    statements: [
      {
        Sid: "ProtectAdminRole",
        Effect: "Deny",
        Action: [
          "iam:AttachRolePolicy",
          "iam:DeleteRole",
          "iam:DeleteRolePolicy",
          "iam:DetachRolePolicy",
          "iam:PutRolePolicy",
          "iam:UpdateAssumeRolePolicy",
        ],
        Resource: "arn:aws:iam::*:role/OrgAdmin",
        Condition: {
          ArnNotLike: { "aws:PrincipalArn": "arn:aws:iam::*:role/OrgAdmin" },
        },
      },
    ],
  },
];

export const sampleText = (s: Sample): string =>
  JSON.stringify({ Version: "2012-10-17", Statement: s.statements }, null, 2);
