import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { splitAction } from "./actions";
import { ActionDialog, ResultsDialog } from "./EbsDialogs";
import { deriveAmi } from "./model";
import { amiRecord, volumeRecord } from "./testRecords";
import type { EbsAmi, EbsVolume } from "./types";

const vol = (volumeId: string, over: Partial<EbsVolume> = {}): EbsVolume =>
  volumeRecord({ volumeId, sizeGib: 1000, ...over });

const image: EbsAmi = amiRecord({
  name: "golden",
  lastLaunchedTime: "2026-01-01T00:00:00Z",
});

const prices = {
  storage: { gp2: 0.1, gp3: 0.08 },
  iops: { gp3: 0.005 },
  gp3Throughput: 0.04,
  snapshotStandard: 0.05,
};
const listed = (volumes: EbsVolume[]) => ({ volumes, snapshots: [], amis: [] });

describe("action dialog", () => {
  it("holds a destructive action back until the phrase is typed, and sends its options", () => {
    const onRun = vi.fn();
    const split = splitAction(
      { kind: "delete-volumes", ids: ["vol-a", "vol-b"] },
      listed([vol("vol-a"), vol("vol-b", { state: "in-use" })]),
    );
    render(
      <ActionDialog
        split={split}
        prices={prices}
        running={false}
        onCancel={() => {}}
        onRun={onRun}
      />,
    );
    const dialog = screen.getByRole("dialog", { name: "Delete 1 volume?" });
    expect(within(dialog).getByText("Skipped: vol-b (in-use)")).toBeTruthy();
    expect(within(dialog).getByText("$100.00/mo saved")).toBeTruthy();
    expect(
      within(dialog).getByText(/A snapshot costs \$0\.05\/GB-month\./),
    ).toBeTruthy();
    const run = within(dialog).getByRole("button", {
      name: "Delete 1",
    }) as HTMLButtonElement;
    const input = within(dialog).getByPlaceholderText("CnicacDx");
    for (const [typed, enabled] of [
      ["CNICACDX", false],
      ["CnicacD", false],
      [" CnicacDx ", true],
    ] as const) {
      fireEvent.change(input, { target: { value: typed } });
      expect(run.disabled).toBe(!enabled);
    }
    fireEvent.click(
      within(dialog).getByRole("checkbox", {
        name: /Snapshot each volume first/,
      }),
    );
    fireEvent.click(run);
    expect(onRun).toHaveBeenCalledWith({
      snapshotFirst: false,
      deleteSnapshots: true,
    });
  });

  it("offers nothing to deregister for a protected image", () => {
    const protectedAmi = deriveAmi(
      image,
      {
        imageId: "ami-1",
        references: [],
        referencesError: null,
        sharedWith: [],
        reportId: "r",
        state: "pending",
        stateReason: null,
        entries: [],
        checkedAt: "x",
      },
      "1",
    );
    const split = splitAction(
      { kind: "deregister", ids: ["ami-1"] },
      { volumes: [], snapshots: [], amis: [protectedAmi] },
    );
    render(
      <ActionDialog
        split={split}
        prices={null}
        running={false}
        onCancel={() => {}}
        onRun={() => {}}
      />,
    );
    const dialog = screen.getByRole("dialog", { name: "Deregister 0 AMIs?" });
    fireEvent.change(within(dialog).getByPlaceholderText("CnicacDx"), {
      target: { value: "CnicacDx" },
    });
    expect(
      (
        within(dialog).getByRole("button", {
          name: "Deregister 0",
        }) as HTMLButtonElement
      ).disabled,
    ).toBe(true);
    expect(
      within(dialog).getByText("Skipped: golden (usage check still running)"),
    ).toBeTruthy();
  });

  it("warns about images the usage report has not checked", () => {
    const split = splitAction(
      { kind: "deregister", ids: ["ami-1"] },
      {
        volumes: [],
        snapshots: [],
        amis: [deriveAmi({ ...image, lastLaunchedTime: null }, undefined, "1")],
      },
    );
    render(
      <ActionDialog
        split={split}
        prices={null}
        running={false}
        onCancel={() => {}}
        onRun={() => {}}
      />,
    );
    expect(
      screen.getByText(
        /^1 of these has not been checked by the usage report: .* may still use it\. Run the usage report first to be sure\.$/,
      ),
    ).toBeTruthy();
  });

  it("cannot be cancelled while running", () => {
    const onCancel = vi.fn();
    const split = splitAction(
      { kind: "snapshot", ids: ["vol-a"] },
      listed([vol("vol-a")]),
    );
    render(
      <ActionDialog
        split={split}
        prices={null}
        running
        onCancel={onCancel}
        onRun={() => {}}
      />,
    );
    const dialog = screen.getByRole("dialog", { name: "Snapshot 1 volume?" });
    expect(
      (
        within(dialog).getByRole("button", {
          name: "Cancel",
        }) as HTMLButtonElement
      ).disabled,
    ).toBe(true);
    fireEvent.keyDown(dialog, { key: "Escape" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    expect(onCancel).not.toHaveBeenCalled();
  });
});

describe("results dialog", () => {
  it("shows each failure beside its own id", () => {
    render(
      <ResultsDialog
        title="Delete snapshots"
        onClose={() => {}}
        results={[
          { id: "snap-ok", ok: true, error: null, created: null },
          {
            id: "snap-no",
            ok: false,
            error: "DeleteSnapshot: InvalidSnapshot.InUse: in use by ami-1",
            created: null,
          },
        ]}
      />,
    );
    const dialog = screen.getByRole("dialog", { name: "Delete snapshots" });
    expect(within(dialog).getByText("1 succeeded, 1 failed.")).toBeTruthy();
    const failed = within(dialog).getByText("snap-no").closest("div")!;
    expect(failed.textContent).toContain(
      "DeleteSnapshot: InvalidSnapshot.InUse: in use by ami-1",
    );
    expect(
      within(dialog).getByText("snap-ok").closest("div")!.textContent,
    ).toContain("ok");
  });
});
