import { CronExpressionParser } from "cron-parser";
import cronstrue from "cronstrue";

const pad = (n: number) => String(n).padStart(2, "0");

// "yyyy-MM-dd HH:mm:ss" in local time.
export function localText(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

// Valid: exactly five fields, and the parser accepts it.
export function isValidCron(expr: string): boolean {
  const t = expr.trim();
  if (t.split(/\s+/).length !== 5 || t === "") return false;
  try {
    CronExpressionParser.parse(t);
    return true;
  } catch {
    return false;
  }
}

export function explain(expr: string): string {
  if (expr.trim() === "") return "Enter a cron expression";
  if (!isValidCron(expr)) return "Invalid cron expression";
  try {
    return cronstrue.toString(expr.trim());
  } catch {
    return "Invalid cron expression";
  }
}

// The next five runs after `now`; the parser is asked without the five-field check.
export function nextRuns(expr: string, now = new Date()): string[] | string {
  if (expr.trim() === "")
    return "Enter a cron expression to see execution times";
  try {
    return CronExpressionParser.parse(expr.trim(), { currentDate: now })
      .take(5)
      .map((d) => localText(d.toDate()));
  } catch {
    return "Cannot calculate execution times for invalid expression";
  }
}
