// The bounded command fuzzer: every registered command, through the built binary's bridge (ASan
// and UBSan in the test build), with argument shapes a hostile page could send. It learns each
// command's fields from the argument reader's own errors, then swaps every field it learned for
// wrong types, nulls, huge and negative numbers, odd paths and deep nesting. A crash, a call
// that passes its deadline, a 500 or a stray "Internal error" fails the run.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "bridge_session.hpp"
#include "command_table.hpp"
#include "dispatcher.hpp"
#include "hostile_text.hpp"

namespace nebrix::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Only a hang reaches it: a first call that loads a catalogue under ASan on a busy machine can take
// tens of seconds.
constexpr long call_deadline_seconds = 120;
// The whole walk, learning included; learning always finishes, mutations stop at the budget.
constexpr auto time_budget = std::chrono::seconds(140);
constexpr int learning_rounds = 16;

// A value of the type the reader's message expects, or nothing when the message is not one.
std::optional<json> sample_for(const std::string& reason) {
  static const std::regex variants(R"(unknown variant `[^`]*`, expected (?:one of )?`([^`]+)`)");
  std::smatch m;
  if (std::regex_search(reason, m, variants)) {
    return json(m[1].str());
  }
  if (reason.find("invalid channel reference") != std::string::npos) {
    return json("__CHANNEL__:1");
  }
  const auto expected = reason.rfind(", expected ");
  if (reason.find("invalid length") != std::string::npos) {
    return json::object();
  }
  if (expected == std::string::npos) {
    return std::nullopt;
  }
  const std::string want = reason.substr(expected + 11);
  if (want.starts_with("a string")) {
    return json("x");
  }
  if (want.starts_with("a boolean")) {
    return json(false);
  }
  if (want.starts_with("a sequence")) {
    return json::array();
  }
  if (want.starts_with("a map") || want.starts_with("struct") ||
      want.find("enum") != std::string::npos) {
    return json::object();
  }
  if (want.starts_with("a variant identifier")) {
    return json("x");
  }
  if (std::regex_match(want, std::regex(R"([ui](8|16|32|64)|f64)"))) {
    return json(0);
  }
  return std::nullopt;
}

// Leaves of the learned arguments, as JSON pointers.
std::vector<json::json_pointer> leaves(const json& args) {
  std::vector<json::json_pointer> out;
  std::vector<std::pair<json::json_pointer, const json*>> todo{{json::json_pointer(), &args}};
  while (!todo.empty()) {
    auto [at, v] = todo.back();
    todo.pop_back();
    if (v->is_object() && !v->empty()) {
      for (const auto& [k, child] : v->items()) {
        todo.emplace_back(at / k, &child);
      }
    } else if (!at.empty()) {
      out.push_back(at);
    }
  }
  return out;
}

class CommandFuzzer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bridge_.started()) << bridge_.stderr_text();
    const std::string home = bridge_.home();
    ASSERT_EQ(::mkfifo((home + "/fifo").c_str(), 0600), 0);
    // A link to the FIFO, never to a device: a save replaces the file a link names, and the
    // fuzzer runs as whoever runs the tests.
    std::filesystem::create_symlink(home + "/fifo", home + "/link");
    // Raw JSON texts: some are deeper than any value our own code should ever build.
    // The sharpest first: a spent budget cuts the tail of this list, never the head.
    hostile_ = {
        repeat("[", 20000) + repeat("]", 20000),
        repeat("{\"a\":", 20000) + "1" + repeat("}", 20000),
        json(home + "/fifo").dump(),
        json(home + "/link").dump(),
        "18446744073709551615",
        "2147483648",
        "4294967297",
        "-1",
        "-9223372036854775808",
        "null",
        "\"\"",
        "\"a\\u0000b\"",
        "[]",
        "{}",
        "true",
        "0",
        "1e308",
        "-0.5",
        "\"\\u0000\"",
        "\"x\\ny\\r\\u001b[31m\"",
        "\"%s%n%x\"",
        "\"__CHANNEL__:-1\"",
        "\"__CHANNEL__:99999999999999999999\"",
        json(home).dump(),
        "\"~/\"",
        "[null,-1,\"\"]",
        repeat("[", 128) + repeat("]", 128),
        "\"" + repeat("A", 256 << 10) + "\"",
    };
  }

  // One call; any answer but a crash, a hang, a 500 or an internal error is fine.
  BridgeAnswer send(const std::string& name, const std::string& body) {
    ++calls_;
    auto a = bridge_.call(name, body, call_deadline_seconds);
    std::string fault;
    if (a.timed_out) {
      fault = "no answer within " + std::to_string(call_deadline_seconds) + " s";
    } else if (a.status == 0) {
      fault = "the process died";
    } else if (a.status >= 500) {
      fault = "status " + std::to_string(a.status);
    } else if (a.body.find("Internal error") != std::string::npos) {
      fault = "an escaped exception";
    }
    if (!fault.empty()) {
      faults_.push_back(name + ": " + fault + "\n  args: " + body.substr(0, 300) +
                        "\n  answer: " + a.body.substr(0, 300));
    }
    return a;
  }

  // The arguments the reader accepts, or the furthest it let us get.
  json learn(const std::string& name) {
    static const std::regex reader(R"(^invalid args `([^`]*)` for command `[^`]*`: (.*)$)");
    json args = json::object();
    std::string last_key;
    json::json_pointer last;    // the value the reader complained about last
    json::json_pointer record;  // the object fields are being added to
    for (int round = 0; round < learning_rounds; ++round) {
      auto a = send(name, args.dump());
      if (a.status != 400 || !faults_.empty()) {
        break;
      }
      auto text = json::parse(a.body, nullptr, false);
      if (!text.is_string()) {
        break;
      }
      std::smatch m;
      const std::string sentence = text.get<std::string>();
      if (!std::regex_match(sentence, m, reader)) {
        break;  // past the reader: the body itself answered
      }
      const std::string key = m[1];
      const std::string reason = m[2];
      if (key != last_key) {  // a new top-level argument: its path starts over
        last_key = key;
        last = json::json_pointer("/" + key);
        record = json::json_pointer();
      }
      static const std::regex missing_field(R"(missing field `([^`]+)`)");
      std::smatch f;
      if (reason.find("missing required key") != std::string::npos) {
        args[last] = "x";
      } else if (std::regex_search(reason, f, missing_field)) {
        if (record.empty()) {
          record = json::json_pointer("/" + key);
          if (!args[record].is_object()) {
            args[record] = json::object();
          }
        }
        last = record / f[1].str();
        args[last] = "x";
      } else if (auto v = sample_for(reason)) {
        args[last] = *v;
        if (v->is_object()) {
          record = last;
        }
      } else {
        break;
      }
    }
    return args;
  }

  BridgeSession bridge_;
  std::vector<std::string> hostile_;
  std::vector<std::string> faults_;
  std::size_t calls_ = 0;
};

TEST_F(CommandFuzzer, EveryCommandSurvivesBadArgumentShapes_Issue14) {
  const auto start = Clock::now();
  CommandTable table;
  register_all(table);
  const auto names = table.names();
  ASSERT_FALSE(names.empty());
  std::vector<std::pair<std::string, json>> learned;
  for (const auto& name : names) {
    learned.emplace_back(name, learn(name));
    // Not an object of arguments at all.
    for (const char* body : {"[]", "null", "\"x\"", "{\"\":1}"}) {
      send(name, body);
    }
  }
  bool out_of_time = false;
  const std::string mark = "\x01hostile\x01";
  const std::string quoted = json(mark).dump();
  // Value by value over every command, so a spent budget still leaves each command tried with
  // the first values.
  for (const auto& raw : hostile_) {
    for (const auto& [name, args] : learned) {
      for (const auto& at : leaves(args)) {
        if (Clock::now() - start > time_budget || faults_.size() > 20) {
          out_of_time = out_of_time || faults_.size() <= 20;
          break;
        }
        json body = args;
        body[at] = mark;
        std::string text = body.dump();
        text.replace(text.find(quoted), quoted.size(), raw);
        send(name, text);
      }
    }
  }
  std::string report;
  for (const auto& f : faults_) {
    report += f + "\n";
  }
  EXPECT_TRUE(faults_.empty()) << report;
  const std::string err = bridge_.stderr_text();
  EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err.substr(0, 4000);
  EXPECT_EQ(err.find("runtime error"), std::string::npos) << err.substr(0, 4000);
  std::size_t fields = 0;
  for (const auto& [name, args] : learned) {
    fields += leaves(args).size();
  }
  std::cout << "fuzzer: " << learned.size() << " commands, " << fields << " fields learned, "
            << calls_ << " calls" << (out_of_time ? ", mutation budget reached" : "") << "\n";
}

}  // namespace
}  // namespace nebrix::testing
