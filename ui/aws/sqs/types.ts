// The records the SQS commands answer, as the page reads them.
export interface Finding {
  severity: string;
  code: string;
  message: string;
}

export interface Redrive {
  dlqArn: string;
  dlqName: string;
  maxReceiveCount: number;
}

export interface RedriveAllow {
  permission: string;
  sourceArns: string[];
}

export interface PolicyGrant {
  sid: string | null;
  effect: string;
  principals: string[];
  actions: string[];
  sourceArns: string[];
  sourceAccounts: string[];
  public: boolean;
}

export interface LambdaTrigger {
  uuid: string;
  functionArn: string;
  functionName: string;
  state: string;
  batchSize: number | null;
  batchingWindowSeconds: number | null;
  reportBatchItemFailures: boolean;
  maxConcurrency: number | null;
  functionTimeout: number | null;
  hasFilter: boolean;
  lastProcessingResult: string | null;
}

export interface SqsQueue {
  name: string;
  url: string;
  arn: string;
  fifo: boolean;
  created: number | null;
  lastModified: number | null;
  available: number;
  inFlight: number;
  delayed: number;
  visibilityTimeout: number;
  retentionSeconds: number;
  delaySeconds: number;
  receiveWaitSeconds: number;
  maxMessageSize: number;
  encryption: string;
  kmsKeyId: string | null;
  kmsReuseSeconds: number | null;
  contentBasedDedup: boolean | null;
  dedupScope: string | null;
  fifoThroughputLimit: string | null;
  redrive: Redrive | null;
  redriveAllow: RedriveAllow | null;
  dlqSources: string[];
  policy: string | null;
  policyGrants: PolicyGrant[];
  triggers: LambdaTrigger[];
  findings: Finding[];
  error: string | null;
}

export interface SqsInventory {
  queues: SqsQueue[];
  warnings: string[];
}

export interface QueueCounts {
  available: number;
  inFlight: number;
  delayed: number;
}

export interface MessageAttr {
  name: string;
  dataType: string;
  value: string;
}

export interface SqsMessage {
  messageId: string;
  receiptHandle: string;
  body: string;
  md5OfBody: string | null;
  sentTimestamp: number | null;
  firstReceiveTimestamp: number | null;
  receiveCount: number;
  senderId: string | null;
  groupId: string | null;
  dedupId: string | null;
  sequenceNumber: string | null;
  dlqSourceArn: string | null;
  traceHeader: string | null;
  attributes: MessageAttr[];
  receivedAt: number;
  visibilitySeconds: number;
}

// A polled message with the time its hold ends.
export interface PolledMessage extends SqsMessage {
  visibleAt: number;
}

export interface ActionResult {
  id: string;
  ok: boolean;
  error: string | null;
}

export interface SendResult {
  messageId: string;
  sequenceNumber: string | null;
}

export interface MoveTask {
  taskHandle: string | null;
  status: string;
  sourceArn: string;
  destinationArn: string | null;
  maxPerSecond: number | null;
  moved: number;
  toMove: number | null;
  failureReason: string | null;
  started: number;
}

export interface MetricSeries {
  id: string;
  metric: string;
  stat: string;
  points: [number, number | null][];
}

export interface QueueTag {
  key: string;
  value: string;
}
