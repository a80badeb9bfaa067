import type { PreloadableScreen } from "./warmUp";
import { preloadable, warmUpOnce } from "./warmUp";

// The screen each tool mounts, by tool id, with the export that holds it: its code loads when
// the tool is first opened, or before, once the home page is idle. Each area adds its line here,
// for example
//   ec2: preloadable(() => import("../aws/ec2/Ec2Screen"), "Ec2Screen"),
// A tool without a line opens to its heading over a note that it is not part of this build.
const screens: Record<string, PreloadableScreen> = {
  "aws-credentials-playground": preloadable(
    () => import("../aws/playground/CredentialsPlayground"),
    "CredentialsPlayground",
  ),
  "aws-favorites": preloadable(
    () => import("../aws/favorites/FavoritesPage"),
    "FavoritesPage",
  ),
  "eks-viewer": preloadable(
    () => import("../kubernetes/ClusterViewer"),
    "ClusterViewer",
  ),
  "kubectl-cheat-sheet": preloadable(
    () => import("../kubernetes/cheatsheet/KubectlCheatSheet"),
    "KubectlCheatSheet",
  ),
  deployment: preloadable(
    () => import("../kubernetes/generators/workload/DeploymentGenerator"),
    "DeploymentGenerator",
  ),
  pod: preloadable(
    () => import("../kubernetes/generators/workload/PodGenerator"),
    "PodGenerator",
  ),
  cronjob: preloadable(
    () => import("../kubernetes/generators/cronjob/CronJobGenerator"),
    "CronJobGenerator",
  ),
  service: preloadable(
    () => import("../kubernetes/generators/service/ServiceGenerator"),
    "ServiceGenerator",
  ),
  ingress: preloadable(
    () => import("../kubernetes/generators/ingress/IngressGenerator"),
    "IngressGenerator",
  ),
  "ebs-viewer": preloadable(() => import("../aws/ebs/EbsScreen"), "EbsScreen"),
  "s3-file-manager": preloadable(
    () => import("../aws/s3/S3Explorer"),
    "S3Explorer",
  ),
  "ami-finder": preloadable(() => import("../aws/ami/AmiFinder"), "AmiFinder"),
  ec2: preloadable(() => import("../aws/ec2/Ec2Screen"), "Ec2Screen"),
  sqs: preloadable(() => import("../aws/sqs/SqsScreen"), "SqsScreen"),
  iam: preloadable(() => import("../aws/iam/IamScreen"), "IamScreen"),
  "aws-pricing": preloadable(
    () => import("../aws/pricing/PricingTool"),
    "PricingTool",
  ),
  "iam-actions": preloadable(
    () => import("../aws/iam-actions/IamActionsTool"),
    "IamActionsTool",
  ),
  "csv-viewer": preloadable(
    () => import("../data/csv/CsvViewerScreen"),
    "CsvViewerScreen",
  ),
  vpc: preloadable(() => import("../aws/network/vpc/VpcScreen"), "VpcScreen"),
  "security-groups": preloadable(
    () => import("../aws/network/security-groups/SecurityGroupsScreen"),
    "SecurityGroupsScreen",
  ),
  route53: preloadable(
    () => import("../aws/network/route53/Route53Screen"),
    "Route53Screen",
  ),
  secrets: preloadable(
    () => import("../kubernetes/config-generators/SecretsTool"),
    "SecretsTool",
  ),
  configmap: preloadable(
    () => import("../kubernetes/config-generators/ConfigMapTool"),
    "ConfigMapTool",
  ),
  "vpc-endpoints": preloadable(
    () => import("../aws/network/endpoints/EndpointsScreen"),
    "EndpointsScreen",
  ),
};

export const toolScreens: Partial<Record<string, PreloadableScreen>> = screens;

// Loads every screen's code, one at a time, once the home page has painted and is idle.
export const warmToolScreens = warmUpOnce(() =>
  Object.values(screens).map((screen) => screen.preload),
);
