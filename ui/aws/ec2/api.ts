// The EC2 commands as react-query queries in the tab's own cache.
import { useQuery } from "@tanstack/react-query";
import { invoke } from "../../lib/ipc";
import { networkRetryDelay, shouldRetryQuery } from "../../lib/network";
import type { AwsKeys } from "../signer";
import { toBackendCredentials } from "../backendCredentials";
import type {
  InstanceAction,
  InstanceRow,
  InstanceStatus,
  OptimizerMap,
  StateChange,
  Volume,
} from "./types";

const OPTIMIZER_FRESH_MS = 1_800_000;

const intervalOf = (autoRefresh: string): number | false =>
  autoRefresh === "off" ? false : Number(autoRefresh) * 1000;

export const useInstances = (
  keys: AwsKeys,
  region: string,
  autoRefresh: string,
) =>
  useQuery({
    queryKey: ["ec2-live", region],
    queryFn: () =>
      invoke<InstanceRow[]>("ec2_live_list_instances", {
        credentials: toBackendCredentials(keys),
        region,
      }),
    refetchInterval: intervalOf(autoRefresh),
  });

export const useStatuses = (
  keys: AwsKeys,
  region: string,
  autoRefresh: string,
) =>
  useQuery({
    queryKey: ["ec2-live-status", region],
    queryFn: () =>
      invoke<InstanceStatus[]>("ec2_live_instance_statuses", {
        credentials: toBackendCredentials(keys),
        region,
      }),
    refetchInterval: intervalOf(autoRefresh),
  });

export const useOptimizer = (keys: AwsKeys, region: string) =>
  useQuery({
    queryKey: ["ec2-live-optimizer", region],
    queryFn: () =>
      invoke<OptimizerMap>("ec2_live_optimizer", {
        credentials: toBackendCredentials(keys),
        region,
      }),
    retry: shouldRetryQuery,
    retryDelay: networkRetryDelay,
    staleTime: OPTIMIZER_FRESH_MS,
  });

export const useVolumes = (
  keys: AwsKeys,
  region: string,
  volumeIds: string[],
) =>
  useQuery({
    queryKey: ["ec2-live-volumes", region, volumeIds.join(",")],
    queryFn: () =>
      invoke<Volume[]>("ec2_live_volumes", {
        credentials: toBackendCredentials(keys),
        region,
        volumeIds,
      }),
    enabled: volumeIds.length > 0,
  });

// Never fresh: every showing of the console tab reads it again.
export const useConsoleOutput = (
  keys: AwsKeys,
  region: string,
  instanceId: string,
) =>
  useQuery({
    queryKey: ["ec2-live-console", region, instanceId],
    queryFn: () =>
      invoke<string>("ec2_live_console_output", {
        credentials: toBackendCredentials(keys),
        region,
        instanceId,
      }),
    staleTime: 0,
    refetchOnMount: "always",
  });

export const runInstanceAction = (
  keys: AwsKeys,
  region: string,
  instanceIds: string[],
  action: InstanceAction,
) =>
  invoke<StateChange[]>("ec2_live_instance_action", {
    credentials: toBackendCredentials(keys),
    region,
    instanceIds,
    action,
  });
