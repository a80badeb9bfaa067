import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { AwsRequestError } from "../aws/signer";
import { bodySummary, errorBodyText } from "./awsError";

// The same cases the back end's tests read, so the two wordings cannot drift apart.
const { cases } = JSON.parse(
  readFileSync(
    join(__dirname, "../../tests/fixtures/aws/error_bodies.json"),
    "utf8",
  ),
) as { cases: { name: string; body: string; summary: string }[] };

describe("failed answers' bodies", () => {
  it.each(cases.map((c) => [c.name, c] as const))("%s", (_, c) => {
    expect(bodySummary(c.body)).toBe(c.summary);
  });

  it("keeps the service's XML and JSON whole for the readers that follow, and words anything else", () => {
    const xml = `<Response><Errors><Error><Code>X</Code><Message>${"m".repeat(400)}</Message></Error></Errors></Response>`;
    expect(errorBodyText(xml)).toBe(xml);
    const json = JSON.stringify({ message: "n".repeat(400) });
    expect(errorBodyText(json)).toBe(json);
    const page =
      "<!doctype html>\n<html lang=en>\n<title>500 Internal Server Error</title>\n<p>x</p>";
    expect(errorBodyText(page)).toBe("500 Internal Server Error");
    expect(new AwsRequestError(500, page).message).toBe(
      "AWS request failed: 500 - 500 Internal Server Error",
    );
  });
});
