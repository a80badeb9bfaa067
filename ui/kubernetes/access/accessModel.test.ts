import { describe, expect, it } from "vitest";
import { accessNotice, reachOf } from "./accessModel";

describe("access section model", () => {
  it("joins the degraded reason and the hidden count", () => {
    expect(accessNotice(null, 12, "Roles")).toBe(
      "12 built-in roles shipped by Kubernetes are hidden.",
    );
    expect(
      accessNotice("Bindings could not be listed.", 2, "Cluster Roles"),
    ).toBe(
      "Bindings could not be listed. 2 built-in cluster roles shipped by Kubernetes are hidden.",
    );
    expect(accessNotice(null, 0, "Roles")).toBeNull();
  });

  it("ranks reach full access over wildcard over scoped", () => {
    expect(
      reachOf({
        name: "a",
        namespace: "",
        uid: "",
        ageSeconds: 0,
        fullAccess: true,
        wildcard: true,
      }),
    ).toBe(2);
    expect(
      reachOf({
        name: "a",
        namespace: "",
        uid: "",
        ageSeconds: 0,
        wildcard: true,
      }),
    ).toBe(1);
    expect(reachOf({ name: "a", namespace: "", uid: "", ageSeconds: 0 })).toBe(
      0,
    );
  });
});
