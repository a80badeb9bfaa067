import type { ComponentType, LazyExoticComponent } from "react";
import { lazy } from "react";

// The screen each tool mounts, by tool id. Each area adds its line here, for example
//   ec2: lazy(() => import("../aws/ec2/Ec2Screen").then((m) => ({ default: m.Ec2Screen }))),
// A tool without a line opens to its heading over a note that it is not part of this build.
export const toolScreens: Partial<Record<string, LazyExoticComponent<ComponentType>>> = {
  "aws-credentials-playground": lazy(() =>
    import("../aws/playground/CredentialsPlayground").then((m) => ({ default: m.CredentialsPlayground })),
  ),
  "aws-favorites": lazy(() => import("../aws/favorites/FavoritesPage").then((m) => ({ default: m.FavoritesPage }))),
  "eks-viewer": lazy(() => import("../kubernetes/ClusterViewer").then((m) => ({ default: m.ClusterViewer }))),
  "kubectl-cheat-sheet": lazy(() =>
    import("../kubernetes/cheatsheet/KubectlCheatSheet").then((m) => ({ default: m.KubectlCheatSheet })),
  ),
  deployment: lazy(() =>
    import("../kubernetes/generators/workload/DeploymentGenerator").then((m) => ({ default: m.DeploymentGenerator })),
  ),
  pod: lazy(() => import("../kubernetes/generators/workload/PodGenerator").then((m) => ({ default: m.PodGenerator }))),
  cronjob: lazy(() =>
    import("../kubernetes/generators/cronjob/CronJobGenerator").then((m) => ({ default: m.CronJobGenerator })),
  ),
  service: lazy(() =>
    import("../kubernetes/generators/service/ServiceGenerator").then((m) => ({ default: m.ServiceGenerator })),
  ),
  ingress: lazy(() =>
    import("../kubernetes/generators/ingress/IngressGenerator").then((m) => ({ default: m.IngressGenerator })),
  ),
  "ebs-viewer": lazy(() => import("../aws/ebs/EbsScreen").then((m) => ({ default: m.EbsScreen }))),
  "s3-file-manager": lazy(() => import("../aws/s3/S3Explorer").then((m) => ({ default: m.S3Explorer }))),
  "ami-finder": lazy(() => import("../aws/ami/AmiFinder").then((m) => ({ default: m.AmiFinder }))),
  ec2: lazy(() => import("../aws/ec2/Ec2Screen").then((m) => ({ default: m.Ec2Screen }))),
  sqs: lazy(() => import("../aws/sqs/SqsScreen").then((m) => ({ default: m.SqsScreen }))),
  iam: lazy(() => import("../aws/iam/IamScreen").then((m) => ({ default: m.IamScreen }))),
  "aws-pricing": lazy(() => import("../aws/pricing/PricingTool").then((m) => ({ default: m.PricingTool }))),
  "iam-actions": lazy(() => import("../aws/iam-actions/IamActionsTool").then((m) => ({ default: m.IamActionsTool }))),
  "csv-viewer": lazy(() => import("../data/csv/CsvViewerScreen").then((m) => ({ default: m.CsvViewerScreen }))),
  vpc: lazy(() => import("../aws/network/vpc/VpcScreen").then((m) => ({ default: m.VpcScreen }))),
  "security-groups": lazy(() =>
    import("../aws/network/security-groups/SecurityGroupsScreen").then((m) => ({ default: m.SecurityGroupsScreen })),
  ),
  route53: lazy(() => import("../aws/network/route53/Route53Screen").then((m) => ({ default: m.Route53Screen }))),
  secrets: lazy(() =>
    import("../kubernetes/config-generators/SecretsTool").then((m) => ({ default: m.SecretsTool })),
  ),
  configmap: lazy(() =>
    import("../kubernetes/config-generators/ConfigMapTool").then((m) => ({ default: m.ConfigMapTool })),
  ),
  "vpc-endpoints": lazy(() =>
    import("../aws/network/endpoints/EndpointsScreen").then((m) => ({ default: m.EndpointsScreen })),
  ),
};
