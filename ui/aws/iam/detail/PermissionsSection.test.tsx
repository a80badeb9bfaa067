import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import {
  fireEvent,
  render,
  screen,
  waitFor,
  within,
} from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../../lib/ipc", () => ({
  errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  invoke: vi.fn(),
}));
vi.mock("./DocumentView", () => ({
  DocumentView: ({ text }: { text: string }) => <pre>{text}</pre>,
}));
vi.mock("../../../lib/policyHandover", () => ({ openInIamActions: vi.fn() }));

import { invoke } from "../../../lib/ipc";
import { openInIamActions } from "../../../lib/policyHandover";
import { IamContext } from "../context";
import type { PrincipalPolicy } from "../types";
import { DocumentCard } from "./DocumentCard";
import { PermissionsSection } from "./PermissionsSection";

const open = vi.fn();
function wrap(node: ReactNode) {
  const client = new QueryClient();
  return render(
    <QueryClientProvider client={client}>
      <IamContext.Provider
        value={{
          credentials: { access_key_id: "AKID", secret_access_key: "s" },
          label: "123456789012",
          open,
        }}
      >
        {node}
      </IamContext.Provider>
    </QueryClientProvider>,
  );
}

const policy = (over: Partial<PrincipalPolicy>): PrincipalPolicy => ({
  name: "p",
  arn: null,
  kind: "inline",
  viaGroup: null,
  versionId: null,
  document: "{}",
  error: null,
  ...over,
});

const argsOfCalls = () =>
  vi
    .mocked(invoke)
    .mock.calls.map(
      ([, args]) => (args as { includeGroups: boolean }).includeGroups,
    );

beforeEach(() => {
  vi.mocked(invoke).mockReset();
  localStorage.clear();
});

describe("permissions policies", () => {
  it("asks roles and groups without group policies, users with the saved switch", async () => {
    vi.mocked(invoke).mockResolvedValue([]);
    const role = wrap(<PermissionsSection kind="role" name="r" />);
    expect(await screen.findByText("No permissions policies.")).toBeTruthy();
    expect(argsOfCalls()).toEqual([false]);
    role.unmount();

    vi.mocked(invoke).mockClear();
    wrap(<PermissionsSection kind="user" name="u" />);
    expect(
      await screen.findByText(
        "No permissions policies (directly or through groups).",
      ),
    ).toBeTruthy();
    fireEvent.click(
      screen.getByRole("button", { name: "Include group policies" }),
    );
    await waitFor(() => expect(argsOfCalls()).toEqual([true, false]));
    expect(
      await screen.findByText(
        "No permissions policies.",
        {},
        { timeout: 15_000 },
      ),
    ).toBeTruthy();
  });

  it("gives each attachment its own chip and card, and offers Validate only for inline policies", async () => {
    const arn = "arn:aws:iam::123456789012:policy/shared";
    vi.mocked(invoke).mockResolvedValue([
      policy({
        name: "shared",
        arn,
        kind: "managed",
        versionId: "v2",
        document: '{"a": 1}',
      }),
      policy({ name: "mine", document: '{"b": 2}' }),
      policy({
        name: "shared",
        arn,
        kind: "managed",
        viaGroup: "devs",
        versionId: "v2",
        document: '{"a": 1}',
      }),
      policy({
        name: "broken",
        document: null,
        error: "GetRolePolicy: AccessDenied: no",
      }),
    ]);
    const { container } = wrap(<PermissionsSection kind="user" name="u" />);
    await screen.findAllByRole("region", { name: "shared" });
    const ids = [...container.querySelectorAll("section[id]")].map((s) => s.id);
    expect(ids).toEqual([
      "iam-pol-0-arn_aws_iam__123456789012_policy_shared",
      "iam-pol-1-mine",
      "iam-pol-2-arn_aws_iam__123456789012_policy_shared",
      "iam-pol-3-broken",
    ]);
    const [direct, viaGroup] = screen.getAllByRole("region", {
      name: "shared",
    });
    expect(within(direct).getByRole("button", { name: "Policy" })).toBeTruthy();
    expect(
      within(direct).queryByRole("button", { name: "Validate" }),
    ).toBeNull();
    expect(
      within(viaGroup).getByTitle("Granted through group devs"),
    ).toBeTruthy();
    const mine = screen.getByRole("region", { name: "mine" });
    fireEvent.click(within(mine).getByRole("button", { name: "Validate" }));
    expect(openInIamActions).toHaveBeenCalledWith('{"b": 2}', "identity");
    fireEvent.click(within(direct).getByRole("button", { name: "Policy" }));
    expect(open).toHaveBeenCalledWith("policies", arn);
    expect(
      within(screen.getByRole("region", { name: "broken" })).getByRole("alert")
        .textContent,
    ).toBe(
      "No permission to read this policy document. GetRolePolicy: AccessDenied: no",
    );
    const chips = within(
      screen.getByRole("region", { name: "Permissions policies" }),
    );
    expect(chips.getAllByRole("button", { name: /shared/ })).toHaveLength(2);
    expect(chips.getByRole("button", { name: /broken/ }).textContent).toContain(
      "error",
    );
  });

  it("shows an empty trust policy as such, with nothing to copy or validate", () => {
    wrap(
      <DocumentCard
        title="Trust relationship"
        kind="trust"
        document={null}
        validation="trust"
      />,
    );
    const card = screen.getByRole("region", { name: "Trust relationship" });
    expect(within(card).getByText("Empty document.")).toBeTruthy();
    expect(within(card).queryByRole("button", { name: "Validate" })).toBeNull();
    expect(within(card).queryByRole("button", { name: "Copy" })).toBeNull();
  });
});
