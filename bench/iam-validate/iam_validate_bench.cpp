// iam_validate_policy on large policies, the way the bridge runs it: each call on another
// long-lived worker thread, the answer taken as the JSON text the page receives. Reports the time
// of each call and the process's high-water mark after it, which must not climb from call to call.
#include <cstdio>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "brookvault/iam_commands.hpp"
#include "dispatcher.hpp"

namespace {

using nebrix::Json;
namespace bench = nebrix::bench;

std::string policy_of(const std::string& shape, int statements) {
  Json list = Json::array();
  const char* actions[] = {"s3:GetObject", "ec2:DescribeInstances", "s3:Get*",
                           "iam:PassRole", "sqs:SendMessage",       "lambda:InvokeFunction",
                           "s3:GetObjectt"};
  for (int i = 0; i < statements; ++i) {
    if (shape == "admin") {
      list.push_back({{"Effect", "Allow"}, {"Action", "*"}, {"Resource", "*"}});
    } else if (shape == "service-wildcard") {
      list.push_back({{"Effect", "Allow"}, {"Action", "s3:*"}, {"Resource", "*"}});
    } else {
      list.push_back({{"Sid", "S" + std::to_string(i)},
                      {"Effect", "Allow"},
                      {"Action", Json::array({actions[i % 7], actions[(i * 3 + 1) % 7]})},
                      {"Resource", "arn:aws:s3:::bucket-" + std::to_string(i % 50) + "/*"}});
    }
  }
  return Json{{"Version", "2012-10-17"}, {"Statement", std::move(list)}}.dump();
}

}  // namespace

int main(int argc, char** argv) {
  bench::program = "iam_validate_bench";
  const int statements = argc > 1 ? std::stoi(argv[1]) : 100000;
  const int calls = argc > 2 ? std::stoi(argv[2]) : 3;
  // One shape alone, so that its high-water marks are not the shapes' before it.
  const std::string only = argc > 3 ? argv[3] : "";
  bench::CommandHost host(bench::fs::temp_directory_path(),
                          &nebrix::iam_commands::register_commands);
  // The catalogue is decoded once per process, before anything is timed.
  host.call("iam_global_condition_keys", Json::object());
  std::printf("statements %d, idle high-water mark %.0f MiB\n", statements,
              static_cast<double>(bench::status_kib("VmHWM:")) / 1024);
  for (const std::string shape : {"admin", "service-wildcard", "mixed"}) {
    if (!only.empty() && shape != only) {
      continue;
    }
    const Json args = {{"text", policy_of(shape, statements)}, {"policyType", "identity"}};
    std::printf("%s: %.1f MB\n", shape.c_str(),
                static_cast<double>(args["text"].get_ref<const std::string&>().size()) / 1e6);
    // Each call on another thread that stays alive, as the pool's workers do: every one of
    // them has a heap of its own.
    std::latch finish(1);
    std::vector<std::jthread> workers;
    for (int i = 0; i < calls; ++i) {
      double ms = 0;
      std::size_t findings = 0;
      std::size_t bytes = 0;
      auto called = std::make_shared<std::latch>(1);
      workers.emplace_back([&, called] {
        auto t0 = bench::Clock::now();
        {
          const std::string text = host.text("iam_validate_policy", args);
          ms = bench::ms_since(t0);
          // Every finding opens with its severity; a quote inside a message is escaped.
          for (auto at = text.find(R"({"severity":)"); at != std::string::npos;
               at = text.find(R"({"severity":)", at + 1)) {
            ++findings;
          }
          bytes = text.size();
        }
        called->count_down();
        finish.wait();
      });
      called->wait();
      std::printf(
          "  call %d: %8.0f ms, %zu findings, %.1f MB answer, high-water mark %.0f MiB, "
          "resident %.0f MiB\n",
          i + 1, ms, findings, static_cast<double>(bytes) / 1e6,
          static_cast<double>(bench::status_kib("VmHWM:")) / 1024,
          static_cast<double>(bench::status_kib("VmRSS:")) / 1024);
    }
    finish.count_down();
  }
}
