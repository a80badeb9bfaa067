/*
 * Gives each test its own command table, state and recording sink, while the tests of a suite
 * share one moto server that lives from suite setup to teardown. Tests reach commands by name
 * through call(), and ok(), bytes() and err() unwrap its result and check which outcome it was.
 * make_bucket(), put() and get() go round the commands with a raw client, so storage can be
 * prepared and read without trusting the command under test. The commands find the server through
 * AWS_ENDPOINT_URL, a setting of the whole process that has to be in place before s3_connect.
 */
#pragma once
// Drives the S3 commands the way the page does against one moto server shared by a test suite,
// with boto3 beside it to set up what our commands do not write and to cross-check encodings.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_state.hpp"
#include "brookvault/s3_commands.hpp"
#include "command_table.hpp"
#include "peers/moto.hpp"
#include "peers/recording_sink.hpp"
#include "platform/aws/client.hpp"

namespace nebrix::s3_test {

using test_peers::RecordingSink;

// The directory goes away with the object, so a path taken from path() must not be used after it.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("nebrix-s3-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor, which would
    // end the process.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A file that cannot be opened reads as "", so an empty result alone does not prove that the file
// exists.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Replaces what the file held; the stream closes on return, so the next reader sees all of the
// data.
inline void write_file(const std::filesystem::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Runs a shell command and answers its standard output; fails the test on a non-zero status.
inline std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buf[4096];
  while (auto n = fread(buf, 1, sizeof buf, p)) {
    out.append(buf, n);
  }
  // The output was read to its end first, so the command is not cut off while writing; pclose then
  // waits for it and gives its status.
  int rc = pclose(p);
  EXPECT_EQ(rc, 0) << command << "\n" << out;
  return out;
}

// One moto for the suite; every test gets fresh command state and its own buckets.
class MotoS3 : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // moto_ stays null here, and SetUp turns that into a skip for each test.
    if (!test_peers::moto_available()) {
      return;
    }
    moto_ = test_peers::MotoServer::start().release();
    if (moto_) {
      setenv("AWS_ENDPOINT_URL", moto_->endpoint().c_str(), 1);
    }
  }
  static void TearDownTestSuite() {
    delete moto_;
    moto_ = nullptr;
    unsetenv("AWS_ENDPOINT_URL");
  }

 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function only, so a derived SetUp has to ask IsSkipped() before
    // it goes on.
    if (!test_peers::moto_available()) {
      GTEST_SKIP() << "python3 cannot import moto";
    }
    ASSERT_NE(moto_, nullptr) << "moto did not start";
    sink_ = std::make_shared<RecordingSink>();
    s3_commands::register_commands(table_);
  }

  static aws::Credentials keys() { return {"testing", "testing-secret", std::nullopt}; }
  static Json credentials(const std::string& region = "us-east-1") {
    return {
        {"access_key_id", "testing"}, {"secret_access_key", "testing-secret"}, {"region", region}};
  }

  // A body takes the place of the arguments: the handler then sees an empty object and reads its
  // parameters from the headers.
  CommandResult call(std::string_view name, const Json& args, const Headers& headers = {},
                     const std::string* body = nullptr) {
    const Command* c = table_.find(name);
    if (!c) {
      return std::unexpected("no command " + std::string(name));
    }
    static const Json empty = Json::object();
    Call call{name, body ? empty : args, body, headers, state_, sink_};
    return c->handler(call);
  }
  // A failure is recorded but the test goes on with a null Json, as it does when the answer is
  // bytes.
  Json ok(std::string_view name, const Json& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    if (!r || !std::holds_alternative<Json>(*r)) {
      return Json();
    }
    return std::get<Json>(*r);
  }
  std::string bytes(std::string_view name, const Json& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    if (!r || !std::holds_alternative<Bytes>(*r)) {
      return {};
    }
    const auto& b = std::get<Bytes>(*r).data;
    return {b.begin(), b.end()};
  }
  std::string err(std::string_view name, const Json& args) {
    auto r = call(name, args);
    EXPECT_FALSE(r.has_value()) << name << " succeeded";
    return r ? std::string() : r.error();
  }
  // The text goes into the command's arguments and the number into messages(); the first pair of a
  // test is "__CHANNEL__:1" and 1.
  std::pair<std::string, std::uint64_t> channel() {
    auto id = ++next_channel_;
    return {"__CHANNEL__:" + std::to_string(id), id};
  }
  std::vector<Json> messages(std::uint64_t id) { return sink_->messages(id); }

  void connect(const std::string& conn = "") {
    Json a = {{"credentials", credentials()}};
    if (!conn.empty()) {
      a["conn"] = conn;
    }
    ok("s3_connect", a);
  }

  // A raw client on moto for setting up objects.
  aws::Client raw() const { return aws::Client(moto_->config(keys()), aws::services::s3); }
  // A bucket named after the test, made fresh.
  std::string make_bucket(const std::string& suffix = "") {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "t-" + std::string(info->name()) + suffix;
    for (auto& c : name) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') {
        c = '-';
      }
    }
    // S3 allows 63 characters. The cut comes after the suffix is added, so two names that differ
    // only past the 60th character would become the same bucket.
    name = name.substr(0, 60);
    aws::RestRequest r;
    r.method = "PUT";
    r.bucket = name;
    auto resp = raw().rest("CreateBucket", r, aws::ErrorFormat::xml);
    EXPECT_TRUE(resp) << aws::sdk_err(resp.error());
    return name;
  }
  void put(const std::string& bucket, const std::string& key, std::string body,
           const std::string& content_type = {}) {
    aws::RestRequest r;
    r.method = "PUT";
    r.bucket = bucket;
    r.key = key;
    r.body = std::move(body);
    if (!content_type.empty()) {
      r.headers.emplace_back("Content-Type", content_type);
    }
    auto resp = raw().rest("PutObject", r, aws::ErrorFormat::xml);
    EXPECT_TRUE(resp) << key << ": " << aws::sdk_err(resp.error());
  }
  // Any failure reads as nothing, not just a missing key; an empty object reads as "".
  std::optional<std::string> get(const std::string& bucket, const std::string& key) {
    aws::RestRequest r;
    r.bucket = bucket;
    r.key = key;
    auto resp = raw().rest("GetObject", r, aws::ErrorFormat::xml);
    if (!resp) {
      return std::nullopt;
    }
    return resp->body;
  }

  // Runs a boto3 script against moto with `s3` (and `cw`) clients ready; answers its output.
  std::string boto(const std::string& body) {
    TempDir dir;
    auto script = dir.path() / "script.py";
    write_file(script,
               "import boto3, json, sys, datetime\n"
               "kw = dict(endpoint_url='" +
                   moto_->endpoint() +
                   "', region_name='us-east-1', aws_access_key_id='testing', "
                   "aws_secret_access_key='testing-secret')\n"
                   "s3 = boto3.client('s3', **kw)\n"
                   "cw = boto3.client('cloudwatch', **kw)\n" +
                   body + "\n");
    // Joining the error stream puts a Python traceback into the failure text that run() prints.
    return run("python3 " + script.string() + " 2>&1");
  }

  // Owned by the suite: released from its smart pointer at setup and deleted at teardown.
  static inline test_peers::MotoServer* moto_ = nullptr;
  AppState state_;
  CommandTable table_;
  std::shared_ptr<RecordingSink> sink_;
  std::uint64_t next_channel_ = 0;
};

}  // namespace nebrix::s3_test
