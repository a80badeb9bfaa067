import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A fresh module per test: the transport is chosen once, at first use.
async function loadIpc() {
  vi.resetModules();
  return import("./ipc");
}

type FetchCall = [string, RequestInit];

function answer(status: number, body: string, type = "application/json") {
  return new Response(body, { status, headers: { "Content-Type": type } });
}

beforeEach(() => {
  window.sessionStorage.clear();
  window.history.replaceState(null, "", "/#token=abc123");
  vi.stubGlobal("EventSource", undefined);
});

afterEach(() => vi.unstubAllGlobals());

describe("bridge transport", () => {
  it("takes the token from the fragment, keeps it in session storage and clears the address bar", async () => {
    const fetch = vi.fn().mockResolvedValue(answer(200, '{"ok":true}'));
    vi.stubGlobal("fetch", fetch);
    const { invoke } = await loadIpc();
    await expect(invoke("kv_get", { options: { key: "a" } })).resolves.toEqual({
      ok: true,
    });
    expect(window.location.hash).toBe("");
    expect(window.sessionStorage.getItem("nebrix-bridge-token")).toBe("abc123");
    const [url, init] = fetch.mock.calls[0] as FetchCall;
    expect(url).toBe(`${window.location.origin}/ipc/kv_get`);
    expect(init.headers).toMatchObject({
      Authorization: "Bearer abc123",
      "Content-Type": "application/json",
    });
    expect(init.body).toBe('{"options":{"key":"a"}}');
  });

  it("takes no token inside a frame", async () => {
    window.sessionStorage.setItem("nebrix-bridge-token", "abc123");
    vi.spyOn(window, "top", "get").mockReturnValue({} as Window);
    const fetch = vi.fn().mockResolvedValue(answer(200, "null"));
    vi.stubGlobal("fetch", fetch);
    const { invoke } = await loadIpc();
    await invoke("kv_get", {});
    const [, init] = fetch.mock.calls[0] as FetchCall;
    expect(init.headers).not.toHaveProperty("Authorization");
    vi.restoreAllMocks();
  });

  it("rejects with the back end's text and routes plug-in calls", async () => {
    const fetch = vi
      .fn()
      .mockResolvedValueOnce(
        answer(400, JSON.stringify("Command nope not found")),
      )
      .mockResolvedValueOnce(answer(200, "null"));
    vi.stubGlobal("fetch", fetch);
    const { invoke } = await loadIpc();
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
    await expect(
      invoke("plugin:dialog|save", { options: {} }),
    ).resolves.toBeNull();
    expect((fetch.mock.calls[1] as FetchCall)[0]).toBe(
      `${window.location.origin}/plugin/dialog/save`,
    );
  });

  it("sends raw bodies with their headers and answers raw bytes", async () => {
    const fetch = vi
      .fn()
      .mockResolvedValue(
        answer(200, "\u0001\u0002", "application/octet-stream"),
      );
    vi.stubGlobal("fetch", fetch);
    const { invoke } = await loadIpc();
    const bytes = await invoke<ArrayBuffer>(
      "s3_upload_part",
      new Uint8Array([1, 2]),
      { headers: { "x-part-number": "3" } },
    );
    expect(new Uint8Array(bytes)).toEqual(new Uint8Array([1, 2]));
    const init = (fetch.mock.calls[0] as FetchCall)[1];
    expect(init.headers).toMatchObject({
      "Content-Type": "application/octet-stream",
      "x-part-number": "3",
    });
  });

  it("waits for the channel stream before a call that carries a channel", async () => {
    const sources: {
      url: string;
      listeners: Record<string, () => void>;
      onmessage?: (e: { data: string }) => void;
    }[] = [];
    vi.stubGlobal(
      "EventSource",
      class {
        listeners: Record<string, () => void> = {};
        onmessage?: (e: { data: string }) => void;
        constructor(public url: string) {
          sources.push(this);
        }
        addEventListener(name: string, fn: () => void) {
          this.listeners[name] = fn;
        }
      },
    );
    const fetch = vi.fn().mockResolvedValue(answer(200, "1"));
    vi.stubGlobal("fetch", fetch);
    const { invoke, Channel, initIpc } = await loadIpc();
    initIpc();
    expect(sources[0].url).toBe("/channels?token=abc123");
    const got: unknown[] = [];
    const channel = new Channel((m) => got.push(m));
    const pending = invoke("csv_filter", { onProgress: channel });
    await Promise.resolve();
    expect(fetch).not.toHaveBeenCalled();
    sources[0].listeners.ready();
    await pending;
    expect((fetch.mock.calls[0] as FetchCall)[1].body).toBe(
      `{"onProgress":"__CHANNEL__:${channel.id}"}`,
    );
    sources[0].onmessage?.({
      data: JSON.stringify({ id: channel.id, message: { type: "done" } }),
    });
    sources[0].onmessage?.({
      data: JSON.stringify({ id: 999, message: "stray" }),
    });
    expect(got).toEqual([{ type: "done" }]);
  });
  it("keeps a closed channel until the stream delivers what was sent before the answer", async () => {
    const sources: {
      listeners: Record<string, (e: { lastEventId: string }) => void>;
      onmessage?: (e: { data: string; lastEventId: string }) => void;
    }[] = [];
    vi.stubGlobal(
      "EventSource",
      class {
        listeners: Record<string, (e: { lastEventId: string }) => void> = {};
        onmessage?: (e: { data: string; lastEventId: string }) => void;
        constructor() {
          sources.push(this);
        }
        addEventListener(
          name: string,
          fn: (e: { lastEventId: string }) => void,
        ) {
          this.listeners[name] = fn;
        }
      },
    );
    // The answer names event 5 as the last one sent before it; the stream has shown 3.
    const fetch = vi.fn().mockResolvedValue(
      new Response("null", {
        status: 200,
        headers: {
          "Content-Type": "application/json",
          "X-Nebrix-Event-Id": "5",
        },
      }),
    );
    vi.stubGlobal("fetch", fetch);
    const { invoke, Channel, initIpc } = await loadIpc();
    initIpc();
    sources[0].listeners.ready({ lastEventId: "3" });
    const got: unknown[] = [];
    const channel = new Channel((m) => got.push(m));
    await invoke("csv_filter_start", { onEvent: channel }).finally(() =>
      channel.close(),
    );
    const send = (eventId: number, message: unknown) =>
      sources[0].onmessage?.({
        data: JSON.stringify({ id: channel.id, message }),
        lastEventId: String(eventId),
      });
    send(4, { type: "progress" });
    send(5, { type: "done" });
    // Caught up: the channel is gone, so a later message under its id reaches nobody.
    send(6, { type: "stray" });
    expect(got).toEqual([{ type: "progress" }, { type: "done" }]);
  });
});

it("a channel queues messages until it has a handler and counts ids from 1", async () => {
  const { Channel } = await loadIpc();
  const first = new Channel<number>();
  const second = new Channel<number>();
  expect([first.id, second.id]).toEqual([1, 2]);
  first.deliver(1);
  first.deliver(2);
  const got: number[] = [];
  first.onmessage = (m) => got.push(m);
  first.deliver(3);
  expect(got).toEqual([1, 2, 3]);
});

it("a dropped-messages marker reaches the channel's ondropped, never its handler", async () => {
  const { Channel, deliverChannelEvent } = await loadIpc();
  const got: unknown[] = [];
  const channel = new Channel((m) => got.push(m));
  let dropped = 0;
  channel.ondropped = () => dropped++;
  deliverChannelEvent(JSON.stringify({ id: channel.id, dropped: true }));
  deliverChannelEvent(JSON.stringify({ id: channel.id, message: "after" }));
  // A marker for a channel nobody holds, or one without a listener, is harmless.
  deliverChannelEvent(JSON.stringify({ id: 999, dropped: true }));
  new Channel().lost();
  expect(dropped).toBe(1);
  expect(got).toEqual(["after"]);
});
