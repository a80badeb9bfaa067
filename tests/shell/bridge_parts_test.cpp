/*
 * These tests call the bridge's building blocks directly, without a running server: the host and
 * origin checks, the token maker, the event hub, the asset lookup and the rule for links that
 * leave the page. The hub tests follow one path: messages are delivered to numbered channels, wait
 * as framed events, and come out through next() on a subscribed stream. Ids count up over all
 * channels, so the expected frames depend on the exact order of the deliver() calls before them.
 * Frames are compared as whole strings, so a change in spacing, field order or line ends fails
 * here.
 */
#include <gtest/gtest.h>

#include "platform/shell/assets.hpp"
#include "platform/shell/bridge.hpp"
#include "platform/shell/links.hpp"

namespace nebrix::shell {
namespace {

TEST(BridgeChecks, HostAndOriginMustNameThisBridge) {
  struct Case {
    const char* host;
    bool ok;
  };
  for (const auto& c :
       {Case{"127.0.0.1:4000", true}, Case{"localhost:4000", true}, Case{"LOCALHOST:4000", true},
        Case{"127.0.0.1", false}, Case{"127.0.0.1:4001", false}, Case{"evil.example:4000", false},
        Case{"127.0.0.1:4000.evil.example", false}, Case{"[::1]:4000", false}}) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(bridge::host_allowed(c.host, 4000), c.ok);
  }
  // A null pointer stands for a request with no Origin header and passes. An empty or "null"
  // origin is a header that was sent, and the cases below expect it to be refused.
  EXPECT_TRUE(bridge::origin_allowed(nullptr, 4000));
  for (const auto& [origin, ok] :
       {std::pair{"http://127.0.0.1:4000", true}, std::pair{"http://localhost:4000", true},
        std::pair{"https://127.0.0.1:4000", false}, std::pair{"null", false},
        std::pair{"http://127.0.0.1:4000.evil", false}, std::pair{"", false}}) {
    SCOPED_TRACE(origin);
    const std::string o = origin;
    EXPECT_EQ(bridge::origin_allowed(&o, 4000), ok);
  }
}

// 64 lower-case hex digits carry 32 bytes.
TEST(BridgeChecks, TokensAreFreshHex) {
  auto a = bridge::make_token();
  auto b = bridge::make_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(EventHub, BuffersForAResumingStreamKeepsOrderAndDropsTheOldestPastTheBound) {
  // Five messages against a bound of three: ids 1 to 5 carry the texts 0 to 4, so ids 1 and 2 fall
  // out and 3 to 5 stay. One marker under id 2 stands for both losses, which makes four events.
  bridge::EventHub hub(3);
  for (int i = 0; i < 5; ++i) {
    hub.deliver(1, std::to_string(i));
  }
  auto stream = hub.subscribe(true);
  // The id of the newest waiting event is known before next() has taken anything.
  EXPECT_EQ(bridge::EventHub::ready_id(*stream), 5u);
  auto events = hub.next(*stream, 0);
  // The channel hears that it lost messages, under the id of the newest one lost.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], "id: 2\ndata: {\"id\":1,\"dropped\":true}\n\n");
  EXPECT_EQ(events[1], "id: 3\ndata: {\"id\":1,\"message\":2}\n\n");
  EXPECT_EQ(events[3], "id: 5\ndata: {\"id\":1,\"message\":4}\n\n");

  // A different channel still gets the next id, 6, because the count belongs to the hub and not to
  // a channel.
  hub.deliver(2, "\"x\"");
  events = hub.next(*stream, 1000);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], "id: 6\ndata: {\"id\":2,\"message\":\"x\"}\n\n");
  EXPECT_TRUE(hub.next(*stream, 0).empty());
}

// Nothing reads the stream: what waits is bounded by its bytes, whatever the message count, and
// only the channels that lost messages get a marker.
TEST(EventHub, UndeliveredMessagesAreBoundedByBytesAndTheLosersAreMarked) {
  struct Case {
    const char* name;
    std::size_t messages;
    std::size_t size;  // of each message of channel 1
    bool resume_through_a_stream;
  };
  const std::size_t bound = 1u << 20;
  // Each case exceeds 1 MiB in its own way: 50,000 messages of 72 bytes make 3.6 MB, 40 of 100,002
  // bytes make 4 MB, and the single message of 2 MiB is too large by itself.
  for (const auto& c :
       {Case{"many small", 50'000, 70, false}, Case{"few large", 40, 100'000, false},
        Case{"one past the bound", 1, 2u << 20, false},
        Case{"many small, then a stream goes away", 50'000, 70, true}}) {
    SCOPED_TRACE(c.name);
    // The byte bound is the one that bites: 72-byte messages fill 1 MiB after about 14,600, well
    // before the count reaches 20,000.
    bridge::EventHub hub(20'000, bound);
    if (c.resume_through_a_stream) {
      // A stream that came and went before the first delivery must leave the hub bounding its
      // backlog as if there had never been one.
      hub.unsubscribe(hub.subscribe(false));
    }
    const std::string message = "\"" + std::string(c.size, 'x') + "\"";
    hub.deliver(2, "\"first\"");
    for (std::size_t i = 0; i < c.messages; ++i) {
      hub.deliver(1, message);
    }
    hub.deliver(3, "\"last\"");
    auto stream = hub.subscribe(true);
    auto events = hub.next(*stream, 0);
    // Whole frames are summed, markers included, so the limit checked below allows 64 bytes of
    // framing for an oversized message and 64 for each of two markers.
    std::size_t bytes = 0;
    std::size_t markers = 0;
    for (const auto& e : events) {
      bytes += e.size();
      markers += e.find("\"dropped\":true") != std::string::npos ? 1 : 0;
    }
    // One message larger than the bound still waits alone.
    EXPECT_LE(bytes, std::max(bound, message.size() + 64) + 2 * 64);
    // Channel 2 takes id 1 and channel 1 the next c.messages ids, so "last" gets c.messages + 2,
    // for example 42 in the case of 40 messages.
    EXPECT_EQ(events.back(), "id: " + std::to_string(c.messages + 2) +
                                 "\ndata: {\"id\":3,\"message\":\"last\"}\n\n");
    // Channel 2's only message went first, then some of channel 1's.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "id: 1\ndata: {\"id\":2,\"dropped\":true}\n\n");
    // The 30 approximates the frame text around a message. With one oversized message, 2,097,154 +
    // 30 is over the bound, so the arrival of "last" pushes it out and two markers and "last"
    // remain.
    const bool one_lost = c.messages * (message.size() + 30) > bound;
    EXPECT_EQ(markers, one_lost ? 2u : 1u);
    if (one_lost) {
      EXPECT_NE(events[1].find("data: {\"id\":1,\"dropped\":true}"), std::string::npos);
    }
    EXPECT_TRUE(hub.next(*stream, 0).empty());
  }
}

TEST(EventHub, ANewPageDoesNotReceiveAnEarlierPagesMessages) {
  bridge::EventHub hub;
  hub.deliver(1, "\"old page\"");
  // Subscribing with false drops what was waiting, but the id it used is spent: the next message
  // is number 2.
  auto stream = hub.subscribe(false);
  EXPECT_TRUE(hub.next(*stream, 0).empty());
  hub.deliver(1, "\"new page\"");
  auto events = hub.next(*stream, 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], "id: 2\ndata: {\"id\":1,\"message\":\"new page\"}\n\n");
}

TEST(EventHub, UnwrittenEventsGoBackAheadOfNewerOnesForTheNextStream) {
  bridge::EventHub hub;
  auto first = hub.subscribe(false);
  hub.deliver(1, "1");
  auto taken = hub.next(*first, 0);
  hub.deliver(1, "2");
  // Event 1 was taken before event 2 arrived, so it has to go back in front of it. Both keep their
  // first ids, and the second stream sees 1 and then 2.
  hub.give_back(*first, taken);  // the write of "1" failed
  hub.unsubscribe(first);
  auto second = hub.subscribe(true);
  auto events = hub.next(*second, 0);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "id: 1\ndata: {\"id\":1,\"message\":1}\n\n");
  EXPECT_EQ(events[1], "id: 2\ndata: {\"id\":1,\"message\":2}\n\n");
}

TEST(Assets, UnknownPathsAnswerTheIndexAndKnownTypesAreNamed) {
  auto root = assets::lookup("/");
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root->path, "index.html");
  EXPECT_NE(root->body.find("<html"), std::string::npos);
  // An unknown file, a query, a percent-encoded name and bare slashes all succeed with the index
  // body, so a caller never has to handle "not found" for them.
  for (const char* path : {"/no/such/file.js", "/index.html?x=1", "/%69ndex.html", "///"}) {
    SCOPED_TRACE(path);
    auto a = assets::lookup(path);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->path, "index.html");
    EXPECT_EQ(a->body, root->body);
  }
  // The extension is matched without regard to case, and only in the last path part: the dot in
  // the folder name "a.b" gives "noext" no type, so it falls back to the general binary one.
  for (const auto& [name, type] :
       {std::pair{"a/b.JS", "text/javascript; charset=utf-8"}, std::pair{"x.woff2", "font/woff2"},
        std::pair{"x.svg", "image/svg+xml"}, std::pair{"x.wasm", "application/wasm"},
        std::pair{"a.b/noext", "application/octet-stream"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(assets::content_type_for(name), type);
  }
}

}  // namespace
}  // namespace nebrix::shell

namespace nebrix::shell {
namespace {

TEST(Links, OnlyWebMailAndPhoneLinksToAnotherOriginLeaveThePage) {
  struct Case {
    const char* uri;
    bool external;
  };
  // Schemes are compared without regard to case, and only the listed web, mail and phone ones
  // qualify; an empty address stays inside.
  for (const auto& c : {Case{"https://docs.example.com/x", true}, Case{"http://example.com", true},
                        Case{"HTTPS://Example.com", true}, Case{"mailto:ops@example.com", true},
                        Case{"tel:+441234", true}, Case{"nebrix://localhost/tools/s3", false},
                        Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false},
                        Case{"ftp://example.com", false}, Case{"about:blank", false},
                        Case{"data:text/html,x", false}, Case{"", false}}) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(links::opens_externally(c.uri), c.external);
  }
  // A same-origin link is left to the page.
  EXPECT_FALSE(links::opens_externally("http://127.0.0.1:4000/x", "http://127.0.0.1:4000"));
  // The port belongs to the origin, so 4001 on the same host counts as another site and opens
  // outside.
  EXPECT_TRUE(links::opens_externally("http://127.0.0.1:4001/x", "http://127.0.0.1:4000"));
}

}  // namespace
}  // namespace nebrix::shell
