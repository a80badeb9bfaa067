import { contentTypeOf } from "../model";

// The page's content type of a key, from its extension only: S3's stored type is often wrong
// ("binary/octet-stream" for whatever a tool uploaded), so the preview never trusts it.
export function contentTypeFor(key: string): string {
  return contentTypeOf(key) ?? "application/octet-stream";
}
