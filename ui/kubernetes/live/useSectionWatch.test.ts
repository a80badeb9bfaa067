import { describe, expect, it } from "vitest";
import { inLane, laneBusy } from "./useSectionWatch";

function deferred() {
  let resolve!: () => void;
  let reject!: (e: Error) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("commands of one session id", () => {
  it("go out in order, each after the previous answered, even a failed one", async () => {
    const sent: string[] = [];
    const slowStart = deferred();
    const first = inLane("s", () => {
      sent.push("start 1");
      return slowStart.promise;
    });
    // The page's restart: stop then start, without waiting for the first answer.
    const stop = inLane("s", async () => {
      sent.push("stop");
    });
    const second = inLane("s", async () => {
      sent.push("start 2");
    });
    const other = inLane("t", async () => {
      sent.push("other id");
    });
    await other;
    expect(sent).toEqual(["start 1", "other id"]);
    expect(laneBusy("s")).toBe(true);
    slowStart.reject(new Error("late and failed"));
    await expect(first).rejects.toThrow("late and failed");
    await stop;
    await second;
    expect(sent).toEqual(["start 1", "other id", "stop", "start 2"]);
    await Promise.resolve();
    expect(laneBusy("s")).toBe(false);
  });
});
