import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useEffect } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/log", () => ({
  debug: vi.fn(),
  error: vi.fn(),
  info: vi.fn(),
  warn: vi.fn(),
  trace: vi.fn(),
}));
vi.mock("../credentials/credentialsFile", () => ({
  DEFAULT_CREDENTIALS_PATH: "~/.aws/credentials",
  loadAwsCredentialsFile: vi.fn(async () => [
    {
      name: "default",
      credentials: { accessKeyId: "AKIAX", secretAccessKey: "s" },
    },
  ]),
}));
vi.mock("../credentials/AwsSharedCredentialsProvider", () => ({
  useAwsSharedCredentials: () => ({
    credentials: [
      {
        id: "a",
        kind: "sso",
        option: "cache",
        name: "Prod/Admin",
        sso: {
          accountId: "111122223333",
          accountName: "Prod",
          roleName: "Admin",
        },
      },
    ],
  }),
}));
// The SSO browser hands a selection on as soon as it mounts, as a restored one would.
vi.mock("./SsoBrowser", () => ({
  SsoBrowser: ({
    onKeys,
  }: {
    onKeys: (selection: unknown, keys: unknown) => void;
  }) => {
    useEffect(() => {
      onKeys(
        {
          cacheFile: "/c.json",
          startUrl: "https://x",
          ssoRegion: "us-east-1",
          accountId: "111122223333",
          accountName: "Prod",
          roleName: "Admin",
        },
        { accessKeyId: "ASIAROLE", secretAccessKey: "s", sessionToken: "t" },
      );
    }, [onKeys]);
    return <p>sso browser</p>;
  },
}));

import { CredentialForm } from "./CredentialForm";

const TAKEN = '"Prod/Admin" is already used by other credentials';

beforeEach(() => {
  localStorage.clear();
});

describe("a new credentials form whose derived name is already taken (Issue64)", () => {
  it("shows no name error before the user does anything, then shows it after any input", async () => {
    // The form remembers the SSO tab from an earlier visit.
    localStorage.setItem(
      "stratodesk-aws-shared-credentials-form-tab",
      JSON.stringify("sso"),
    );
    render(<CredentialForm onDone={() => {}} />);
    await screen.findByText("sso browser");
    await waitFor(() =>
      expect(
        (screen.getByLabelText("Display name") as HTMLInputElement).value,
      ).toBe("Prod/Admin"),
    );
    expect(screen.queryByText(TAKEN)).toBeNull();

    fireEvent.pointerDown(screen.getByLabelText("Display name"));
    expect(screen.getByText(TAKEN)).toBeTruthy();
  });

  it("shows the error at once for a name the user types", async () => {
    render(<CredentialForm onDone={() => {}} />);
    fireEvent.click(screen.getByRole("tab", { name: "Access Keys" }));
    fireEvent.click(screen.getByLabelText("Use account ID"));
    fireEvent.change(screen.getByLabelText("Display name"), {
      target: { value: "prod/admin" },
    });
    expect(
      screen.getByText('"prod/admin" is already used by other credentials'),
    ).toBeTruthy();
  });
});
