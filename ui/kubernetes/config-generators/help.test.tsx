import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ConfigMapHelp, SecretHelp } from "./help";

function open(label: string) {
  fireEvent.click(screen.getByRole("button", { name: `About ${label}` }));
  return screen.getByRole("dialog");
}

describe("the config tools' help popovers", () => {
  it("the Secret help gives its title, intro, the two fields, the examples and the note", () => {
    render(<SecretHelp />);
    const help = open("Kubernetes Secret");
    const text = help.textContent ?? "";
    expect(help.querySelector("h4")?.textContent).toBe("Kubernetes Secret");
    expect(text).toContain(
      "A Secret is an API object used to store sensitive data like passwords, tokens, and keys. Secrets are stored in the Kubernetes cluster and can be accessed by pods.",
    );
    expect(text).toContain("stringData vs data:");
    const items = [...help.querySelectorAll("li")].map((li) => li.textContent);
    expect(items).toEqual([
      "stringData: Plain text values (Kubernetes auto-encodes to base64)",
      "data: Base64 encoded values (you must encode manually)",
    ]);
    // The data example holds the stringData example's values, Base64-encoded.
    const [plain, encoded] = [...help.querySelectorAll("pre")].map(
      (p) => p.textContent ?? "",
    );
    const values = (yaml: string) =>
      yaml
        .split("\n")
        .slice(1)
        .map((l) => l.split(": ")[1]);
    expect(plain.split("\n")[0]).toBe("stringData:");
    expect(encoded.split("\n")[0]).toBe("data:");
    expect(values(encoded).map((v) => atob(v))).toEqual(values(plain));
    expect([...help.querySelectorAll("p")].map((p) => p.textContent)).toContain(
      " Use stringData for convenience, data for pre-encoded values or binary data.",
    );
    const link = screen.getByRole("link", { name: "Learn more →" });
    expect(link.getAttribute("href")).toBe(
      "https://kubernetes.io/docs/concepts/configuration/secret/",
    );
  });

  it("the ConfigMap help gives its title, intro and link", () => {
    render(<ConfigMapHelp />);
    const help = open("Kubernetes ConfigMap");
    expect(help.querySelector("h4")?.textContent).toBe("Kubernetes ConfigMap");
    expect(help.textContent).toContain(
      "A ConfigMap is an API object used to store non-confidential data in key-value pairs. ConfigMaps allow you to decouple configuration artifacts from image content to keep containerized applications portable.",
    );
    expect(
      screen.getByRole("link", { name: "Learn more →" }).getAttribute("href"),
    ).toBe("https://kubernetes.io/docs/concepts/configuration/configmap/");
  });
});
