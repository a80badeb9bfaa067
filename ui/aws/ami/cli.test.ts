import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import {
  amiCliCommands,
  ecsAmiParameterPaths,
  eksAmiParameterPath,
  NOTE_JQ,
  NOTE_LINUX,
  NOTE_OPTIMIZED,
  NOTE_PAGING,
  shellQuote,
  VERSION_HINT,
} from "./cli";
import type { AmiFilters } from "./model";
import { DEFAULT_FILTERS } from "./model";

const COLS = "[ImageId,Name,Architecture,CreationDate,OwnerId]";
const LINUX_OUT = `--query "sort_by(Images[?Platform!='windows'], &CreationDate)[::-1].${COLS}" --output table`;
const PLAIN_OUT = `--query "sort_by(Images, &CreationDate)[::-1].${COLS}" --output table`;
const ID = "ami-0123456789abcdef0";

const f = (change: Partial<AmiFilters>): AmiFilters => ({
  ...DEFAULT_FILTERS,
  ...change,
});
const search = (change: Partial<AmiFilters>, region = "eu-west-1") =>
  amiCliCommands("search", region, [], f(change));

// Runs `script` in bash with `aws` and `jq` replaced by functions that print one argument per
// line, so the words a pasted command would hand the CLI can be compared exactly.
const scratch = mkdtempSync(join(tmpdir(), "ami-cli-"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));
function wordsOf(command: string): string[] {
  const out = execFileSync(
    "bash",
    [
      "-c",
      `aws() { printf '<%s>\\n' "$@"; }; jq() { cat >/dev/null; }; ${command}`,
    ],
    { encoding: "utf8", cwd: scratch },
  );
  return [...out.matchAll(/<([\s\S]*?)>\n/g)].map((m) => m[1]);
}

describe("shellQuote", () => {
  it.each([
    ["us-east-1", "us-east-1"],
    ["Name=name,Values=*x*", "'Name=name,Values=*x*'"],
    ["", "''"],
    ["it's", "'it'\\''s'"],
    ["a b", "'a b'"],
    ["1.33; rm -rf ~", "'1.33; rm -rf ~'"],
  ])("%j -> %s", (raw, quoted) => expect(shellQuote(raw)).toBe(quoted));

  it.each([
    "plain",
    "two words",
    "$(touch pwned)",
    "`touch pwned`",
    "a;touch pwned",
    "it's 'quoted' \"twice\"",
    "tab\tand\nnewline",
    "$HOME ${PATH} \\ * ? [a] ~ & | < > !",
    "'",
    "''''",
  ])("bash reads %j back as one unchanged word", (raw) => {
    expect(wordsOf(`aws ${shellQuote(raw)}`)).toEqual([raw]);
    expect(existsSync(join(scratch, "pwned"))).toBe(false);
  });
});

describe("SSM parameter paths", () => {
  it.each([
    [
      "1.33",
      "amazon-linux-2023",
      "x86_64",
      "standard",
      "/aws/service/eks/optimized-ami/1.33/amazon-linux-2023/x86_64/standard",
    ],
    [
      "1.33",
      "amazon-linux-2023",
      "arm64",
      "nvidia",
      "/aws/service/eks/optimized-ami/1.33/amazon-linux-2023/arm64/nvidia",
    ],
    [
      "1.33",
      "amazon-linux-2023",
      "any",
      "neuron",
      "/aws/service/eks/optimized-ami/1.33/amazon-linux-2023",
    ],
    [
      "1.33",
      "bottlerocket",
      "arm64",
      "fips",
      "/aws/service/bottlerocket/aws-k8s-1.33-fips",
    ],
    [
      "1.30",
      "bottlerocket",
      "any",
      "nvidia",
      "/aws/service/bottlerocket/aws-k8s-1.30-nvidia",
    ],
    [
      "1.30",
      "bottlerocket",
      "any",
      "standard",
      "/aws/service/bottlerocket/aws-k8s-1.30",
    ],
  ])("EKS %s %s %s %s", (version, distro, arch, flavor, path) =>
    expect(eksAmiParameterPath(version, distro, arch, flavor)).toBe(path),
  );

  it("defaults the EKS flavour to standard", () =>
    expect(eksAmiParameterPath("1.31", "amazon-linux-2023", "arm64")).toBe(
      "/aws/service/eks/optimized-ami/1.31/amazon-linux-2023/arm64/standard",
    ));

  const al2023 = "/aws/service/ecs/optimized-ami/amazon-linux-2023";
  it.each([
    [
      "bottlerocket",
      "arm64",
      "nvidia",
      [{ path: "/aws/service/bottlerocket/aws-ecs-2-nvidia", recursive: true }],
    ],
    [
      "bottlerocket",
      "any",
      "standard",
      [{ path: "/aws/service/bottlerocket/aws-ecs-2", recursive: true }],
    ],
    [
      "amazon-linux-2023",
      "any",
      "standard",
      [
        { path: al2023, recursive: false },
        { path: `${al2023}/arm64`, recursive: false },
      ],
    ],
    [
      "amazon-linux-2023",
      "x86_64",
      "standard",
      [{ path: al2023, recursive: false }],
    ],
    [
      "amazon-linux-2023",
      "arm64",
      "standard",
      [{ path: `${al2023}/arm64`, recursive: false }],
    ],
    [
      "amazon-linux-2",
      "any",
      "inf",
      [
        {
          path: "/aws/service/ecs/optimized-ami/amazon-linux-2/inf",
          recursive: false,
        },
      ],
    ],
  ])("ECS %s %s %s", (distro, arch, flavor, paths) =>
    expect(ecsAmiParameterPaths(distro, arch, flavor)).toEqual(paths),
  );
});

describe("amiCliCommands", () => {
  it("describes the typed IDs, or the placeholder before any", () => {
    expect(amiCliCommands("id", "us-east-1", [], DEFAULT_FILTERS)).toEqual({
      commands: [
        {
          title: "Describe this AMI",
          command: `aws ec2 describe-images --region us-east-1 --image-ids ami-… --query "Images[].${COLS}" --output table`,
        },
      ],
      notes: [],
    });
    const two = amiCliCommands(
      "id",
      "us-east-1",
      [ID, "ami-12345678"],
      DEFAULT_FILTERS,
    );
    expect(two.commands).toEqual([
      {
        title: "Describe these 2 AMIs",
        command: `aws ec2 describe-images --region us-east-1 --image-ids ${ID} ami-12345678 --query "Images[].${COLS}" --output table`,
      },
    ]);
  });

  it("describes one full ID typed into the name box", () => {
    expect(search({ namePattern: ` AMI-0123456789ABCDEF0 ` })).toEqual({
      commands: [
        {
          title: "Describe this AMI",
          command:
            "aws ec2 describe-images --region eu-west-1 --image-ids AMI-0123456789ABCDEF0",
        },
      ],
      notes: [],
    });
  });

  it.each<[string, Partial<AmiFilters>, string, string[]]>([
    [
      "defaults",
      {},
      `--owners amazon --filters Name=state,Values=available ${LINUX_OUT}`,
      [NOTE_PAGING, NOTE_LINUX],
    ],
    [
      "a pattern without * is wrapped, filters in order",
      { namePattern: "al2023", architecture: "arm64", owner: "self" },
      `--owners self --filters 'Name=name,Values=*al2023*' Name=architecture,Values=arm64 Name=state,Values=available ${LINUX_OUT}`,
      [NOTE_PAGING, NOTE_LINUX],
    ],
    [
      "a pattern with * stays as typed",
      {
        namePattern: "ubuntu*24.04",
        owner: "099720109477",
        state: "any",
        platform: "any",
      },
      `--owners 099720109477 --filters 'Name=name,Values=ubuntu*24.04' ${PLAIN_OUT}`,
      [NOTE_PAGING],
    ],
    [
      "a pattern with a blank is one quoted word",
      { namePattern: "my image", state: "any" },
      `--owners amazon --filters 'Name=name,Values=*my image*' ${LINUX_OUT}`,
      [NOTE_PAGING, NOTE_LINUX],
    ],
    [
      "two owners",
      { owner: "self,amazon", state: "any" },
      `--owners self amazon ${LINUX_OUT}`,
      [NOTE_PAGING, NOTE_LINUX],
    ],
    [
      "windows filters by platform and sorts all images",
      { platform: "windows", owner: "any" },
      `--filters Name=platform,Values=windows Name=state,Values=available ${PLAIN_OUT}`,
      [NOTE_PAGING],
    ],
    [
      "no filter at all",
      { owner: "any", state: "any", platform: "any" },
      PLAIN_OUT,
      [NOTE_PAGING],
    ],
  ])("search: %s", (_, change, tail, notes) => {
    expect(search(change)).toEqual({
      commands: [
        {
          title: "Search AMIs",
          command: `aws ec2 describe-images --region eu-west-1 ${tail}`,
        },
      ],
      notes,
    });
  });

  it("EKS AL 2023 with any architecture filters by flavour and reads the x86_64 recommendation", () => {
    const answer = search({
      owner: "aws-eks",
      architecture: "any",
      eksVersion: "1.33",
      eksFlavor: "nvidia",
    });
    const walk =
      "aws ssm get-parameters-by-path --region eu-west-1 --path /aws/service/eks/optimized-ami/1.33/amazon-linux-2023 --recursive";
    const filter =
      "Parameters[?ends_with(Name, '/image_id') && contains(Name, '/nvidia/')]";
    expect(answer).toEqual({
      commands: [
        {
          title: "List AMI IDs from SSM Parameter Store",
          command: `${walk} --query "${filter}.[Name,Value]" --output table`,
        },
        {
          title: "Describe those AMIs (the table's rows)",
          command: `aws ec2 describe-images --region eu-west-1 --image-ids $(${walk} --query "${filter}.Value" --output text) ${LINUX_OUT}`,
        },
        {
          title: "Latest recommended AMI ID (x86_64)",
          command:
            "aws ssm get-parameter --region eu-west-1 --name /aws/service/eks/optimized-ami/1.33/amazon-linux-2023/x86_64/nvidia/recommended/image_id --query Parameter.Value --output text",
        },
      ],
      notes: [NOTE_OPTIMIZED],
    });
  });

  it("EKS Bottlerocket FIPS arm64 lists from the FIPS path and filters by architecture", () => {
    const answer = search({
      owner: "aws-eks",
      eksDistro: "bottlerocket",
      eksVersion: "1.33",
      eksFlavor: "fips",
      architecture: "arm64",
      namePattern: "k8s",
    });
    const walk =
      "aws ssm get-parameters-by-path --region eu-west-1 --path /aws/service/bottlerocket/aws-k8s-1.33-fips --recursive";
    const filter =
      "Parameters[?ends_with(Name, '/image_id') && contains(Name, '/arm64/')]";
    expect(answer.commands.map((c) => c.command)).toEqual([
      `${walk} --query "${filter}.[Name,Value]" --output table`,
      `aws ec2 describe-images --region eu-west-1 --image-ids $(${walk} --query "${filter}.Value" --output text) --filters 'Name=name,Values=*k8s*' ${LINUX_OUT}`,
      "aws ssm get-parameter --region eu-west-1 --name /aws/service/bottlerocket/aws-k8s-1.33-fips/arm64/latest/image_id --query Parameter.Value --output text",
    ]);
    expect(answer.commands[2].title).toBe("Latest recommended AMI ID (arm64)");
  });

  it("EKS AL 2023 with one architecture has no name fragment", () => {
    const answer = search({
      owner: "aws-eks",
      architecture: "arm64",
      eksVersion: "1.30",
    });
    expect(answer.commands[0].command).toBe(
      `aws ssm get-parameters-by-path --region eu-west-1 --path /aws/service/eks/optimized-ami/1.30/amazon-linux-2023/arm64/standard --recursive --query "Parameters[?ends_with(Name, '/image_id')].[Name,Value]" --output table`,
    );
  });

  it("ECS AL 2023 standard with any architecture gives a pair per architecture in the jq form", () => {
    const answer = search({ owner: "aws-ecs", architecture: "any" });
    const base = "/aws/service/ecs/optimized-ami/amazon-linux-2023";
    const list = (path: string) =>
      `aws ssm get-parameters-by-path --region eu-west-1 --path ${path} --query 'Parameters[].Value' --output json | jq -r '.[] | fromjson? | .image_id // empty' | sort -u`;
    expect(answer).toEqual({
      commands: [
        {
          title: "Describe ECS optimized AMIs — x86_64 (the table's rows)",
          command: `aws ec2 describe-images --region eu-west-1 --image-ids $(${list(base)}) ${LINUX_OUT}`,
        },
        {
          title: "Latest recommended AMI ID — x86_64",
          command: `aws ssm get-parameter --region eu-west-1 --name ${base}/recommended/image_id --query Parameter.Value --output text`,
        },
        {
          title: "Describe ECS optimized AMIs — arm64 (the table's rows)",
          command: `aws ec2 describe-images --region eu-west-1 --image-ids $(${list(`${base}/arm64`)}) ${LINUX_OUT}`,
        },
        {
          title: "Latest recommended AMI ID — arm64",
          command: `aws ssm get-parameter --region eu-west-1 --name ${base}/arm64/recommended/image_id --query Parameter.Value --output text`,
        },
      ],
      notes: [NOTE_OPTIMIZED, NOTE_JQ],
    });
  });

  it("ECS GPU gives one unsuffixed pair; Bottlerocket walks recursively", () => {
    const gpu = search({
      owner: "aws-ecs",
      ecsFlavor: "gpu",
      architecture: "x86_64",
    });
    expect(gpu.commands.map((c) => c.title)).toEqual([
      "Describe ECS optimized AMIs (the table's rows)",
      "Latest recommended AMI ID",
    ]);
    expect(gpu.commands[0].command).toContain(
      "--path /aws/service/ecs/optimized-ami/amazon-linux-2023/gpu --query 'Parameters[].Value' --output json | jq",
    );
    const bottlerocket = search({
      owner: "aws-ecs",
      ecsDistro: "bottlerocket",
      ecsFlavor: "nvidia",
      architecture: "arm64",
    });
    expect(bottlerocket.commands.map((c) => c.command)).toEqual([
      `aws ec2 describe-images --region eu-west-1 --image-ids $(aws ssm get-parameters-by-path --region eu-west-1 --path /aws/service/bottlerocket/aws-ecs-2-nvidia --recursive --query "Parameters[?ends_with(Name, '/image_id') && contains(Name, '/arm64/')].Value" --output text) ${LINUX_OUT}`,
      "aws ssm get-parameter --region eu-west-1 --name /aws/service/bottlerocket/aws-ecs-2-nvidia/arm64/latest/image_id --query Parameter.Value --output text",
    ]);
  });
});

describe("typed text in the commands", () => {
  it.each([
    ["a command substitution", "1.33$(touch pwned)"],
    ["a separator", "1.33; touch pwned"],
    ["quotes", "1.33' && touch pwned && echo '"],
    ["backticks", "1.33`touch pwned`"],
    ["a blank", "1 .33"],
  ])(
    "a version holding %s reaches aws as one literal path and runs nothing",
    (_, version) => {
      const answer = search({
        owner: "aws-eks",
        architecture: "x86_64",
        eksVersion: version,
        eksVersionManual: true,
      });
      const path = `/aws/service/eks/optimized-ami/${version}/amazon-linux-2023/x86_64/standard`;
      // The describe form runs the listing inside $(…): it must run nothing else either.
      wordsOf(answer.commands[1].command);
      expect(wordsOf(answer.commands[2].command)).toContain(
        `${path}/recommended/image_id`,
      );
      expect(wordsOf(answer.commands[0].command)).toEqual([
        "ssm",
        "get-parameters-by-path",
        "--region",
        "eu-west-1",
        "--path",
        path,
        "--recursive",
        "--query",
        "Parameters[?ends_with(Name, '/image_id')].[Name,Value]",
        "--output",
        "table",
      ]);
      expect(existsSync(join(scratch, "pwned"))).toBe(false);
      expect(answer.notes).toEqual([NOTE_OPTIMIZED, VERSION_HINT]);
    },
  );

  it("a blank version shows the <version> placeholder quoted, not as a redirection", () => {
    const answer = search({
      owner: "aws-eks",
      architecture: "x86_64",
      eksVersion: "  ",
    });
    expect(answer.commands[0].command).toContain(
      "--path '/aws/service/eks/optimized-ami/<version>/amazon-linux-2023/x86_64/standard'",
    );
    expect(wordsOf(answer.commands[2].command)).toContain(
      "/aws/service/eks/optimized-ami/<version>/amazon-linux-2023/x86_64/standard/recommended/image_id",
    );
    expect(answer.notes).toEqual([NOTE_OPTIMIZED]);
  });

  it("a hostile name pattern stays inside its filter word, in search and optimized forms", () => {
    const pattern = `x'; touch pwned; echo '$(touch pwned)`;
    for (const owner of ["amazon", "aws-ecs", "aws-eks"]) {
      const answer = search({ owner, namePattern: pattern });
      for (const { command } of answer.commands) {
        const words = wordsOf(command);
        if (command.includes("describe-images"))
          expect(words).toContain(`Name=name,Values=*${pattern}*`);
      }
    }
    expect(existsSync(join(scratch, "pwned"))).toBe(false);
  });

  it("stored values outside the choices never reach the command text", () => {
    const answer = search({
      owner: "aws-ecs",
      architecture: "x86_64$(touch pwned)",
      ecsDistro: "amazon-linux-2023/$(touch pwned)",
      ecsFlavor: "gpu'$(touch pwned)'",
    });
    const text = answer.commands.map((c) => c.command).join("\n");
    expect(text).not.toContain("pwned");
    expect(text).toContain("/aws/service/ecs/optimized-ami/amazon-linux-2023 ");
  });

  it("a hostile region is quoted", () => {
    const answer = amiCliCommands(
      "id",
      "us-east-1;touch pwned",
      [ID],
      DEFAULT_FILTERS,
    );
    expect(wordsOf(answer.commands[0].command).slice(0, 4)).toEqual([
      "ec2",
      "describe-images",
      "--region",
      "us-east-1;touch pwned",
    ]);
    expect(existsSync(join(scratch, "pwned"))).toBe(false);
  });
});
