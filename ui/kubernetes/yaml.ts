// A small YAML writer for API objects: block style, keys in object order, no anchors.

const PLAIN = /^[A-Za-z0-9_./-][A-Za-z0-9_ ./:@-]*$/;
const RESERVED =
  /^(true|false|yes|no|on|off|null|~|y|n|-?\d[\d_.eE+-]*|\.inf|\.nan)$/i;

function scalar(value: unknown): string {
  if (value === null || value === undefined) return "null";
  if (typeof value === "number" || typeof value === "boolean")
    return String(value);
  const text = String(value);
  if (
    text === "" ||
    !PLAIN.test(text) ||
    RESERVED.test(text) ||
    text.endsWith(" ") ||
    text.includes(": ") ||
    text.includes(" #")
  )
    return JSON.stringify(text);
  return text;
}

function isBlock(value: unknown): boolean {
  if (Array.isArray(value)) return value.length > 0;
  return (
    typeof value === "object" && value !== null && Object.keys(value).length > 0
  );
}

function emptyOf(value: unknown): string {
  return Array.isArray(value) ? "[]" : "{}";
}

function write(value: unknown, indent: string, out: string[]) {
  if (Array.isArray(value)) {
    for (const item of value) {
      if (isBlock(item)) {
        const lines: string[] = [];
        write(item, `${indent}  `, lines);
        const first = lines[0].slice(indent.length + 2);
        out.push(`${indent}- ${first}`, ...lines.slice(1));
      } else {
        out.push(
          `${indent}- ${typeof item === "object" && item !== null ? emptyOf(item) : multiline(item, indent)}`,
        );
      }
    }
    return;
  }
  for (const [key, item] of Object.entries(value as Record<string, unknown>)) {
    const k = scalar(key);
    if (isBlock(item)) {
      out.push(`${indent}${k}:`);
      write(item, Array.isArray(item) ? indent : `${indent}  `, out);
    } else {
      out.push(
        `${indent}${k}: ${typeof item === "object" && item !== null ? emptyOf(item) : multiline(item, indent)}`,
      );
    }
  }
}

function multiline(value: unknown, indent: string): string {
  if (
    typeof value === "string" &&
    value.includes("\n") &&
    !/[\r\t]/.test(value)
  ) {
    const chomp = value.endsWith("\n") ? "|" : "|-";
    const body = value
      .replace(/\n$/, "")
      .split("\n")
      .map((l) => (l ? `${indent}  ${l}` : ""));
    return `${chomp}\n${body.join("\n")}`;
  }
  return scalar(value);
}

export function toYaml(value: unknown): string {
  if (!isBlock(value)) return `${scalar(value)}\n`;
  const out: string[] = [];
  write(value, "", out);
  return `${out.join("\n")}\n`;
}

// The raw object as YAML, without metadata.managedFields unless asked; the text itself when
// it is not JSON.
export function rawToYaml(raw: string, includeManagedFields: boolean): string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return raw;
  }
  if (!includeManagedFields && typeof parsed === "object" && parsed !== null) {
    const meta = (parsed as { metadata?: Record<string, unknown> }).metadata;
    if (meta && typeof meta === "object" && "managedFields" in meta) {
      const rest = { ...meta };
      delete rest.managedFields;
      parsed = { ...(parsed as object), metadata: rest };
    }
  }
  return toYaml(parsed);
}
