/*
 * Turns JSON fixtures into gzip bytes, decodes them into one shared catalogue, and runs IAM
 * commands by name against a private command table and state. Text from read_fixture goes through
 * gzip because the decoders take compressed input. Commands registers its handlers on
 * construction. Its run gives the raw result for tests that expect a failure, while ok reports a
 * failure and hands back the JSON.
 */
#pragma once
// Fixture catalogues (committed JSON slices gzipped here) and the IAM tool commands run the way
// the dispatcher runs them.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "app_state.hpp"
#include "brookvault/iam_catalog_service.hpp"
#include "brookvault/iam_commands.hpp"
#include "command_table.hpp"

namespace nebrix::iam_tools_test {

inline std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(NEBRIX_IAM_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::uint8_t> gzip(const std::string& text) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so a single Z_FINISH call can complete the stream.
  std::vector<std::uint8_t> out(deflateBound(&z, text.size()) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline const iam_catalog_service::Catalog& fixture_catalog() {
  // Decoded once, on first use. Tests share the object, so pointers into it stay valid and
  // comparable.
  static const iam_catalog_service::Catalog c = [] {
    auto data = iam_catalog_service::decode_catalog(gzip(read_fixture("service-reference.json")));
    EXPECT_TRUE(data.has_value()) << data.error();
    return iam_catalog_service::Catalog::from_data(std::move(*data));
  }();
  return c;
}

class Commands {
 public:
  Commands() { iam_commands::register_commands(table_); }
  CommandResult run(const std::string& name, const Json& args) {
    const Command* cmd = table_.find(name);
    EXPECT_NE(cmd, nullptr) << name;
    Headers headers;
    Call c{name, args, nullptr, headers, state_, nullptr};
    return cmd->handler(c);
  }
  Json ok(const std::string& name, const Json& args = Json::object()) {
    auto r = run(name, args);
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    // A failure yields null JSON, so the calling test carries on after the report.
    return r ? std::get<Json>(*r) : Json();
  }

 private:
  CommandTable table_;
  AppState state_;
};

}  // namespace nebrix::iam_tools_test
