// A workloads section watch against kubectl on the same fixture API server, in the same run:
// start (all seven workload kinds) to the "replace" of every pod row against kubectl's paged
// list; a burst of pod changes to their "upsert" messages against kubectl's watch output; the
// resident memory over the list and the burst. Prints a Markdown report on stdout.
//
//   k8s_watch_bench [pods, default 30000] [namespaces, default 300] [deployments, default 5000]
//                   [pods changed in the burst, default 5000]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include "app_state.hpp"
#include "brookvault/k8s_section_watch_commands.hpp"
#include "command_table.hpp"
#include "kube_fixture.hpp"

namespace {

using namespace nebrix;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The colon is added to the name so that only the exact field matches. Used with VmRSS for the
// current resident size and VmHWM for its peak, both in KiB; a missing field gives 0.
long status_kib(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string key = std::string(field) + ":";
  for (std::string l; std::getline(f, l);) {
    if (l.rfind(key, 0) == 0) {
      return std::stol(l.substr(key.size()));
    }
  }
  return 0;
}

// Everything but the phase follows from i, so calling it again with another phase yields the same
// pod, changed. The burst depends on that. With 300 namespaces, pod 301 is p-301 in ns-1.
Json pod(int i, int namespaces, const std::string& phase) {
  auto name = fmt::format("p-{}", i);
  return {{"kind", "Pod"},
          {"metadata",
           {{"name", name},
            {"namespace", fmt::format("ns-{}", i % namespaces)},
            {"labels", {{"app", fmt::format("d-{}", i % 5000)}}}}},
          {"spec", {{"nodeName", "node-a"}, {"containers", Json::array({{{"name", "app"}}})}}},
          {"status", {{"phase", phase}}}};
}

// Times the arrival of the pod replace and of every pod upsert by name.
class Sink : public runtime::ChannelSink {
 public:
  void deliver(std::uint64_t, std::string message_json) override {
    auto m = Json::parse(message_json);
    // Taken before the lock, so time spent waiting for mu is not added to a latency.
    auto now = Clock::now();
    std::lock_guard l(mu);
    auto type = m.value("type", "");
    // Seven kinds are watched, and each may send its own replace; only the pod one is timed.
    if (type == "replace" && m["kind"] == "pod") {
      pod_rows = m["items"].size();
      replaced_at = now;
    } else if (type == "upsert" && m["kind"] == "pod") {
      upserts.emplace_back(m["item"]["name"].get<std::string>(), now);
    }
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  std::size_t pod_rows = 0;
  Clock::time_point replaced_at;
  std::vector<std::pair<std::string, Clock::time_point>> upserts;
};

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
  double max = 0;
};
// Sorts its own copy and returns zeros for an empty list, so a run with no samples still prints a
// row.
Percentiles percentiles(std::vector<double> v) {
  if (v.empty()) {
    return {};
  }
  std::ranges::sort(v);
  auto at = [&](double q) {
    // The product is cut to an index: of 5,000 values p50 is v[2500] and p99 is v[4950]. The min
    // keeps a quantile of 1 from reaching one past the end.
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
  };
  return {at(0.5), at(0.99), v.back()};
}

}  // namespace

// Measures kubectl's list, then our session's first pod replace, then sends one burst of changes
// to both watches while they run side by side. Memory readings are placed between these steps, so
// moving a step changes what they cover.
int main(int argc, char** argv) {
  const int pods = argc > 1 ? std::stoi(argv[1]) : 30000;
  const int namespaces = argc > 2 ? std::stoi(argv[2]) : 300;
  const int deployments = argc > 3 ? std::stoi(argv[3]) : 5000;
  // Capped at the pod count, because the burst changes pods that already exist and its waits
  // expect that many modifications.
  const int burst = std::min(pods, argc > 4 ? std::stoi(argv[4]) : 5000);
  ::setenv("SHELL", "/bin/true", 1);

  Json objects = Json::array();
  for (int i = 0; i < pods; ++i) {
    objects.push_back(pod(i, namespaces, "Running"));
  }
  // Each deployment comes with one replica set named after it, so the default run lists 10,000
  // objects besides the pods.
  for (int i = 0; i < deployments; ++i) {
    auto ns = fmt::format("ns-{}", i % namespaces);
    Json labels = {{"app", fmt::format("d-{}", i)}};
    objects.push_back({{"kind", "Deployment"},
                       {"metadata", {{"name", fmt::format("d-{}", i)}, {"namespace", ns}}},
                       {"spec", {{"replicas", 6}, {"selector", {{"matchLabels", labels}}}}},
                       {"status", {{"readyReplicas", 6}}}});
    objects.push_back({{"kind", "ReplicaSet"},
                       {"metadata", {{"name", fmt::format("d-{}-1", i)}, {"namespace", ns}}},
                       {"spec", {{"replicas", 6}}},
                       {"status", {{"readyReplicas", 6}}}});
  }
  testing::KubeFixture fx(Json{{"tokens", {{"tok", "admin"}}}, {"objects", objects}}, {},
                          {"--lifetime", "1800"});
  auto kc =
      fx.write_kubeconfig("- name: admin\n  user:\n    token: tok\n", {{"fx", "admin"}}, "fx");

  // kubectl's paged list of every pod.
  std::string out;
  auto k0 = Clock::now();
  // At 500 pods a page the default 30,000 take 60 requests.
  int rc = testing::run_kubectl(kc.string(), "get pods -A --chunk-size=500 -o json", out);
  double kubectl_list_ms = ms_between(k0, Clock::now());
  if (rc != 0) {
    std::cerr << "kubectl failed: " << out.substr(0, 400) << "\n";
    return 1;
  }
  // clear alone keeps the capacity. The large JSON text is given back here so it does not sit in
  // the baseline read below.
  out.clear();
  out.shrink_to_fit();
  rusage children{};
  // Reports the largest resident size among children already waited for, in KiB on Linux. It is
  // read here, before the watch below starts, so the value belongs to the list.
  getrusage(RUSAGE_CHILDREN, &children);
  long kubectl_peak_kib = children.ru_maxrss;

  // Our session: start to the pod replace.
  CommandTable table;
  AppState state;
  k8s_section_watch_commands::register_commands(table);
  auto sink = std::make_shared<Sink>();
  // Returns the handler's result untouched, so the caller decides about errors: the start is
  // checked, and the result of the final stop is dropped.
  auto call = [&](const char* name, const Json& args) {
    Call c{name, args, nullptr, Headers{}, state, sink};
    return table.find(name)->handler(c);
  };
  long rss_before = status_kib("VmRSS");
  Json kinds = Json::array(
      {"deployment", "pod", "replicaSet", "daemonSet", "statefulSet", "job", "cronJob"});
  auto s0 = Clock::now();
  auto started = call("k8s_section_watch_start",
                      {{"options",
                        {{"sessionId", "bench"},
                         {"connection", {{"kind", "kubeconfig"}, {"path", kc.string()}}},
                         {"section", "workloads"},
                         {"kinds", kinds},
                         {"namespace", ""}}},
                       {"onEvent", "__CHANNEL__:1"}});
  if (!started) {
    std::cerr << started.error() << "\n";
    return 1;
  }
  {
    std::unique_lock l(sink->mu);
    // Compares the row count with the full number of pods, so a replace that held only part of
    // them would not end the wait.
    sink->cv.wait_for(l, 600s, [&] { return sink->pod_rows == static_cast<std::size_t>(pods); });
  }
  double replace_ms = ms_between(s0, sink->replaced_at);
  std::this_thread::sleep_for(2s);  // the other kinds' lists settle
  // Hands freed heap pages back to the kernel, so the listed figure is closer to what the session
  // really keeps than to leftovers from parsing.
  malloc_trim(0);
  long rss_listed = status_kib("VmRSS");

  // kubectl's watch, started and listed before the burst.
  // The shell names kubectl's pid first, so that the watch can be ended.
  std::string watch_cmd = "echo $$; KUBECONFIG='" + kc.string() +
                          "' exec kubectl get pods -A -w --output-watch-events -o json "
                          "2>/dev/null";
  FILE* watch = popen(watch_cmd.c_str(), "r");
  pid_t watch_pid = 0;
  // This first line has to be read before the reader thread starts, or the pid would end up among
  // the watch events.
  if (std::array<char, 64> first{}; fgets(first.data(), first.size(), watch) != nullptr) {
    watch_pid = static_cast<pid_t>(std::stol(first.data()));
  }
  std::mutex wmu;
  std::condition_variable wcv;
  int added = 0;
  std::vector<std::pair<std::string, Clock::time_point>> modified;
  // Reads kubectl's events on its own thread and shares added and modified with main under wmu,
  // while our own messages arrive through the sink under its mutex.
  std::jthread reader([&] {
    std::array<char, 65536> line{};
    while (fgets(line.data(), line.size(), watch) != nullptr) {
      std::string_view l(line.data());
      if (l.starts_with("{\"type\":\"ADDED\"")) {
        std::lock_guard g(wmu);
        ++added;
        wcv.notify_all();
      } else if (l.starts_with("{\"type\":\"MODIFIED\"")) {
        // Stamped before the parse, so the cost of reading the JSON here is not charged to
        // kubectl.
        auto at = Clock::now();
        // Parsing without exceptions turns a broken line into a discarded value. It is stored with
        // an empty name, which matches no sent pod and so yields no latency.
        auto event = Json::parse(l, nullptr, false);
        std::string name =
            event.is_discarded() ? "" : event["object"]["metadata"].value("name", "");
        std::lock_guard g(wmu);
        modified.emplace_back(std::move(name), at);
        wcv.notify_all();
      }
    }
  });
  {
    std::unique_lock l(wmu);
    // kubectl prints its first listing as one event holding the whole list.
    wcv.wait_for(l, 600s, [&] { return added >= 1; });
  }
  std::this_thread::sleep_for(3s);

  // The burst: `burst` pods change, sent as fast as the fixture's control calls go (its control
  // body travels in the query, so in batches); each change is timed from its batch's send.
  {
    std::lock_guard l(sink->mu);
    // Drops any upserts that came while the lists settled, so the count below starts from zero.
    sink->upserts.clear();
  }
  std::map<std::string, Clock::time_point> sent_at;
  std::mutex sent_mu;
  auto b0 = Clock::now();
  // A burst of 5,000 goes out as 200 calls of 25. The last batch may be smaller: with 30 pods the
  // batches are 0 to 24 and 25 to 29.
  for (int i = 0; i < burst; i += 25) {
    Json changed = Json::array();
    // Set before the batch is sent, so no message can seem to arrive earlier than its change. Time
    // spent in the control call is part of the latency for both sides.
    auto at = Clock::now();
    {
      std::lock_guard g(sent_mu);
      for (int j = i; j < std::min(burst, i + 25); ++j) {
        changed.push_back(pod(j, namespaces, "Succeeded"));
        sent_at[fmt::format("p-{}", j)] = at;
      }
    }
    fx.control("apply", changed);
  }
  double burst_ms = ms_between(b0, Clock::now());
  {
    std::unique_lock l(sink->mu);
    // Waits at most two minutes. If fewer upserts arrive, the run goes on and the report shows how
    // many of the burst were delivered.
    sink->cv.wait_for(l, 120s,
                      [&] { return sink->upserts.size() >= static_cast<std::size_t>(burst); });
  }
  {
    std::unique_lock l(wmu);
    wcv.wait_for(l, 120s, [&] { return modified.size() >= static_cast<std::size_t>(burst); });
  }
  // Gives nothing for a name that was not part of the burst, which filters out unrelated events.
  // It takes sent_mu while the caller holds the sink's or the reader's mutex; sent_mu is never
  // held while taking either of those, so the order cannot deadlock.
  auto latency = [&](const std::string& name, Clock::time_point at) -> std::optional<double> {
    std::lock_guard g(sent_mu);
    auto it = sent_at.find(name);
    if (it == sent_at.end()) {
      return std::nullopt;
    }
    return ms_between(it->second, at);
  };
  std::vector<double> ours;
  {
    std::lock_guard l(sink->mu);
    for (const auto& [name, at] : sink->upserts) {
      if (auto d = latency(name, at)) {
        ours.push_back(*d);
      }
    }
  }
  std::vector<double> theirs;
  {
    std::lock_guard l(wmu);
    for (const auto& [name, at] : modified) {
      if (auto d = latency(name, at)) {
        theirs.push_back(*d);
      }
    }
  }
  // VmHWM is the highest resident size since the process started, so it covers building the
  // objects and the kubectl list as well as the session.
  long peak_kib = status_kib("VmHWM");
  std::this_thread::sleep_for(1s);
  malloc_trim(0);
  long rss_after = status_kib("VmRSS");
  (void)call("k8s_section_watch_stop", {{"sessionId", "bench"}});
  // kubectl's watch does not end by itself and pclose waits for it, so the signal has to come
  // first. The check matters too: kill with pid 0 would signal this whole process group.
  if (watch_pid > 0) {
    kill(watch_pid, SIGTERM);
  }
  pclose(watch);
  reader.join();

  auto o = percentiles(ours);
  auto t = percentiles(theirs);
  // Sizes are divided as whole numbers, so MiB values are rounded down: 2,047 KiB prints as 1.
  std::cout << fmt::format(
      "| measure | ours | kubectl | ratio |\n|---|---|---|---|\n"
      "| start to the replace of {} pod rows (7 kinds) | {:.0f} ms | list {:.0f} ms | {:.2f} |\n"
      "| change to upsert, p50 / p99 / max | {:.0f} / {:.0f} / {:.0f} ms | {:.0f} / {:.0f} / "
      "{:.0f} ms | |\n"
      "| changes delivered (sent in {:.0f} ms) | {} of {} | {} of {} | |\n"
      "| resident memory: before, listed, peak, after the burst | {} / {} / {} / {} MiB | peak "
      "{} MiB (list) | |\n",
      pods, replace_ms, kubectl_list_ms, replace_ms / kubectl_list_ms, o.p50, o.p99, o.max, t.p50,
      t.p99, t.max, burst_ms, ours.size(), burst, theirs.size(), burst, rss_before / 1024,
      rss_listed / 1024, peak_kib / 1024, rss_after / 1024, kubectl_peak_kib / 1024);
  return 0;
}
