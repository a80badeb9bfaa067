import { describe, expect, it } from "vitest";
import {
  keyCountText,
  languageOf,
  matchesKey,
  percentTone,
  usesCodeView,
} from "./configModel";

describe("configuration section model", () => {
  it.each([
    ["app.json", '{"a":1}', "JSON"],
    ["conf/app.YAML", "a: 1", "YAML"],
    ["my-kubeconfig", "x", "YAML"],
    ["nginx.conf", "server {}", "Properties"],
    ["settings", "---\na: 1", "YAML"],
    ["settings", "a: 1\nb: 2", "YAML"],
    ["settings", "<?xml version='1.0'?><a/>", "XML"],
    ["settings", "[1, 2]", "JSON"],
    ["PORT", "8080", null],
    ["notes", "", null],
  ])("language of %s", (key, value, want) => {
    expect(languageOf(key, value)).toBe(want);
  });

  it("shows short single lines as text and the rest in a code view", () => {
    expect(usesCodeView("PORT", "8080")).toBe(false);
    expect(usesCodeView("app.json", '{"a":1}')).toBe(true);
    expect(usesCodeView("notes", "one\ntwo")).toBe(true);
    expect(usesCodeView("notes", "x".repeat(1201))).toBe(true);
  });

  it("counts and filters keys", () => {
    expect(keyCountText(0, 3, true)).toBe("0 of 3 Keys");
    expect(keyCountText(1, 1, false)).toBe("1 Key");
    expect(matchesKey("App.json", "  app ")).toBe(true);
    expect(matchesKey("PORT", "x")).toBe(false);
  });

  it("tones percentages", () => {
    expect([95, 90, 75, 70, 69].map(percentTone)).toEqual([
      "red",
      "red",
      "amber",
      "amber",
      "muted",
    ]);
  });
});
