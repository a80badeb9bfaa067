// Each hostile input of the review, against the built binary through its bridge (ASan and UBSan in
// the test build): it answers a clear sentence, in time, and the process lives on.
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "bridge_session.hpp"
#include "brookvault/k8s_kyaml.hpp"
#include "command_table.hpp"
#include "dispatcher.hpp"
#include "hostile_text.hpp"

namespace nebrix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sends hostile requests to a running bridge process and checks that each comes back with the
// expected status and wording. Every test on this fixture owns a fresh session: SetUp stops the
// test if the process did not start, and the body then goes through ok or refused, or calls the
// bridge directly when it needs the raw answer or its own time limit. TearDown makes one more call
// and searches stderr, so a test whose answers all matched can still fail there. The last test
// needs no process and reads the command table directly.
class Hostile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bridge_.started()) << bridge_.stderr_text(); }
  void TearDown() override {
    // The process is still there and answering, and no sanitizer spoke.
    EXPECT_EQ(bridge_.call("kv_get", R"({"options":{"namespace":"t","key":"k"}})").status, 200)
        << bridge_.stderr_text();
    // Read after the last call, so a report set off by that call is searched as well.
    const std::string err = bridge_.stderr_text();
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    // UBSan reports carry the words "runtime error" and by default the program runs on after one,
    // so a call can answer 200 and still have to fail here.
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
  }

  // The JSON answer of a successful call.
  json ok(const std::string& name, const std::string& body) {
    // The expectation does not stop the test: a failed call hands back a null value and the caller
    // carries on with it. Some commands also answer null on success, as csv_get_cell does past the
    // end, so only the recorded failure tells the two apart.
    auto a = bridge_.call(name, body);
    EXPECT_EQ(a.status, 200) << name << ": " << bridge_.text_of(a);
    return a.status == 200 ? json::parse(a.body) : json();
  }
  // The rejection sentence of a refused call.
  std::string refused(const std::string& name, const std::string& body) {
    auto a = bridge_.call(name, body);
    EXPECT_EQ(a.status, 400) << name << ": " << bridge_.text_of(a);
    // Parsing without exceptions turns a body that is not JSON into a discarded value, which is
    // not a string, so the raw answer text is returned and shows up in the caller's failed
    // comparison.
    auto j = json::parse(a.body, nullptr, false);
    return j.is_string() ? j.get<std::string>() : bridge_.text_of(a);
  }
  fs::path write(const std::string& name, const std::string& content) {
    fs::path p = fs::path(bridge_.home()) / name;
    // The stream is a temporary, closed at the end of this statement, so the content is on file
    // before the bridge is given the path. An existing file of that name is emptied first.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  fs::path fifo(const std::string& name) {
    fs::path p = fs::path(bridge_.home()) / name;
    // mkfifo fails when the name already exists, so a test must pick a name it has not used.
    EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
    return p;
  }
  static std::string args(const json& j) { return j.dump(); }

  BridgeSession bridge_;
};

TEST_F(Hostile, DeepJsonIsRefusedAtEveryReaderAndKyamlOutputIsCapped_Issue14) {
  const std::string not_json = "not valid JSON from the API server: ";
  struct Case {
    const char* name;
    std::string raw;
    std::string want;  // empty: renders
  };
  // 120 levels of objects around an array of short numbers: each number is a line indented by
  // about 240 blanks, so under 1 MB asks for more than the cap.
  std::string amplifier =
      repeat("{\"a\":", 120) + "[" + repeat("1,", 300000) + "1]" + repeat("}", 120);
  // The offset names the bracket that opens level 129. An array level takes one byte, so that is
  // byte 128; an object level takes the five bytes of {"a": and gives 128 * 5 = 640. The "128
  // levels" case is 127 objects around one array, exactly at the limit. The amplifier is only 121
  // levels and 600,723 bytes, so it passes the depth check and is refused for the size of its
  // output.
  for (const auto& c : {
           Case{"20000 arrays", repeat("[", 20000) + repeat("]", 20000),
                not_json + "nested more than 128 levels deep (at byte 128)"},
           Case{"20000 objects", repeat("{\"a\":", 20000) + "1" + repeat("}", 20000),
                not_json + "nested more than 128 levels deep (at byte 640)"},
           Case{"9000 objects", repeat("{\"a\":", 9000) + "{}" + repeat("}", 9000),
                not_json + "nested more than 128 levels deep (at byte 640)"},
           Case{"128 levels", repeat("{\"a\":", 127) + "[]" + repeat("}", 127), ""},
           Case{"small but amplified", amplifier, std::string(k8s_kyaml::too_large_text)},
       }) {
    SCOPED_TRACE(c.name);
    // The hostile text travels as a JSON string, so its brackets do not count towards the depth of
    // the request body and the command's own reader has to refuse it.
    const std::string body = args({{"raw", c.raw}, {"includeManagedFields", false}});
    if (c.want.empty()) {
      auto text = ok("k8s_render_kyaml", body);
      ASSERT_TRUE(text.is_string());
      EXPECT_TRUE(text.get<std::string>().starts_with("---\n{\n  a: {\n"));
    } else {
      EXPECT_EQ(refused("k8s_render_kyaml", body), c.want);
    }
  }
  // The page's own arguments are read within the same limit, by both doors' one reader.
  for (const auto& [body, at] :
       {std::pair{"{\"raw\":" + repeat("[", 20000) + repeat("]", 20000) + "}", 134},
        std::pair{"{\"raw\":" + repeat("{\"a\":", 20000) + "1" + repeat("}", 20000) + "}",
                  7 + 127 * 5}}) {
    // Here the nesting is part of the body itself. The outer object is level 1 and {"raw": takes 7
    // bytes, so 127 more levels fit: the refused bracket is at 7 + 127 = 134 for arrays and at 7 +
    // 127 * 5 = 642 for objects.
    auto a = bridge_.call("k8s_render_kyaml", body);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(json::parse(a.body),
              "the request body is nested more than 128 levels deep (at byte " +
                  std::to_string(at) + ")");
  }
}

TEST_F(Hostile, CsvRowAndColumnNumbersAreCheckedBeforeAnythingIsAllocated_Issue14) {
  write("f.csv", "a,b,c\n1,2,3\n4,5,6\n");
  auto info =
      ok("csv_open", args({{"source", {{"kind", "local"}, {"path", bridge_.home() + "/f.csv"}}}}));
  const std::string id = info["id"];
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Each value is one that narrowing would hide: 2147483648 is negative as a signed 32-bit number,
  // and 4294967297 cut to 32 bits is 1, a column that exists.
  for (std::uint64_t column : {std::uint64_t{2147483648}, std::uint64_t{4294967297}, max}) {
    SCOPED_TRACE(column);
    EXPECT_EQ(
        refused("csv_set_cell", args({{"id", id}, {"row", 0}, {"column", column}, {"value", "v"}})),
        "There is no column " + std::to_string(column) + " in this file.");
  }
  EXPECT_EQ(
      refused("csv_set_cell", args({{"id", id}, {"row", max}, {"column", 0}, {"value", "v"}})),
      "There is no row 18446744073709551615 in this file.");
  for (const char* read : {"csv_get_cell", "csv_get_record", "csv_get_row"}) {
    SCOPED_TRACE(read);
    // Past the end reads nothing; row + 1 once wrapped to the header.
    EXPECT_EQ(ok(read, args({{"id", id}, {"row", max}, {"column", 0}})), nullptr);
  }
  // Start plus limit does not fit in 64 bits: the sum wraps to 4294967294, so an end computed that
  // way would lie before the start. The column list mixes a real column with one far out of range.
  auto window =
      ok("csv_read_window",
         args({{"id", id}, {"start", max}, {"limit", 4294967295u}, {"columns", {0, max}}}));
  EXPECT_EQ(window["len"], 0);
  // Valid edits answer as before: a column past the row's fields is reached by padding.
  EXPECT_EQ(ok("csv_set_cell",
               args({{"id", id}, {"row", 0}, {"column", 5}, {"value", "z"}}))["editedRows"],
            1);
  // The row had three fields, so writing column 5 adds empty columns 3 and 4 before the z.
  EXPECT_EQ(ok("csv_get_record", args({{"id", id}, {"row", 0}})), "1,2,3,,,z");
}

TEST_F(Hostile, ConfigurationReadsAreCappedAndRefuseWhatIsNotAFile_Issue14) {
  const auto pipe = fifo("kubeconfig.fifo");
  // One byte past the cap, and the whole file is a single YAML comment, so size is the only ground
  // for refusing it.
  const auto big = write("huge-kubeconfig", std::string((16u << 20) + 1, '#'));
  struct Case {
    std::string path;
    std::string reason;
  };
  for (const auto& c :
       {Case{"/dev/zero", "Not a regular file"}, Case{pipe.string(), "Not a regular file"},
        Case{big.string(), "File is larger than 16 MiB"}, Case{bridge_.home(), "Is a directory"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(refused("k8s_list_kube_contexts", args({{"path", c.path}})),
              "Failed to read kubeconfig " + c.path + ": " + c.reason);
  }
  // A kubeconfig naming a FIFO as its CA and token files, and the YAML reader on deep nesting.
  write("kc",
        "apiVersion: v1\nclusters:\n- name: c\n  cluster:\n    server: https://127.0.0.1:9\n"
        "    certificate-authority: " +
            pipe.string() +
            "\ncontexts:\n- name: x\n"
            "  context: {cluster: c, user: u}\nusers:\n- name: u\n  user:\n    tokenFile: " +
            pipe.string() + "\ncurrent-context: x\n");
  auto a = bridge_.call(
      "k8s_cluster_version",
      args({{"connection",
             {{"kind", "kubeconfig"}, {"path", bridge_.home() + "/kc"}, {"context", "x"}}}}),
      60);
  EXPECT_EQ(a.status, 400) << bridge_.text_of(a);
  // A failed connection to the loopback address could also answer 400, so the reason is checked
  // too. Searching for the sentence accepts it from either the CA file or the token file.
  EXPECT_NE(a.body.find("Not a regular file"), std::string::npos) << a.body;
  write("deep-kc", repeat("[", 20000));
  // Only the time limit is checked, as the wording for 20000 unclosed brackets is left open;
  // TearDown then shows whether the process survived them.
  EXPECT_FALSE(bridge_.call("k8s_list_kube_contexts", args({{"path", bridge_.home() + "/deep-kc"}}))
                   .timed_out);
}

TEST_F(Hostile, FifosNeverHangAWorkerNorTheSecureStore_Issue14) {
  const auto pipe = fifo("data.csv");
  // A probe describes the path instead of refusing it: the FIFO exists, has size 0, and no bytes
  // are judged.
  auto probe = ok("csv_probe", args({{"path", pipe.string()}}));
  EXPECT_EQ(probe["exists"], true);
  EXPECT_EQ(probe["fileSize"], 0);
  EXPECT_EQ(probe["invalidUtf8"], false);
  // More at once than the pool has workers: once they filled it and starved every later call.
  std::vector<std::future<BridgeAnswer>> opens;
  opens.reserve(32);
  for (int i = 0; i < 32; ++i) {
    // The async policy gives each call its own thread, so the calls overlap. The lambda refers to
    // pipe and the fixture; futures from std::async wait in their destructors, so no call outlives
    // either, even if the test ends early.
    opens.push_back(std::async(std::launch::async, [&] {
      return bridge_.call("csv_open",
                          args({{"source", {{"kind", "local"}, {"path", pipe.string()}}}}), 20);
    }));
  }
  for (auto& o : opens) {
    auto a = o.get();
    EXPECT_EQ(a.status, 400) << bridge_.text_of(a);
    EXPECT_EQ(json::parse(a.body, nullptr, false), "Not a regular file");
  }
  EXPECT_EQ(refused("csv_open", args({{"source", {{"kind", "local"}, {"path", "/dev/zero"}}}})),
            "Not a regular file");
  // Saving to a FIFO nobody reads once blocked its open for good; both save roads refuse it now,
  // naming what stands there, without opening it.
  for (const auto& [name, body] :
       {std::pair{"save_file_to_disk",
                  args({{"filePath", pipe.string()}, {"data", json::array()}})},
        std::pair{"table_export_save",
                  args({{"filePath", pipe.string()},
                        {"format", "csv"},
                        {"data", {{"headers", json::array()}, {"rows", json::array()}}}})}}) {
    SCOPED_TRACE(name);
    auto text = refused(name, body);
    EXPECT_EQ(text, "Could not save the file: '" + pipe.string() +
                        "' is a named pipe, not a regular file. Choose another file name.");
  }

  // Both export roads (the plain copy and the written one) refuse a FIFO nobody reads.
  write("f.csv", "a,b\n1,2\n");
  const std::string id =
      ok("csv_open",
         args({{"source", {{"kind", "local"}, {"path", bridge_.home() + "/f.csv"}}}}))["id"];
  for (const json& columns : {json::array(), json::array({0})}) {
    SCOPED_TRACE(columns.dump());
    auto text = refused("csv_export", args({{"id", id},
                                            {"onEvent", "__CHANNEL__:1"},
                                            {"options",
                                             {{"format", "csv"},
                                              {"path", pipe.string()},
                                              {"columns", columns},
                                              {"matchesOnly", false},
                                              {"header", true}}}}));
    // Only the opening is compared, which leaves the reason after it free to differ between the
    // two column lists.
    EXPECT_TRUE(text.starts_with("Could not write the export: ")) << text;
  }

  fs::create_directories(bridge_.config_dir());
  const fs::path key = fs::path(bridge_.config_dir()) / "nebrix-app-id.key";
  ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
  // Asked twice because the first refusal must not put a new key in place of the FIFO, nor leave
  // the store unable to answer again.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(refused("secure_store_status", "{}"),
              "Cannot read the app key file: Not a regular file");
  }
  fs::remove(key);
  // The same process creates a key once the path is free, so the earlier refusals were not
  // remembered.
  EXPECT_EQ(ok("secure_store_status", "{}")["origin"], "created-missing");
}

TEST_F(Hostile, ProbeJudgesOnlyTheHeadsLastCharacter_Issue14) {
  struct Case {
    const char* name;
    std::string bytes;
    bool invalid;
  };
  std::string cyrillic = "ab\n" + repeat("\xD0\xB6", 200000);  // the head ends inside one
  // The four-byte character starts at byte 262,144, so a head of that length holds its first byte
  // and none of the other three.
  std::string four_byte = std::string(262143, 'a') + "\xF0\x9F\x98\x80" + "tail";
  // An unfinished last character is forgiven even where the file itself ends, as with the lone
  // \xC3. \xFF can never begin a character, so at the end it still counts as bad. Some literals
  // are split because a hex escape swallows the hex digits that follow it: \xFF directly before
  // bcdef would be read as one escape.
  for (const auto& c : {
           Case{"head cut inside a two-byte character", cyrillic, false},
           Case{"head cut inside a four-byte character", four_byte, false},
           Case{"11 bytes ending inside e-acute", "abcdefghij\xC3", false},
           Case{"BOM and a cut euro sign",
                "\xEF\xBB\xBF"
                "ab\xE2\x82",
                false},
           Case{"valid to the end", "abcdefgh\xC3\xA9", false},
           Case{"four bytes never judged", "\xFF\xFF\xFF\xFF", false},
           Case{"a bad byte near the start",
                "a\xFF"
                "bcdefgh",
                true},
           Case{"a bad byte at the very end", "abcdefgh\xFF", true},
           Case{"a cut character followed by more",
                "abcdefgh\xC3"
                "a",
                true},
       }) {
    SCOPED_TRACE(c.name);
    write("p.csv", c.bytes);
    EXPECT_EQ(ok("csv_probe", args({{"path", bridge_.home() + "/p.csv"}}))["invalidUtf8"],
              c.invalid);
  }
}

TEST(CommandKinds, ClientEvictIsAsync_Issue14) {
  CommandTable table;
  register_all(table);
  const Command* evict = table.find("k8s_client_evict");
  // Fatal, because the next line dereferences the pointer.
  ASSERT_NE(evict, nullptr);
  EXPECT_EQ(evict->kind, CommandKind::async);
}

}  // namespace
}  // namespace nebrix::testing
