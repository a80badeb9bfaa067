#pragma once
// Helpers the catalogue tests share: committed fixtures, gzip of inline documents, running a
// registered command.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "app_state.hpp"
#include "command_table.hpp"

namespace nebrix::catalog_test {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string gzip(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(static_cast<uLong>(text.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One registered command, run the way the host runs it.
class Commands {
 public:
  template <class Register>
  explicit Commands(Register reg) {
    reg(table_);
  }
  CommandResult run(const std::string& name, const Json& args) {
    const Command* command = table_.find(name);
    EXPECT_NE(command, nullptr) << name;
    Headers headers;
    Call c{name, args, nullptr, headers, state_, nullptr};
    return command->handler(c);
  }

 private:
  CommandTable table_;
  AppState state_;
};

inline Json json_of(const CommandResult& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? std::get<Json>(*r) : Json();
}

}  // namespace nebrix::catalog_test
