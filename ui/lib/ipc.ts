// The one road from the page to the back end. Two transports, picked once at load:
// - the native window serves the page from nebrix:// and takes calls on nebrix-ipc://;
// - the loopback browser bridge serves it over http://127.0.0.1 and takes calls on
//   /ipc/<command> with a per-run bearer token; channel messages come over one EventSource.
// Screens only see invoke, Channel and the plug-in helpers below. Where calls and channel
// messages travel is defined once, in ipcRoutes.json, which the back end is built from too.
import routes from "./ipcRoutes.json";

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | Uint8Array;

export interface InvokeOptions {
  // Extra request headers; used by raw-body commands (lower-case names reach the command).
  headers?: Record<string, string>;
}

type ChannelHandler<T> = (message: T) => void;

const TOKEN_KEY = "nebrix-bridge-token";
const CHANNEL_PREFIX = "__CHANNEL__:";
const READY_WAIT_MS = 10_000;

let nextChannelId = 1;
const channels = new Map<number, Channel<unknown>>();

// A per-call message stream: pass it as a command argument; each message reaches `onmessage`
// once, in the order the back end sent it. Call `close` when the work is over to release it.
// The newest event the channel stream has delivered, and the closed channels still waiting for
// events their call sent before it answered.
let lastEventId = 0;
const draining = new Set<Channel<unknown>>();
const DRAIN_LIMIT_MS = 60_000;

function sawEvent(id: string): void {
  const n = Number(id);
  if (Number.isSafeInteger(n) && n > lastEventId) {
    lastEventId = n;
    Channel.caughtUp();
  }
}

export class Channel<T = unknown> {
  readonly id: number;
  // Called when the back end had to drop messages of this channel (nothing read them in time);
  // a screen that cares reads again what it shows.
  ondropped: (() => void) | undefined;
  #drainUntil = 0;
  #handler: ChannelHandler<T> | undefined;
  #pending: T[] = [];

  constructor(onmessage?: ChannelHandler<T>) {
    this.id = nextChannelId++;
    this.#handler = onmessage;
    channels.set(this.id, this as Channel<unknown>);
  }

  get onmessage(): ChannelHandler<T> | undefined {
    return this.#handler;
  }

  // Messages that arrived before a handler was set are delivered when it is.
  set onmessage(handler: ChannelHandler<T> | undefined) {
    this.#handler = handler;
    if (handler) {
      const queued = this.#pending;
      this.#pending = [];
      for (const message of queued) handler(message);
    }
  }

  deliver(message: T): void {
    if (this.#handler) this.#handler(message);
    else this.#pending.push(message);
  }

  lost(): void {
    this.ondropped?.();
  }

  // The call's answer named the last message sent before it; those still in flight on the
  // event stream reach the handler even after `close`.
  drainUntil(eventId: number): void {
    if (eventId > this.#drainUntil) this.#drainUntil = eventId;
  }

  close(): void {
    if (this.#drainUntil > lastEventId) {
      draining.add(this as Channel<unknown>);
      // A stream that never catches up (the page lost it for good) must not keep it forever.
      setTimeout(() => this.#release(), DRAIN_LIMIT_MS);
      return;
    }
    this.#release();
  }

  #release(): void {
    channels.delete(this.id);
    draining.delete(this as Channel<unknown>);
    this.#pending = [];
  }

  static caughtUp(): void {
    for (const channel of draining) {
      if (channel.#drainUntil <= lastEventId) channel.#release();
    }
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}

function deliverChannelMessage(id: number, message: unknown): void {
  channels.get(id)?.deliver(message);
}

// An event of the channel stream: a message, or the marker of messages dropped before it.
export function deliverChannelEvent(data: string): void {
  const event = JSON.parse(data) as {
    id: number;
    message?: unknown;
    dropped?: boolean;
  };
  if (event.dropped === true) channels.get(event.id)?.lost();
  else deliverChannelMessage(event.id, event.message);
}

interface Transport {
  url(path: string): string;
  headers(): Record<string, string>;
  // Resolves once channel messages can be received.
  channelsReady(): Promise<void>;
}

function readBridgeToken(): string {
  // Only the top frame may hold the token: a frame inside the page (a previewed document, say)
  // never calls the back end, even when it shares the page's origin.
  if (window.top !== window.self) return "";
  const match = /(?:^#|&)token=([0-9a-fA-F]+)/.exec(window.location.hash);
  if (match) {
    try {
      window.sessionStorage.setItem(TOKEN_KEY, match[1]);
    } catch {
      // Private mode without session storage: the token still lives for this page.
    }
    // Keep the token out of the address bar, history and any screenshot.
    const { pathname, search } = window.location;
    window.history.replaceState(window.history.state, "", pathname + search);
    return match[1];
  }
  try {
    return window.sessionStorage.getItem(TOKEN_KEY) ?? "";
  } catch {
    return "";
  }
}

function windowTransport(): Transport {
  (window as unknown as Record<string, typeof deliverChannelMessage>)[
    routes.windowChannel
  ] = deliverChannelMessage;
  return {
    url: (path) => `nebrix-ipc://localhost${path}`,
    headers: () => ({}),
    channelsReady: () => Promise.resolve(),
  };
}

function bridgeTransport(): Transport {
  const token = readBridgeToken();
  let ready: Promise<void> | undefined;
  const open = (): Promise<void> => {
    if (ready) return ready;
    ready = new Promise<void>((resolve) => {
      if (typeof EventSource === "undefined") {
        resolve();
        return;
      }
      const source = new EventSource(
        `${routes.channels}?token=${encodeURIComponent(token)}`,
      );
      source.addEventListener("ready", (event) => {
        sawEvent((event as MessageEvent | undefined)?.lastEventId ?? "");
        resolve();
      });
      // The bridge buffers messages while no stream is connected, so a stream that is slow to
      // come up delays a call only this long rather than hanging it.
      setTimeout(resolve, READY_WAIT_MS);
      source.onmessage = (event: MessageEvent<string>) => {
        try {
          deliverChannelEvent(event.data);
        } catch (error) {
          console.warn("Dropped a malformed channel message:", error);
        }
        sawEvent(event.lastEventId);
      };
      // EventSource reconnects by itself; the bridge buffers messages meanwhile.
    });
    return ready;
  };
  open();
  return {
    url: (path) => `${window.location.origin}${path}`,
    headers: (): Record<string, string> =>
      token ? { Authorization: `Bearer ${token}` } : {},
    channelsReady: open,
  };
}

let transport: Transport | undefined;

function current(): Transport {
  if (!transport) {
    transport =
      window.location.protocol === "nebrix:"
        ? windowTransport()
        : bridgeTransport();
  }
  return transport;
}

// Reads the token and opens the channel stream; called once by the shell at start-up. The
// window suite and the developer console reach the same transport as `window.__nebrixIpc`;
// it grants nothing the page's own scripts lack.
export function initIpc(): void {
  current();
  (window as unknown as { __nebrixIpc: unknown }).__nebrixIpc = {
    invoke,
    Channel,
  };
}

function channelsIn(
  value: unknown,
  found: Channel[] = [],
  depth = 0,
): Channel[] {
  if (value instanceof Channel) {
    found.push(value);
  } else if (
    depth <= 4 &&
    value !== null &&
    typeof value === "object" &&
    !ArrayBuffer.isView(value) &&
    !(value instanceof ArrayBuffer)
  ) {
    for (const v of Object.values(value as Record<string, unknown>)) {
      channelsIn(v, found, depth + 1);
    }
  }
  return found;
}

// "plugin:dialog|save" travels as /plugin/dialog/save; anything else is an application command.
export function commandPath(name: string): string {
  const plugin = /^plugin:([^|]+)\|(.+)$/.exec(name);
  if (plugin) {
    return `${routes.plugin}${encodeURIComponent(plugin[1])}/${encodeURIComponent(plugin[2])}`;
  }
  return `${routes.command}${encodeURIComponent(name)}`;
}

async function readRejection(response: Response): Promise<string> {
  const text = await response.text();
  if (response.status === 401) {
    return "Not authorized: open the page from the address the back end printed";
  }
  if (response.status === 403)
    return "Request refused by the back end (foreign host or origin)";
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed === "string") return parsed;
    return text;
  } catch {
    return text || `Request failed with status ${response.status}`;
  }
}

// Calls a back-end command (or "plugin:<name>|<call>") with named arguments. Resolves with the
// JSON answer (or an ArrayBuffer for raw answers); rejects with the back end's error text.
export async function invoke<T = unknown>(
  name: string,
  args: InvokeArgs = {},
  options: InvokeOptions = {},
): Promise<T> {
  const road = current();
  const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
  const carried = raw ? [] : channelsIn(args);
  if (carried.length > 0) await road.channelsReady();
  const headers: Record<string, string> = {
    ...road.headers(),
    ...options.headers,
    "Content-Type": raw ? "application/octet-stream" : "application/json",
  };
  let response: Response;
  try {
    response = await fetch(road.url(commandPath(name)), {
      method: "POST",
      headers,
      body: raw ? (args as BodyInit) : JSON.stringify(args),
    });
  } catch (error) {
    throw error instanceof Error
      ? error.message || "Failed to fetch"
      : String(error);
  }
  const eventId = Number(response.headers.get(routes.eventIdHeader) ?? 0);
  if (eventId > 0) {
    for (const channel of carried) channel.drainUntil(eventId);
  }
  if (!response.ok) throw await readRejection(response);
  const type = response.headers.get("Content-Type") ?? "";
  if (type.startsWith("application/octet-stream")) {
    return (await response.arrayBuffer()) as T;
  }
  const text = await response.text();
  return (text === "" ? null : JSON.parse(text)) as T;
}

// The text of a rejected call, whether it came as an Error or as the back end's string.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}
