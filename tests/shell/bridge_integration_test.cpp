// The browser bridge as the page meets it: a real process, real HTTP.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bridge_client.hpp"
#include "process_fixture.hpp"

namespace nebrix::testing {
namespace {

// Both bridges live for the whole suite, so tests share the processes and whatever earlier tests
// left in them, such as channel messages and event ids. The test_* commands are called
// successfully on host_; product_ runs the other binary.
class BridgeProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    product_ = new Bridge(NEBRIX_BIN);
    host_ = new Bridge(NEBRIX_TEST_HOST_BIN);
  }
  static void TearDownTestSuite() {
    delete product_;
    delete host_;
  }
  static Bridge* product_;
  static Bridge* host_;
  friend Bridge* BridgeProcess_host();
};
Bridge* BridgeProcess::product_ = nullptr;
Bridge* BridgeProcess::host_ = nullptr;
// read_stream is a free function and can't reach the protected static member; this friend hands it
// the host bridge.
Bridge* BridgeProcess_host() { return BridgeProcess::host_; }

TEST_F(BridgeProcess, PrintsTheAddressLineAfterTheStartLine) {
  EXPECT_EQ(product_->first_line(), "Stratodesk is running in release mode");
  // An output line of the wrong shape leaves the token empty, so both are checked before being
  // compared; the raw line is printed to show what came instead.
  ASSERT_FALSE(product_->token().empty()) << product_->line();
  ASSERT_FALSE(host_->token().empty()) << host_->line();
  EXPECT_NE(product_->token(), host_->token());
}

// Error answers are JSON strings, which is why the expected texts carry their own double quotes
// inside the raw literals.
TEST_F(BridgeProcess, ArgumentErrorsAndUnknownNamesAreRejectedWithTheirExactText) {
  auto missing = host_->ipc("test_echo", "{}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.content_type, "application/json");
  EXPECT_EQ(
      missing.body,
      R"("invalid args `options` for command `test_echo`: command test_echo missing required key options")");

  auto kv = product_->ipc("kv_get", "{}");
  EXPECT_EQ(kv.status, 400);
  EXPECT_EQ(
      kv.body,
      R"("invalid args `options` for command `kv_get`: command kv_get missing required key options")");

  // An argument the command doesn't name, here "extra", is no error, and the echo holds just the
  // value of options.
  auto ok = host_->ipc("test_echo", R"({"options":{"name":"x"},"extra":1})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"name":"x"})");

  // Names are compared exactly after percent-decoding: case counts, "%20" becomes a trailing space
  // that makes kv_get a different name, and "%2F" becomes a slash inside the name instead of a
  // further path segment.
  for (const auto& [sent, echoed] :
       {std::pair{"KV_GET", "KV_GET"}, std::pair{"kv_get%20", "kv_get "},
        std::pair{"test_echo%2Fx", "test_echo/x"}}) {
    SCOPED_TRACE(sent);
    auto a = product_->ipc(sent, "{}");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, std::string("\"Command ") + echoed + " not found\"");
  }

  // The body is cut off after the colon, so it fails as JSON and the answer names neither a
  // command nor an argument.
  auto bad_json = host_->ipc("test_echo", "{\"options\":");
  EXPECT_EQ(bad_json.status, 400);
  EXPECT_EQ(bad_json.body, R"("the request body is not valid JSON")");
  // Here the request is fine and the answer is what can't be written. The check looks for a
  // fragment because the rest of the sentence isn't fixed by this test.
  auto unwritable = host_->ipc("test_bad_utf8", "{}");
  EXPECT_EQ(unwritable.status, 400);
  EXPECT_NE(unwritable.body.find("invalid UTF-8"), std::string::npos) << unwritable.body;
}

// Running out of memory must cost just the one call. Each round therefore sends an ordinary echo
// to the same process straight after the failure, once for each of the two failing commands.
TEST_F(BridgeProcess, ABodyThatRunsOutOfMemoryFailsThatCallWithASentence_Issue63) {
  for (const char* name : {"test_no_memory", "test_no_memory_async"}) {
    SCOPED_TRACE(name);
    auto failed = host_->ipc(name, "{}");
    EXPECT_EQ(failed.status, 400);
    EXPECT_EQ(failed.body,
              R"("There was not enough memory for this. Close other work, then try again.")");
    auto next = host_->ipc("test_echo", R"({"options":{"name":"after"}})");
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, R"({"name":"after"})");
  }
}

TEST_F(BridgeProcess, RefusesWrongTokensForeignHostsAndForeignOrigins) {
  // This body lacks the options argument, so a request that passes the token, host and origin
  // checks ends in 400. In the table below 400 therefore means "let through", while 401 and 403
  // mean it was stopped earlier.
  const std::string body = "{}";
  const std::string url = host_->base() + "/ipc/test_echo";
  struct Case {
    const char* what;
    std::vector<std::string> headers;
    long status;
  };
  const std::string good = "Authorization: Bearer " + host_->token();
  std::string wrong = "Authorization: Bearer " + host_->token();
  // Flips the last digit so that the token keeps its length and alphabet but is sure to differ: a
  // final '0' becomes '1', anything else becomes '0'.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  const std::vector<Case> cases = {
      {"no token", {}, 401},
      {"wrong token", {wrong}, 401},
      {"token without scheme", {"Authorization: " + host_->token()}, 401},
      {"foreign origin", {good, "Origin: http://evil.example"}, 403},
      {"origin on another port", {good, "Origin: http://127.0.0.1:1"}, 403},
      {"null origin", {good, "Origin: null"}, 403},
      {"foreign host", {good, "Host: evil.example"}, 403},
      {"rebound host with the port", {good, "Host: evil.example:" + host_->host().substr(10)}, 403},
      {"own origin", {good, "Origin: " + host_->base()}, 400},
      {"localhost origin and host",
       {good, "Origin: http://localhost:" + host_->host().substr(10),
        "Host: localhost:" + host_->host().substr(10)},
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(request(url, &body, c.headers).status, c.status);
  }
  // The event stream takes the token as a query parameter and checks it the same way.
  EXPECT_EQ(request(host_->base() + "/channels?token=nope", nullptr, {}).status, 401);
  // The token is right this time, so the 403 shows that the Host check covers the event stream as
  // well.
  EXPECT_EQ(
      request(host_->base() + "/channels?token=" + host_->token(), nullptr, {"Host: evil.example"})
          .status,
      403);
}

TEST_F(BridgeProcess, TwoSlowCallsInFlightBothAnswer) {
  // ipc blocks until its answer is there, so each call needs its own thread. std::launch::async
  // forces that; the default policy could put off the second call until get(), and the two would
  // never overlap.
  auto first = std::async(std::launch::async, [] { return host_->ipc("test_rendezvous", "{}"); });
  auto second = std::async(std::launch::async, [] { return host_->ipc("test_rendezvous", "{}"); });
  EXPECT_EQ(first.get().body, "\"met\"");
  EXPECT_EQ(second.get().body, "\"met\"");
}

TEST_F(BridgeProcess, RawBodiesAndTheirHeadersReachTheCommand) {
  // The length is given because a plain literal would end at the zero byte and send one byte
  // instead of three.
  const std::string bytes("a\0b", 3);
  auto a = request(host_->base() + "/ipc/test_bytes", &bytes,
                   {"Authorization: Bearer " + host_->token(),
                    "Content-Type: application/octet-stream", "X-Part-Number: 7"});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.content_type, "application/octet-stream");
  // The 13 bytes are 3 of body, 3 for "|7|" and 7 for "no-auth". The request did carry an
  // Authorization header, yet the expected answer says the command saw none.
  EXPECT_EQ(a.body, std::string("a\0b|7|no-auth", 13));
}

// Reads the event stream until `done(seen)` holds; `on_ready` runs once the ready event came.
std::string read_stream(const std::vector<std::string>& headers,
                        const std::function<bool(const std::string&)>& done,
                        const std::function<void()>& on_ready = {}) {
  // Carries the state through libcurl's void pointer. It points at the caller's callables, which
  // is sound because the transfer finishes before read_stream returns.
  struct Reader {
    std::string seen;
    bool ready = false;
    const std::function<bool(const std::string&)>* done;
    const std::function<void()>* on_ready;
  } reader{{}, false, &done, &on_ready};
  CURL* h = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& x : headers) {
    list = curl_slist_append(list, x.c_str());
  }
  std::string url =
      BridgeProcess_host()->base() + "/channels?token=" + BridgeProcess_host()->token();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  // Also bounds a stream whose done never holds: the caller then gets the text received so far,
  // and its comparison fails instead of hanging.
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reader);
  // The plus turns the lambda into a plain function pointer; curl_easy_setopt is variadic and
  // couldn't convert a closure object itself.
  curl_easy_setopt(
      h, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* p) -> size_t {
        auto* r = static_cast<Reader*>(p);
        // An event can be split over several chunks, so both searches run over everything seen so
        // far, not over the new chunk.
        r->seen.append(data, size * n);
        if (!r->ready && r->seen.find("event: ready\n") != std::string::npos) {
          // Set before the call so that on_ready runs once. It runs on the reading thread inside
          // the callback, and no more of the stream is read until it returns.
          r->ready = true;
          if (*r->on_ready) {
            (*r->on_ready)();
          }
        }
        return (*r->done)(r->seen) ? 0 : size * n;  // 0 ends the stream
      });
  // Ending through done makes libcurl report a write error, so the result says nothing about
  // success and the collected text is what counts.
  curl_easy_perform(h);
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  return reader.seen;
}

// The stream without its "id: N" lines, and whether those ids rose one by one.
std::pair<std::string, bool> strip_ids(const std::string& stream) {
  // The first id may be any number, since the bridge's counter can be ahead from earlier tests;
  // each later one must be exactly one higher. Ids 7, 8, 9 give true, 7, 9 gives false.
  std::string out;
  bool rising = true;
  long last = -1;
  std::istringstream in(stream);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("id: ", 0) == 0) {
      long id = std::stol(line.substr(4));
      rising = rising && (last < 0 || id == last + 1);
      last = id;
      continue;
    }
    // getline drops the newline, so it is put back; the blank lines that separate events survive
    // this way.
    out += line + "\n";
  }
  return {out, rising};
}

TEST_F(BridgeProcess, ChannelMessagesArriveInOrderOverTheEventStream) {
  constexpr int count = 300;
  // With 300 messages this is "n":299 with its closing braces and the blank line, so the reader
  // stops only once the last event is complete.
  const std::string last = "\"n\":" + std::to_string(count - 1) + "}}\n\n";
  std::promise<void> ready;
  auto stream = std::async(std::launch::async, [&] {
    return read_stream(
        {}, [&](const std::string& seen) { return seen.find(last) != std::string::npos; },
        [&] { ready.set_value(); });
  });
  // The command may start only when the stream is connected; otherwise this would test buffered
  // messages instead of live delivery.
  ASSERT_EQ(ready.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto a = host_->ipc("test_channel",
                      R"({"onEvent":"__CHANNEL__:5","count":)" + std::to_string(count) + "}");
  EXPECT_EQ(a.body, std::to_string(count));
  const std::string raw = stream.get();
  auto [seen, rising] = strip_ids(raw);
  EXPECT_TRUE(rising);
  // The answer names the last message sent before it, so the page knows what to wait for.
  const auto last_id_at = raw.rfind("id: ");
  ASSERT_NE(last_id_at, std::string::npos);
  // The offset skips the four characters of "id: ". The raw text is used because strip_ids has
  // removed these lines from seen.
  EXPECT_EQ(a.event_id(), std::stol(raw.substr(last_id_at + 4)));

  std::string want = "event: ready\ndata: {}\n\n";
  // Building the whole expected stream and comparing it at once catches a lost, doubled or swapped
  // message as well as a wrong frame.
  for (int i = 0; i < count; ++i) {
    want += R"(data: {"id":5,"message":{"type":"progress","n":)" + std::to_string(i) + "}}\n\n";
  }
  EXPECT_EQ(seen, want);

  // A channel argument has to have the "__CHANNEL__:<number>" form; another string is refused like
  // any bad argument.
  auto refused = host_->ipc("test_channel", R"({"onEvent":"channel-5","count":1})");
  EXPECT_EQ(refused.status, 400);
}

TEST_F(BridgeProcess, BufferedMessagesGoToTheReconnectingPageButNotToANewOne) {
  // Sent while no stream is connected: a reconnecting EventSource (Last-Event-ID) gets them.
  ASSERT_EQ(host_->ipc("test_channel", R"({"onEvent":"__CHANNEL__:9","count":2})").status, 200);
  // The header plays the reconnecting page. Reading stops at the second message, n = 1, so both
  // buffered ones are in the text.
  auto resumed = read_stream({"Last-Event-ID: 0"}, [](const std::string& seen) {
    return seen.find("\"n\":1}}\n\n") != std::string::npos;
  });
  EXPECT_EQ(strip_ids(resumed).first,
            "event: ready\ndata: {}\n\n"
            "data: {\"id\":9,\"message\":{\"type\":\"progress\",\"n\":0}}\n\n"
            "data: {\"id\":9,\"message\":{\"type\":\"progress\",\"n\":1}}\n\n");

  // A freshly loaded page starts its channel ids at 1 again: older messages must not reach it.
  ASSERT_EQ(host_->ipc("test_channel", R"({"onEvent":"__CHANNEL__:1","count":2})").status, 200);
  // Without Last-Event-ID this counts as a new page. The message on channel 2 is sent once the
  // stream is ready and serves as an end mark: a leftover from channel 1 delivered ahead of it
  // would show up in the text and break the comparison.
  auto fresh = read_stream(
      {}, [](const std::string& seen) { return seen.find("\"id\":2,") != std::string::npos; },
      [] { host_->ipc("test_channel", R"({"onEvent":"__CHANNEL__:2","count":1})"); });
  EXPECT_EQ(strip_ids(fresh).first,
            "event: ready\ndata: {}\n\n"
            "data: {\"id\":2,\"message\":{\"type\":\"progress\",\"n\":0}}\n\n");
}

TEST_F(BridgeProcess, ServesThePageForEveryUnknownPathAndRefusesOtherMethods) {
  // No token is sent: the page itself must load without one. Even a missing asset gets the HTML
  // with status 200, not a 404.
  for (const char* path : {"/", "/index.html", "/tools/s3?x=1", "/assets/missing.js"}) {
    SCOPED_TRACE(path);
    auto a = request(product_->base() + path, nullptr, {});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.content_type, "text/html; charset=utf-8");
    EXPECT_NE(a.body.find("<html"), std::string::npos);
  }
  EXPECT_EQ(request(product_->base() + "/", nullptr, {}, "DELETE").status, 405);
  // Paths under /ipc/ are exempt from the page fallback, so a GET there is a wrong method, even
  // for a name that isn't a command.
  EXPECT_EQ(request(product_->base() + "/ipc/x", nullptr, {}, "GET").status, 405);
}

TEST_F(BridgeProcess, PluginCallsAreCheckedAgainstThePermissionSet) {
  const std::vector<std::string> auth = {"Authorization: Bearer " + host_->token(),
                                         "Content-Type: application/json"};
  const std::string log_line = R"({"level":3,"message":"from the page"})";
  auto logged = request(host_->base() + "/plugin/log/log", &log_line, auth);
  EXPECT_EQ(logged.status, 200);
  EXPECT_EQ(logged.body, "null");
  const std::string empty = "{}";
  // The token is valid here, so the refusal comes from the permission set; it is a 400 with a
  // sentence, not a 401 or 403.
  auto refused = request(host_->base() + "/plugin/shell/execute", &empty, auth);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(
      refused.body,
      R"("plugin:shell|execute not allowed: the permission set of this window does not grant it")");
  // The same call that succeeded above, now without a token, shows that the permission doesn't
  // replace the token.
  EXPECT_EQ(request(host_->base() + "/plugin/log/log", &log_line, {}).status, 401);
}

TEST_F(BridgeProcess, MalformedOrOversizedRequestsGetAClearStatus) {
  const std::string port = host_->host().substr(10);
  const std::string host = "Host: " + host_->host() + "\r\n";
  const std::string auth = "Authorization: Bearer " + host_->token() + "\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    const char* status;
  };
  // For the chunked and huge bodies no body bytes follow the head, so the bridge has to answer
  // from the headers alone; waiting for the announced data would stall the exchange. The last case
  // is a valid request: HTTP/1.0 is served, with an HTTP/1.1 status line.
  const std::vector<Case> cases = {
      {"garbage", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"two hosts", "GET / HTTP/1.1\r\n" + host + host + "\r\n", "HTTP/1.1 400 Bad Request"},
      {"chunked body",
       "POST /ipc/test_echo HTTP/1.1\r\n" + host + auth + "Transfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 411 Length Required"},
      {"huge body",
       "POST /ipc/test_echo HTTP/1.1\r\n" + host + auth + "Content-Length: 99999999999\r\n\r\n",
       "HTTP/1.1 413 Content Too Large"},
      {"bad length",
       "POST /ipc/test_echo HTTP/1.1\r\n" + host + auth + "Content-Length: -1\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"huge head", "GET / HTTP/1.1\r\n" + host + "X: " + std::string(70'000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"no host", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden"},
      {"HTTP/1.0 page", "GET / HTTP/1.0\r\n" + host + "\r\n", "HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case opens its own connection, so bytes left over from one malformed request can't
    // spill into the next.
    EXPECT_EQ(raw_exchange(port, c.bytes), c.status);
  }
  // The bridge still answers afterwards.
  EXPECT_EQ(host_->ipc("test_echo", R"({"options":{"name":"after"}})").status, 200);
}

TEST(BridgeRestart, TheRestartedProcessKeepsTheAddressAndTokenSoThePageCarriesOn) {
  // A bridge of its own, because restarting one of the shared pair would disturb the other tests.
  Bridge bridge(NEBRIX_TEST_HOST_BIN);
  ASSERT_FALSE(bridge.token().empty()) << bridge.line();
  const std::string body = "{}";
  // The call itself gets no answer: the process is replaced while it runs.
  request(bridge.base() + "/plugin/process/restart", &body,
          {"Authorization: Bearer " + bridge.token(), "Content-Type: application/json"});
  // The output is read through the same Child as before the restart, so the replaced process must
  // keep writing to the original pipe.
  EXPECT_EQ(bridge.child().read_line(60'000), "Stratodesk is running in release mode");
  // An equal line means an equal port and token, and that is what lets the ipc call below work
  // with the values parsed at the first start.
  EXPECT_EQ(bridge.child().read_line(60'000), bridge.line());
  auto after = bridge.ipc("test_echo", R"({"options":{"name":"again"}})");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, R"({"name":"again"})");
}

// Uses Child directly, since the exit status and the error text are wanted here and no address
// line will come. XDG_DATA_HOME names a regular file, so no folder can be created beneath it.
TEST(BridgeStartup, AFailingSetupHookStopsWithItsMessageAndStatus101) {
  const std::string home = make_temp_dir();
  // A file where the data folder's parent should be.
  std::ofstream(home + "/blocked") << "x";
  Child child({NEBRIX_BIN, "--serve"}, {{"HOME", home},
                                        {"XDG_DATA_HOME", home + "/blocked"},
                                        {"XDG_CONFIG_HOME", home + "/config"},
                                        {"SHELL", "/bin/sh"}});
  EXPECT_EQ(child.read_line(60'000).value_or(""), "Stratodesk is running in release mode");
  // nullopt, unlike an empty string, means that no further line came at all.
  EXPECT_EQ(child.read_line(60'000), std::nullopt);  // no address line
  EXPECT_EQ(child.wait_exit(60'000), 101);
  EXPECT_NE(child.stderr_text().find("Failed to create app data directory: "), std::string::npos)
      << child.stderr_text();
  // There is no Bridge here to remove the temporary home, so the test does it.
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace nebrix::testing
