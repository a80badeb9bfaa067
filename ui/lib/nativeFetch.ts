import { invoke } from "./ipc";

// The page's own web calls go through the back end's HTTP plug-in, which performs them in the
// native process (no browser CORS rules) and keeps them to its allow-list.

export interface NativeRequest {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
}

export interface NativeResponse {
  status: number;
  statusText: string;
  ok: boolean;
  headers: [string, string][];
  text: () => Promise<string>;
}

interface SendAnswer {
  status: number;
  statusText: string;
  headers: [string, string][];
  rid: number;
}

export async function nativeFetch(url: string, request: NativeRequest = {}): Promise<NativeResponse> {
  const rid = await invoke<number>("plugin:http|fetch", {
    clientConfig: {
      url,
      method: request.method ?? "GET",
      headers: Object.entries(request.headers ?? {}),
      data: request.body ?? null,
    },
  });
  let answer: SendAnswer;
  try {
    answer = await invoke<SendAnswer>("plugin:http|fetch_send", { rid });
  } catch (error) {
    throw error instanceof Error ? error : new Error(String(error));
  }
  let body: Promise<string> | undefined;
  return {
    status: answer.status,
    statusText: answer.statusText,
    ok: answer.status >= 200 && answer.status < 300,
    headers: answer.headers,
    // The body can be read once from the back end; later reads answer the same text.
    text: () => {
      body ??= invoke<ArrayBuffer | string | null>("plugin:http|fetch_read_body", { rid }).then((raw) => {
        if (raw === null) return "";
        if (typeof raw === "string") return raw;
        return new TextDecoder().decode(raw);
      });
      return body;
    },
  };
}
