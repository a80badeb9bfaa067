// The export pipeline on its own: the check of what a pass read against an index's digests, and
// a run that ends, and joins its workers, on every way out.
#include "brookvault/export_pipeline.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "brookvault/record_hold.hpp"
#include "brookvault/table_scan.hpp"
#include "csv_harness.hpp"

namespace {

namespace fs = std::filesystem;
namespace ep = nebrix::export_pipeline;
namespace ts = nebrix::table_scan;

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

std::string random_bytes(std::size_t n) {
  std::mt19937_64 gen(55);
  std::string s(n, '\0');
  for (auto& c : s) {
    c = static_cast<char>(gen());
  }
  return s;
}

TEST(ExportPipeline, ReadCheckVouchesOnlyForWholePiecesOfTheBytesItRead_Issue55) {
  nebrix::csv_test::Harness h;
  const std::string original = random_bytes(static_cast<std::size_t>(mib * 7 / 2));
  ts::PieceFeeder feeder(0);
  feeder.feed(original.data(), original.size());
  const auto pieces = feeder.finish();
  ASSERT_EQ(pieces.size(), 4u);
  struct Run {
    std::uint64_t from;
    std::uint64_t to;
  };
  const struct {
    const char* what;
    std::vector<Run> runs;
    std::int64_t changed_on_disk;  // a byte changed in the file before the check: -1 none
    std::int64_t changed_in_read;  // a byte the pass read otherwise than indexed: -1 none
    std::uint64_t cut_to;          // the file cut short: 0 not
    bool vouched;
  } cases[] = {
      {"everything, in one run", {{0, mib * 7 / 2}}, -1, -1, 0, true},
      {"a run inside one piece", {{mib * 3 / 2, mib * 8 / 5}}, -1, -1, 0, true},
      {"runs back to back across a cut",
       {{mib / 2, mib * 6 / 5}, {mib * 6 / 5, mib * 7 / 5}},
       -1,
       -1,
       0,
       true},
      {"unread bytes of a piece read in part changed",
       {{mib * 3 / 2, mib * 8 / 5}},
       static_cast<std::int64_t>(mib * 19 / 10),
       -1,
       0,
       false},
      {"bytes before the run in its piece changed",
       {{mib * 3 / 2, mib * 8 / 5}},
       static_cast<std::int64_t>(mib + 1),
       -1,
       0,
       false},
      {"bytes of a piece not read changed",
       {{mib * 3 / 2, mib * 8 / 5}},
       static_cast<std::int64_t>(mib * 5 / 2),
       -1,
       0,
       true},
      {"the pass read other bytes in its second run",
       {{mib / 10, mib / 5}, {mib * 11 / 5, mib * 23 / 10}},
       -1,
       static_cast<std::int64_t>(mib * 9 / 4),
       0,
       false},
      {"the file ends inside the last piece read",
       {{mib * 17 / 5, mib * 69 / 20}},
       -1,
       -1,
       mib * 7 / 2 - 1000,
       false},
  };
  const auto path = h.dir().path() / "bytes";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string on_disk = original;
    if (c.changed_on_disk >= 0) {
      auto& b = on_disk[static_cast<std::size_t>(c.changed_on_disk)];
      b = static_cast<char>(b ^ 1);
    }
    if (c.cut_to > 0) {
      on_disk.resize(static_cast<std::size_t>(c.cut_to));
    }
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << on_disk;
    }
    std::string read = original;
    if (c.changed_in_read >= 0) {
      auto& b = read[static_cast<std::size_t>(c.changed_in_read)];
      b = static_cast<char>(b ^ 1);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ep::ReadCheck check(pieces, fd);
    for (const auto& r : c.runs) {
      check.feed(r.from, read.data() + r.from, static_cast<std::size_t>(r.to - r.from));
    }
    EXPECT_EQ(check.finish(), c.vouched);
    ::close(fd);
  }
}

// Pieces 0..199, each a few kilobytes of its own number, made by the pipeline and written into
// one string; `trouble` names where it goes wrong.
struct Outcome {
  std::expected<bool, std::string> ran;
  std::string written;
};

Outcome run_numbers(unsigned workers, const std::string& trouble) {
  constexpr int pieces = 200;
  int cut = 0;
  int chunks = 0;
  Outcome out{false, {}};
  std::atomic<int> finishes{0};
  const ep::Hold hold(ep::Stage::finish, [&](std::uint64_t) {
    if (trouble == "finish throws" && ++finishes == 8) {
      throw std::bad_alloc();
    }
  });
  std::atomic<bool> cancel{false};
  // Small bounds, so that workers wait for the writer and for each other.
  ep::Budget budget(std::uint64_t{16} << 10);
  ep::Bounds bounds{&budget, std::size_t{4} << 10};
  out.ran = ep::run<int>(
      workers, cancel, bounds,
      [&]() -> std::optional<int> {
        if (trouble == "cut throws" && cut == 9) {
          throw std::runtime_error("no more");
        }
        return cut < pieces ? std::optional<int>(cut++) : std::nullopt;
      },
      [&](const int& k, unsigned, ep::Sink& sink) -> std::expected<void, std::string> {
        if (trouble == "make throws" && k == 7) {
          throw std::runtime_error("bad piece");
        }
        if (trouble == "make fails" && k == 7) {
          return std::unexpected(std::string("piece 7 failed"));
        }
        for (int i = 0; i < 1000; ++i) {
          sink.text() += std::to_string(k) + "\n";
          sink.add_row();
          if (!sink.spill()) {
            return {};
          }
        }
        return {};
      },
      [&](ep::Chunk& c) -> std::expected<void, std::string> {
        if (++chunks == 5 && trouble == "writer throws") {
          throw std::runtime_error("the page went away");
        }
        if (chunks == 5 && trouble == "writer fails") {
          return std::unexpected(std::string("Write failed: disk full"));
        }
        out.written += c.text;
        return {};
      });
  return out;
}

TEST(ExportPipeline, EveryWayOutEndsTheRunWithItsWorkersJoined_Issue55) {
  std::string want;
  for (int k = 0; k < 200; ++k) {
    for (int i = 0; i < 1000; ++i) {
      want += std::to_string(k) + "\n";
    }
  }
  const struct {
    const char* trouble;
    int failing_start;  // the thread start that throws: -1 none
    std::optional<std::string> error;
  } cases[] = {
      {"", -1, std::nullopt},
      {"", 0, std::nullopt},
      {"", 2, std::nullopt},
      {"writer throws", -1, "Could not write the export: the page went away"},
      {"writer throws", 2, "Could not write the export: the page went away"},
      {"writer fails", -1, "Write failed: disk full"},
      {"make throws", -1, "Could not write the export: bad piece"},
      {"make fails", -1, "piece 7 failed"},
      {"cut throws", -1, "Could not write the export: no more"},
      // Where a worker hands its piece over, outside the piece's own try (Issue59).
      {"finish throws", -1, std::string(ep::no_memory_text)},
      {"finish throws", 2, std::string(ep::no_memory_text)},
  };
  for (const auto& c : cases) {
    for (const unsigned workers : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.trouble) + ", failing start " + std::to_string(c.failing_start) +
                   ", workers " + std::to_string(workers));
      int starts = 0;
      const ep::Hold failing(ep::Stage::thread_start, [&](std::uint64_t) {
        if (starts++ == c.failing_start) {
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
      });
      const auto got = run_numbers(workers, c.trouble);
      if (!c.error) {
        ASSERT_TRUE(got.ran.has_value()) << got.ran.error();
        EXPECT_FALSE(*got.ran);
        EXPECT_TRUE(got.written == want);
      } else {
        ASSERT_FALSE(got.ran.has_value());
        EXPECT_EQ(got.ran.error(), *c.error);
        // Nothing of a failed piece or past it was written.
        EXPECT_LT(got.written.size(), want.size());
      }
    }
  }
}

// A thread start that throws, whatever it throws, leaves the run to the threads started (or the
// calling one) and gives its slot back (Issue68).
TEST(ExportPipeline, AThreadStartThatThrowsAnythingGivesItsSlotBack_Issue68) {
  std::string want;
  for (int k = 0; k < 200; ++k) {
    for (int i = 0; i < 1000; ++i) {
      want += std::to_string(k) + "\n";
    }
  }
  const std::function<void()> throws[] = {
      [] {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      },
      [] { throw std::bad_alloc(); },
      [] { throw std::runtime_error("no thread"); },
      [] { throw 7; },
  };
  for (const auto& thrower : throws) {
    for (const int failing : {0, 2}) {
      SCOPED_TRACE(failing);
      int starts = 0;
      const ep::Hold failing_start(ep::Stage::thread_start, [&](std::uint64_t) {
        if (starts++ == failing) {
          thrower();
        }
      });
      const auto got = run_numbers(4, "");
      ASSERT_TRUE(got.ran.has_value()) << got.ran.error();
      EXPECT_FALSE(*got.ran);
      EXPECT_TRUE(got.written == want);
      EXPECT_EQ(ep::workers_running(), 0u);
    }
  }
}

// Runs that each ask for more than the whole budget, two at once with four workers each: both
// write every piece in order, nothing stays taken, and only one piece at a time went past.
TEST(ExportPipeline, RunsAtOnceLargerThanTheBudgetShareItWithoutDeadlock_Issue59) {
  const std::uint64_t total = std::uint64_t{64} << 10;
  ep::Budget budget(total);
  constexpr int pieces = 60;
  auto one_run = [&](std::string& written) {
    int cut = 0;
    std::atomic<bool> cancel{false};
    return ep::run<int>(
        4, cancel, ep::Bounds{&budget, std::size_t{4} << 10},
        [&]() -> std::optional<int> { return cut < pieces ? std::optional(cut++) : std::nullopt; },
        [&](const int& k, unsigned, ep::Sink& sink) -> std::expected<void, std::string> {
          // Every third piece stands for a long record: its buffers take more than the total.
          if (!sink.cover(k % 3 == 0 ? 3 * total / 2 : total / 8)) {
            return {};
          }
          for (int i = 0; i < 300; ++i) {
            sink.text() += std::to_string(k) + "\n";
            sink.add_row();
            if (!sink.spill()) {
              return {};
            }
          }
          // Given back before the next piece, as the exports' makers do.
          (void)sink.cover(0);
          return {};
        },
        [&](ep::Chunk& c) -> std::expected<void, std::string> {
          written += c.text;
          return {};
        });
  };
  std::string want;
  for (int k = 0; k < pieces; ++k) {
    for (int i = 0; i < 300; ++i) {
      want += std::to_string(k) + "\n";
    }
  }
  std::string written[2];
  std::expected<bool, std::string> ran[2];
  {
    std::jthread a([&] { ran[0] = one_run(written[0]); });
    std::jthread b([&] { ran[1] = one_run(written[1]); });
  }
  for (int r = 0; r < 2; ++r) {
    ASSERT_TRUE(ran[r].has_value()) << ran[r].error();
    EXPECT_FALSE(*ran[r]);
    EXPECT_TRUE(written[r] == want);
  }
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_GE(budget.largest_past(), 3 * total / 2 - total / 8);
  // One piece past at a time: the others share the total and the head room, and that piece
  // holds the rest.
  EXPECT_LE(budget.peak(), total + budget.head_room() + budget.largest_past());
}

// Whether `budget` gives `bytes` to `owner` (its piece the next to be written or not) without
// waiting: the take is made on a thread of its own, and once it has looked at the budget it is
// withdrawn if it waits. Once the take's first look is over (the budget's lock is free again),
// it has either taken the bytes or is waiting for them.
bool gets_room(ep::Budget& budget, std::uint64_t bytes, const void* owner, bool turn) {
  std::atomic<int> looks{0};
  std::atomic<bool> withdraw{false};
  std::atomic<bool> took{false};
  std::jthread taker([&] {
    took = budget.take(
        bytes, owner, [turn] { return turn; },
        [&] {
          looks.fetch_add(1);
          return withdraw.load();
        });
  });
  while (looks.load() == 0) {
    std::this_thread::yield();
  }
  (void)budget.held();
  withdraw = true;
  budget.wake();
  taker.join();
  return took;
}

// A reader past the total that shrinks gives back as the one past: the others still share the
// total and no more. Given back as no one's, the shrink left the past's count as it was and
// made room for the others that the reader's past still held (Issue68).
TEST(ExportPipeline, AReaderPastTheTotalThatShrinksLeavesTheOthersTheirShareOnly_Issue68) {
  const std::uint64_t total = std::uint64_t{64} << 10;
  ep::Budget budget(total);
  const int other = 0;
  ASSERT_TRUE(gets_room(budget, 30 << 10, &other, false));
  {
    nebrix::record_hold::Hold hold(budget);
    ASSERT_TRUE(hold.cover(100 << 10));  // past the total alone
    ASSERT_TRUE(hold.cover(50 << 10));
    const int another = 0;
    // 30 KiB of the others' is held: 60 KiB more would put them past the total.
    EXPECT_FALSE(gets_room(budget, 60 << 10, &another, false));
    ASSERT_TRUE(gets_room(budget, 30 << 10, &another, false));
    budget.give(30 << 10, &another);
  }
  budget.give(30 << 10, &other);
  EXPECT_EQ(budget.held(), 0u);
}

// A maker that also makes the next piece may go past the total as soon as that piece is the
// head. The turn of the piece before ends before that, so the new past stays past: what it holds
// is not counted against the others, who still share the total. Ended late, it left a taker that
// is not at its turn waiting for the long piece, and what was held above the bound (Issue68).
TEST(ExportPipeline, TheTurnBeforeEndsBeforeTheSameMakersNextPieceGoesPast_Issue68) {
  const std::uint64_t total = std::uint64_t{64} << 10;
  const std::uint64_t long_piece = 3 * total / 2;
  ep::Budget budget(total);
  // One worker thread (the second does not start): it makes every piece, each after its last.
  int starts = 0;
  const ep::Hold one_thread(ep::Stage::thread_start, [&](std::uint64_t) {
    if (starts++ == 1) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
  });
  // Piece 1 is the head: the writer goes on only once its maker has gone past the total for it.
  const ep::Hold head_moved(ep::Stage::head_moved, [&](std::uint64_t head) {
    while (head == 1 && budget.held() < long_piece) {
      std::this_thread::yield();
    }
  });
  int cut = 0;
  std::atomic<bool> cancel{false};
  const int other = 0;  // a taker of another export, whose piece is not the next to be written
  std::optional<bool> others_got_room;
  std::string written;
  const auto ran = ep::run<int>(
      2, cancel, ep::Bounds{&budget, std::size_t{4} << 10},
      [&]() -> std::optional<int> { return cut < 2 ? std::optional(cut++) : std::nullopt; },
      [&](const int& k, unsigned, ep::Sink& sink) -> std::expected<void, std::string> {
        if (!sink.cover(long_piece)) {
          return {};
        }
        sink.text() += std::to_string(k) + "\n";
        sink.add_row();
        if (k == 1) {
          // Written, so the writer is past the end of piece 0's turn.
          if (!sink.wait_written()) {
            return {};
          }
          others_got_room = gets_room(budget, total / 2, &other, false);
          if (*others_got_room) {
            budget.give(total / 2, &other);
          }
        }
        (void)sink.cover(0);
        return {};
      },
      [&](ep::Chunk& c) -> std::expected<void, std::string> {
        // Piece 0 is written whole only once its maker waits for room for piece 1, which it
        // has cut: the head moves to a piece its maker is waiting to take for.
        while (c.text == "0\n" && budget.waiting() == 0) {
          std::this_thread::yield();
        }
        written += c.text;
        return {};
      });
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(written, "0\n1\n");
  ASSERT_TRUE(others_got_room.has_value());
  EXPECT_TRUE(*others_got_room);
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_LE(budget.peak(), total + budget.head_room() + budget.largest_past());
}

// Who gets room while one export's piece is far past the total: that piece goes on past it, the
// pieces other exports make ahead share the total, each export's next piece may go past the total
// by the head room, and a second long piece waits until the first is given back.
TEST(ExportBudget, EveryExportsNextPieceFindsRoomWhileAnotherIsPastTheTotal_Issue63) {
  const std::uint64_t total = std::uint64_t{64} << 10;
  ep::Budget budget(total);
  const std::uint64_t room = budget.head_room();
  ASSERT_EQ(room, total / 4);
  int long_head = 0;
  int other_long_head = 0;
  int short_head = 0;
  int ahead[9] = {};
  const struct {
    const char* who;
    const void* owner;
    std::uint64_t bytes;
    bool turn;
    bool room;
  } steps[] = {
      {"a long record's piece", &long_head, 4 * total, true, true},
      {"the same piece grows its row", &long_head, total / 2, true, true},
      {"short rows made ahead", &ahead[0], total / 8, false, true},
      {"short rows made ahead", &ahead[1], total / 8, false, true},
      {"short rows made ahead", &ahead[2], total / 8, false, true},
      {"short rows made ahead", &ahead[3], total / 8, false, true},
      {"short rows made ahead", &ahead[4], total / 8, false, true},
      {"short rows made ahead", &ahead[5], total / 8, false, true},
      {"short rows made ahead", &ahead[6], total / 8, false, true},
      {"short rows made ahead", &ahead[7], total / 8, false, true},
      {"short rows made ahead, past the total", &ahead[8], total / 8, false, false},
      {"the short export's next piece, within the head room", &short_head, room, true, true},
      {"the short export's next piece, past the head room", &short_head, total / 8, true, false},
      {"another export's long record", &other_long_head, 2 * total, true, false},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(gets_room(budget, s.bytes, s.owner, s.turn), s.room) << s.who;
  }
  EXPECT_EQ(budget.held(), 4 * total + total / 2 + total + room);
  EXPECT_EQ(budget.largest_past(), 4 * total + total / 2);
  // The long piece is written: the other long record now goes past alone.
  budget.give(4 * total + total / 2, &long_head);
  EXPECT_TRUE(gets_room(budget, 2 * total, &other_long_head, true));
  EXPECT_FALSE(gets_room(budget, 2 * room, &long_head, true));
  budget.give(2 * total, &other_long_head);
  budget.give(room, &short_head);
  for (int k = 0; k < 8; ++k) {
    budget.give(total / 8, &ahead[k]);
  }
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_LE(budget.peak(), total + room + budget.largest_past());
}

// While one export's piece holds four times the budget (a long record), another export of
// short rows still shares the total and runs to its end, though the pieces it makes ahead hold
// enough to fill the total: the long piece lets go only once the short export is done, or after
// a minute, and the short export must have finished by then.
TEST(ExportPipeline, AnExportPastTheTotalKeepsNoOtherExportWaiting_Issue63) {
  const std::uint64_t total = std::uint64_t{64} << 10;
  ep::Budget budget(total);
  std::mutex mu;
  std::condition_variable cv;
  bool long_holds = false;
  bool short_done = false;
  bool short_done_in_time = false;
  auto writer = [](std::string& to) {
    return [&to](ep::Chunk& c) -> std::expected<void, std::string> {
      to += c.text;
      return {};
    };
  };
  std::string long_written;
  std::string short_written;
  std::expected<bool, std::string> long_ran;
  std::expected<bool, std::string> short_ran;
  const std::atomic<bool> cancel{false};
  std::jthread long_run([&] {
    int cut = 0;
    long_ran = ep::run<int>(
        2, cancel, ep::Bounds{&budget, std::size_t{4} << 10},
        [&]() -> std::optional<int> { return cut < 3 ? std::optional(cut++) : std::nullopt; },
        [&](const int& k, unsigned, ep::Sink& sink) -> std::expected<void, std::string> {
          if (k == 0) {
            if (!sink.wait_turn() || !sink.cover(4 * total)) {
              return {};
            }
            std::unique_lock lock(mu);
            long_holds = true;
            cv.notify_all();
            short_done_in_time =
                cv.wait_for(lock, std::chrono::seconds(60), [&] { return short_done; });
          }
          sink.text() += "long " + std::to_string(k) + "\n";
          sink.add_row();
          (void)sink.cover(0);
          return {};
        },
        writer(long_written));
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return long_holds; });
  }
  EXPECT_GT(budget.held(), total);
  std::string want;
  {
    int cut = 0;
    short_ran = ep::run<int>(
        4, cancel, ep::Bounds{&budget, std::size_t{4} << 10},
        [&]() -> std::optional<int> { return cut < 40 ? std::optional(cut++) : std::nullopt; },
        [&](const int& k, unsigned, ep::Sink& sink) -> std::expected<void, std::string> {
          // Each piece's read buffer: four made ahead would fill the total.
          if (!sink.cover(total / 4)) {
            return {};
          }
          for (int i = 0; i < 300; ++i) {
            sink.text() += std::to_string(k) + "\n";
            sink.add_row();
            if (!sink.spill()) {
              return {};
            }
          }
          (void)sink.cover(0);
          return {};
        },
        writer(short_written));
    for (int k = 0; k < 40; ++k) {
      for (int i = 0; i < 300; ++i) {
        want += std::to_string(k) + "\n";
      }
    }
  }
  {
    const std::scoped_lock lock(mu);
    short_done = true;
  }
  cv.notify_all();
  long_run.join();
  EXPECT_TRUE(short_done_in_time);
  ASSERT_TRUE(short_ran.has_value()) << short_ran.error();
  ASSERT_TRUE(long_ran.has_value()) << long_ran.error();
  EXPECT_TRUE(short_written == want);
  EXPECT_EQ(long_written, "long 0\nlong 1\nlong 2\n");
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_LE(budget.peak(), total + budget.head_room() + budget.largest_past());
}

// Exports at once ask for far more workers than there are slots: no more threads than slots ever
// run (each would bring a stack and an allocator arena of its own into the address space), and
// every export still writes all of its pieces in order, those left without a slot included.
TEST(ExportPipeline, ExportsAtOnceNeverRunMoreWorkerThreadsThanSlots_Issue63) {
  const unsigned runs = ep::worker_slots() / 2 + 3;
  std::atomic<unsigned> most{0};
  const ep::Hold hold(ep::Stage::piece, [&](std::uint64_t) {
    const unsigned now = ep::workers_running();
    unsigned seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  });
  std::string want;
  for (int k = 0; k < 50; ++k) {
    want += std::to_string(k) + "\n";
  }
  std::vector<std::string> written(runs);
  std::vector<std::expected<bool, std::string>> ran(runs);
  {
    std::vector<std::jthread> threads;
    for (unsigned r = 0; r < runs; ++r) {
      threads.emplace_back([&, r] {
        int cut = 0;
        const std::atomic<bool> cancel{false};
        ran[r] = ep::run<int>(
            8, cancel, ep::Bounds{},
            [&]() -> std::optional<int> { return cut < 50 ? std::optional(cut++) : std::nullopt; },
            [&](const int& k, unsigned, ep::Sink& sink) -> std::expected<void, std::string> {
              std::this_thread::sleep_for(std::chrono::milliseconds(2));
              sink.text() += std::to_string(k) + "\n";
              sink.add_row();
              return {};
            },
            [&, r](ep::Chunk& c) -> std::expected<void, std::string> {
              written[r] += c.text;
              return {};
            });
      });
    }
  }
  for (unsigned r = 0; r < runs; ++r) {
    ASSERT_TRUE(ran[r].has_value()) << ran[r].error();
    EXPECT_TRUE(written[r] == want) << r;
  }
  EXPECT_GT(most.load(), 1u);
  EXPECT_LE(most.load(), ep::worker_slots());
  EXPECT_EQ(ep::workers_running(), 0u);
}

}  // namespace

namespace {

// A run ends (cancelled, or its writer failed) while the piece past the total still has chunks
// queued, and other takers keep more than the total held. No owner may stay past the total after
// its run: a third export whose head piece needs more than the head room must still go past and
// finish. Should it wait, the others give back after a minute so that the test ends.
TEST(ExportPipeline, ARunThatStopsWithItsPastChunksQueuedLeavesNoOwnerPast_Issue68) {
  const std::uint64_t total = std::uint64_t{64} << 10;
  for (const bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "write failed");
    ep::Budget budget(total);
    const auto never = [] { return false; };
    // Pieces of other exports made ahead, which fill the total.
    int ahead = 0;
    ASSERT_TRUE(budget.take(total, &ahead, never, never));
    int other_head = 0;
    std::mutex mu;
    std::condition_variable cv;
    bool handed = false;
    std::atomic<bool> cancel{false};
    int cut = 0;
    const auto ran = ep::run<int>(
        2, cancel, ep::Bounds{&budget, std::size_t{4} << 10},
        [&]() -> std::optional<int> { return cut < 3 ? std::optional(cut++) : std::nullopt; },
        [&](const int& k, unsigned, ep::Sink& sink) -> std::expected<void, std::string> {
          if (k != 0 || !sink.wait_turn()) {
            return {};
          }
          // Set before any of the head piece is handed over: the writer stops before it.
          if (cancelled) {
            cancel = true;
          }
          for (int c = 0; c < 4; ++c) {
            // Past the total: the others hold it all.
            if (!sink.make_room(total / 2)) {
              break;
            }
            if (c == 0) {
              // Another export's next piece takes its head room while this one is past.
              EXPECT_TRUE(budget.take(budget.head_room(), &other_head, [] { return true; }, never));
            }
            sink.text() = "x\n";
            sink.add_row();
            // Cancelled before any of it was handed over, the piece is given up here.
            if (!sink.hand_over()) {
              break;
            }
          }
          const std::scoped_lock lock(mu);
          handed = true;
          cv.notify_all();
          return {};
        },
        [&](ep::Chunk&) -> std::expected<void, std::string> {
          std::unique_lock lock(mu);
          cv.wait(lock, [&] { return handed; });
          return std::unexpected("Write failed: disk full");
        });
    if (cancelled) {
      ASSERT_TRUE(ran.has_value()) << ran.error();
      EXPECT_TRUE(*ran);
    } else {
      ASSERT_FALSE(ran.has_value());
      EXPECT_EQ(ran.error(), "Write failed: disk full");
    }
    EXPECT_EQ(budget.held(), total + budget.head_room());
    // A third export, whose head piece holds twice the total.
    std::atomic<bool> third_done{false};
    std::expected<bool, std::string> third;
    std::string written;
    std::jthread third_run([&] {
      int n = 0;
      const std::atomic<bool> no_cancel{false};
      third = ep::run<int>(
          2, no_cancel, ep::Bounds{&budget, std::size_t{4} << 10},
          [&]() -> std::optional<int> { return n < 2 ? std::optional(n++) : std::nullopt; },
          [&](const int& k, unsigned, ep::Sink& sink) -> std::expected<void, std::string> {
            if (k == 0 && (!sink.wait_turn() || !sink.cover(2 * total))) {
              return {};
            }
            sink.text() += std::to_string(k) + "\n";
            sink.add_row();
            (void)sink.cover(0);
            return {};
          },
          [&](ep::Chunk& c) -> std::expected<void, std::string> {
            written += c.text;
            return {};
          });
      const std::scoped_lock lock(mu);
      third_done = true;
      cv.notify_all();
    });
    {
      std::unique_lock lock(mu);
      EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return third_done.load(); }))
          << "the third export waited for an owner that is gone";
    }
    budget.give(total, &ahead);
    budget.give(budget.head_room(), &other_head);
    third_run.join();
    ASSERT_TRUE(third.has_value()) << third.error();
    EXPECT_EQ(written, "0\n1\n");
    EXPECT_EQ(budget.held(), 0u);
  }
}

}  // namespace
