// AWS answers in XML, read into plain objects: the root element is the top key, element names
// become keys, a repeated element becomes an array, attributes are dropped, and texts that read
// as numbers or booleans become numbers and booleans (callers repair ids that lose leading zeros).

export type XmlValue = string | number | boolean | XmlObject | XmlValue[];
export interface XmlObject {
  [key: string]: XmlValue;
}

const NUMBER = /^[-+]?(\d+(\.\d*)?|\.\d+)([eE][-+]?\d+)?$/;

function scalar(text: string): string | number | boolean {
  const trimmed = text.trim();
  if (trimmed === "true") return true;
  if (trimmed === "false") return false;
  // Digits beyond what a double holds exactly stay text rather than turn into another number,
  // and so does any text the number would not write back the same ("007", "1e3", "2.50").
  if (NUMBER.test(trimmed) && trimmed.replace(/[^0-9]/g, "").length <= 15 && String(Number(trimmed)) === trimmed) return Number(trimmed);
  return text;
}

function readElement(element: Element): XmlValue {
  const children = Array.from(element.children);
  if (children.length === 0) return scalar(element.textContent ?? "");
  const out: XmlObject = {};
  const repeated = new Set<string>();
  for (const child of children) {
    const name = child.localName;
    const value = readElement(child);
    const existing = out[name];
    if (existing === undefined) out[name] = value;
    else if (repeated.has(name)) (existing as XmlValue[]).push(value);
    else {
      out[name] = [existing, value];
      repeated.add(name);
    }
  }
  return out;
}

export function parseXml(text: string): XmlObject {
  const trimmed = text.trim();
  if (trimmed === "") return {};
  const doc = new DOMParser().parseFromString(trimmed, "application/xml");
  const root = doc.documentElement;
  if (!root || root.getElementsByTagName("parsererror").length > 0 || root.localName === "parsererror") {
    throw new Error("The AWS answer is not valid XML");
  }
  return { [root.localName]: readElement(root) };
}

// An absent value as no items, a single object as a list of one.
export function asList<T = XmlValue>(value: unknown): T[] {
  if (value === undefined || value === null || value === "") return [];
  return (Array.isArray(value) ? value : [value]) as T[];
}

export function asText(value: unknown): string {
  if (value === undefined || value === null) return "";
  return typeof value === "object" ? "" : String(value);
}
