import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import type { FavoriteItem } from "../../../lib/favorites";
import { useParentFavorites } from "./useParentFavorites";

const removed = vi.hoisted(() => [] as string[][]);
vi.mock("../../../lib/favorites", async (original) => ({
  ...(await original<object>()),
  removeFavorites: async (ids: string[]) => {
    removed.push(ids);
    return ids.length;
  },
}));

const record = (
  id: string,
  type: string,
  vpcId: string | undefined,
): FavoriteItem =>
  ({ id, type, vpcId, resourceId: id }) as unknown as FavoriteItem;

// Two VPCs saved with their subnets, a subnet record without a VPC, and another family's record
// that happens to name the same VPC.
const ITEMS = [
  record("f-vpc-a", "VPC", "vpc-a"),
  record("f-sub-a1", "Subnet", "vpc-a"),
  record("f-sub-a2", "Subnet", "vpc-a"),
  record("f-vpc-b", "VPC", "vpc-b"),
  record("f-sub-b1", "Subnet", "vpc-b"),
  record("f-lost", "Subnet", undefined),
  record("f-other", "VPCEndpoint", "vpc-a"),
];

function setup() {
  const client = new QueryClient({
    defaultOptions: { queries: { retry: false } },
  });
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );
  return renderHook(
    () =>
      useParentFavorites<{ id: string }>({
        family: "vpc-test",
        load: async () => ITEMS,
        failurePrefix: "",
        type: "VPC",
        childType: "Subnet",
        field: "vpcId",
        save: async () => {},
      }),
    { wrapper },
  );
}

describe("parent favourites", () => {
  it("finds a row's own record, counts its children and removes both, nothing else", async () => {
    const { result } = setup();
    await waitFor(() => expect(result.current.wiring.starred.size).toBe(2));
    const a = { id: "vpc-a" };
    expect(result.current.dialogs.favorite(a)?.id).toBe("f-vpc-a");
    expect(result.current.dialogs.favorite({ id: "vpc-c" })).toBeUndefined();
    expect(result.current.savedChildren(a)).toBe(2);
    expect(result.current.savedChildren({ id: "vpc-b" })).toBe(1);
    expect(result.current.savedChildren({ id: "vpc-c" })).toBe(0);

    removed.length = 0;
    await act(() => result.current.dialogs.remove([a, { id: "vpc-c" }]));
    expect(removed[0]).toEqual(["f-vpc-a", "f-sub-a1", "f-sub-a2"]);
  });
});
