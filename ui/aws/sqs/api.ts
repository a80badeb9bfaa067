// The SQS commands: one call function for every command, and the queries of the tab's cache.
import { useQuery } from "@tanstack/react-query";
import { errorText, invoke } from "../../lib/ipc";
import { networkRetryDelay, shouldRetryQuery } from "../../lib/network";
import { toBackendCredentials } from "../backendCredentials";
import type { AwsKeys } from "../signer";
import type {
  ActionResult,
  MessageAttr,
  MetricSeries,
  MoveTask,
  QueueCounts,
  QueueTag,
  SendResult,
  SqsInventory,
  SqsMessage,
} from "./types";

// Every failure becomes an Error whose message is the command's own text.
export async function sqsCall<T>(
  command: string,
  keys: AwsKeys,
  region: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  try {
    return await invoke<T>(command, {
      credentials: toBackendCredentials(keys),
      region,
      ...args,
    });
  } catch (e) {
    throw new Error(errorText(e), { cause: e });
  }
}

const intervalOf = (period: string): number | false =>
  period === "off" ? false : Number(period) * 1000;

const retry = { retry: shouldRetryQuery, retryDelay: networkRetryDelay };

export const useInventory = (
  keys: AwsKeys,
  region: string,
  autoRefresh: string | false,
) =>
  useQuery({
    queryKey: ["sqs_inventory", region],
    queryFn: () => sqsCall<SqsInventory>("sqs_inventory", keys, region),
    staleTime: 30_000,
    refetchInterval: autoRefresh === false ? false : intervalOf(autoRefresh),
    refetchOnWindowFocus: false,
    ...retry,
  });

export const useOldestAges = (keys: AwsKeys, region: string, names: string[]) =>
  useQuery({
    queryKey: ["sqs_oldest_ages", region, names],
    queryFn: () =>
      sqsCall<Record<string, number>>("sqs_oldest_ages", keys, region, {
        queueNames: names,
      }),
    enabled: names.length > 0,
    staleTime: 60_000,
    refetchOnWindowFocus: false,
    ...retry,
  });

export const useQueueCounts = (
  keys: AwsKeys,
  region: string,
  url: string,
  period: string,
  enabled: boolean,
) =>
  useQuery({
    queryKey: ["sqs_queue_counts", region, url],
    queryFn: () =>
      sqsCall<QueueCounts>("sqs_queue_counts", keys, region, { url }),
    enabled,
    refetchInterval: intervalOf(period),
    refetchOnWindowFocus: false,
    ...retry,
  });

export const useQueueTags = (keys: AwsKeys, region: string, url: string) =>
  useQuery({
    queryKey: ["sqs_queue_tags", region, url],
    queryFn: () => sqsCall<QueueTag[]>("sqs_queue_tags", keys, region, { url }),
    staleTime: 60_000,
    refetchOnWindowFocus: false,
    ...retry,
  });

export const useRedriveTasks = (
  keys: AwsKeys,
  region: string,
  arn: string,
  enabled: boolean,
) =>
  useQuery({
    queryKey: ["sqs_redrive_tasks", region, arn],
    queryFn: () =>
      sqsCall<MoveTask[]>("sqs_redrive_tasks", keys, region, {
        sourceArn: arn,
      }),
    enabled,
    refetchOnWindowFocus: false,
    // Poll while a task moves or stops.
    refetchInterval: (query) =>
      (query.state.data ?? []).some(
        (t) => t.status === "RUNNING" || t.status === "CANCELLING",
      )
        ? 5000
        : false,
    ...retry,
  });

export const useMetrics = (
  keys: AwsKeys,
  region: string,
  queueName: string,
  hours: number,
) =>
  useQuery({
    queryKey: ["sqs_metrics", region, queueName, hours],
    queryFn: () =>
      sqsCall<MetricSeries[]>("sqs_metrics", keys, region, {
        queueName,
        hours,
      }),
    staleTime: 60_000,
    refetchOnWindowFocus: false,
    ...retry,
  });

export const receive = (
  keys: AwsKeys,
  region: string,
  url: string,
  max: number,
  durationSecs: number,
  visibilitySecs: number,
) =>
  sqsCall<SqsMessage[]>("sqs_receive", keys, region, {
    url,
    max,
    durationSecs,
    visibilitySecs,
  });

const refs = (messages: { messageId: string; receiptHandle: string }[]) =>
  messages.map((m) => ({
    messageId: m.messageId,
    receiptHandle: m.receiptHandle,
  }));

export const deleteMessages = (
  keys: AwsKeys,
  region: string,
  url: string,
  messages: { messageId: string; receiptHandle: string }[],
) =>
  sqsCall<ActionResult[]>("sqs_delete_messages", keys, region, {
    url,
    messages: refs(messages),
  });

export const changeVisibility = (
  keys: AwsKeys,
  region: string,
  url: string,
  messages: { messageId: string; receiptHandle: string }[],
  seconds: number,
) =>
  sqsCall<ActionResult[]>("sqs_change_visibility", keys, region, {
    url,
    messages: refs(messages),
    seconds,
  });

export const sendMessage = (
  keys: AwsKeys,
  region: string,
  url: string,
  body: string,
  delaySeconds: number | null,
  groupId: string | null,
  dedupId: string | null,
  attributes: MessageAttr[],
) =>
  sqsCall<SendResult>("sqs_send", keys, region, {
    url,
    body,
    delaySeconds,
    groupId,
    dedupId,
    attributes,
  });
