// The AWS CLI commands that reproduce a finder search, and the SSM parameter paths under which
// AWS publishes its EKS and ECS optimized images. Pure: nothing here calls AWS.
import { ShellTextError, shellQuote } from "../../lib/shellQuote";
import type { AmiFilters, AmiMode } from "./model";
import {
  DEFAULT_FILTERS,
  ecsFlavorFor,
  eksFlavorFor,
  isEcsDistro,
  isEksDistro,
} from "./model";

export interface CliCommand {
  title: string;
  command: string;
}

export interface CliAnswer {
  commands: CliCommand[];
  notes: string[];
}

export interface SsmPath {
  path: string;
  recursive: boolean;
}

export { shellQuote };

export function eksAmiParameterPath(
  version: string,
  distro: string,
  architecture: string,
  flavor = "standard",
): string {
  if (distro === "bottlerocket") {
    const suffix =
      flavor === "nvidia" ? "-nvidia" : flavor === "fips" ? "-fips" : "";
    return `/aws/service/bottlerocket/aws-k8s-${version}${suffix}`;
  }
  const base = `/aws/service/eks/optimized-ami/${version}/amazon-linux-2023`;
  return architecture === "any" ? base : `${base}/${architecture}/${flavor}`;
}

export function ecsAmiParameterPaths(
  distro: string,
  architecture: string,
  flavor = "standard",
): SsmPath[] {
  if (distro === "bottlerocket") {
    const suffix = flavor === "nvidia" ? "-nvidia" : "";
    return [
      { path: `/aws/service/bottlerocket/aws-ecs-2${suffix}`, recursive: true },
    ];
  }
  const base = `/aws/service/ecs/optimized-ami/${distro}`;
  if (flavor !== "standard")
    return [{ path: `${base}/${flavor}`, recursive: false }];
  const paths: SsmPath[] = [];
  if (architecture === "any" || architecture === "x86_64")
    paths.push({ path: base, recursive: false });
  if (architecture === "any" || architecture === "arm64")
    paths.push({ path: `${base}/arm64`, recursive: false });
  return paths;
}

const COLUMNS = "[ImageId,Name,Architecture,CreationDate,OwnerId]";
const FULL_ID = /^ami-[0-9a-f]{17}$/i;
const ARCHITECTURES = new Set(["any", "x86_64", "arm64"]);

export const NOTE_PAGING =
  "The CLI pages through every match; the app stops at 500 results.";
export const NOTE_LINUX =
  "Linux/Unix is applied by excluding Windows images in --query.";
export const NOTE_OPTIMIZED =
  "Optimized AMI IDs are published as public SSM parameters, then looked up with describe-images.";
export const NOTE_JQ =
  "The Amazon Linux commands use jq to read the JSON parameter values.";
export const VERSION_HINT = "Enter a Kubernetes version such as 1.33";

// Digits, ".", digits: the only form the finder looks up.
export const isKubernetesVersion = (text: string) =>
  /^\d+\.\d+$/.test(text.trim());

export const nameValue = (pattern: string) =>
  pattern.includes("*") ? pattern : `*${pattern}*`;

function outputPart(platform: string): string {
  const source =
    platform === "linux" ? "Images[?Platform!='windows']" : "Images";
  return `--query "sort_by(${source}, &CreationDate)[::-1].${COLUMNS}" --output table`;
}

function ssmFilter(fragment?: string): string {
  const conditions = ["ends_with(Name, '/image_id')"];
  if (fragment) conditions.push(`contains(Name, '${fragment}')`);
  return `Parameters[?${conditions.join(" && ")}]`;
}

function describeAround(
  region: string,
  list: string,
  pattern: string,
  platform: string,
): string {
  const filter = pattern
    ? ` --filters ${shellQuote(`Name=name,Values=${nameValue(pattern)}`)}`
    : "";
  return `aws ec2 describe-images --region ${shellQuote(region)} --image-ids $(${list})${filter} ${outputPart(platform)}`;
}

const latest = (region: string, name: string) =>
  `aws ssm get-parameter --region ${shellQuote(region)} --name ${shellQuote(name)} --query Parameter.Value --output text`;

// Choices that reach a command line only from the fixed lists: anything else (a hand-edited
// stored value) falls back to the default rather than into the text.
function cleanChoices(filters: AmiFilters) {
  const architecture = ARCHITECTURES.has(filters.architecture)
    ? filters.architecture
    : "any";
  const eksDistro = isEksDistro(filters.eksDistro)
    ? filters.eksDistro
    : DEFAULT_FILTERS.eksDistro;
  const ecsDistro = isEcsDistro(filters.ecsDistro)
    ? filters.ecsDistro
    : DEFAULT_FILTERS.ecsDistro;
  return {
    architecture,
    eksDistro,
    eksFlavor: eksFlavorFor(eksDistro, filters.eksFlavor),
    ecsDistro,
    ecsFlavor: ecsFlavorFor(ecsDistro, filters.ecsFlavor),
  };
}

function eksCommands(region: string, filters: AmiFilters): CliAnswer {
  const { architecture, eksDistro, eksFlavor } = cleanChoices(filters);
  const typed = filters.eksVersion.trim();
  const version = typed || "<version>";
  const path = eksAmiParameterPath(version, eksDistro, architecture, eksFlavor);
  const bottlerocket = eksDistro === "bottlerocket";
  const fragment =
    !bottlerocket && architecture === "any"
      ? `/${eksFlavor}/`
      : bottlerocket && architecture !== "any"
        ? `/${architecture}/`
        : undefined;
  const walk = `aws ssm get-parameters-by-path --region ${shellQuote(region)} --path ${shellQuote(path)} --recursive`;
  const arch = architecture === "any" ? "x86_64" : architecture;
  const latestName = bottlerocket
    ? `${path}/${arch}/latest/image_id`
    : `/aws/service/eks/optimized-ami/${version}/amazon-linux-2023/${arch}/${eksFlavor}/recommended/image_id`;
  const notes = [NOTE_OPTIMIZED];
  if (typed && !isKubernetesVersion(typed)) notes.push(VERSION_HINT);
  return {
    commands: [
      {
        title: "List AMI IDs from SSM Parameter Store",
        command: `${walk} --query "${ssmFilter(fragment)}.[Name,Value]" --output table`,
      },
      {
        title: "Describe those AMIs (the table's rows)",
        command: describeAround(
          region,
          `${walk} --query "${ssmFilter(fragment)}.Value" --output text`,
          filters.namePattern.trim(),
          filters.platform,
        ),
      },
      {
        title: `Latest recommended AMI ID (${arch})`,
        command: latest(region, latestName),
      },
    ],
    notes,
  };
}

function ecsCommands(region: string, filters: AmiFilters): CliAnswer {
  const { architecture, ecsDistro, ecsFlavor } = cleanChoices(filters);
  const paths = ecsAmiParameterPaths(ecsDistro, architecture, ecsFlavor);
  const arch = architecture === "any" ? "x86_64" : architecture;
  const commands: CliCommand[] = [];
  for (const { path, recursive } of paths) {
    const suffix =
      paths.length > 1
        ? ` — ${path.endsWith("/arm64") ? "arm64" : "x86_64"}`
        : "";
    const walk = `aws ssm get-parameters-by-path --region ${shellQuote(region)} --path ${shellQuote(path)}`;
    const list = recursive
      ? `${walk} --recursive --query "${ssmFilter(architecture === "any" ? undefined : `/${architecture}/`)}.Value" --output text`
      : `${walk} --query 'Parameters[].Value' --output json | jq -r '.[] | fromjson? | .image_id // empty' | sort -u`;
    const latestName = recursive
      ? `${path}/${arch}/latest/image_id`
      : `${path}/recommended/image_id`;
    commands.push(
      {
        title: `Describe ECS optimized AMIs${suffix} (the table's rows)`,
        command: describeAround(
          region,
          list,
          filters.namePattern.trim(),
          filters.platform,
        ),
      },
      {
        title: `Latest recommended AMI ID${suffix}`,
        command: latest(region, latestName),
      },
    );
  }
  return { commands, notes: [NOTE_OPTIMIZED, NOTE_JQ] };
}

function searchCommand(region: string, filters: AmiFilters): CliAnswer {
  const { architecture } = cleanChoices(filters);
  const parts = [`aws ec2 describe-images --region ${shellQuote(region)}`];
  if (filters.owner !== "any") {
    const owners = filters.owner
      .split(",")
      .map((o) => o.trim())
      .filter(Boolean);
    if (owners.length)
      parts.push(`--owners ${owners.map(shellQuote).join(" ")}`);
  }
  const applied: string[] = [];
  const pattern = filters.namePattern.trim();
  if (pattern) applied.push(`Name=name,Values=${nameValue(pattern)}`);
  if (architecture !== "any")
    applied.push(`Name=architecture,Values=${architecture}`);
  if (filters.platform === "windows")
    applied.push("Name=platform,Values=windows");
  if (filters.state !== "any")
    applied.push(`Name=state,Values=${filters.state}`);
  if (applied.length)
    parts.push(`--filters ${applied.map(shellQuote).join(" ")}`);
  parts.push(outputPart(filters.platform));
  const notes = [NOTE_PAGING];
  if (filters.platform === "linux") notes.push(NOTE_LINUX);
  return {
    commands: [{ title: "Search AMIs", command: parts.join(" ") }],
    notes,
  };
}

// A value no command can carry offers no command, and the note says why.
export function amiCliCommands(
  mode: AmiMode,
  region: string,
  ids: readonly string[],
  filters: AmiFilters,
): CliAnswer {
  try {
    return cliCommands(mode, region, ids, filters);
  } catch (e) {
    if (e instanceof ShellTextError)
      return { commands: [], notes: [e.message] };
    throw e;
  }
}

function cliCommands(
  mode: AmiMode,
  region: string,
  ids: readonly string[],
  filters: AmiFilters,
): CliAnswer {
  if (mode === "id") {
    const list = ids.length ? ids.map(shellQuote).join(" ") : "ami-…";
    return {
      commands: [
        {
          title:
            ids.length > 1
              ? `Describe these ${ids.length} AMIs`
              : "Describe this AMI",
          command: `aws ec2 describe-images --region ${shellQuote(region)} --image-ids ${list} --query "Images[].${COLUMNS}" --output table`,
        },
      ],
      notes: [],
    };
  }
  const typed = filters.namePattern.trim();
  if (FULL_ID.test(typed)) {
    return {
      commands: [
        {
          title: "Describe this AMI",
          command: `aws ec2 describe-images --region ${shellQuote(region)} --image-ids ${typed}`,
        },
      ],
      notes: [],
    };
  }
  if (filters.owner === "aws-eks") return eksCommands(region, filters);
  if (filters.owner === "aws-ecs") return ecsCommands(region, filters);
  return searchCommand(region, filters);
}
