// The JSON inspector's search over the two records of the page's worst case: a 2 MB record nested
// 250 deep whose innermost array holds 999,000 numbers (within the tree's node bound), and a
// 200 KB one nested 250 deep. Each search runs in a fresh Node process (run by bench/page/run), so
// its peak resident size is its own: the figure is that peak less the size once the tree is built.
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { parseJson } from "../../ui/lib/jsonTree";
import { findMatches } from "../../ui/data/jsonl/jsonTree";

type Case = { name: string; text: () => string; query: string };

// `depth` arrays, the innermost holding `width` zeros.
const nested = (depth: number, width: number) =>
  "[".repeat(depth - 1) +
  `[${"0,".repeat(width - 1)}0]` +
  "]".repeat(depth - 1);

// `depth` objects, each a key "level" and the next one, the innermost holding `width` numbers.
const record = (depth: number, width: number) =>
  '{"level":'.repeat(depth - 1) +
  `{"values":[${"7,".repeat(width - 1)}7]}` +
  "}".repeat(depth - 1);

const CASES: Case[] = [
  {
    name: "2 MB, depth 250, width 999,000, no match",
    text: () => nested(250, 999_000),
    query: "zz",
  },
  {
    name: "2 MB, depth 250, width 999,000, every value matches",
    text: () => nested(250, 999_000),
    query: "0",
  },
  {
    name: "200 KB, depth 250, no match",
    text: () => record(250, 100_000),
    query: "zz",
  },
];

const REPS = Number(process.env.NEBRIX_BENCH_REPS ?? 3);

function runOne(index: number) {
  const c = CASES[index];
  const text = c.text();
  // The peer: building the tree the search walks, from the same text.
  const parseStarted = performance.now();
  const parsed = parseJson(text);
  const parseMs = performance.now() - parseStarted;
  if (!parsed.ok) throw new Error(parsed.problem);
  const gc = (globalThis as { gc?: () => void }).gc;
  gc?.();
  const before = process.memoryUsage().rss;
  const started = performance.now();
  const matches = findMatches(parsed.doc, c.query);
  const ms = performance.now() - started;
  const peak = process.resourceUsage().maxRSS * 1024;
  console.log(
    JSON.stringify({
      bytes: text.length,
      matches: matches.length,
      ms,
      parseMs,
      peakMiB: Math.max(0, peak - before) / 2 ** 20,
    }),
  );
}

function main() {
  const self = fileURLToPath(import.meta.url);
  // The TypeScript runner that started this process (bench/page/run names it).
  const jiti = process.env.NEBRIX_JITI ?? "";
  console.log(
    "| case | bytes | matches | search ms | tree ms | search / tree | search's peak MiB over the tree's |",
  );
  console.log("|---|---|---|---|---|---|---|");
  for (let i = 0; i < CASES.length; i++) {
    const runs: {
      bytes: number;
      matches: number;
      ms: number;
      parseMs: number;
      peakMiB: number;
    }[] = [];
    for (let r = 0; r < REPS; r++) {
      const child = spawnSync(
        process.execPath,
        [...process.execArgv, jiti, self, String(i)],
        {
          encoding: "utf8",
          maxBuffer: 1 << 20,
        },
      );
      if (child.status !== 0) {
        runs.push({
          bytes: 0,
          matches: -1,
          ms: NaN,
          parseMs: NaN,
          peakMiB: NaN,
        });
        console.error(`${CASES[i].name}: ${child.stderr.slice(-400)}`);
        continue;
      }
      runs.push(JSON.parse(child.stdout.trim().split("\n").pop() ?? "{}"));
    }
    const median = (xs: number[]) =>
      [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const ok = runs.filter((r) => r.matches >= 0);
    const ms = median(ok.map((r) => r.ms));
    const parseMs = median(ok.map((r) => r.parseMs));
    console.log(
      ok.length
        ? `| ${CASES[i].name} | ${ok[0].bytes} | ${ok[0].matches} | ${ms.toFixed(1)} | ` +
            `${parseMs.toFixed(1)} | ${(ms / parseMs).toFixed(3)} | ` +
            `${median(ok.map((r) => r.peakMiB)).toFixed(1)} |`
        : `| ${CASES[i].name} | failed | | | | | |`,
    );
  }
}

const which = process.argv.at(-1)?.match(/^\d+$/)
  ? process.argv.at(-1)
  : undefined;
if (which === undefined) main();
else runOne(Number(which));
