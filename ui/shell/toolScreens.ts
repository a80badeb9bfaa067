import type { PreloadableScreen, ScreenModule } from "./warmUp";
import { preloadable, warmUpOnce } from "./warmUp";

// The code of the screen each tool mounts, by tool id: loaded when the tool is first opened, or
// before, once the home page is idle. Each area adds its line here, for example
//   ec2: () => import("../aws/ec2/Ec2Screen").then((m) => ({ default: m.Ec2Screen })),
// A tool without a line opens to its heading over a note that it is not part of this build.
const screenCode: Record<string, () => Promise<ScreenModule>> = {
  "aws-credentials-playground": () =>
    import("../aws/playground/CredentialsPlayground").then((m) => ({
      default: m.CredentialsPlayground,
    })),
  "aws-favorites": () =>
    import("../aws/favorites/FavoritesPage").then((m) => ({
      default: m.FavoritesPage,
    })),
  "eks-viewer": () =>
    import("../kubernetes/ClusterViewer").then((m) => ({
      default: m.ClusterViewer,
    })),
  "kubectl-cheat-sheet": () =>
    import("../kubernetes/cheatsheet/KubectlCheatSheet").then((m) => ({
      default: m.KubectlCheatSheet,
    })),
  deployment: () =>
    import("../kubernetes/generators/workload/DeploymentGenerator").then(
      (m) => ({ default: m.DeploymentGenerator }),
    ),
  pod: () =>
    import("../kubernetes/generators/workload/PodGenerator").then((m) => ({
      default: m.PodGenerator,
    })),
  cronjob: () =>
    import("../kubernetes/generators/cronjob/CronJobGenerator").then((m) => ({
      default: m.CronJobGenerator,
    })),
  service: () =>
    import("../kubernetes/generators/service/ServiceGenerator").then((m) => ({
      default: m.ServiceGenerator,
    })),
  ingress: () =>
    import("../kubernetes/generators/ingress/IngressGenerator").then((m) => ({
      default: m.IngressGenerator,
    })),
  "ebs-viewer": () =>
    import("../aws/ebs/EbsScreen").then((m) => ({ default: m.EbsScreen })),
  "s3-file-manager": () =>
    import("../aws/s3/S3Explorer").then((m) => ({ default: m.S3Explorer })),
  "ami-finder": () =>
    import("../aws/ami/AmiFinder").then((m) => ({ default: m.AmiFinder })),
  ec2: () =>
    import("../aws/ec2/Ec2Screen").then((m) => ({ default: m.Ec2Screen })),
  sqs: () =>
    import("../aws/sqs/SqsScreen").then((m) => ({ default: m.SqsScreen })),
  iam: () =>
    import("../aws/iam/IamScreen").then((m) => ({ default: m.IamScreen })),
  "aws-pricing": () =>
    import("../aws/pricing/PricingTool").then((m) => ({
      default: m.PricingTool,
    })),
  "iam-actions": () =>
    import("../aws/iam-actions/IamActionsTool").then((m) => ({
      default: m.IamActionsTool,
    })),
  "csv-viewer": () =>
    import("../data/csv/CsvViewerScreen").then((m) => ({
      default: m.CsvViewerScreen,
    })),
  vpc: () =>
    import("../aws/network/vpc/VpcScreen").then((m) => ({
      default: m.VpcScreen,
    })),
  "security-groups": () =>
    import("../aws/network/security-groups/SecurityGroupsScreen").then((m) => ({
      default: m.SecurityGroupsScreen,
    })),
  route53: () =>
    import("../aws/network/route53/Route53Screen").then((m) => ({
      default: m.Route53Screen,
    })),
  secrets: () =>
    import("../kubernetes/config-generators/SecretsTool").then((m) => ({
      default: m.SecretsTool,
    })),
  configmap: () =>
    import("../kubernetes/config-generators/ConfigMapTool").then((m) => ({
      default: m.ConfigMapTool,
    })),
  "vpc-endpoints": () =>
    import("../aws/network/endpoints/EndpointsScreen").then((m) => ({
      default: m.EndpointsScreen,
    })),
};

export const toolScreens: Partial<Record<string, PreloadableScreen>> =
  Object.fromEntries(
    Object.entries(screenCode).map(([id, load]) => [id, preloadable(load)]),
  );

// Loads every screen's code, one at a time, once the home page has painted and is idle.
export const warmToolScreens = warmUpOnce(() =>
  Object.values(toolScreens).flatMap((screen) =>
    screen ? [screen.preload] : [],
  ),
);
