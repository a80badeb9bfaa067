#pragma once
// Python 3 (its json module) as an oracle: runs a script on an input file in `dir` and reads the
// one JSON value it prints. The script gets the input's path as its only argument.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "command_output.hpp"

namespace nebrix::test_peers {

// `s` as lowercase hex, for a script to read back byte for byte with bytes.fromhex.
inline std::string hex(std::string_view s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::optional<nlohmann::ordered_json> python_json(const std::filesystem::path& dir,
                                                         const std::string& script,
                                                         const std::string& input) {
  const auto py = dir / "oracle.py";
  const auto in = dir / "oracle-input";
  std::ofstream(py, std::ios::binary) << script;
  std::ofstream(in, std::ios::binary) << input;
  const std::string cmd = "python3 " + py.string() + " " + in.string() + " 2>&1";
  const auto r = command_output(cmd);
  if (r.status != 0) {
    return std::nullopt;
  }
  auto j = nlohmann::ordered_json::parse(r.out, nullptr, false);
  if (j.is_discarded()) {
    return std::nullopt;
  }
  return j;
}

}  // namespace nebrix::test_peers
