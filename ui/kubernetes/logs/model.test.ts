import { describe, expect, it } from "vitest";
import { AS_WRITTEN_NUMBERS } from "../../lib/jsonNumbers.fixture";
import type { LogLine } from "./model";
import {
  DEFAULT_HIDDEN_FIELDS,
  attachKeyOf,
  compactText,
  containerText,
  covers,
  lineFilter,
  parseFields,
  parseTargetKey,
  perSessionCap,
  podColourIndex,
  podShortName,
  targetKey,
  wantedAge,
} from "./model";

const line = (message: string, format: LogLine["format"]): LogLine => ({
  seq: 1,
  ts: "2024-05-01T10:00:00Z",
  tsMillis: Date.UTC(2024, 4, 1, 10),
  pod: "web-7d9f-abcde",
  container: "app",
  level: "info",
  format,
  message,
});

describe("target keys", () => {
  it("round-trips every selector, with and without a namespace", () => {
    const cases = [
      { kind: "pod", name: "web-1" },
      { kind: "workload", workloadKind: "statefulSet", name: "db" },
      { kind: "labels", selector: "app=web,tier in (a,b)" },
    ] as const;
    for (const selector of cases) {
      expect(parseTargetKey(targetKey(selector, "prod"))?.selector).toEqual(
        selector,
      );
      expect(parseTargetKey(targetKey(selector))?.selector).toEqual(selector);
    }
    expect(parseTargetKey("pod::prod::web::1")).toEqual({
      namespace: "prod",
      selector: { kind: "pod", name: "web::1" },
    });
    expect(parseTargetKey("workload::Deployment::x")).toBeNull();
    expect(parseTargetKey("other::x")).toBeNull();
  });

  it("joins the attach key and sizes the per-session caps", () => {
    expect(
      attachKeyOf("ctx", "ns", "pod::ns::a", {
        container: "__all__",
        includeInit: false,
        follow: true,
        previous: false,
      }),
    ).toBe("ctx|ns|pod::ns::a|__all__|0|1|0");
    expect([0, 1, 2, 3, 4, 5, 6].map(perSessionCap)).toEqual([
      20000, 20000, 10000, 6666, 5000, 4000, 4000,
    ]);
  });
});

describe("ranges", () => {
  it("decides whether a running session covers the wanted age", () => {
    expect(wantedAge({ value: "15m", from: "", to: "" })).toBe(900);
    expect(covers(null, 3600)).toBe(true);
    expect(covers(900, 3600)).toBe(false);
    expect(covers(3600, 900)).toBe(true);
    expect(covers(3600, null)).toBe(false);
  });
});

describe("parsed fields", () => {
  it("shows the message and the visible fields of a logfmt line", () => {
    const l = line('level=info msg="a b" x=1', "logfmt");
    const fields = parseFields(l);
    expect(fields).toEqual([
      { key: "level", value: "info", nested: false },
      { key: "msg", value: "a b", nested: false },
      { key: "x", value: "1", nested: false },
    ]);
    expect(compactText(l, fields, new Set(DEFAULT_HIDDEN_FIELDS))).toBe(
      "a b x=1",
    );
  });
  it("reads JSON members, nested ones as JSON text", () => {
    const l = line(
      '{"message":"done","ctx":{"a":1},"ok":true,"n":null}',
      "json",
    );
    const fields = parseFields(l)!;
    expect(fields[1]).toEqual({ key: "ctx", value: '{"a":1}', nested: true });
    expect(compactText(l, fields, new Set())).toBe(
      'done ctx={"a":1} ok=true n=null',
    );
    expect(parseFields(line("[1,2]", "json"))).toBeNull();
  });
  it.each(AS_WRITTEN_NUMBERS)(
    "keeps %s as written, not as %s, in the fields and the one-line summary",
    (written, rounded) => {
      const l = line(
        `{"level":"warn","huge":${written},"ctx":{"n":[ ${written} ]},"msg":"huge only"}`,
        "json",
      );
      const fields = parseFields(l)!;
      expect(fields.slice(1, 3)).toEqual([
        { key: "huge", value: written, nested: false },
        { key: "ctx", value: `{"n":[${written}]}`, nested: true },
      ]);
      const summary = compactText(l, fields, new Set(DEFAULT_HIDDEN_FIELDS));
      expect(summary).toBe(`huge only huge=${written} ctx={"n":[${written}]}`);
      expect(summary).not.toContain(`=${rounded} `);
    },
  );
  it("keeps JSON members in the order written, repeated names and escapes included", () => {
    const fields = parseFields(
      line('{"b":"\\u00e9","2":1,"b":{"s":"\\u00e9"}}', "json"),
    );
    expect(fields).toEqual([
      { key: "b", value: "é", nested: false },
      { key: "2", value: "1", nested: false },
      { key: "b", value: '{"s":"\\u00e9"}', nested: true },
    ]);
    expect(parseFields(line('{"a":1e400,', "json"))).toBeNull();
  });
  it("unescapes quoted logfmt values", () => {
    expect(parseFields(line('a="x\\"y\\nz"', "logfmt"))?.[0].value).toBe(
      'x"y\nz',
    );
  });
});

describe("row texts", () => {
  it("shortens pods and containers and colours pods stably", () => {
    expect(podShortName("web-7d9f-abcde")).toBe("abcde");
    expect(podShortName("web-")).toBe("web-");
    expect(podShortName("solo")).toBe("solo");
    expect(containerText("a-very-long-container-nm")).toBe("…-container-nm");
    expect(containerText("short")).toBe("short");
    expect(podColourIndex("web-1")).toBe(podColourIndex("web-1"));
    expect(podColourIndex("web-1")).toBeGreaterThanOrEqual(0);
  });
  it("filters by range, level, pod and search; a bad expression shows nothing", () => {
    const l = line("Connection refused", "plain");
    const base = {
      sinceMillis: null,
      untilMillis: null,
      hiddenPods: new Set<string>(),
      hiddenLevels: new Set<LogLine["level"]>(),
      search: "",
      regex: false,
    };
    expect(lineFilter({ ...base, search: "REFUSED" })(l)).toBe(true);
    expect(lineFilter({ ...base, search: "(", regex: true })(l)).toBe(false);
    expect(lineFilter({ ...base, search: "conn.*ref", regex: true })(l)).toBe(
      true,
    );
    expect(lineFilter({ ...base, hiddenLevels: new Set(["info"]) })(l)).toBe(
      false,
    );
    expect(lineFilter({ ...base, untilMillis: l.tsMillis })(l)).toBe(false);
  });
});
