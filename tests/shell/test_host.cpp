// The product's start-up plus probe commands the bridge tests call.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "app_main.hpp"
#include "args.hpp"
#include "brookvault/k8s_client.hpp"

namespace {

using namespace nebrix;

struct ProbeOptions {
  std::string name;
  static constexpr auto json_fields = std::make_tuple(json_io::field("name", &ProbeOptions::name));
  static constexpr std::string_view json_name = "ProbeOptions";
};

void add_probes(CommandTable& table) {
  table.add("test_echo", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(options, args::required<ProbeOptions>(call, "options"));
    return Reply{Json{{"name", options.name}}};
  });
  // Answers only when a second call arrives within 20 s: proves two calls run at once.
  table.add("test_rendezvous", CommandKind::async, [](const Call&) -> CommandResult {
    static std::mutex mu;
    static std::condition_variable cv;
    static int waiting = 0;
    static int generation = 0;
    std::unique_lock lock(mu);
    const int mine = generation;
    if (++waiting == 2) {
      waiting = 0;
      ++generation;
      cv.notify_all();
      return Reply{Json("met")};
    }
    if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return generation != mine; })) {
      --waiting;
      return std::unexpected(std::string("alone"));
    }
    return Reply{Json("met")};
  });
  table.add("test_channel", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(channel, args::channel(call, "onEvent"));
    NEBRIX_TRY(count, args::required<int>(call, "count"));
    for (int i = 0; i < count; ++i) {
      channel.send(Json{{"type", "progress"}, {"n", i}});
    }
    return Reply{Json(count)};
  });
  table.add("test_bytes", CommandKind::sync, [](const Call& call) -> CommandResult {
    std::string out = call.body ? *call.body : std::string("(no body)");
    auto it = call.headers.find("x-part-number");
    out += "|" + (it == call.headers.end() ? std::string("-") : it->second);
    out += "|" + std::string(call.headers.count("authorization") ? "auth-leaked" : "no-auth");
    return Bytes{std::vector<std::uint8_t>(out.begin(), out.end())};
  });
  // A body that runs out of memory, sync and on the pool.
  for (auto [name, kind] : {std::pair{"test_no_memory", CommandKind::sync},
                            std::pair{"test_no_memory_async", CommandKind::async}}) {
    table.add(name, kind, [](const Call&) -> CommandResult { throw std::bad_alloc(); });
  }
  table.add("test_bad_utf8", CommandKind::sync,
            [](const Call&) -> CommandResult { return Reply{Json(std::string("\xff"))}; });
}

}  // namespace

int main(int argc, char** argv) {
  // A window test holds the login shell on purpose; the product's 5 s limit would end it early.
  if (const char* s = std::getenv("NEBRIX_TEST_LOGIN_SHELL_LIMIT_S")) {  // NOLINT
    nebrix::k8s_client::set_login_shell_limit(std::chrono::seconds(std::atoi(s)));
  }
  return nebrix::app_main(argc, argv, add_probes);
}
