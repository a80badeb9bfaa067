export interface AwsErrorReading {
  code: string;
  message: string;
  requestId?: string;
  hostId?: string;
  statusCode?: number;
  userArn?: string;
  missingPermission?: string;
  service?: string;
  isPermissionError: boolean;
  isSignatureError: boolean;
  isAccessDenied: boolean;
}

export interface AwsErrorDescription {
  title: string;
  description: string;
  variant: "destructive";
  details?: {
    userArn?: string;
    missingPermission?: string;
    service?: string;
    requestId?: string;
    hostId?: string;
  };
}

function xmlTag(text: string, tag: string): string | undefined {
  const match = new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`).exec(text);
  return match ? match[1] : undefined;
}

function permissionParts(
  text: string,
): Pick<AwsErrorReading, "userArn" | "missingPermission" | "service"> {
  // The ARN ends at a closing parenthesis or, in the usual sentence, at the next blank.
  const userArn = /User: ([^)\s]+)/.exec(text)?.[1];
  const perform = /perform: ([\s\S]*?)(?: because|$)/.exec(text);
  const missingPermission = perform
    ? perform[1]
        .trim()
        .replace(/[}"]+$/, "")
        .trim()
    : undefined;
  const service = missingPermission?.includes(":")
    ? missingPermission.split(":")[0]
    : undefined;
  return {
    userArn: userArn || undefined,
    missingPermission: missingPermission || undefined,
    service,
  };
}

export function parseAwsError(text: string): AwsErrorReading {
  const start: AwsErrorReading = {
    code: "Unknown",
    message: text,
    isPermissionError: false,
    isSignatureError: false,
    isAccessDenied: false,
  };
  try {
    const reading: AwsErrorReading = { ...start };
    const status = /AWS request failed: (\d+)/.exec(text);
    if (status) reading.statusCode = Number(status[1]);
    const errorBody = /<Error>[\s\S]*?<\/Error>/.exec(text)?.[0];
    const code = errorBody ? xmlTag(errorBody, "Code") : undefined;
    const message = errorBody ? xmlTag(errorBody, "Message") : undefined;
    if (errorBody && code !== undefined && message !== undefined) {
      reading.code = code.trim();
      reading.message = message.trim();
      const requestId = xmlTag(text, "RequestId");
      const hostId = xmlTag(text, "HostId");
      if (requestId) reading.requestId = requestId.trim();
      if (hostId) reading.hostId = hostId.trim();
      const lower = reading.message.toLowerCase();
      reading.isPermissionError =
        reading.code === "UnauthorizedOperation" ||
        reading.code === "AccessDenied" ||
        lower.includes("not authorized") ||
        lower.includes("not allowed");
      reading.isSignatureError =
        reading.code === "SignatureDoesNotMatch" ||
        reading.code === "InvalidSignature" ||
        lower.includes("signature");
      reading.isAccessDenied = reading.code === "AccessDenied";
      if (reading.isPermissionError)
        Object.assign(reading, permissionParts(reading.message));
      return reading;
    }
    if (text.includes("not authorized") || text.includes("AccessDenied")) {
      reading.code = "AccessDenied";
      reading.isPermissionError = true;
      reading.isAccessDenied = true;
      Object.assign(reading, permissionParts(text));
    }
    return reading;
  } catch {
    return start;
  }
}

export function describeAwsError(text: string): AwsErrorDescription {
  const e = parseAwsError(text);
  const details = {
    userArn: e.userArn,
    missingPermission: e.missingPermission,
    service: e.service,
    requestId: e.requestId,
    hostId: e.hostId,
  };
  const hasDetails = Object.values(details).some((v) => v !== undefined);
  const base = {
    variant: "destructive" as const,
    ...(hasDetails ? { details } : {}),
  };
  if (e.isPermissionError) {
    return {
      ...base,
      title: "Permission Denied",
      description: e.missingPermission
        ? `You don't have permission to perform: ${e.missingPermission}`
        : "You don't have the required permissions to perform this action.",
    };
  }
  if (e.isSignatureError) {
    return {
      ...base,
      title: "Authentication Error",
      description:
        "There was an issue with the request signature. Please check your credentials and try again.",
    };
  }
  if (e.isAccessDenied) {
    return {
      ...base,
      title: "Access Denied",
      description: "You don't have permission to access this resource.",
    };
  }
  if (e.code !== "Unknown")
    return { ...base, title: `AWS Error: ${e.code}`, description: e.message };
  return { ...base, title: "Error", description: text };
}

// What an error quotes of a failed answer's body, by the back end's rule (`body_summary` in
// src/platform/aws/error.cpp; tests/fixtures/aws/error_bodies.json holds the cases both sides
// check): the service's XML or JSON as it is (first 300 bytes); any other body, such as a
// proxy's HTML page, as an HTML page's title or else the first non-empty line, tags removed,
// entities decoded, blanks collapsed, at most 300 bytes cut on a UTF-8 boundary ("..." after a
// cut); an empty body gives "".
const SUMMARY_LIMIT = 300;
const BLANKS = /[ \t\n\r\f\v]+/g;
const ENTITIES: [string, string][] = [
  ["&amp;", "&"],
  ["&lt;", "<"],
  ["&gt;", ">"],
  ["&quot;", '"'],
  ["&#39;", "'"],
  ["&apos;", "'"],
  ["&nbsp;", " "],
];

// ASCII only, so that indices into the folded text are indices into the original.
const fold = (s: string) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());
const trimBlanks = (s: string) =>
  s.replace(/^[ \t\n\r\f\v]+|[ \t\n\r\f\v]+$/g, "");

function bounded(text: string, limit: number): string {
  const bytes = new TextEncoder().encode(text);
  if (bytes.length <= limit) return text;
  let cut = limit;
  while (cut > 0 && (bytes[cut] & 0xc0) === 0x80) cut -= 1;
  return `${new TextDecoder().decode(bytes.subarray(0, cut))}...`;
}

function looksLikeHtml(trimmed: string): boolean {
  if (!trimmed.startsWith("<")) return false;
  const folded = fold(trimmed);
  return ["<!doctype html", "<html", "<head", "<body", "<title"].some((m) =>
    folded.includes(m),
  );
}

function stripTags(html: string): string {
  const folded = fold(html);
  let out = "";
  let i = 0;
  while (i < html.length) {
    if (html[i] !== "<") {
      out += html[i++];
      continue;
    }
    const element = ["script", "style"].find((e) =>
      folded.startsWith(e, i + 1),
    );
    if (element) {
      const end = folded.indexOf(`</${element}`, i);
      const stop = end < 0 ? -1 : folded.indexOf(">", end);
      i = stop < 0 ? html.length : stop + 1;
      continue;
    }
    const stop = html.indexOf(">", i);
    i = stop < 0 ? html.length : stop + 1;
  }
  return out;
}

function decodeEntities(text: string): string {
  let out = "";
  let i = 0;
  while (i < text.length) {
    const hit =
      text[i] === "&"
        ? ENTITIES.find(([name]) => text.startsWith(name, i))
        : undefined;
    if (hit) {
      out += hit[1];
      i += hit[0].length;
    } else out += text[i++];
  }
  return out;
}

const firstLine = (text: string) =>
  text
    .split("\n")
    .map(trimBlanks)
    .find((line) => line !== "") ?? "";
const collapse = (text: string) => trimBlanks(text.replace(BLANKS, " "));

function htmlTitle(html: string): string {
  const folded = fold(html);
  const open = folded.indexOf("<title");
  if (open < 0) return "";
  const start = folded.indexOf(">", open);
  const end = start < 0 ? -1 : folded.indexOf("</title", start);
  if (end < 0) return "";
  return collapse(decodeEntities(stripTags(html.slice(start + 1, end))));
}

export function bodySummary(body: string): string {
  const trimmed = trimBlanks(body);
  if (trimmed === "") return "";
  if (looksLikeHtml(trimmed)) {
    const title = htmlTitle(trimmed);
    const text =
      title || collapse(firstLine(decodeEntities(stripTags(trimmed))));
    return bounded(text, SUMMARY_LIMIT);
  }
  if (/^[<{[]/.test(trimmed)) return bounded(body, SUMMARY_LIMIT);
  return bounded(collapse(firstLine(trimmed)), SUMMARY_LIMIT);
}

// A failed answer's body as the page's errors carry it: the service's XML or JSON whole (its
// code, message and request id are read from it later), any other body as its summary.
export function errorBodyText(body: string): string {
  const trimmed = trimBlanks(body);
  if (/^[<{[]/.test(trimmed) && !looksLikeHtml(trimmed)) return body;
  return bodySummary(body);
}
