import { describe, expect, it } from "vitest";
import { extractCredentials } from "./extractKeys";

const ID = "ASIAIOSFODNN7EXAMPLE";
const SECRET = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
const TOKEN = "IQoJb3JpZ2luX2VjEXAMPLE".repeat(6);

describe("extracting keys from pasted text", () => {
  it("reads export lines by key name and the same values from an STS answer as JSON", () => {
    const text = `export AWS_ACCESS_KEY_ID="${ID}"\nexport AWS_SECRET_ACCESS_KEY="${SECRET}"\nexport AWS_SESSION_TOKEN="${TOKEN}"`;
    const fromText = extractCredentials(text);
    expect(fromText.source).toBe("text");
    expect(fromText.credentials).toEqual({ accessKeyId: ID, secretAccessKey: SECRET, sessionToken: TOKEN });
    const json = `{"Credentials": {"AccessKeyId": "${ID}", "SecretAccessKey": "${SECRET}", "SessionToken": "${TOKEN}", "Expiration": "2999-01-01T00:00:00Z",}}`;
    const fromJson = extractCredentials(json);
    expect(fromJson.source).toBe("json");
    expect(fromJson.credentials).toMatchObject({ accessKeyId: ID, expiration: "2999-01-01T00:00:00Z" });
    expect(fromJson.warnings).toEqual([]);
  });

  it("ignores shell variable references and warns about a temporary key without its token", () => {
    const found = extractCredentials(`AWS_ACCESS_KEY_ID=${ID}\nAWS_SECRET_ACCESS_KEY=$AWS_SECRET_ACCESS_KEY\naws_session_token=\${SECRET}`);
    expect(found.credentials).toBeUndefined();
    expect(found.partial).toEqual({ accessKeyId: ID });
    expect(found.warnings).toContain("ASIA… keys are temporary and need a session token, which was not found.");
  });

  it("uses the first of two different access key ids and says so", () => {
    const found = extractCredentials(`aws_access_key_id = ${ID}\naws_secret_access_key = ${SECRET}\naccessKeyId: AKIAOTHEREXAMPLE1234`);
    expect(found.credentials?.accessKeyId).toBe(ID);
    expect(found.warnings).toContain("Found 2 different access key IDs; using the first.");
  });

  it("recognises keys by shape alone, with a warning first", () => {
    const found = extractCredentials(`${ID} ${SECRET} ${TOKEN}`);
    expect(found.source).toBe("pattern");
    expect(found.credentials).toEqual({ accessKeyId: ID, secretAccessKey: SECRET, sessionToken: TOKEN });
    expect(found.warnings[0]).toBe("No key names found; values were recognised by their shape. Check them before use.");
  });

  it.each([
    ["4102444800000", "2100-01-01T00:00:00.000Z", []],
    ["1e400", undefined, ["The expiration 1e400 is not a time; it was left out."]],
    ["12345678901234567890", undefined, ["The expiration 12345678901234567890 is not a time; it was left out."]],
  ])("reads the expiration %s given as a number, naming one that is no time as pasted", (n, expiration, warnings) => {
    const found = extractCredentials(`{"AccessKeyId": "AKIAIOSFODNN7EXAMPLE", "SecretAccessKey": "${SECRET}", "Expiration": ${n}}`);
    expect(found.credentials).toEqual({ accessKeyId: "AKIAIOSFODNN7EXAMPLE", secretAccessKey: SECRET, ...(expiration ? { expiration } : {}) });
    expect(found.warnings).toEqual(warnings);
  });
});
