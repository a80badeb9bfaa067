import { act, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { S3Service } from "../service";
import { useObjectPreview } from "./useObjectPreview";
import type { PreviewableObject } from "./useObjectPreview";

const toasts: { title?: string; description?: unknown }[] = [];
vi.mock("../../../lib/toast", () => ({
  toast: (t: { title?: string; description?: unknown }) => {
    toasts.push(t);
    return { id: "1", dismiss: () => {}, update: () => {} };
  },
}));

// A connection whose answers the test sets per command; every call is kept.
function fakeService(
  answers: Record<string, (args: Record<string, unknown>) => unknown>,
) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const service: S3Service = {
    conn: "tab-1",
    call: async <T,>(command: string, args: Record<string, unknown> = {}) => {
      calls.push({ command, args });
      const answer = answers[command];
      if (!answer) throw new Error(`unexpected ${command}`);
      return (await answer(args)) as T;
    },
    callRaw: async <T,>() => null as T,
  };
  return { service, calls };
}

let opener: ((o: PreviewableObject) => void) | null = null;
function Host({ service }: { service: S3Service }) {
  const preview = useObjectPreview({
    service,
    bucket: "b",
    onChanged: () => {},
  });
  opener = preview.open;
  return <>{preview.element}</>;
}

async function open(service: S3Service, object: PreviewableObject) {
  render(<Host service={service} />);
  await act(async () => opener!(object));
}

beforeEach(() => {
  toasts.length = 0;
});

describe("the preview hand-off", () => {
  it("asks a six-hour link for data files and a one-hour link for media", async () => {
    const { service, calls } = fakeService({
      s3_get_presigned_url: () => "https://h/x?sig",
    });
    await open(service, { Key: "big.csv", Size: 300 * 1024 * 1024 });
    await open(service, { Key: "talk.mp3", Size: 10 });
    expect(calls.map((c) => c.args)).toEqual([
      { options: { bucket: "b", key: "big.csv", expires_in_secs: 21600 } },
      { options: { bucket: "b", key: "talk.mp3", expires_in_secs: 3600 } },
    ]);
  });

  it("keeps the dialog on a data file whose link failed, with the reason", async () => {
    const { service } = fakeService({
      s3_get_presigned_url: () =>
        Promise.reject("No credentials for this connection"),
    });
    await open(service, { Key: "t.parquet", Size: 10 });
    expect(screen.getByText("Preview not available")).toBeTruthy();
    expect(screen.getByText("No credentials for this connection")).toBeTruthy();
  });

  it("closes on a failure that is not about the object, with Preview failed", async () => {
    const { service } = fakeService({
      s3_get_object_bytes: () =>
        Promise.reject("error sending request for url"),
    });
    await open(service, { Key: "notes.txt", Size: 10 });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(toasts).toEqual([
      {
        title: "Preview failed",
        description: "error sending request for url",
        variant: "destructive",
      },
    ]);
  });

  it("lists a compressed tar with the tar cap and never reads it whole", async () => {
    const { service, calls } = fakeService({
      s3_list_tar_entries: () => ({
        entries: [],
        truncated: false,
        total_entries: 0,
      }),
    });
    await open(service, { Key: "logs.tgz", Size: 5000 });
    expect(calls).toEqual([
      {
        command: "s3_list_tar_entries",
        args: {
          options: {
            bucket: "b",
            key: "logs.tgz",
            max_entries: 200,
            max_bytes: 5000,
            max_size_bytes: 300000000,
          },
        },
      },
    ]);
    expect(screen.getByText("Tar Archive")).toBeTruthy();
  });
});
