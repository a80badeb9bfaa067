// The line buffer, the shared budget across sessions, the reclaim thread and the stream permits.
#include <thread>

#include <gtest/gtest.h>

#include "brookvault/k8s_logs_buffer.hpp"
#include "brookvault/k8s_logs_parse.hpp"
#include "brookvault/k8s_logs_registry.hpp"
#include "eventually.hpp"

namespace nebrix::k8s_logs_service {
namespace {

using namespace std::chrono_literals;

// The default text has no timestamp, so parsing takes the epoch passed in as the reception time.
// Only ts_nanos is overwritten afterwards: ts() still reads 1970 whatever `nanos` is, and a test
// that prints both sees them differ.
LogLine line_at(std::int64_t nanos, std::string text = "x") {
  auto src = std::make_shared<const LineSource>(LineSource{"p", "c"});
  LogLine l = parse_log_line(src, text, std::chrono::system_clock::time_point{});
  l.ts_nanos = nanos;
  return l;
}

// Line i is stamped i nanoseconds, so when a fresh counter starts at 0 a line's time and its seq
// are the same number.
std::vector<LogLine> lines(std::size_t n) {
  std::vector<LogLine> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(line_at(static_cast<std::int64_t>(i)));
  }
  return out;
}

std::vector<std::uint64_t> seqs(const std::vector<LinePtr>& v) {
  std::vector<std::uint64_t> out;
  for (const auto& l : v) {
    out.push_back(l->seq);
  }
  return out;
}

TEST(LogBuffer, LimitKeepsTheNewestAndCounts) {
  LogBuffer b(3);
  std::uint64_t seq = 0;
  // The counter belongs to the caller and the commit advances it. Five lines take seqs 0 to 4 and
  // leave it at 5; with room for three, 0 and 1 go, so dropped is 2 while total still counts all
  // 5.
  commit_batch_silent(b, seq, lines(5));
  std::vector<LinePtr> held(b.lines().begin(), b.lines().end());
  EXPECT_EQ(seqs(held), (std::vector<std::uint64_t>{2, 3, 4}));
  EXPECT_EQ(b.dropped(), 2u);
  EXPECT_EQ(b.total(), 5u);
  EXPECT_EQ(seq, 5u);
}

TEST(LogBuffer, Windows) {
  // Lines 2 to 9 held.
  LogBuffer b(8);
  std::uint64_t seq = 0;
  commit_batch_silent(b, seq, lines(10));
  // Both bounds are exclusive: before 5 ends at 4, and after 3 starts at 4. `oldest` and `newest`
  // say whether the page reaches that end of what is held.
  struct W {
    std::optional<std::uint64_t> before, after;
    std::uint64_t limit;
    std::vector<std::uint64_t> want;
    bool oldest, newest;
  };
  // With only `before` or no bound, the limit keeps the newest lines of the range; with `after` it
  // keeps the ones next to the bound, hence {4, 5} for after 3, limit 2. An empty page still has
  // flags: before 0 is at the oldest end, after 100 at the newest, and limit 0 without bounds at
  // both.
  const std::vector<W> cases = {
      {std::nullopt, 3, 10, {4, 5, 6, 7, 8, 9}, false, true},
      {5, std::nullopt, 2, {3, 4}, false, false},
      {5, 3, 2, {4, 5}, false, false},  // afterSeq wins
      {std::nullopt, std::nullopt, 3, {7, 8, 9}, false, true},
      {0, std::nullopt, 5, {}, true, false},  // before anything held
      {std::nullopt, 100, 5, {}, false, true},
      {std::nullopt, std::nullopt, 0, {}, true, true},
  };
  for (const auto& c : cases) {
    auto page = b.window(c.before, c.after, c.limit);
    EXPECT_EQ(seqs(page.lines), c.want);
    EXPECT_EQ(page.at_oldest, c.oldest);
    EXPECT_EQ(page.at_newest, c.newest);
    // Retained is the size of the whole buffer, not of the page, so it stays 8 even for the empty
    // pages.
    EXPECT_EQ(page.retained, 8u);
  }
  LogBuffer big(60'000);
  seq = 0;
  commit_batch_silent(big, seq, lines(50'000));
  // All 50,000 lines fit under the limit of 60,000, so the newest 20,000 begin at 50,000 - 20,000
  // = 30,000 and older ones remain before them.
  auto page = big.window(std::nullopt, std::nullopt, 20'000);
  EXPECT_EQ(page.lines.size(), 20'000u);
  EXPECT_EQ(page.lines.front()->seq, 30'000u);
  EXPECT_FALSE(page.at_oldest);
}

TEST(LogBuffer, WindowTextIsTheWindowsJsonValueWritten) {
  // Quotes, a backslash and a two-byte character make the writer escape the names as well as the
  // messages. The literal is split before the d because a hex escape would otherwise take it as
  // one more digit.
  auto src =
      std::make_shared<const LineSource>(LineSource{"p\xc3\xb6"
                                                    "d-\"1\"",
                                                    "c\\x"});
  std::vector<LogLine> held;
  for (const std::string text : {"2026-12-19T10:00:00.123456789Z plain \"quoted\"\ttab\x01",
                                 "{\"level\":\"error\",\"msg\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\"}",
                                 "level=warn msg=\"a\\\\b\"", "no timestamp", ""}) {
    held.push_back(parse_log_line(src, text, std::chrono::system_clock::time_point{}));
    // The size is 1 to 5 here, so the times lie just above -1.5 ms. Truncating gives -1 ms and
    // flooring gives -2, so both writers must round times before 1970 in the same way.
    held.back().ts_nanos = -1'500'000 + static_cast<std::int64_t>(held.size());
  }
  // One line fewer than was parsed: seq 0 is dropped and the held range starts at 1. The three
  // pages below are then the newest two, an empty one, and all four.
  LogBuffer b(4);
  std::uint64_t seq = 0;
  commit_batch_silent(b, seq, held);
  for (const auto& page : {b.window(std::nullopt, std::nullopt, 2), b.window(0, std::nullopt, 2),
                           b.window(std::nullopt, std::nullopt, 10)}) {
    const Json value = {{"lines", lines_json(page.lines)},
                        {"atOldest", page.at_oldest},
                        {"atNewest", page.at_newest},
                        {"retained", page.retained}};
    // The comparison is of text, so key order, spacing and escapes must match too, not just the
    // values.
    EXPECT_EQ(window_text(page), value.dump());
  }
}

TEST(LogBuffer, BufferWindowTextIsItsWindowWritten) {
  // Enough lines for windows of several pieces; the newest 600 are all control bytes, so
  // their window outgrows the first guess, which goes by the average line.
  auto src = std::make_shared<const LineSource>(LineSource{"pod-\"a\"", "c\\1"});
  std::vector<LogLine> held;
  constexpr std::size_t n = 7'600;
  for (std::size_t i = 0; i < n; ++i) {
    std::string text = "2026-12-19T10:00:00.000000001Z ";
    if (i >= 7'000) {
      // JSON writes such a byte as a six-character escape, so 300 bytes of message become 1,800
      // characters.
      text += std::string(300, '\x01');
    } else if (i % 3 == 0) {
      // The body looks like a JSON object but holds a byte that is not valid UTF-8, so the text
      // written for it has to cope with that.
      text += "{\"msg\":\"caf\xc3\xa9 \xff\"} " + std::to_string(i);
    } else {
      text += "plain line " + std::to_string(i);
    }
    held.push_back(parse_log_line(src, text, std::chrono::system_clock::time_point{}));
    held.back().ts_nanos = static_cast<std::int64_t>(i);
  }
  LogBuffer b(n);
  std::uint64_t seq = 0;
  commit_batch_silent(b, seq, held);
  struct W {
    std::optional<std::uint64_t> before, after;
    std::uint64_t limit;
  };
  // The cases are built from the constant, so the edges between pieces stay covered when its value
  // changes. The notes on the cases that count pieces do depend on its size against n.
  const std::size_t piece = window_piece_lines;
  const std::vector<W> cases = {
      {std::nullopt, std::nullopt, 20'000},     // all, in four pieces
      {std::nullopt, std::nullopt, piece},      // one piece
      {std::nullopt, std::nullopt, piece + 1},  // a last piece of one line
      {std::nullopt, std::nullopt, 2 * piece},  // pieces that end together
      {piece + 100, std::nullopt, 20'000},      // from the oldest line
      {std::nullopt, 6'999, 20'000},            // only the escaped tail
      {std::nullopt, 100, 3 * piece},           // the middle
      {0, std::nullopt, 10},
      {std::nullopt, n, 10},  // nothing held there
      {std::nullopt, std::nullopt, 0}};
  for (const auto& c : cases) {
    // The -1 converts to the unsigned type, so an unset bound shows in the trace as
    // 18446744073709551615.
    SCOPED_TRACE(std::to_string(c.before.value_or(-1)) + " " +
                 std::to_string(c.after.value_or(-1)) + " " + std::to_string(c.limit));
    const auto page = b.window(c.before, c.after, c.limit);
    const Json value = {{"lines", lines_json(page.lines)},
                        {"atOldest", page.at_oldest},
                        {"atNewest", page.at_newest},
                        {"retained", page.retained}};
    const auto text = b.window_text(c.before, c.after, c.limit);
    // The replace handler is needed because dump() throws by default on a string that is not
    // UTF-8.
    EXPECT_EQ(text, value.dump(-1, ' ', false, Json::error_handler_t::replace));
    // The member writes from the buffer and the free function from a finished page; both must give
    // the same text.
    EXPECT_EQ(text, window_text(page));
  }
}

TEST(LogHelpers, EveryPieceOnceAndNoCallOutlivesTheRun) {
  // Several callers at once: one holds the kept threads, the others start their own. Each
  // piece is done once, by a call whose number is in range, before its run returns.
  constexpr std::size_t pieces = 64;
  // Each run has its own counters on its stack, and the calls reach them by reference. A call
  // still running after helpers::run returned would touch dead memory, which is why the run has to
  // wait for its calls.
  const auto one_run = [](std::size_t helper_count) {
    std::vector<std::atomic<int>> done(pieces);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> bad_id{false};
    helpers::run(helper_count, [&](std::size_t w) noexcept {
      bad_id = bad_id || w > helper_count;
      // fetch_add gives each index to one call. A call that starts late gets 64 or more and
      // returns without touching `done`.
      for (std::size_t p = next.fetch_add(1); p < pieces; p = next.fetch_add(1)) {
        // The pause stretches the run so that other calls have time to take pieces too.
        std::this_thread::sleep_for(50us);
        done[p].fetch_add(1);
      }
    });
    EXPECT_FALSE(bad_id);
    for (const auto& d : done) {
      EXPECT_EQ(d.load(), 1);
    }
  };
  std::vector<std::thread> callers;
  for (std::size_t c = 0; c < 4; ++c) {
    callers.emplace_back([&, c] {
      for (int r = 0; r < 20; ++r) {
        // Caller 0 asks for as many helpers as are kept, the others for 1, 2 and 3, so runs of
        // different sizes overlap.
        one_run(c == 0 ? helpers::kept : c);
      }
    });
  }
  for (auto& t : callers) {
    t.join();
  }
  // With no helpers, 0 is the only number in range, and all 64 pieces must still be done.
  one_run(0);
}

TEST(LogBuffer, DrainKeepsArrivalOrderForEqualTimesAndSeqRunsOn) {
  LogAggregator agg;
  auto t0 = std::chrono::steady_clock::now();
  // The wait is measured from this instant, so it is set by hand to make 100 ms too early and 250
  // ms due.
  agg.last_drain = t0;
  for (const char* m : {"b1", "a", "b2", "b3"}) {
    // "a" arrives second but is stamped 1, the others 5. It must move to the front while b1, b2
    // and b3 keep their order, which a sort that is not stable would not promise.
    agg.add(store_line(line_at(m[0] == 'a' ? 1 : 5, m)));
  }
  EXPECT_FALSE(agg.due(t0 + 100ms));
  EXPECT_TRUE(agg.due(t0 + 250ms));
  auto out = agg.drain_sorted(t0 + 250ms);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0]->message(), "a");
  EXPECT_EQ(out[1]->message(), "b1");
  EXPECT_EQ(out[2]->message(), "b2");
  EXPECT_EQ(out[3]->message(), "b3");
  EXPECT_TRUE(agg.pending.empty());
  for (auto& l : lines(2000)) {
    agg.add(store_line(l));
  }
  // This is 10 ms after the drain, less than the 100 ms that was too early above; the 2,000
  // pending lines are what makes it due.
  EXPECT_TRUE(agg.due(t0 + 260ms));

  LogBuffer b(100'000);
  std::uint64_t seq = 0;
  // All 25,000 lines are committed but only the newest 20,000 come back for display, so the first
  // shown is 25,000 - 20,000 = 5,000. The lines left out used up their seqs, and the next batch
  // therefore starts at 25,000.
  auto shown = commit_catchup(b, seq, lines(25'000));
  EXPECT_EQ(shown.size(), 20'000u);
  EXPECT_EQ(shown.front()->seq, 5'000u);
  auto next = commit_batch(b, seq, lines(2));
  EXPECT_EQ(seqs(next), (std::vector<std::uint64_t>{25'000, 25'001}));
}

TEST(LogBuffer, LargeBuffersAreFreedOnTheReclaimThread) {
  // The counters outlive a single buffer, so the checks compare with their values at the start
  // rather than with zero.
  auto before = reclaim::counts();
  {
    auto b = make_buffer(100'000);
    std::uint64_t seq = 0;
    // The lock is a temporary that lasts to the end of the statement, so the commit runs under it.
    // The buffer then dies at the closing brace. With 49,999 lines it is freed in place; one line
    // more, below, sends it to the thread.
    commit_batch_silent(**b->lock(), seq, lines(49'999));
  }
  EXPECT_EQ(reclaim::counts().sent, before.sent);
  {
    auto b = make_buffer(100'000);
    std::uint64_t seq = 0;
    commit_batch_silent(**b->lock(), seq, lines(50'000));
  }
  EXPECT_EQ(reclaim::counts().sent, before.sent + 1);
  // Sending is counted by the time the scope ends, but freeing happens on the other thread and has
  // to be waited for. The exact check after it rules out a second one.
  test_peers::eventually([&] { return reclaim::counts().freed >= before.freed + 1; });
  EXPECT_EQ(reclaim::counts().freed, before.freed + 1);
}

std::vector<std::uint64_t> limits(const k8s_logs_commands::SessionItems& m) {
  std::vector<std::uint64_t> out;
  for (const auto& [id, s] : m) {
    // The lock is released at the end of each statement, so no two sessions are locked at once.
    out.push_back((*s->buffer->lock())->limit());
  }
  return out;
}

TEST(LineBudget, SharesAreRebalancedOnStartAndStop) {
  k8s_logs_commands::SessionItems m;
  // The session is filled before it joins the map, and the rebalance comes after, so its lines
  // count against the new share. Each session numbers its lines from 0.
  auto add = [&](const std::string& id, std::size_t n) {
    auto s = std::make_shared<k8s_logs_commands::LogSession>();
    s->buffer = make_buffer(1'000'000);
    std::uint64_t seq = 0;
    commit_batch_silent(**s->buffer->lock(), seq, lines(n));
    m[id] = std::move(s);
    k8s_logs_commands::rebalance_budget(m);
  };
  add("a", 340'000);
  add("b", 340'000);
  EXPECT_EQ(limits(m), (std::vector<std::uint64_t>{500'000, 500'000}));
  add("c", 0);
  // The shares come from whole division of a million: 1,000,000 / 3 = 333,333. Sessions "a" and
  // "b" held 340,000 each, so each loses 340,000 - 333,333 = 6,667 lines, although "c" is empty.
  EXPECT_EQ(limits(m), (std::vector<std::uint64_t>{333'333, 333'333, 333'333}));
  for (const char* id : {"a", "b"}) {
    // The guard lives for the loop body, so the four figures come from one state, and it is gone
    // before the next rebalance changes the limits.
    auto b = m[id]->buffer->lock();
    EXPECT_EQ((*b)->retained(), 333'333u);
    EXPECT_EQ((*b)->dropped(), 6'667u);
    EXPECT_EQ((*b)->total(), 340'000u);
    EXPECT_EQ((*b)->lines().front()->seq, 6'667u);  // the oldest went
  }
  m.erase("c");
  // The share depends on the entries in the map, so the session must be erased first. The larger
  // limit does not bring back the lines already dropped.
  k8s_logs_commands::rebalance_budget(m);
  EXPECT_EQ(limits(m), (std::vector<std::uint64_t>{500'000, 500'000}));
  EXPECT_EQ((*m["a"]->buffer->lock())->retained(), 333'333u);  // a stop never trims

  m.clear();
  // An even share would be 1,000,000 / 21 = 47,619. The floor of 50,000 applies instead, so the
  // limits together may exceed the million.
  for (int i = 0; i < 21; ++i) {
    add("s" + std::to_string(100 + i), 0);
  }
  for (auto l : limits(m)) {
    EXPECT_EQ(l, 50'000u);
  }
}

TEST(StreamPermits, TheHundredAndFiftyFirstWaits) {
  std::vector<stream_permits::Permit> held;
  std::stop_source never;
  const auto start = stream_permits::available();
  // The permits are shared by the whole process. If another holder had one, the loop below would
  // block on its last acquire, so the test stops here instead.
  ASSERT_EQ(start, stream_permits::total);
  for (std::size_t i = 0; i < stream_permits::total; ++i) {
    held.push_back(stream_permits::acquire(never.get_token()));
  }
  EXPECT_EQ(stream_permits::available(), 0u);
  std::atomic<bool> got{false};
  // The permit is local to the thread and goes back when the lambda ends, so after the join it no
  // longer counts as taken. The thread waits on `never`, not on its own token: until pop_back, use
  // checks that do not leave the test, or joining the thread would hang.
  std::jthread waiter([&](std::stop_token) {
    auto p = stream_permits::acquire(never.get_token());
    got = p.held();
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(got.load());
  // A stopped waiter gives up without taking one.
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(stream_permits::acquire(stopped.get_token()).held());
  // Destroying one held permit is what lets the waiter through.
  held.pop_back();
  waiter.join();
  EXPECT_TRUE(got.load());
  held.clear();
  EXPECT_EQ(stream_permits::available(), stream_permits::total);
}

TEST(LogSink, DetachedMessagesAreLostAndAttachReplaces) {
  struct Rec : runtime::ChannelSink {
    std::vector<std::pair<std::uint64_t, Json>> got;
    // The channel id is kept with each message, so several channels can share one recorder and the
    // test can tell which one was used.
    void deliver(std::uint64_t id, std::string m) override { got.emplace_back(id, Json::parse(m)); }
  };
  auto rec = std::make_shared<Rec>();
  LogSink sink(runtime::Channel(1, rec));
  status(sink, "s", "streaming", std::nullopt);
  // A message sent while detached is not queued: "lost" does not turn up after the next attach.
  sink.set(std::nullopt);
  EXPECT_FALSE(sink.attached());
  status(sink, "s", "lost", std::nullopt);
  sink.set(runtime::Channel(2, rec));
  // Setting a channel over channel 2 without detaching replaces it, so the next message arrives
  // once, under id 3.
  sink.set(runtime::Channel(3, rec));
  status(sink, "s", "attached", std::string("History loaded"));
  ASSERT_EQ(rec->got.size(), 2u);
  EXPECT_EQ(rec->got[0].first, 1u);
  EXPECT_EQ(rec->got[0].second.dump(),
            R"({"type":"status","sessionId":"s","state":"streaming","message":null})");
  EXPECT_EQ(rec->got[1].first, 3u);
  // After this the sink counts as detached and the status that follows adds nothing to the two
  // messages recorded.
  sink.poison();
  EXPECT_FALSE(sink.attached());
  status(sink, "s", "x", std::nullopt);
  EXPECT_EQ(rec->got.size(), 2u);

  LinePtr l = store_line(line_at(1714557600123456789, "m"));
  // The line was never committed, so its seq is 0. The text time is the epoch from line_at, while
  // tsMillis is the overwritten 1714557600123456789 cut to milliseconds.
  auto msg = lines_message("s", {l}, 1, 2);
  EXPECT_EQ(msg,
            R"({"type":"lines","sessionId":"s","lines":[{"seq":0,"ts":"1970-01-01T00:00:00+00:00",)"
            R"("tsMillis":1714557600123,"pod":"p","container":"c","level":"unknown",)"
            R"("format":"plain","message":"m"}],"dropped":1,"total":2})");
}

}  // namespace
}  // namespace nebrix::k8s_logs_service
