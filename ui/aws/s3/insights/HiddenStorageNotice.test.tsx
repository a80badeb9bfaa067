import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { S3Service } from "../service";
import { HiddenStorageNotice } from "./HiddenStorageNotice";
import type { HiddenStorage } from "./types";

const HIDDEN: HiddenStorage = {
  noncurrentVersions: 0,
  noncurrentBytes: 0,
  latestDeleteMarkers: 0,
  deleteMarkers: 0,
  versionsTruncated: false,
  incompleteUploads: 2,
  uploadsTruncated: false,
};

function serviceWith(
  answers: Record<string, () => Promise<unknown>>,
): S3Service & { sent: string[] } {
  const sent: string[] = [];
  return {
    conn: "tab-1",
    sent,
    call: (command) => {
      sent.push(command);
      return (
        answers[command] ?? (() => Promise.reject(`unexpected ${command}`))
      )() as never;
    },
    callRaw: () => Promise.reject(),
  };
}

const newClient = () =>
  new QueryClient({ defaultOptions: { queries: { retry: false } } });

function renderNotice(
  service: S3Service,
  prefix: string,
  onOpenLifecycle?: () => void,
  client = newClient(),
) {
  render(
    <QueryClientProvider client={client}>
      <HiddenStorageNotice
        service={service}
        bucket="b"
        prefix={prefix}
        onOpenLifecycle={onOpenLifecycle}
      />
    </QueryClientProvider>,
  );
}

describe("hidden-storage notice", () => {
  it("links to the lifecycle rules when the bucket has some", async () => {
    const open = vi.fn();
    const service = serviceWith({
      s3_prefix_hidden_storage: () => Promise.resolve(HIDDEN),
      s3_bucket_lifecycle: () => Promise.resolve([{ id: "r" }]),
    });
    renderNotice(service, "logs/", open);
    fireEvent.click(
      await screen.findByRole("button", {
        name: "See the bucket's lifecycle rules →",
      }),
    );
    expect(open).toHaveBeenCalledTimes(1);
    // Inside a folder the bucket's CloudWatch size is not asked for.
    expect(service.sent).not.toContain("s3_bucket_metrics");
  });

  it("has no link without rules, and no CloudWatch line when the bucket reports nothing", async () => {
    renderNotice(
      serviceWith({
        s3_prefix_hidden_storage: () => Promise.resolve(HIDDEN),
        s3_bucket_lifecycle: () => Promise.resolve(null),
        s3_bucket_metrics: () =>
          Promise.resolve({
            metrics: [
              {
                bucket: "b",
                storageBytes: null,
                objectCount: null,
                asOf: null,
              },
            ],
            notes: [],
          }),
      }),
      "",
      vi.fn(),
    );
    expect(
      await screen.findByText(/^2 incomplete multipart uploads/),
    ).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
    expect(screen.queryByText(/CloudWatch reports/)).toBeNull();
  });

  it("shows the listing's error text in place of the counts", async () => {
    renderNotice(
      serviceWith({
        s3_prefix_hidden_storage: () =>
          Promise.reject("ListMultipartUploads: AccessDenied: Access Denied"),
        s3_bucket_lifecycle: () => Promise.resolve([]),
      }),
      "a/",
    );
    expect((await screen.findByRole("alert")).textContent).toBe(
      "ListMultipartUploads: AccessDenied: Access Denied",
    );
    expect(
      screen.getByText("This folder has no current objects."),
    ).toBeTruthy();
  });

  it("takes the bucket's CloudWatch size from the bucket list's cached answer", async () => {
    const client = newClient();
    const metric = (bucket: string, storageBytes: number | null) => ({
      bucket,
      storageBytes,
      objectCount: 1,
      asOf: "2025-03-01",
    });
    client.setQueryData(["s3_bucket_metrics", "tab-1", ["a", "b"]], {
      metrics: [metric("a", 1), metric("b", 2048)],
      notes: [],
    });
    const service = serviceWith({
      s3_prefix_hidden_storage: () => Promise.resolve(HIDDEN),
      s3_bucket_lifecycle: () => Promise.resolve([]),
    });
    renderNotice(service, "", undefined, client);
    expect(
      await screen.findByText(/^CloudWatch reports 2 KB stored\./),
    ).toBeTruthy();
    expect(service.sent).not.toContain("s3_bucket_metrics");
  });
});
