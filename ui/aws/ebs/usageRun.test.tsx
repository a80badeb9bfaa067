import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import {
  act,
  fireEvent,
  render,
  screen,
  waitFor,
} from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/ipc", () => ({
  invoke: vi.fn(),
  errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
}));

import { invoke } from "../../lib/ipc";
import { dismiss, useToast } from "../../lib/toast";
import { EbsFilters } from "./EbsFilters";
import { NO_FILTERS, deriveAmis, pendingCount } from "./model";
import { amiRecord } from "./testRecords";
import type { AmiUsageRun, EbsAmi } from "./types";
import { useUsageRun } from "./useUsageRun";

const ACCOUNT = "111122223333";
const KEYS = { accessKeyId: "AKIA", secretAccessKey: "s" };
const amis: EbsAmi[] = ["ami-1", "ami-2"].map((imageId) =>
  amiRecord({
    imageId,
    name: imageId,
    creationDate: "2025-01-01T00:00:00Z",
    lastLaunchedTime: "2026-01-01T00:00:00Z",
  }),
);

type Handler = (args: Record<string, unknown>) => unknown;
let handlers: Record<string, Handler> = {};
const calls = (name: string) =>
  vi.mocked(invoke).mock.calls.filter(([n]) => n === name);
const stored = () => {
  const sets = calls("kv_set");
  const last = sets[sets.length - 1]?.[1] as
    | { options: { value: string; account_id: string; region: string } }
    | undefined;
  return last
    ? { ...last.options, run: JSON.parse(last.options.value) as AmiUsageRun }
    : null;
};

function Toasts() {
  const { toasts } = useToast();
  return (
    <ul aria-label="toasts">
      {toasts
        .filter((t) => t.open)
        .map((t) => (
          <li key={t.id}>{`${t.title}: ${String(t.description)}`}</li>
        ))}
    </ul>
  );
}

function Harness() {
  const usage = useUsageRun(KEYS, ACCOUNT, "eu-west-1");
  const rows = deriveAmis(amis, usage.run, ACCOUNT);
  return (
    <>
      <EbsFilters
        view="amis"
        filters={NO_FILTERS}
        setFilter={() => {}}
        volumes={[]}
        snapshots={[]}
        amis={rows}
        usage={usage}
        pending={pendingCount(usage.run)}
        onOpenAmis={() => {}}
        onReport={() => {}}
      />
      <output aria-label="usage">
        {rows.map((r) => `${r.imageId}=${r.usage}`).join(" ")}
      </output>
      <Toasts />
    </>
  );
}

function mount() {
  const client = new QueryClient({
    defaultOptions: { queries: { retry: false } },
  });
  return render(
    <QueryClientProvider client={client}>
      <Harness />
    </QueryClientProvider>,
  );
}

const pendingRun: AmiUsageRun = {
  startedAt: "2026-05-01T00:00:00Z",
  finishedAt: null,
  records: {
    "ami-1": {
      imageId: "ami-1",
      references: [],
      referencesError: null,
      sharedWith: ["999988887777"],
      reportId: "r-1",
      state: "pending",
      stateReason: null,
      entries: [],
      checkedAt: "2026-05-01T00:00:00Z",
    },
  },
};

const availableReport = {
  imageId: "ami-1",
  reportId: "r-1",
  state: "available",
  stateReason: null,
  creationTime: null,
  expirationTime: null,
  entries: [
    { accountId: "999988887777", resourceType: "ec2:Instance", usageCount: 2 },
    { accountId: ACCOUNT, resourceType: "ec2:Instance", usageCount: 7 },
  ],
};

beforeEach(() => {
  act(() => dismiss());
  vi.mocked(invoke).mockReset();
  handlers = { kv_get: () => null, kv_set: () => null };
  vi.mocked(invoke).mockImplementation(async (name: string, args?: unknown) => {
    const handler = handlers[name];
    return handler ? handler(args as Record<string, unknown>) : null;
  });
});

describe("image usage report", () => {
  it("starts for every image, polls the pending report and stores the finished run", async () => {
    handlers.ebs_start_usage_reports = () => [
      {
        imageId: "ami-2",
        references: [],
        referencesError: null,
        sharedWith: [],
        reportId: null,
        error: null,
      },
      {
        imageId: "ami-1",
        references: [],
        referencesError: null,
        sharedWith: ["999988887777"],
        reportId: "r-1",
        error: null,
      },
    ];
    handlers.ebs_poll_usage_reports = () => [availableReport];
    mount();
    expect(await screen.findByText("Usage report never run")).toBeTruthy();
    fireEvent.click(
      screen.getByRole("button", { name: "Update usage report" }),
    );

    await waitFor(() =>
      expect(screen.getByLabelText("usage").textContent).toBe(
        "ami-1=other-accounts ami-2=unused",
      ),
    );
    const start = calls("ebs_start_usage_reports")[0][1] as Record<
      string,
      unknown
    >;
    expect(start).toMatchObject({
      region: "eu-west-1",
      imageIds: ["ami-1", "ami-2"],
      credentials: { access_key_id: "AKIA", secret_access_key: "s" },
    });
    expect(
      calls("ebs_poll_usage_reports").map(
        ([, a]) => (a as { reportIds: string[] }).reportIds,
      ),
    ).toEqual([["r-1"]]);

    const saved = stored()!;
    expect([saved.account_id, saved.region]).toEqual([ACCOUNT, "eu-west-1"]);
    expect(saved.run.records["ami-1"]).toMatchObject({
      state: "available",
      entries: availableReport.entries,
    });
    expect(saved.run.records["ami-2"].state).toBe("not-shared");
    expect(saved.run.finishedAt).not.toBeNull();
    expect(
      (screen.getByRole("button", { name: "Report" }) as HTMLButtonElement)
        .disabled,
    ).toBe(false);
  });

  it("resumes polling a stored run that still has pending reports", async () => {
    handlers.kv_get = () => JSON.stringify(pendingRun);
    handlers.ebs_poll_usage_reports = () => [availableReport];
    mount();
    await waitFor(() => expect(stored()?.run.finishedAt).toBeTruthy());
    expect(calls("ebs_start_usage_reports")).toHaveLength(0);
    expect(screen.getByLabelText("usage").textContent).toContain(
      "ami-1=other-accounts",
    );
  });

  it("shows the pending count and leaves the run alone when a poll fails", async () => {
    handlers.kv_get = () => JSON.stringify(pendingRun);
    handlers.ebs_poll_usage_reports = () => {
      throw new Error("DescribeImageUsageReports: RequestLimitExceeded");
    };
    mount();
    await waitFor(() =>
      expect(calls("ebs_poll_usage_reports")).toHaveLength(1),
    );
    const button = screen.getByRole("button", {
      name: /1 pending/,
    }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(
      (screen.getByRole("button", { name: "Report" }) as HTMLButtonElement)
        .disabled,
    ).toBe(true);
    await new Promise((r) => setTimeout(r, 50));
    expect(calls("ebs_poll_usage_reports")).toHaveLength(1);
    expect(calls("kv_set")).toHaveLength(0);
  });

  it("reports a failed start in a toast and stores nothing", async () => {
    handlers.ebs_start_usage_reports = () => {
      throw new Error("credentials: missing field access_key_id");
    };
    mount();
    fireEvent.click(
      await screen.findByRole("button", { name: "Update usage report" }),
    );
    await screen.findByText(
      "Could not start the usage report: credentials: missing field access_key_id",
    );
    expect(calls("kv_set")).toHaveLength(0);
    expect(screen.getByText("Usage report never run")).toBeTruthy();
    expect(
      calls("plugin:log|log").map(
        ([, a]) => a as { level: number; message: string },
      ),
    ).toContainEqual(
      expect.objectContaining({
        level: 2,
        message:
          "Could not start the usage report: credentials: missing field access_key_id",
      }),
    );
  });
});
