import { act, renderHook, waitFor } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ImageRecord } from "../services";

const services = vi.hoisted(() => ({
  listAmiImages: vi.fn(),
  getAmiImageDetails: vi.fn(),
  listEksOptimizedAmis: vi.fn(),
  listEcsOptimizedAmis: vi.fn(),
}));
const session = vi.hoisted(() => ({
  tab: { id: "tab-1", credentialId: "c" },
  reportFailure: vi.fn(),
}));
const toasts = vi.hoisted(() => ({ toast: vi.fn() }));

vi.mock("../services", () => services);
vi.mock("../../lib/toast", () => toasts);
// The tab frame's hooks, reduced to plain state for one tab.
vi.mock("../tabs/AccountScope", () => ({
  useAccountSession: () => session,
  useTabState: <T,>(_: string, initial: T) => {
    const [value, setValue] = useState<T>(initial);
    return [value, setValue, () => setValue(initial)];
  },
}));

import { useAmiFinder } from "./useAmiFinder";
import { dropWorking, readWorking } from "./workingState";

const keys = { accessKeyId: "AK", secretAccessKey: "s" };

const image = (id: string) =>
  ({ ImageId: id, Platform: "", Name: id }) as unknown as ImageRecord;
const page = (ids: string[], nextToken: string | null) => ({
  data: { images: ids.map(image), nextToken, hasMore: nextToken !== null },
});

beforeEach(() => {
  vi.clearAllMocks();
  dropWorking("tab-1");
});

describe("useAmiFinder", () => {
  it("loads more with the recorded filters and keeps the images when a later page fails", async () => {
    services.listAmiImages
      .mockResolvedValueOnce(
        page(
          Array.from({ length: 60 }, (_, i) => `ami-${i}`),
          "t1",
        ),
      )
      .mockResolvedValueOnce(
        page(
          Array.from({ length: 50 }, (_, i) => `ami-${60 + i}`),
          "t2",
        ),
      )
      .mockResolvedValueOnce({ data: page([], null).data, error: "throttled" });
    const { result } = renderHook(() => useAmiFinder(keys));
    act(() => result.current.setFilters({ owner: "self", namePattern: "web" }));
    await act(() => result.current.search());
    expect(result.current.working.results.images).toHaveLength(60);

    // Inputs changed after the search: load more still follows the search that was made.
    act(() => result.current.setFilters({ owner: "amazon" }));
    expect(result.current.stale).toBe(true);
    await act(() => result.current.loadMore());
    expect(services.listAmiImages).toHaveBeenLastCalledWith(
      keys,
      "us-east-1",
      expect.objectContaining({
        owner: "self",
        namePattern: "web",
        nextToken: "t1",
      }),
    );
    expect(result.current.working.results.images).toHaveLength(110);

    await act(() => result.current.loadMore());
    expect(toasts.toast).toHaveBeenCalledWith({
      title: "Load more failed",
      description: "throttled",
      variant: "destructive",
    });
    expect(result.current.working.results.images).toHaveLength(110);
    expect(result.current.working.results.nextToken).toBe("t2");
    expect(result.current.working.loading).toBeNull();
    expect(session.reportFailure).toHaveBeenCalledWith(new Error("throttled"));
  });

  it("rejects a malformed Kubernetes version before any call", async () => {
    const { result } = renderHook(() => useAmiFinder(keys));
    act(() =>
      result.current.setFilters({
        owner: "aws-eks",
        eksVersion: "1.3x",
        eksVersionManual: true,
      }),
    );
    await act(() => result.current.search());
    expect(services.listEksOptimizedAmis).not.toHaveBeenCalled();
    expect((result.current.working.error as Error).message).toBe(
      "Enter a Kubernetes version such as 1.33",
    );

    services.listEksOptimizedAmis.mockResolvedValueOnce(
      page(["ami-eks"], null),
    );
    act(() => result.current.setFilters({ eksVersion: "1.33" }));
    await act(() => result.current.search());
    expect(services.listEksOptimizedAmis).toHaveBeenCalledWith(
      keys,
      "us-east-1",
      {
        version: "1.33",
        distro: "amazon-linux-2023",
        architecture: "x86_64",
        flavor: "standard",
        namePattern: undefined,
      },
    );
    expect(result.current.working.error).toBeNull();
    expect(result.current.working.results.images.map((i) => i.ImageId)).toEqual(
      ["ami-eks"],
    );
  });

  it("lists IDs that fail or are missing as not found, in the order typed", async () => {
    services.getAmiImageDetails.mockImplementation(
      async (_k, _r, id: string) =>
        id === "ami-22222222"
          ? { data: image(id) }
          : { data: null, error: `AMI image ${id} not found` },
    );
    const { result } = renderHook(() => useAmiFinder(keys));
    act(() => {
      result.current.setMode("id");
      result.current.setIdInput("ami-11111111,ami-22222222;ami-33333333");
    });
    await act(() => result.current.search());
    expect(result.current.idInput).toBe(
      "ami-11111111 ami-22222222 ami-33333333",
    );
    expect(result.current.working.results).toMatchObject({
      notFound: ["ami-11111111", "ami-33333333"],
      nextToken: null,
    });
    expect(result.current.working.results.images.map((i) => i.ImageId)).toEqual(
      ["ami-22222222"],
    );
    expect(result.current.stale).toBe(false);
  });

  it("a search that ends after its tab closed writes nothing back", async () => {
    let finish: (value: unknown) => void = () => {};
    services.listAmiImages.mockReturnValueOnce(
      new Promise((resolve) => (finish = resolve)),
    );
    const { result } = renderHook(() => useAmiFinder(keys));
    let running: Promise<void> = Promise.resolve();
    act(() => {
      running = result.current.search();
    });
    await waitFor(() => expect(readWorking("tab-1").loading).toBe("search"));
    dropWorking("tab-1");
    await act(async () => {
      finish(page(["ami-late"], null));
      await running;
    });
    expect(readWorking("tab-1").results.images).toEqual([]);
    expect(readWorking("tab-1").loading).toBeNull();
  });
});
