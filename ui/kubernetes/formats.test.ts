import { describe, expect, it } from "vitest";
import {
  ageText,
  cpuText,
  detailCpuText,
  durationText,
  memoryText,
  nodeMemoryText,
  nodeStatus,
  percentOf,
  providerIdText,
  readyTone,
  runtimeText,
  statusTone,
  timeAgoText,
  timestampText,
} from "./formats";

const GI = 1024 ** 3;
const MI = 1024 ** 2;

describe("display formats", () => {
  it.each([
    [undefined, "–"],
    [0, "0"],
    [250, "250m"],
    [1536, "1.54"],
    [2000, "2"],
    [1500, "1.5"],
    [12_400, "12"],
  ])("cpu %s -> %s", (v, text) => expect(cpuText(v)).toBe(text));

  it.each([
    [null, "–"],
    [-5, "0"],
    [2048 * MI, "2.0Gi"],
    [12 * GI, "12Gi"],
    [300 * MI + 5, "300Mi"],
    [2048, "2Ki"],
  ])("memory %s -> %s", (v, text) => expect(memoryText(v)).toBe(text));

  it.each([
    [-1, "-"],
    [Number.NaN, "-"],
    [59.9, "59s"],
    [61, "1m"],
    [3700, "1h1m"],
    [90_000, "1d1h"],
  ])("age %s -> %s", (v, text) => expect(ageText(v)).toBe(text));

  it("time ago, durations and timestamps", () => {
    expect(timeAgoText(undefined)).toBe("-");
    expect(timeAgoText(3_155_760_001)).toBe("unknown");
    expect(timeAgoText(120)).toBe("2m ago");
    expect(durationText(120)).toBe("2m");
    expect(durationText(125)).toBe("2m 5s");
    expect(durationText(3725)).toBe("1h 2m");
    expect(timestampText("")).toBe("-");
    expect(timestampText("not a date")).toBe("not a date");
  });

  it.each([
    ["Running", "green"],
    ["Bound", "green"],
    ["Init:1/3", "amber"],
    ["Init:x/3", "red"],
    ["Terminating", "amber"],
    ["CrashLoopBackOff", "red"],
  ])("status %s is %s", (status, tone) =>
    expect(statusTone(status)).toBe(tone),
  );

  it.each([
    ["2/2", "green"],
    ["0/0", "muted"],
    ["1/2", "amber"],
    ["ready", null],
  ])("ready %s is %s", (text, tone) => expect(readyTone(text)).toBe(tone));
});

describe("node viewer formats", () => {
  it("detail CPU, node memory and percents", () => {
    expect(detailCpuText(4000)).toBe("4");
    expect(detailCpuText(1500)).toBe("1500m");
    expect(detailCpuText(-1)).toBe("0");
    expect(nodeMemoryText(512 * 1024)).toBe("0Mi");
    expect(nodeMemoryText(15.5 * GI)).toBe("16Gi");
    expect(percentOf(5, 0)).toBe(0);
    expect(percentOf(300, 100)).toBe(100);
    expect(percentOf(300, 100, 9999)).toBe(300);
    expect(percentOf(1_000_000, 1, 9999)).toBe(9999);
  });

  it("runtime, provider id and status text", () => {
    expect(runtimeText("containerd://1.7.2")).toBe("containerd 1.7.2");
    expect(runtimeText("")).toBe("-");
    const long = "aws:///us-east-1a/i-0123456789abcdef0123456";
    expect(long.length).toBeGreaterThan(42);
    expect(providerIdText(long)).toBe(
      `${long.slice(0, 20)}…${long.slice(-14)}`,
    );
    expect(providerIdText("kind://docker/kind/node")).toBe(
      "kind://docker/kind/node",
    );
    const base = { ready: true, status: "Ready" };
    expect(nodeStatus({ ...base, deleting: true, cordoned: true }).text).toBe(
      "Deleting",
    );
    expect(nodeStatus({ ...base, deleting: false, cordoned: true }).text).toBe(
      "Cordoned",
    );
    expect(
      nodeStatus({
        deleting: false,
        cordoned: false,
        ready: false,
        status: "NotReady",
      }),
    ).toEqual({
      text: "NotReady",
      tone: "amber",
    });
  });
});
