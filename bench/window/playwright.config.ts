// Plain object: this folder has no node_modules of its own (bench/window/run starts it from ui/).
export default {
  testDir: ".",
  outputDir: "../../ui/test-results/bench-window",
  timeout: 600_000,
  workers: 1,
  reporter: [["list"]],
};
