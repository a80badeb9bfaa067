// Every command text the page offers for copying, built from hostile names, then run by a real
// bash: once with `bash -c`, once pasted into an interactive bash on a terminal without bracketed
// paste, where a control character in the text would act as a keystroke.
import { spawnSync } from "node:child_process";
import {
  existsSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { amiCliCommands } from "../aws/ami/cli";
import { DEFAULT_FILTERS } from "../aws/ami/model";
import { ssmCommand } from "../aws/ec2/model";
import type { ConfigItem } from "../kubernetes/config-generators/configMapTool";
import { createCommand as configMapCreateCommand } from "../kubernetes/config-generators/configMapTool";
import {
  createSecretCommand,
  extractAllCommand,
} from "../kubernetes/config-generators/secretTool";
import type { CronForm } from "../kubernetes/generators/cronjob/cronManifest";
import { cronCommands } from "../kubernetes/generators/cronjob/cronManifest";
import {
  INGRESS_DEFAULTS,
  ingressCommands,
} from "../kubernetes/generators/ingress/ingressManifest";
import {
  SERVICE_DEFAULTS,
  serviceCommands,
} from "../kubernetes/generators/service/serviceManifest";
import type { WorkloadForm } from "../kubernetes/generators/workload/workloadManifest";
import {
  deploymentCommands,
  podCommands,
} from "../kubernetes/generators/workload/workloadManifest";
import {
  applyCommand,
  kubectl,
  saveCommand,
} from "../kubernetes/generators/shellCommands";
import type { CommandTarget } from "../kubernetes/kubectl";
import { OPTION_LIKE_REFUSAL, offeredCommands } from "../kubernetes/kubectl";
import { ShellTextError, hereDoc, shellQuote } from "./shellQuote";

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
// eslint-disable-next-line no-control-regex
const CONTROL_BUT_LINE_FEED = /[\u0000-\u0009\u000b-\u001f\u007f-\u009f]/;

// Names a hostile cluster or a pasted file can hold.
const HOSTILE: [string, string][] = [
  ["erase the line, then a command", "x\u0015touch pwned\n"],
  ["a line feed", "web\ntouch pwned"],
  ["a terminal title", "web\u001b]0;owned\u0007"],
  ["fake paste markers", "\u001b[201~touch pwned\u001b[200~"],
  ["signal keys", "a\u0003b\u001ac\u001cd"],
  ["tab, return, delete", "t\tr\rd\u007fx"],
  ["C1 controls", "c1\u009b31m\u0085"],
  ["quotes and substitutions", `it's $(touch pwned) \`touch pwned\` \\ "q"`],
  ["text beyond ASCII", "grüße-漢字"],
];

let dir = "";
// Every folder a test made: a test may run bash more than once.
const made: string[] = [];
afterEach(() => {
  for (const d of made.splice(0)) rmSync(d, { recursive: true, force: true });
  dir = "";
});

// Stand-ins that record their arguments, NUL-separated, one call per line of calls.txt.
const STUBS = [
  "record() { printf '%s\\0' \"$@\" >> calls; printf '\\n' >> calls; }",
  'kubectl() { record kubectl "$@"; [ -t 0 ] || cat > stdin; }',
  'helm() { record helm "$@"; }',
  'aws() { record aws "$@"; }',
].join("\n");

function calls(): string[][] {
  const text = existsSync(join(dir, "calls"))
    ? readFileSync(join(dir, "calls"), "utf8")
    : "";
  return text
    .split("\0\n")
    .filter(Boolean)
    .map((line) => line.split("\0"));
}

function runBash(command: string) {
  dir = mkdtempSync(join(tmpdir(), "nebrix-quote-"));
  made.push(dir);
  const r = spawnSync("bash", ["-c", `${STUBS}\n${command}`], {
    cwd: dir,
    encoding: "utf8",
    input: "",
    env: { PATH: process.env.PATH, LC_ALL: "C" },
  });
  expect(r.status, r.stderr).toBe(0);
  expect(existsSync(join(dir, "pwned"))).toBe(false);
  return calls();
}

const pod = (name: string): CommandTarget => ({
  kind: "pod",
  name,
  namespace: name,
});

// [the page's command, the calls bash must make of it]
function commandsFor(name: string): [string, string, string[][]][] {
  const kube = offeredCommands(
    { kind: "kubeconfig", context: name },
    pod(name),
    {
      container: name,
    },
  ).commands;
  const helm = offeredCommands(
    { kind: "eks", region: name, clusterName: name },
    { kind: "helmRelease", name, namespace: name },
    { chartRef: name, helmRevision: 2 },
  ).commands;
  const find = (list: typeof kube, label: string) =>
    list.find((c) => c.label === label)!.command;
  return [
    [
      "CLI tab: use context",
      find(kube, "Use context"),
      [["kubectl", "config", "use-context", name]],
    ],
    [
      "CLI tab: describe",
      find(kube, "Describe"),
      [["kubectl", "describe", `pod/${name}`, "-n", name]],
    ],
    [
      "CLI tab: previous logs",
      find(kube, "Previous logs"),
      [["kubectl", "logs", name, "-n", name, "-c", name, "--previous"]],
    ],
    [
      "CLI tab: kubeconfig for EKS",
      find(helm, "Create kubeconfig"),
      [["aws", "eks", "update-kubeconfig", "--region", name, "--name", name]],
    ],
    [
      "helm: values",
      find(helm, "Values"),
      [["helm", "get", "values", name, "-n", name, "--revision", "2"]],
    ],
    [
      "helm: upgrade",
      find(helm, "Dry-run"),
      [
        [
          "helm",
          "upgrade",
          name,
          name,
          "-n",
          name,
          "--dry-run",
          "--debug",
          "--reuse-values",
        ],
      ],
    ],
    [
      "generator: kubectl",
      kubectl("get", "pod", name, "-n", name),
      [["kubectl", "get", "pod", name, "-n", name]],
    ],
    [
      "Secret helper: create",
      createSecretCommand("generic", name, name, [["k", name]]),
      [
        [
          "kubectl",
          "create",
          "secret",
          "generic",
          name,
          "-n",
          name,
          `--from-literal=k=${name}`,
        ],
      ],
    ],
    [
      "AMI finder: describe",
      amiCliCommands("id", name, [name], DEFAULT_FILTERS).commands[0].command,
      [
        [
          "aws",
          "ec2",
          "describe-images",
          "--region",
          name,
          "--image-ids",
          name,
          "--query",
          "Images[].[ImageId,Name,Architecture,CreationDate,OwnerId]",
          "--output",
          "table",
        ],
      ],
    ],
    [
      "EC2: session",
      ssmCommand(name, name),
      [["aws", "ssm", "start-session", "--region", name, "--target", name]],
    ],
  ];
}

describe("shellQuote", () => {
  it.each([
    ["web\u001b[2J", "$'web\\033[2J'"],
    ["it's\u0015", "$'it\\'s\\025'"],
    ["a\\b\nc\td\re", "$'a\\\\b\\nc\\td\\re'"],
    ["del\u007f", "$'del\\177'"],
    ["\u009b", "$'\\302\\233'"],
    ["=x", "'=x'"],
  ])("%j -> %s", (value, quoted) => expect(shellQuote(value)).toBe(quoted));

  it("refuses a NUL, which no shell word can carry", () => {
    expect(() => shellQuote("web\u0000x")).toThrow(ShellTextError);
    expect(kubectl("delete", "pod", "web\u0000x")).toBe(
      "# Not offered: a value holds a NUL character, which no shell command can carry.",
    );
    const offer = offeredCommands(null, pod("web\u0000x"));
    expect(offer.commands).toEqual([]);
    expect(offer.refusal).toBe(
      "Not offered: a value holds a NUL character, which no shell command can carry.",
    );
  });
});

describe.each(HOSTILE)("a name holding %s", (_, name) => {
  it.each(commandsFor(name))(
    "%s: no control character, and bash gets the name byte for byte",
    (_label, command, expected) => {
      expect(command).not.toMatch(CONTROL);
      expect(runBash(command)).toEqual(expected);
    },
  );

  it("every manifest generator's commands hold no control character and run only kubectl", () => {
    const workload = {
      name,
      namespace: name,
      containerImage: name,
      containerPort: 80,
      replicaCount: 2,
    } as WorkloadForm;
    const cron = {
      jobName: name,
      namespace: name,
      cronExpression: "0 0 * * *",
    } as CronForm;
    const commands = [
      ...deploymentCommands(workload),
      ...podCommands(workload),
      ...cronCommands(cron, `metadata:\n  name: ${JSON.stringify(name)}\n`),
      ...serviceCommands({
        ...SERVICE_DEFAULTS,
        serviceName: name,
        namespace: name,
      }),
      ...ingressCommands({
        ...INGRESS_DEFAULTS,
        ingressName: name,
        namespace: name,
      }),
    ];
    for (const { label, command } of commands) {
      expect(command, label).not.toMatch(CONTROL);
      for (const call of runBash(command))
        expect(call[0], `${label}: ${command}`).toBe("kubectl");
    }
    // One bash a command, some forty of them: only a hung bash may reach this on a busy machine.
  }, 300_000);

  it("generator here-documents deliver the YAML byte for byte", () => {
    const yaml = `metadata:\n  name: "${name}"\nEOF`;
    for (const command of [applyCommand(yaml), hereDoc("| kubectl", yaml)]) {
      expect(command).not.toMatch(CONTROL_BUT_LINE_FEED);
      expect(runBash(command)).toEqual([
        command.includes("apply")
          ? ["kubectl", "apply", "-f", "-"]
          : ["kubectl"],
      ]);
      expect(readFileSync(join(dir, "stdin"), "utf8")).toBe(`${yaml}\n`);
    }
    if (!name.includes("/")) {
      const save = saveCommand(yaml, name);
      expect(save).not.toMatch(CONTROL_BUT_LINE_FEED);
      runBash(save);
      expect(readFileSync(join(dir, `${name}.yaml`), "utf8")).toBe(`${yaml}\n`);
    }
  });
});

// The text typed into an interactive bash on a terminal: what a paste without bracketed paste
// amounts to. bash exits at the `exit` that follows; an unbalanced quote left by a command would
// keep it reading, which the guard below ends.
function pasteIntoTerminal(command: string) {
  dir = mkdtempSync(join(tmpdir(), "nebrix-paste-"));
  made.push(dir);
  writeFileSync(join(dir, "rc"), STUBS);
  return spawnSync(
    "script",
    ["-qec", `bash --noprofile --rcfile ${join(dir, "rc")} -i`, "/dev/null"],
    {
      cwd: dir,
      input: `${command}\nexit\n`,
      env: {
        PATH: process.env.PATH,
        HOME: dir,
        TERM: "dumb",
        LC_ALL: "C.UTF-8",
        INPUTRC: "/dev/null",
      },
      timeout: 60_000,
    },
  );
}

describe("pasted into an interactive bash", () => {
  it.each(HOSTILE)(
    "a pod named with %s is described and nothing else runs",
    (_, name) => {
      const describe = offeredCommands(null, pod(name)).commands.find(
        (c) => c.label === "Describe",
      )!.command;
      const r = pasteIntoTerminal(describe);
      expect(r.status, String(r.stdout)).toBe(0);
      expect(existsSync(join(dir, "pwned"))).toBe(false);
      expect(calls()).toEqual([
        ["kubectl", "describe", `pod/${name}`, "-n", name],
      ]);
    },
  );
});

// Names a hostile API server can give that kubectl or helm would read as options. Valid names
// never begin with "-".
const OPTION_NAMES = [
  "--server=https://evil.example:6443",
  "--kube-apiserver=https://evil.example:6443",
  "-x",
];

// Flags whose value is the next word: a name there is that value, not an option.
const VALUE_FLAGS = new Set(["-n", "-c", "--field-selector", "-l"]);

// Where, in one recorded call, a word from the name would be read as an option: before "--" and
// not the value of a flag.
function optionsFrom(call: string[], name: string): string[] {
  const bad: string[] = [];
  for (let i = 1; i < call.length && call[i] !== "--"; i++)
    if (call[i].startsWith(name) && !VALUE_FLAGS.has(call[i - 1]))
      bad.push(call[i]);
  return bad;
}

const TARGETS = (name: string): CommandTarget[] => [
  { kind: "node", name, namespace: "" },
  { kind: "pod", name, namespace: "ns" },
  { kind: "pod", name: "web", namespace: name },
  { kind: "deployment", name, namespace: "ns" },
  { kind: "cronJob", name, namespace: "ns" },
  { kind: "service", name, namespace: "ns" },
  { kind: "serviceAccount", name, namespace: "ns" },
  { kind: "customResourceDefinition", name, namespace: "" },
  { kind: "helmRelease", name, namespace: "default" },
];

// Each command run by one bash, one after the other: the calls each made.
function runEach(commands: string[]): string[][][] {
  const end = "--end-of-command--";
  const calls = runBash(commands.map((c) => `${c}\nrecord ${end}`).join("\n"));
  const each: string[][][] = [[]];
  for (const call of calls)
    if (call[0] === end) each.push([]);
    else each[each.length - 1].push(call);
  expect(each).toHaveLength(commands.length + 1);
  return each.slice(0, commands.length);
}

describe.each(OPTION_NAMES)("a name %s", (name) => {
  it.each(TARGETS(name).map((t) => [`${t.kind} ${t.name}/${t.namespace}`, t]))(
    "%s: no command reads it as an option",
    (_, target) => {
      const offer = offeredCommands(
        { kind: "kubeconfig", context: name },
        target,
        { container: "app", revision: 3 },
      );
      expect(offer.refusal).toBeNull();
      const all = runEach(offer.commands.map((c) => c.command));
      for (const [i, { label, command }] of offer.commands.entries()) {
        const calls = all[i];
        if (command.startsWith("#")) {
          expect(calls, label).toEqual([]);
          continue;
        }
        expect(calls.length, label).toBeGreaterThan(0);
        for (const call of calls)
          expect(optionsFrom(call, name), `${label}: ${command}`).toEqual([]);
      }
    },
  );

  it("node and pod commands still name the object, after -- or as pod/NAME", () => {
    const node = offeredCommands(null, { kind: "node", name, namespace: "" });
    const pod = offeredCommands(
      null,
      { kind: "pod", name, namespace: "ns" },
      { container: "app" },
    );
    const byLabel = (o: typeof node) => {
      const all = runEach(o.commands.map((c) => c.command));
      return Object.fromEntries(o.commands.map((c, i) => [c.label, all[i]]));
    };
    expect(byLabel(node)).toMatchObject({
      Cordon: [["kubectl", "cordon", "--", name]],
      Uncordon: [["kubectl", "uncordon", "--", name]],
      Drain: [
        [
          "kubectl",
          "drain",
          "--ignore-daemonsets",
          "--delete-emptydir-data",
          "--",
          name,
        ],
      ],
      Top: [["kubectl", "top", "node", "--", name]],
    });
    expect(byLabel(pod)).toMatchObject({
      "Delete Pod": [["kubectl", "delete", `pod/${name}`, "-n", "ns"]],
      "Previous logs": [
        [
          "kubectl",
          "logs",
          `pod/${name}`,
          "-n",
          "ns",
          "-c",
          "app",
          "--previous",
        ],
      ],
    });
  });

  it("commands kubectl or helm cannot take it in are replaced by the sentence", () => {
    const refused = (target: CommandTarget) =>
      offeredCommands(null, target)
        .commands.filter((c) => c.command.startsWith("#"))
        .map((c) => [c.label, c.command]);
    const sentence = `# ${OPTION_LIKE_REFUSAL}`;
    expect(refused({ kind: "cronJob", name, namespace: "ns" })).toEqual([
      ["Trigger Job", sentence],
    ]);
    expect(refused({ kind: "serviceAccount", name, namespace: "ns" })).toEqual([
      ["Create token", sentence],
    ]);
    expect(
      refused({ kind: "helmRelease", name, namespace: "default" }).map(
        ([label]) => label,
      ),
    ).toEqual([
      "Status",
      "History",
      "Values",
      "Manifest",
      "Diff",
      "Dry-run",
      "Upgrade",
      "Rollback",
      "Uninstall",
    ]);
    // A chart reference from the release is a positional word too.
    const chart = offeredCommands(
      null,
      { kind: "helmRelease", name: "shop", namespace: "default" },
      { chartRef: name },
    ).commands;
    expect(chart.find((c) => c.label === "Upgrade")?.command).toBe(sentence);
    // A resource name begins every command: nothing is offered.
    expect(
      offeredCommands(null, {
        kind: "customResource",
        name: "w",
        namespace: "ns",
        resource: name,
      }),
    ).toEqual({ commands: [], refusal: OPTION_LIKE_REFUSAL });
  });
});

describe.each(OPTION_NAMES)("generator commands for a name %s", (name) => {
  it("never hand it to kubectl as an option; the create commands say why instead", () => {
    const workload = {
      name,
      namespace: "ns",
      containerImage: "nginx",
      containerPort: 80,
      replicaCount: 2,
    } as WorkloadForm;
    const cron = {
      jobName: name,
      namespace: "ns",
      cronExpression: "0 0 * * *",
    } as CronForm;
    const cronYaml = `metadata:\n  name: "${name}"\n  namespace: ns\n`;
    const commands: [string, string][] = [
      ...[
        ...deploymentCommands(workload),
        ...podCommands(workload),
        ...cronCommands(cron, cronYaml),
      ].map((c): [string, string] => [c.label, c.command]),
      ["secret", createSecretCommand("generic", name, "ns", [["k", "v"]])],
      ["secret keys", extractAllCommand(name, "ns")],
      [
        "configmap",
        configMapCreateCommand({
          name,
          namespace: "ns",
          immutable: false,
          items: [{ key: "k", value: "v" } as ConfigItem],
        })
          .split("\n")
          .pop()!,
      ],
    ];
    const all = runEach(commands.map(([, c]) => c));
    const sentence = `# ${OPTION_LIKE_REFUSAL}`;
    const refused = commands.filter(([, c]) => c === sentence).map(([l]) => l);
    for (const label of [
      "Create Deployment",
      "Create Pod",
      "Access Shell",
      "kubectl create cronjob command",
      "Create Job Manually",
      "secret",
      "configmap",
    ])
      expect(refused).toContain(label);
    for (const [i, [label, command]] of commands.entries()) {
      if (command === sentence) continue;
      for (const call of all[i])
        expect(optionsFrom(call, name), `${label}: ${command}`).toEqual([]);
    }
  });
});
