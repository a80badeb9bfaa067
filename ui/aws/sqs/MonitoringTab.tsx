import { clsx } from "clsx";
import { RefreshCw } from "lucide-react";
import { AwsErrorCard } from "../../lib/AwsErrorCard";
import { Button } from "../../lib/components/Button";
import { Select } from "../../lib/components/Select";
import { Spinner } from "../../lib/components/Spinner";
import type { AwsKeys } from "../signer";
import { useMetrics } from "./api";
import type { ChartSeries } from "./MetricChart";
import { MetricChart } from "./MetricChart";
import { longDuration } from "./model";
import type { MetricSeries, SqsQueue } from "./types";
import { useToolSetting } from "./useSqsSettings";

const RANGES = [
  { value: "1", label: "Last hour" },
  { value: "3", label: "Last 3 h" },
  { value: "24", label: "Last 24 h" },
  { value: "168", label: "Last 7 d" },
];

const pick = (
  all: MetricSeries[],
  metric: string,
  label: string,
): ChartSeries => ({
  label,
  points: all.find((s) => s.metric === metric)?.points ?? [],
});

const whole = (v: number) => Math.round(v).toLocaleString();

export function MonitoringTab({
  keys,
  region,
  queue,
}: {
  keys: AwsKeys;
  region: string;
  queue: SqsQueue;
}) {
  const [range, setRange] = useToolSetting("metrics-range", "3");
  const hours = Number(range);
  const metrics = useMetrics(keys, region, queue.name, hours);
  const wide = hours > 24;
  const data = metrics.data ?? [];
  const age = pick(data, "ApproximateAgeOfOldestMessage", "Age");
  const largest = Math.max(0, ...age.points.map((p) => p[1] ?? 0));
  const retention = queue.retentionSeconds;
  return (
    <div className="space-y-3">
      <div className="flex flex-wrap items-center gap-2">
        <Select
          value={range}
          onValueChange={setRange}
          options={RANGES}
          ariaLabel="Range"
          className="w-36"
        />
        <Button
          size="sm"
          variant="outline"
          onClick={() => void metrics.refetch()}
        >
          <RefreshCw
            size={12}
            className={clsx(metrics.isFetching && "animate-spin")}
          />{" "}
          Refresh
        </Button>
        <span className="text-xs text-muted-foreground">
          SQS publishes metrics every minute, only for queues active in the last
          6 h.
        </span>
      </div>
      {metrics.isPending ? (
        <div className="flex items-center gap-2 text-sm text-muted-foreground">
          <Spinner /> Loading CloudWatch metrics…
        </div>
      ) : metrics.error ? (
        <AwsErrorCard error={metrics.error} />
      ) : (
        <div className="grid gap-3 xl:grid-cols-2">
          <MetricChart
            title="Messages in the queue"
            wide={wide}
            format={whole}
            series={[
              pick(data, "ApproximateNumberOfMessagesVisible", "Visible"),
              pick(data, "ApproximateNumberOfMessagesNotVisible", "In flight"),
              pick(data, "ApproximateNumberOfMessagesDelayed", "Delayed"),
            ]}
          />
          <MetricChart
            title="Age of oldest message"
            wide={wide}
            format={longDuration}
            series={[age]}
            reference={
              largest > retention / 4
                ? {
                    value: retention,
                    label: `retention ${longDuration(retention)}`,
                  }
                : undefined
            }
          />
          <MetricChart
            title="Throughput (per period)"
            wide={wide}
            format={whole}
            series={[
              pick(data, "NumberOfMessagesSent", "Sent"),
              pick(data, "NumberOfMessagesReceived", "Received"),
              pick(data, "NumberOfMessagesDeleted", "Deleted"),
            ]}
            note="Received well above Deleted means consumers fail and messages are retried."
          />
          <MetricChart
            title="Empty receives (per period)"
            wide={wide}
            format={whole}
            series={[pick(data, "NumberOfEmptyReceives", "Empty receives")]}
            note="Each one is a billed request. Long polling (receive wait 20 s) cuts them."
          />
        </div>
      )}
    </div>
  );
}
