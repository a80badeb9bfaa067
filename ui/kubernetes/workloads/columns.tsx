import { clsx } from "clsx";
import type { ResourceColumn } from "../../lib/resource-table";
import {
  TONE_TEXT,
  ageText,
  cpuText,
  durationText,
  memoryText,
  readyTone,
  statusTone,
  timestampText,
} from "../formats";
import type { WorkloadKind, WorkloadRow } from "./types";

type Col = ResourceColumn<WorkloadRow>;

const num = (key: string) => (r: WorkloadRow) => {
  const v = r[key];
  return typeof v === "number" ? v : null;
};
const text = (key: string) => (r: WorkloadRow) => {
  const v = r[key];
  return typeof v === "string" ? v : null;
};

function right(header: string, key: string, width: number, field = key): Col {
  return { key, header, width, align: "right", value: num(field) };
}

function ready(width = 100): Col {
  return {
    key: "ready",
    header: "Ready",
    width,
    value: text("ready"),
    render: (r) => {
      const t = String(r.ready ?? "");
      const tone = readyTone(t);
      return <span className={tone ? TONE_TEXT[tone] : undefined}>{t}</span>;
    },
  };
}

function status(): Col {
  return {
    key: "status",
    header: "Status",
    width: 150,
    value: text("status"),
    render: (r) => {
      const t = String(r.status ?? "");
      return <span className={TONE_TEXT[statusTone(t)]}>{t}</span>;
    },
  };
}

const CPU: Col = {
  key: "cpu",
  header: "CPU",
  width: 90,
  align: "right",
  value: (r) => r.cpuMilli ?? -1,
  render: (r) => cpuText(r.cpuMilli),
};
const MEM: Col = {
  key: "mem",
  header: "Memory",
  width: 100,
  align: "right",
  value: (r) => r.memBytes ?? -1,
  render: (r) => memoryText(r.memBytes),
};
const AGE: Col = {
  key: "age",
  header: "Age",
  width: 80,
  align: "right",
  value: (r) => r.ageSeconds,
  render: (r) => ageText(r.ageSeconds),
};

function kindColumns(kind: WorkloadKind): Col[] {
  switch (kind) {
    case "deployment":
      return [
        ready(),
        right("Desired", "desired", 85),
        right("Updated", "updated", 85),
        right("Available", "available", 95),
        CPU,
        MEM,
        AGE,
      ];
    case "pod":
      return [
        ready(),
        status(),
        AGE,
        CPU,
        MEM,
        {
          ...right("Restarts", "restarts", 85),
          render: (r) => (
            <span className={clsx(Number(r.restarts) > 0 && TONE_TEXT.amber)}>
              {String(r.restarts ?? 0)}
            </span>
          ),
        },
        {
          key: "lastRestart",
          header: "Last Restart",
          width: 160,
          value: text("lastRestart"),
          render: (r) =>
            r.lastRestart ? timestampText(String(r.lastRestart)) : "-",
        },
        {
          key: "reason",
          header: "Reason",
          width: 130,
          value: text("lastRestartReason"),
          render: (r) => String(r.lastRestartReason ?? "-"),
        },
        { key: "node", header: "Node", width: 170, value: text("node") },
        { key: "ip", header: "Pod IP", width: 125, value: text("podIp") },
      ];
    case "replicaSet":
      return [
        right("Desired", "desired", 85),
        right("Current", "current", 85),
        right("Ready", "ready", 100),
        {
          key: "revision",
          header: "Revision",
          width: 90,
          align: "right",
          value: (r) => {
            const n = Number(r.revision);
            return r.revision == null || Number.isNaN(n) ? -1 : n;
          },
          render: (r) => String(r.revision ?? "-"),
        },
        CPU,
        MEM,
        AGE,
      ];
    case "daemonSet":
      return [
        right("Desired", "desired", 85),
        right("Current", "current", 85),
        right("Ready", "ready", 100),
        right("Up-to-date", "uptodate", 100, "upToDate"),
        right("Available", "available", 95),
        CPU,
        MEM,
        AGE,
      ];
    case "statefulSet":
      return [ready(), right("Desired", "desired", 85), CPU, MEM, AGE];
    case "job":
      return [
        {
          key: "completions",
          header: "Completions",
          width: 110,
          value: text("completions"),
        },
        status(),
        AGE,
        {
          ...right("Duration", "duration", 95, "durationSeconds"),
          render: (r) =>
            durationText(
              typeof r.durationSeconds === "number" ? r.durationSeconds : null,
            ),
        },
        right("Failed", "failed", 80),
        CPU,
        MEM,
      ];
    case "cronJob":
      return [
        {
          key: "schedule",
          header: "Schedule",
          width: 140,
          value: text("schedule"),
          render: (r) => (
            <span className="font-mono">{String(r.schedule ?? "")}</span>
          ),
        },
        {
          key: "suspend",
          header: "Suspended",
          width: 100,
          value: (r) => (r.suspend ? 1 : 0),
          render: (r) =>
            r.suspend ? <span className={TONE_TEXT.amber}>Yes</span> : "No",
        },
        right("Active", "active", 80),
        {
          key: "last",
          header: "Last Schedule",
          width: 170,
          value: text("lastSchedule"),
          render: (r) =>
            r.lastSchedule ? timestampText(String(r.lastSchedule)) : "-",
        },
        AGE,
      ];
  }
}

// Name, then Namespace unless exactly one namespace is picked, then the kind's columns.
export function workloadColumns(
  kind: WorkloadKind,
  oneNamespace: boolean,
): Col[] {
  const head: Col[] = [
    {
      key: "name",
      header: "Name",
      width: 300,
      required: true,
      value: (r) => r.name,
    },
  ];
  if (!oneNamespace) {
    head.push({
      key: "namespace",
      header: "Namespace",
      width: 150,
      value: (r) => r.namespace,
    });
  }
  return [...head, ...kindColumns(kind)];
}
