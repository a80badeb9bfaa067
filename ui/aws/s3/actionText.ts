import { parseAwsError } from "../../lib/awsError";
import { errorText } from "../../lib/ipc";

// The text a failed change shows: an S3 XML error document gives its message.
export function changeErrorText(error: unknown): string {
  const text = errorText(error);
  return /<Error>/.test(text) ? parseAwsError(text).message : text;
}

// Confirmation paragraphs are separated by one blank line.
export const paragraphs = (...parts: string[]) => parts.join("\n\n");
