import { QueryClient } from "@tanstack/react-query";

const NETWORK_PATTERNS: RegExp[] = [
  /dispatch failure/i,
  /HTTP connect timeout/i,
  /client error \(Connect\)/i,
  /error trying to connect/i,
  /tcp connect error/i,
  /error sending request/i,
  /connection (refused|reset|closed|aborted)/i,
  /connection closed before message completed/i,
  /operation timed out/i,
  /timed out/i,
  /dns error/i,
  /failed to lookup address/i,
  /network is unreachable/i,
  /broken pipe/i,
  /Load failed/,
  /Failed to fetch/i,
  /NetworkError/,
  /The network connection was lost/i,
  /Could not connect to the server/i,
  /The Internet connection appears to be offline/i,
];

function textOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && "message" in error) {
    return String((error as { message: unknown }).message);
  }
  return String(error);
}

export function isNetworkError(error: unknown): boolean {
  const text = textOf(error);
  return NETWORK_PATTERNS.some((pattern) => pattern.test(text));
}

export function shouldRetryQuery(
  failureCount: number,
  error: unknown,
): boolean {
  return failureCount < 2 && isNetworkError(error);
}

export function networkRetryDelay(attempt: number): number {
  return 2000 * 2 ** attempt;
}

export async function withNetworkRetry<T>(
  operation: () => Promise<T>,
  sleep: (ms: number) => Promise<void> = (ms) =>
    new Promise((r) => setTimeout(r, ms)),
): Promise<T> {
  for (let attempt = 0; ; attempt++) {
    try {
      return await operation();
    } catch (error) {
      if (attempt >= 2 || !isNetworkError(error)) throw error;
      await sleep(networkRetryDelay(attempt));
    }
  }
}

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        refetchOnWindowFocus: false,
        refetchInterval: false,
        staleTime: 300_000,
        gcTime: 600_000,
        retry: shouldRetryQuery,
        // react-query passes the failures so far counting from 0: 2 s, then 4 s.
        retryDelay: networkRetryDelay,
      },
      mutations: { retry: false },
    },
  });
}
