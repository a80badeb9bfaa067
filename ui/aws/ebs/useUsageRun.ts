import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { errorText } from "../../lib/ipc";
import * as log from "../../lib/log";
import { toastError } from "../../lib/toast";
import type { AwsKeys } from "../signer";
import {
  ebsPollUsageReports,
  ebsStartUsageReports,
  loadRun,
  saveRun,
} from "./api";
import { applyPoll, pendingReportIds, startRun } from "./model";
import type { AmiUsageRun } from "./types";

export const POLL_MS = 15_000;

// A destructive toast that is also kept in the log.
export function failToast(title: string, error: unknown): void {
  toastError(title, error);
  void log.debug(`${title}: ${errorText(error)}`);
}

export interface UsageRunState {
  run: AmiUsageRun | null;
  loaded: boolean;
  polling: boolean;
  starting: boolean;
  start: (imageIds: string[]) => void;
}

// The stored usage run of one account and region, its start and the poll of pending reports,
// which resumes by itself when the screen opens with pending records.
export function useUsageRun(
  keys: AwsKeys,
  account: string | null,
  region: string,
): UsageRunState {
  const client = useQueryClient();
  const runKey = ["ebs-ami-usage-run", account, region];
  const runQuery = useQuery({
    queryKey: runKey,
    queryFn: () => loadRun(account!, region),
    enabled: !!account,
    staleTime: Infinity,
    retry: false,
  });
  const run = runQuery.data ?? null;
  const pending = pendingReportIds(run);

  useQuery({
    queryKey: ["ebs-ami-usage-poll", region, pending.join(",")],
    queryFn: async () => {
      const reports = await ebsPollUsageReports(keys, region, pending);
      const current = client.getQueryData<AmiUsageRun | null>(runKey);
      if (!current) return reports;
      const next = applyPoll(current, reports, new Date().toISOString());
      client.setQueryData(runKey, next);
      await saveRun(account!, region, next);
      return reports;
    },
    enabled: !!account && pending.length > 0,
    refetchInterval: POLL_MS,
    retry: false,
    gcTime: 0,
  });

  const starter = useMutation({
    mutationFn: async (imageIds: string[]) => {
      const startedAt = new Date().toISOString();
      const answers = await ebsStartUsageReports(keys, region, imageIds);
      const previous = client.getQueryData<AmiUsageRun | null>(runKey) ?? null;
      const next = startRun(previous, answers, startedAt);
      client.setQueryData(runKey, next);
      await saveRun(account!, region, next);
      return next;
    },
    onError: (error) => failToast("Could not start the usage report", error),
  });

  return {
    run,
    loaded: runQuery.isSuccess,
    polling: pending.length > 0,
    starting: starter.isPending,
    start: (imageIds) => {
      if (account) starter.mutate(imageIds);
      else
        failToast(
          "Could not start the usage report",
          new Error("The account of this tab is not known"),
        );
    },
  };
}
