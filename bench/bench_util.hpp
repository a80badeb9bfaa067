#pragma once
// What the data-file benchmarks share: running DuckDB (the Node peer) in the same run, a plain
// 8-thread memchr line-feed count as this machine's limit for one pass, best-of timings, and
// peak resident memory measured in a child process of the benchmark itself.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app_state.hpp"
#include "command_table.hpp"
#include "dispatcher.hpp"
#include "json_io.hpp"
#include "platform/runtime/channel.hpp"

extern char** environ;

namespace nebrix::bench {

namespace fs = std::filesystem;
using nebrix::Json;
using Clock = std::chrono::steady_clock;

// The benchmark's name in its failure messages.
inline std::string program = "bench";

[[noreturn]] inline void fail(const std::string& why) {
  std::cerr << program << ": " << why << "\n";
  std::exit(1);
}

inline double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Runs argv (no shell, so paths need no quoting) and gives its standard output.
inline std::string run_capture(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe(fds) != 0) {
    fail("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    fail("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail(argv[0] + " failed");
  }
  return out;
}

// One DuckDB instance runs the statements in order; each entry holds its ms and rows.
inline Json duckdb(const fs::path& work, const std::vector<std::string>& statements) {
  auto sql = work / "bench.sql";
  {
    std::ofstream out(sql);
    for (const auto& s : statements) {
      out << s << "\n";
    }
  }
  auto text = run_capture({"node", std::string(NEBRIX_NODE_PEERS) + "/duckdb_timed.mjs", sql});
  auto j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_array() || j.size() != statements.size()) {
    fail("DuckDB gave no usable answer");
  }
  return j;
}

inline std::string sql_text(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') {
      out += '\'';
    }
  }
  return out + "'";
}

inline std::uint64_t count_of(const Json& entry) {
  const auto& n = entry["rows"].at(0).at("n");
  return n.is_string() ? std::stoull(n.get<std::string>()) : n.get<std::uint64_t>();
}

inline std::uint64_t newline_count(const fs::path& p, unsigned threads) {
  auto size = fs::file_size(p);
  std::vector<std::uint64_t> counts(threads);
  std::vector<std::jthread> pool;
  std::uint64_t step = (size + threads - 1) / threads;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      int fd = ::open(p.c_str(), O_RDONLY);
      if (fd < 0) {
        return;
      }
      std::vector<char> buf(1 << 20);
      std::uint64_t pos = t * step;
      std::uint64_t end = std::min(size, pos + step);
      std::uint64_t c = 0;
      while (pos < end) {
        auto n = ::pread(fd, buf.data(), std::min<std::uint64_t>(buf.size(), end - pos),
                         static_cast<off_t>(pos));
        if (n <= 0) {
          break;
        }
        const char* s = buf.data();
        const char* e = s + n;
        while ((s = static_cast<const char*>(std::memchr(s, '\n', e - s))) != nullptr) {
          ++c;
          ++s;
        }
        pos += static_cast<std::uint64_t>(n);
      }
      counts[t] = c;
      ::close(fd);
    });
  }
  pool.clear();
  std::uint64_t total = 0;
  for (auto c : counts) {
    total += c;
  }
  return total;
}

inline std::uint64_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) {
      return std::stoull(line.substr(std::strlen(key)));
    }
  }
  return 0;
}

inline std::string first_line(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

inline std::uint64_t mem_available_mib() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("MemAvailable:")) {
      return std::stoull(line.substr(13)) / 1024;
    }
  }
  return 0;
}

class Sink : public nebrix::runtime::ChannelSink {
 public:
  void deliver(std::uint64_t, std::string) override {}
};

// One viewer's commands (added by `register_commands`) over one application state whose data
// folder is `data_dir`; a failed call ends the benchmark.
struct CommandHost {
  CommandHost(const fs::path& data_dir, void (*register_commands)(nebrix::CommandTable&)) {
    state.paths.data_dir = data_dir;
    register_commands(table);
  }
  Json call(std::string_view name, const Json& args) {
    nebrix::Call c{name, args, nullptr, headers, state, sink};
    auto r = table.find(name)->handler(c);
    if (!r) {
      fail(std::string(name) + ": " + r.error());
    }
    if (const auto* written = std::get_if<nebrix::JsonText>(&*r)) {
      return Json::parse(written->text);
    }
    return std::get<Json>(*r);
  }
  // The answer as the page receives it: a text answer as it is, a value written out.
  std::string text(std::string_view name, const Json& args) {
    nebrix::Call c{name, args, nullptr, headers, state, sink};
    auto r = table.find(name)->handler(c);
    if (!r) {
      fail(std::string(name) + ": " + r.error());
    }
    if (auto* written = std::get_if<nebrix::JsonText>(&*r)) {
      return std::move(written->text);
    }
    auto dumped = nebrix::serialize(std::get<Json>(*r));
    if (!dumped) {
      fail(std::string(name) + ": " + dumped.error());
    }
    return std::move(*dumped);
  }
  nebrix::AppState state;
  nebrix::CommandTable table;
  nebrix::Headers headers;
  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
};

// Regenerated when missing or far from the size asked for.
inline fs::path ensure_file(
    const fs::path& work, const std::string& name, std::uint64_t bytes,
    const std::function<void(const fs::path&, const fs::path&, std::uint64_t)>& generate) {
  fs::path data = work / name;
  std::error_code ec;
  auto size = fs::file_size(data, ec);
  if (ec || size < bytes || size > bytes + bytes / 4) {
    generate(work, data, bytes);
  }
  return data;
}

struct Best {
  double ms = std::numeric_limits<double>::infinity();
  void add(double v) { ms = std::min(ms, v); }
};

struct Rss {
  unsigned long long baseline_kib = 0;
  unsigned long long peak_kib = 0;
  unsigned long long blocks = 0;
};

inline Rss measure_rss(const fs::path& file, const fs::path& work, const char* what, int reps) {
  Rss best{0, std::numeric_limits<unsigned long long>::max(), 0};
  for (int r = 0; r < reps; ++r) {
    if (std::string_view(what) == "cached") {
      // An open without a sidecar first writes the one the measured open reads.
      run_capture({fs::read_symlink("/proc/self/exe").string(), "--open-rss", file.string(),
                   (work / "rss-data").string(), "open"});
    }
    auto out = run_capture({fs::read_symlink("/proc/self/exe").string(), "--open-rss",
                            file.string(), (work / "rss-data").string(), what});
    Rss one;
    if (std::sscanf(out.c_str(), "%llu %llu %llu", &one.baseline_kib, &one.peak_kib, &one.blocks) !=
        3) {
      fail("the memory child gave no figures");
    }
    if (one.peak_kib < best.peak_kib) {
      best = one;
    }
  }
  return best;
}

inline const char* aim(bool met) { return met ? "met" : "**missed**"; }

// A file of `count` lines, line `r` written by `line_of(r, line)` (the newline included); kept
// when it exists, else written beside it and renamed into place.
template <class LineOf>
fs::path lines_file(const fs::path& work, const std::string& name, std::uint64_t count,
                    LineOf&& line_of) {
  const fs::path p = work / name;
  if (fs::exists(p)) {
    return p;
  }
  std::ofstream o(p.string() + ".part", std::ios::binary | std::ios::trunc);
  std::string line;
  for (std::uint64_t r = 0; r < count; ++r) {
    line_of(r, line);
    o << line;
  }
  o.close();
  fs::rename(p.string() + ".part", p);
  return p;
}

// One shape of the wide-against-narrow runs: its file, the best ms of each step, and DuckDB's
// best count(*) of the smaller `duck_file` of the same shape.
struct WideShape {
  fs::path file;
  fs::path duck_file;
  std::vector<Best> ms;
  Best duck;
};

// Prints the rows of the wide-against-narrow table below its header, then how DuckDB's count(*)
// compares a byte with `open` (the first step) on `what` ("wide rows"). True when each step costs
// the wide file at most twice what it costs the narrow one, a byte.
inline bool print_wide_rows(const std::vector<const char*>& steps, const WideShape& wide,
                            const WideShape& narrow, const char* open, const char* what) {
  auto ns_per_byte = [](double ms, const fs::path& f) {
    return ms * 1e6 / double(fs::file_size(f));
  };
  bool met = true;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const double w = ns_per_byte(wide.ms[k].ms, wide.file);
    const double n = ns_per_byte(narrow.ms[k].ms, narrow.file);
    std::printf("| %s | %.0f | %.2f | %.0f | %.2f | %.2f | <= 2 %s |\n", steps[k], wide.ms[k].ms, w,
                narrow.ms[k].ms, n, w / n, aim(w <= 2 * n));
    met = met && w <= 2 * n;
  }
  const double dw = ns_per_byte(wide.duck.ms, wide.duck_file);
  const double dn = ns_per_byte(narrow.duck.ms, narrow.duck_file);
  std::printf(
      "| DuckDB count(*) (%.1f MiB files) | %.0f | %.2f | %.0f | %.2f | %.2f | |\n"
      "\nDuckDB's count(*) over ours %s, a byte: %.1fx on %s, %.1fx on narrow.\n",
      double(fs::file_size(wide.duck_file)) / double(1 << 20), wide.duck.ms, dw, narrow.duck.ms, dn,
      dw / dn, open, dw / ns_per_byte(wide.ms[0].ms, wide.file), what,
      dn / ns_per_byte(narrow.ms[0].ms, narrow.file));
  return met;
}

}  // namespace nebrix::bench
