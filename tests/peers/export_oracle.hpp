#pragma once
// Python as the oracle of an export test: a script reads a job (the source, the cases and where
// each export was written) and prints the list of wrong exports, one entry a case,
// [case index, (first wrong line,) wanted, got].
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_output.hpp"

namespace nebrix::test_peers {

// `script` run on `job` (the path of the job's JSON its only argument), in `dir`: the list it
// prints, or null (the test failed) when Python could not run or printed no list.
inline nlohmann::ordered_json wrong_exports(const std::filesystem::path& dir,
                                            const std::string& script,
                                            const nlohmann::ordered_json& job) {
  const auto py = dir / "oracle.py";
  const auto job_file = dir / "oracle-job.json";
  std::ofstream(py, std::ios::binary) << script;
  std::ofstream(job_file, std::ios::binary) << job.dump();
  const auto r = command_output("python3 " + py.string() + " " + job_file.string());
  EXPECT_EQ(r.status, 0) << r.out;
  auto j = nlohmann::ordered_json::parse(r.out, nullptr, false);
  EXPECT_TRUE(j.is_array()) << r.out;
  return r.status == 0 && j.is_array() ? j : nlohmann::ordered_json();
}

// One failure for each wrong export of `wrong`, named by `name_of(case index)`.
template <class NameOf>
void expect_right(const nlohmann::ordered_json& wrong, NameOf&& name_of) {
  ASSERT_TRUE(wrong.is_array());
  for (const auto& w : wrong) {
    const std::size_t n = w.size();
    ADD_FAILURE() << name_of(w[0].get<std::size_t>())
                  << (n == 4 ? ": line " + w[1].dump() : std::string()) << "\n  want "
                  << w[n - 2].get<std::string>() << "\n  got  " << w[n - 1].get<std::string>();
  }
}

}  // namespace nebrix::test_peers
