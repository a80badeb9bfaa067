// The case folding every case-insensitive text test runs on each cell, over three kinds of
// cells (ASCII, Latin letters with accents, Greek capitals with word-final sigmas), against
// Python's str.lower() on the same cells in the same run. Each repetition folds every cell into
// one reused buffer, as the filters do; the best repetition is kept.
//   case_fold_bench [cells per kind, default 2000000] [repetitions, default 5] [work folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "platform/encoding/case_fold.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Kind {
  const char* name;
  std::vector<const char*> words;
};

// Cells of three to five words with a number, the same sequence on every run.
std::vector<std::string> cells_of(const Kind& kind, std::size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (std::size_t i = 0; i < n; ++i) {
    std::string cell;
    const std::size_t words = 3 + next() % 3;
    for (std::size_t w = 0; w < words; ++w) {
      cell += kind.words[next() % kind.words.size()];
      cell += ' ';
    }
    cell += std::to_string(next() % 100000);
    out.push_back(std::move(cell));
  }
  return out;
}

double ours_ms(const std::vector<std::string>& cells, int reps, std::size_t& bytes_out) {
  double best = std::numeric_limits<double>::max();
  std::string scratch;
  for (int r = 0; r < reps; ++r) {
    std::size_t bytes = 0;
    const auto t0 = Clock::now();
    for (const auto& c : cells) {
      nebrix::encoding::fold_case_into(c, scratch);
      bytes += scratch.size();
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    best = std::min(best, ms);
    bytes_out = bytes;
  }
  return best;
}

// Python's best time over the same cells, one per line of `file`.
double python_ms(const fs::path& work, const fs::path& file, int reps) {
  const fs::path script = work / "lower.py";
  std::ofstream(script) << "import sys, time\n"
                           "cells = open(sys.argv[1], encoding='utf-8').read().split('\\n')\n"
                           "best = float('inf')\n"
                           "for _ in range(int(sys.argv[2])):\n"
                           "    t = time.perf_counter()\n"
                           "    n = 0\n"
                           "    for c in cells:\n"
                           "        n += len(c.lower())\n"
                           "    best = min(best, time.perf_counter() - t)\n"
                           "print(best * 1000)\n";
  const std::string cmd =
      "python3 " + script.string() + " " + file.string() + " " + std::to_string(reps);
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    return -1;
  }
  double ms = -1;
  if (std::fscanf(p, "%lf", &ms) != 1) {
    ms = -1;
  }
  pclose(p);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2'000'000;
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const fs::path work =
      argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "nebrix-bench-case-fold";
  fs::create_directories(work);
  const Kind kinds[] = {
      {"ASCII", {"Item", "NAME", "order", "Shipped", "us-east-1", "ID", "value", "Total"}},
      {"Latin accents", {"Łódź", "STRAßE", "école", "ÉCOLE", "Žižka", "naïve", "Ÿ", "Item"}},
      {"Greek, final sigmas", {"ΟΔΟΣ", "ΣΟΦΟΣ", "Καλημέρα", "ΣΑΣ", "οδός", "ΑΘΗΝΑ", "ΟΔΟΣ."}},
  };
  std::printf("%zu cells per kind, best of %d\n", n, reps);
  std::printf(
      "| cells | bytes | ours ms | ns per cell | Python str.lower() ms | Python / ours |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const auto& k : kinds) {
    const auto cells = cells_of(k, n);
    const fs::path file = work / "cells.txt";
    {
      std::ofstream out(file, std::ios::binary);
      for (std::size_t i = 0; i < cells.size(); ++i) {
        out << cells[i] << (i + 1 < cells.size() ? "\n" : "");
      }
    }
    std::size_t in_bytes = 0;
    for (const auto& c : cells) {
      in_bytes += c.size();
    }
    std::size_t out_bytes = 0;
    const double ours = ours_ms(cells, reps, out_bytes);
    const double py = python_ms(work, file, reps);
    std::printf("| %s | %zu | %.1f | %.1f | %.1f | %.2f |\n", k.name, in_bytes, ours,
                ours * 1e6 / static_cast<double>(n), py, py > 0 ? py / ours : 0.0);
  }
  return 0;
}
