import { stripVTControlCharacters } from "node:util";
import type { Reporter, TestCase, TestResult } from "@playwright/test/reporter";

// Names every test that needed a retry, with its first failure's reason, so that a flaky test
// shows in the run's output instead of passing quietly on its second try.
class RetryReporter implements Reporter {
  private readonly firstFailure = new Map<string, string>();
  private readonly retried = new Set<string>();

  onTestEnd(test: TestCase, result: TestResult) {
    const file = test.location.file.split("/ui/").pop();
    const where = `${file}:${test.location.line} › ${test.titlePath().slice(3).join(" › ")}`;
    if (
      result.status !== test.expectedStatus &&
      !this.firstFailure.has(where)
    ) {
      const reason = stripVTControlCharacters(
        result.error?.message ?? result.status,
      ).split("\n")[0];
      this.firstFailure.set(where, reason);
    }
    if (result.retry > 0) this.retried.add(where);
  }

  onEnd() {
    console.log(
      `retried tests: ${this.retried.size === 0 ? "none" : this.retried.size}`,
    );
    for (const where of this.retried) {
      console.log(`  retried: ${where}`);
      console.log(`    first try: ${this.firstFailure.get(where) ?? "?"}`);
    }
  }

  printsToStdio() {
    return false;
  }
}

export default RetryReporter;
