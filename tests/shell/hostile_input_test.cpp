// A local attacker and hostile input against the built binary, through the browser bridge:
// private files, scopes and paths, log lines, the bridge's door (issue 14).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bridge_client.hpp"
#include "brookvault/csv_remote.hpp"
#include "peers/http_fixture.hpp"
#include "process_fixture.hpp"

namespace nebrix::testing {
namespace {

namespace fs = std::filesystem;

// The folder name the bridge uses under each of its base folders; the paths built in Home match
// the bridge's only while this is the same name.
constexpr const char* app_id = "com.morvenly.nebrix";

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  // lstat judges a link itself and not its target. No case expects 01000, so a missing file fails
  // the comparison instead of passing for some real mode.
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000;  // 01000: missing
}

// A file that can't be opened reads as an empty string, so a comparison with known text also
// proves that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Whether `argv` succeeds when run as the unprivileged user `nobody`.
bool succeeds_as_nobody(const std::string& command) {
  // The command stands between single quotes and must not hold one itself. The inner shell splits
  // it at spaces, so paths in it must have none.
  const std::string line = "setpriv --reuid=nobody --regid=nogroup --clear-groups -- sh -c '" +
                           command + "' 2>/dev/null";
  // False also comes back when setpriv is missing or may not switch users, so a caller that
  // expects a failure must first show that a harmless command succeeds.
  const int rc = std::system(line.c_str());  // NOLINT(concurrency-mt-unsafe, cert-env33-c)
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// A home with the data, config and cache folders of one bridge process under it.
struct Home {
  std::string root = make_temp_dir();
  fs::path data() const { return fs::path(root) / "data" / app_id; }
  fs::path config() const { return fs::path(root) / "config" / app_id; }
  fs::path cache() const { return fs::path(root) / "cache" / app_id; }
  // All three XDG folders and HOME point below the same root, which keeps a test's bridge away
  // from the folders of the user who runs the tests.
  std::map<std::string, std::string> env() const {
    return {{"HOME", root},
            {"XDG_DATA_HOME", root + "/data"},
            {"XDG_CONFIG_HOME", root + "/config"},
            {"XDG_CACHE_HOME", root + "/cache"}};
  }
  // Declare a Home before the Bridge that uses it: locals are destroyed in reverse order, so the
  // bridge goes first and the folder after it. A copy of a Home would delete the same folder when
  // it ends.
  ~Home() { fs::remove_all(root); }
};

// The address is pasted in without escaping, so it must hold no quote or backslash.
std::string csv_open_url(const std::string& url) {
  return R"({"source":{"kind":"url","url":")" + url + R"("}})";
}

TEST(PrivateFiles, DataConfigCacheAndTheirFilesAreOwnerOnlyEvenWhenAnEarlierRunLeftThemOpen) {
  Home home;
  // What an earlier version left: open folders and a world-readable database and WAL.
  fs::create_directories(home.data());
  fs::create_directories(home.config());
  // permissions() sets the bits exactly, whatever the umask is, so the folders really are open to
  // others before the bridge starts.
  fs::permissions(home.data(), fs::perms(0755));
  fs::permissions(home.config(), fs::perms(0755));
  // Empty files are enough: what matters is that they exist with mode 0644 before the bridge opens
  // its database.
  std::ofstream(home.data() / "nebrix.db").close();
  std::ofstream(home.data() / "nebrix.db-wal").close();
  fs::permissions(home.data() / "nebrix.db", fs::perms(0644));
  fs::permissions(home.data() / "nebrix.db-wal", fs::perms(0644));

  test_peers::HttpFixture server;
  server.set_body("/data.csv", "id,name\n1,presigned secret\n2,more\n");
  Bridge bridge(NEBRIX_BIN, home.env());
  ASSERT_FALSE(bridge.token().empty()) << bridge.line();
  auto opened = bridge.ipc("csv_open", csv_open_url(server.url("/data.csv")));
  ASSERT_EQ(opened.status, 200) << opened.body;

  ::setenv("XDG_CACHE_HOME", (home.root + "/cache").c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  // The cache variable is set in this process just for this call, so that the name worked out here
  // is the one the bridge, with the same value in its environment, downloads to.
  const fs::path download = csv_remote::temp_path(server.url("/data.csv"));
  ::unsetenv("XDG_CACHE_HOME");  // NOLINT(concurrency-mt-unsafe)
  EXPECT_EQ(download.parent_path(), home.cache() / "stratodesk-csv");
  // The exact text shows that this is the file the bridge filled, so the mode checks below are
  // made on the real download.
  EXPECT_EQ(slurp(download), "id,name\n1,presigned secret\n2,more\n");

  struct Case {
    fs::path path;
    unsigned mode;
  };
  // These modes are read while the bridge is still running, because SQLite normally removes the
  // -wal and -shm files when the last connection closes. The database and -wal start at 0644 and
  // must be tightened; the -shm file is new and must be created private.
  const std::vector<Case> cases = {
      {home.data(), 0700},
      {home.data() / "nebrix.db", 0600},
      {home.data() / "nebrix.db-wal", 0600},
      {home.data() / "nebrix.db-shm", 0600},
      {home.data() / "csv-index", 0700},
      {home.config(), 0700},
      {home.cache(), 0700},
      {download.parent_path(), 0700},
      {download, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(mode_of(c.path), c.mode);
  }
  // Every sidecar the open wrote.
  int sidecars = 0;
  for (const auto& e : fs::directory_iterator(home.data() / "csv-index")) {
    SCOPED_TRACE(e.path().string());
    EXPECT_EQ(mode_of(e.path()), 0600u);
    ++sidecars;
  }
  // With an empty folder the loop above checks nothing and would pass, so at least one sidecar is
  // required.
  EXPECT_GT(sidecars, 0);

  // Another local user can read none of it.
  if (::geteuid() == 0) {
    // This comes first because the checks below expect failure: if setpriv could not switch users,
    // they would all pass without having tried to read anything.
    EXPECT_TRUE(succeeds_as_nobody("true")) << "setpriv cannot switch to nobody here";
    for (const fs::path& p : {download, home.data() / "nebrix.db"}) {
      SCOPED_TRACE(p.string());
      EXPECT_FALSE(succeeds_as_nobody("cat " + p.string()));
    }
    EXPECT_FALSE(succeeds_as_nobody("ls " + download.parent_path().string()));
  }
}

TEST(PrivateFiles, ALinkOrAFilePlantedAtTheDownloadNamesIsNeverWrittenThroughOrTrusted) {
  Home home;
  test_peers::HttpFixture server;
  const std::string body = "id,name\n1,real\n";
  server.set_body("/r.csv", body);
  ::setenv("XDG_CACHE_HOME", (home.root + "/cache").c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  const fs::path download = csv_remote::temp_path(server.url("/r.csv"));
  ::unsetenv("XDG_CACHE_HOME");  // NOLINT(concurrency-mt-unsafe)
  // The folders are made in advance because the link has to be in place before the bridge starts
  // its download, and they get the private modes so that the planted link is the one thing out of
  // order.
  fs::create_directories(download.parent_path());
  fs::permissions(home.cache(), fs::perms(0700));
  fs::permissions(download.parent_path(), fs::perms(0700));
  const fs::path victim = fs::path(home.root) / "victim.txt";
  std::ofstream(victim) << "keep me";
  fs::path part = download;
  // += appends to the name without a separator, so the planted link is the download's full name
  // followed by ".part".
  part += ".part";
  fs::create_symlink(victim, part);

  Bridge bridge(NEBRIX_BIN, home.env());
  auto opened = bridge.ipc("csv_open", csv_open_url(server.url("/r.csv")));
  ASSERT_EQ(opened.status, 200) << opened.body;
  // Opening the planted name for writing in the ordinary way would follow the link and overwrite
  // this text.
  EXPECT_EQ(slurp(victim), "keep me");
  EXPECT_EQ(slurp(download), body);
  EXPECT_EQ(mode_of(download), 0600u);
  // symlink_status asks about the link itself. A plain exists(part) would follow a link left
  // behind to victim.txt and so answer for the wrong file.
  EXPECT_FALSE(fs::exists(fs::symlink_status(part)));

  // The old shared place is not read: a ready file there is no download of this address.
  const fs::path shared = fs::temp_directory_path() / "stratodesk-csv" / download.filename();
  EXPECT_NE(download.parent_path(), shared.parent_path());
}

TEST(ScopesAndPaths, ADanglingLinkInsideTheScopeCannotWriteOutsideIt) {
  Home home;
  // The bridge has to start before the links are made: nothing else in this test creates the data
  // folder, and create_symlink fails without it.
  Bridge bridge(NEBRIX_TEST_HOST_BIN, home.env());
  ASSERT_FALSE(bridge.token().empty()) << bridge.line();
  const fs::path outside = fs::path(home.root) / "outside";
  fs::create_directories(outside);
  // The target's folder exists but the target doesn't, so a write that followed the link would
  // succeed and create the file outside the scope.
  fs::create_symlink(outside / "planted.txt", home.data() / "link");
  fs::create_symlink(home.data() / "inner.txt", home.data() / "inner-link");
  std::ofstream(home.data() / "source.txt") << "data";
  const std::string link = (home.data() / "link").string();

  struct Case {
    const char* call;
    std::string args;
  };
  // Appending, replacing, writing bytes, copying and truncating are each tried, since any one of
  // them could create the target by following the link.
  const std::vector<Case> refused = {
      {"write_text_file", R"({"path":")" + link + R"(","contents":"x","options":{"append":true}})"},
      {"write_text_file", R"({"path":")" + link + R"(","contents":"x"})"},
      {"write_file", R"({"path":")" + link + R"(","contents":[120]})"},
      {"copy_file", R"({"fromPath":")" + (home.data() / "source.txt").string() + R"(","toPath":")" +
                        link + R"("})"},
      {"truncate", R"({"path":")" + link + R"("})"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args);
    auto a = bridge.plugin("fs", c.call, c.args);
    EXPECT_EQ(a.status, 400);
    EXPECT_NE(a.body.find("is outside the file system scope of this window"), std::string::npos)
        << a.body;
    // Checked after every call, so a file that does appear is reported with the arguments that
    // created it.
    EXPECT_FALSE(fs::exists(outside / "planted.txt"));
  }
  // A dangling link to a place inside the scope is refused too: a link never chooses where a
  // file is created.
  auto inner = bridge.plugin(
      "fs", "write_text_file",
      R"({"path":")" + (home.data() / "inner-link").string() + R"(","contents":"in"})");
  EXPECT_EQ(inner.status, 400) << inner.body;
  // The target is inside the scope here, so the refusal is worded differently: the trouble is the
  // missing target, not the place.
  EXPECT_NE(inner.body.find("' is a link to a file that does not exist. Choose another file name."),
            std::string::npos)
      << inner.body;
  EXPECT_FALSE(fs::exists(home.data() / "inner.txt"));
}

TEST(ScopesAndPaths, APathWithANulByteIsRefusedAndNothingIsWritten) {
  Home home;
  Bridge bridge(NEBRIX_TEST_HOST_BIN, home.env());
  ASSERT_FALSE(bridge.token().empty()) << bridge.line();
  const std::string dir = home.data().string();
  const std::string nul = dir + "/a\\u0000b";  // JSON for "<dir>/a", NUL, "b"
  struct Case {
    const char* command;
    std::string args;
    std::string error;
  };
  // The answer's body is itself a JSON string, hence the outer quotes. The key is the top-level
  // argument, so csv_open reports "source" although the path sits one level deeper.
  auto arg_error = [](const char* key, const char* command) {
    return "\"invalid args `" + std::string(key) + "` for command `" + command +
           "`: the path contains a NUL byte\"";
  };
  const std::vector<Case> cases = {
      {"save_file_to_disk", R"({"filePath":")" + nul + R"(","data":[104,105]})",
       arg_error("filePath", "save_file_to_disk")},
      {"create_directory", R"({"path":")" + nul + R"("})", arg_error("path", "create_directory")},
      {"check_file_exists", R"({"filePath":")" + nul + R"("})",
       arg_error("filePath", "check_file_exists")},
      {"get_file_info", R"({"filePath":")" + nul + R"("})", arg_error("filePath", "get_file_info")},
      {"table_export_save",
       R"({"data":{"headers":["A"],"rows":[["1"]]},"format":"csv","filePath":")" + nul + R"("})",
       arg_error("filePath", "table_export_save")},
      {"csv_probe", R"({"path":")" + nul + R"("})", arg_error("path", "csv_probe")},
      {"csv_open", R"({"source":{"kind":"local","path":")" + nul + R"("}})",
       arg_error("source", "csv_open")},
      {"k8s_list_kube_contexts", R"({"path":")" + nul + R"("})",
       arg_error("path", "k8s_list_kube_contexts")},
      {"sso_cache_list", R"({"dir":")" + nul + R"("})", arg_error("dir", "sso_cache_list")},
  };
  // A system call that takes a C string stops at the NUL and would see "<dir>/a". With a file
  // already there, any such cut shows as changed text.
  std::ofstream(dir + "/a") << "untouched";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto a = bridge.ipc(c.command, c.args);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, c.error);
  }
  // The plug-in commands word the error differently, with the command as prefix and no argument
  // name. The unused "contents" lets the same arguments serve all three calls.
  for (const char* call : {"write_text_file", "exists", "read_text_file"}) {
    SCOPED_TRACE(call);
    auto a = bridge.plugin("fs", call, R"({"path":")" + nul + R"(","contents":"x"})");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, "\"plugin:fs|" + std::string(call) + ": the path contains a NUL byte\"");
  }
  EXPECT_EQ(slurp(dir + "/a"), "untouched");
  // A staged write to the cut-off path could leave its temporary behind even if the file itself
  // stayed as it was.
  EXPECT_FALSE(fs::exists(dir + "/a.tmp"));
}

TEST(LogLines, ControlCharactersInLoggedValuesCannotStartALineOfTheirOwn) {
  Home home;
  Bridge bridge(NEBRIX_TEST_HOST_BIN, home.env());
  ASSERT_FALSE(bridge.token().empty()) << bridge.line();
  // It has the shape of a log line, with time, level and source, so on a line of its own a reader
  // could not tell it from a real one.
  const std::string forged = "2026-01-01T00:00:00+0000 error nebrix::secure_store: forged";
  struct Case {
    std::string args;     // plugin/log/log
    std::string written;  // what the log line must hold instead
  };
  const std::vector<Case> cases = {
      {R"({"level":5,"message":"a\n)" + forged + R"("})", "a\\n" + forged},
      {R"({"level":4,"message":"b\r)" + forged + R"("})", "b\\r" + forged},
      {R"({"level":3,"message":"c\u001b[2J\u0007"})", "c\\x1b[2J\\x07"},
      {R"({"level":3,"message":"d\u2028)" + forged + R"(\u0085"})",
       "d\\u2028" + forged + "\\u0085"},
      {R"({"level":5,"message":"e","location":"page.tsx\n)" + forged + R"("})",
       "webview:page.tsx\\n" + forged + ": e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(bridge.plugin("log", "log", c.args).status, 200);
  }
  // A console line of a save names the path the page sent.
  auto saved = bridge.ipc("save_file_to_disk", R"({"filePath":")" + home.root + R"(/x\n)" + forged +
                                                   R"(","data":[104]})");
  // The save succeeds because a file name may hold a line feed. Only its printed form is escaped,
  // so the console line below shows a backslash and an n.
  EXPECT_EQ(saved.status, 200) << saved.body;
  const std::string console = bridge.child().read_line(10'000).value_or("");
  EXPECT_EQ(console, "Attempting to save file: " + home.root + "/x\\n" + forged);

  std::string log;
  // The log comes from another process and can lag behind the answers, so it is read again up to
  // 100 times at 50 ms, about 5 seconds in all, until the text with U+0085 appears.
  for (int i = 0; i < 100 && log.find("\\u0085") == std::string::npos; ++i) {
    ::usleep(50'000);
    log = bridge.child().stderr_text();
  }
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // The forged time may appear inside a line, behind the logger's own prefix, but not at the
    // start of one.
    EXPECT_FALSE(line.starts_with("2026-01-01")) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
  for (const auto& c : cases) {
    // Escaping must not lose the message: each value is still there in full, in its written-out
    // form.
    EXPECT_NE(log.find(c.written), std::string::npos) << c.written << "\n" << log;
  }
}

}  // namespace
}  // namespace nebrix::testing

namespace nebrix::testing {
namespace {

// A connection that sends `bytes` and nothing more, kept open until the end of the test.
struct Held {
  int fd = -1;
  // An empty `bytes` opens the connection and sends nothing, which is how the tests make a silent
  // client. A failed connect leaves a negative fd, and then nothing is sent or closed.
  Held(const std::string& port, const std::string& bytes) : fd(raw_connect(port)) {
    if (fd >= 0 && !bytes.empty()) {
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
  }
  ~Held() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  // A copy would close the same descriptor twice, and the second close could hit a descriptor
  // opened in between.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

TEST(BridgeAdmission, HeadsAreJudgedBeforeAnyBodyByteIsRead) {
  Bridge bridge(NEBRIX_TEST_HOST_BIN);
  ASSERT_FALSE(bridge.token().empty()) << bridge.line();
  const std::string host = "Host: " + bridge.host() + "\r\n";
  const std::string huge = "Content-Length: 500000000\r\n";
  struct Case {
    const char* what;
    std::string head;
    const char* status;
  };
  // Each declares a 500 MB body and sends none of it: the answer must come at once.
  const std::vector<Case> cases = {
      {"no token", "POST /ipc/test_echo HTTP/1.1\r\n" + host + huge + "\r\n",
       "HTTP/1.1 401 Unauthorized"},
      {"wrong token",
       "POST /plugin/log/log HTTP/1.1\r\n" + host + "Authorization: Bearer nope\r\n" + huge +
           "\r\n",
       "HTTP/1.1 401 Unauthorized"},
      {"foreign host", "POST /ipc/test_echo HTTP/1.1\r\nHost: evil.example\r\n" + huge + "\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"foreign origin",
       "POST /ipc/test_echo HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\n" + huge +
           "\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"wrong method", "PUT /ipc/test_echo HTTP/1.1\r\n" + host + huge + "\r\n",
       "HTTP/1.1 405 Method Not Allowed"},
      {"a body for a page file", "POST / HTTP/1.1\r\n" + host + huge + "\r\n",
       "HTTP/1.1 405 Method Not Allowed"},
  };
  // Apart from the wrong one, no case carries a token, yet the foreign host and origin get 403 and
  // the wrong methods 405. Those checks therefore come before the token check, and reordering them
  // changes these answers.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Held conn(bridge.port(), c.head);
    // The head is complete but no body follows, so a bridge that waited for the body before
    // judging would give no status line here.
    EXPECT_EQ(read_status_line(conn.fd, 5), c.status);
  }
  // A refused sender that keeps sending is cut off: the bridge does not buffer its body.
  {
    Held conn(bridge.port(), cases[0].head);
    EXPECT_EQ(read_status_line(conn.fd, 5), cases[0].status);
    const std::string block(1 << 20, 'x');
    std::size_t sent = 0;
    timeval tv{5, 0};
    ::setsockopt(conn.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Up to 64 MiB is offered, far less than the declared 500 MB, so the sender never reaches the
    // end of its body.
    for (int i = 0; i < 64; ++i) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it SIGPIPE
      // would end the test process.
      ssize_t n = ::send(conn.fd, block.data(), block.size(), MSG_NOSIGNAL);
      // Stops on a connection the bridge has closed, and also when a full socket buffer has not
      // moved for the 5 seconds set above.
      if (n <= 0) {
        break;
      }
      sent += static_cast<std::size_t>(n);
    }
    // Some data is always accepted by the socket buffers on both sides before the cut-off shows,
    // so the limit is 32 MiB and not zero.
    EXPECT_LT(sent, std::size_t{32} << 20);
  }
  // After all the refusals, a proper call with the token must still get through.
  EXPECT_EQ(bridge.ipc("test_echo", R"({"options":{"name":"after"}})").status, 200);
}

TEST(BridgeAdmission, TricklingAndIdleClientsDoNotLockThePageOut) {
  Bridge bridge(NEBRIX_TEST_HOST_BIN);
  ASSERT_FALSE(bridge.token().empty()) << bridge.line();
  // More than the door holds waiting at once, and more than there are workers: each sends one
  // byte of a head (or nothing at all) and then stalls.
  std::vector<std::unique_ptr<Held>> slow;
  for (int i = 0; i < 600; ++i) {
    // Odd numbers send one byte and even ones none, 300 of each. They are held through pointers
    // because a Held can be neither copied nor moved into a vector.
    slow.push_back(std::make_unique<Held>(bridge.port(), i % 2 ? "G" : ""));
  }
  // The slow connections stay open during these rounds, so every page load and call has to get
  // past them. Three rounds show that the first success was not luck.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto page = request(bridge.base() + "/", nullptr, {});
    EXPECT_EQ(page.status, 200);
    auto call = bridge.ipc("test_echo", R"({"options":{"name":"page"}})");
    EXPECT_EQ(call.status, 200) << call.body;
  }
  // A head still incomplete at its deadline is answered 408 and closed.
  Held late(bridge.port(), "GET / HTTP/1.1\r\nHost: " + bridge.host() + "\r\n");
  // The blank line that ends a head is never sent, so only the deadline can produce an answer.
  EXPECT_EQ(read_status_line(late.fd, 30), "HTTP/1.1 408 Request Timeout");
}

TEST(BridgeAdmission, AnUnauthenticatedHeadHasASmallerCapThanTheToken) {
  Bridge bridge(NEBRIX_TEST_HOST_BIN);
  ASSERT_FALSE(bridge.token().empty()) << bridge.line();
  // One header line of about 20,000 bytes, chosen to lie between the two caps: too large for a
  // connection that has not shown the token, and accepted on one that has.
  const std::string filler = "X-Filler: " + std::string(20'000, 'a') + "\r\n";
  EXPECT_EQ(raw_exchange(bridge.port(),
                         "GET / HTTP/1.1\r\nHost: " + bridge.host() + "\r\n" + filler + "\r\n"),
            "HTTP/1.1 431 Request Header Fields Too Large");
  // The same head on a connection that has shown the token is read.
  int fd = raw_connect(bridge.port());
  ASSERT_GE(fd, 0);
  const std::string body = R"({"options":{"name":"x"}})";
  // The blank line that ends the head is left off, so that the second request can put the filler
  // in before it.
  const std::string call =
      "POST /ipc/test_echo HTTP/1.1\r\nHost: " + bridge.host() + "\r\nAuthorization: Bearer " +
      bridge.token() +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n";
  const std::string first = call + "\r\n" + body;
  ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
  // This first, small call is what shows the token on the connection. Sent as the opening request,
  // the large head would meet the smaller cap.
  EXPECT_EQ(read_status_line(fd, 10), "HTTP/1.1 200 OK");
  ::usleep(200'000);  // the rest of the first answer
  char sink[4096];
  // Empties what is left of the first answer, so that the next status line read belongs to the
  // second request. MSG_DONTWAIT ends the loop as soon as nothing is waiting.
  while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  const std::string second = call + filler + "\r\n" + body;
  ::send(fd, second.data(), second.size(), MSG_NOSIGNAL);
  // A second answer on the same descriptor also shows that the connection stayed open after the
  // first call.
  EXPECT_EQ(read_status_line(fd, 10), "HTTP/1.1 200 OK");
  ::close(fd);
}

}  // namespace
}  // namespace nebrix::testing
