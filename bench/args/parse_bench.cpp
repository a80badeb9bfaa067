// Argument bodies parsed as the bridge parses them (ordered, keys given twice noted), against the
// library's own callback parse of the same text in the same run: seconds and the peak resident
// memory of a child process that parses once, per input.
//
// usage: parse_bench [case ...]   (cases: keys-40k keys-160k keys-1m array-80k array-4m
//                                  string-100mb; the library is skipped past `--peer-limit` s)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/input/json_depth.hpp"

namespace {

using J = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

std::string keys(std::size_t n) {
  std::string out = R"({"options":{"namespace":"t","key":"k"})";
  for (std::size_t i = 0; i < n; ++i) {
    out += ",\"k" + std::to_string(i) + "\":0";
  }
  return out + "}";
}

std::string array(std::size_t n) {
  std::string out = R"({"options":{"namespace":"t","key":"k"},"pad":[)";
  for (std::size_t i = 0; i < n; ++i) {
    out += i ? ",{\"a\":1}" : "{\"a\":1}";
  }
  return out + "]}";
}

std::string string(std::size_t n) {
  return R"({"options":{"namespace":"t","key":"k"},"pad":")" + std::string(n, 'x') + "\"}";
}

// The library's parse with a callback noting keys given twice: what the bridge did before.
std::size_t peer(const std::string& text) {
  std::vector<std::unordered_set<std::string>> open;
  nebrix::input::RepeatedKeys repeated;
  std::string member;
  auto note = [&](int depth, J::parse_event_t event, J& parsed) {
    if (event == J::parse_event_t::object_start) {
      open.emplace_back();
    } else if (event == J::parse_event_t::object_end) {
      open.pop_back();
    } else if (event == J::parse_event_t::key) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (depth == 1) {
        member = key;
      }
      if (!open.back().insert(key).second) {
        repeated.try_emplace(member, key);
      }
    }
    return true;
  };
  return J::parse(text, note).size();
}

std::size_t ours(const std::string& text) {
  nebrix::input::RepeatedKeys repeated;
  return nebrix::input::parse_ordered_json(text, repeated)->size();
}

long high_water_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:")) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

// Seconds and peak MiB above the text's own, measured in a child that parses once; a negative
// time when it did not finish within `limit` seconds.
std::pair<double, double> measure(const std::function<std::size_t(const std::string&)>& parse,
                                  const std::string& text, int limit) {
  int fds[2];
  if (::pipe(fds) != 0) {
    return {-1, -1};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(static_cast<unsigned>(limit));
    const long base = high_water_kib();
    const auto t0 = Clock::now();
    const volatile std::size_t n = parse(text);
    (void)n;
    const double result[2] = {std::chrono::duration<double>(Clock::now() - t0).count(),
                              static_cast<double>(high_water_kib() - base) / 1024};
    (void)!::write(fds[1], result, sizeof result);
    ::_exit(0);
  }
  ::close(fds[1]);
  double result[2] = {-1, -1};
  if (::read(fds[0], result, sizeof result) != static_cast<ssize_t>(sizeof result)) {
    result[0] = result[1] = -1;
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {result[0], result[1]};
}

}  // namespace

int main(int argc, char** argv) {
  struct Case {
    const char* name;
    std::function<std::string()> make;
  };
  const std::vector<Case> cases = {
      {"keys-40k", [] { return keys(40'000); }},
      {"keys-160k", [] { return keys(160'000); }},
      {"keys-1m", [] { return keys(1'000'000); }},
      {"array-80k", [] { return array(80'000); }},
      {"array-4m", [] { return array(4'000'000); }},
      {"string-100mb", [] { return string(100'000'000); }},
  };
  int peer_limit = 120;
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--peer-limit") == 0 && i + 1 < argc) {
      peer_limit = std::stoi(argv[++i]);
    } else {
      wanted.emplace_back(argv[i]);
    }
  }
  std::printf(
      "| input | body MiB | library s | ours s | library peak MiB | ours peak MiB | ours "
      "peak / body |\n|---|---|---|---|---|---|---|\n");
  for (const auto& c : cases) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), c.name) == wanted.end()) {
      continue;
    }
    const std::string text = c.make();
    const double mib = static_cast<double>(text.size()) / (1 << 20);
    auto [ps, pm] = measure(peer, text, peer_limit);
    auto [os, om] = measure(ours, text, 600);
    auto cell = [](double v, const char* unit) {
      return v < 0 ? std::string("no answer") : std::to_string(v).substr(0, 6) + unit;
    };
    std::printf("| %s | %.1f | %s | %s | %s | %s | %.1f |\n", c.name, mib,
                ps < 0 ? ("> " + std::to_string(peer_limit)).c_str() : cell(ps, "").c_str(),
                cell(os, "").c_str(), cell(pm, "").c_str(), cell(om, "").c_str(), om / mib);
    std::fflush(stdout);
  }
}
