// One text value of many MiB in one PLAIN ZSTD page (written by our writer into the work folder,
// in a child, so its buffers are not this process's): the high-water mark of resident memory
// (`VmHWM`, reset before each) over what was resident before, for a window of its row, its cell,
// a CSV export of the file, and windows and exports at once, each call on a thread of its own as a
// server's worker runs it.
//
//   parquet_long_value <work folder> [MiB, default 200] [reads at once, default 4]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "brookvault/parquet_commands.hpp"
#include "platform/parquet/writer.hpp"

namespace {

using namespace nebrix::bench;

// Words with a comma now and then, so the CSV field is quoted.
void write_file(const fs::path& to, std::uint64_t mib) {
  std::string value;
  value.reserve(static_cast<std::size_t>(mib << 20));
  const std::string words = "lorem ipsum dolor sit amet, consectetur adipiscing elit ";
  for (std::uint64_t i = 0; value.size() < (mib << 20); ++i) {
    value += words;
    value += std::to_string(i);
  }
  value.resize(static_cast<std::size_t>(mib << 20));
  auto schema = std::make_shared<nebrix::columnar::Schema>();
  schema->fields.push_back({"c0", nebrix::columnar::make_type(nebrix::columnar::TypeId::utf8)});
  nebrix::columnar::ArrayBuilder b(schema->fields[0].type);
  b.append_bytes(value);
  value = std::string();
  nebrix::columnar::RecordBatch batch{schema, {b.finish()}, 1};
  nebrix::parquet::StringSink sink;
  nebrix::parquet::WriterProperties props;
  props.compression = nebrix::parquet::CodecChoice{nebrix::parquet::Codec::zstd, 1};
  auto w = nebrix::parquet::Writer::open(sink, schema, props);
  if (!w || !(*w)->write(batch) || !(*w)->finish()) {
    fail("the file could not be written");
  }
  std::ofstream(to, std::ios::binary) << sink.out;
}

double mib_of(std::uint64_t kib) { return static_cast<double>(kib) / 1024; }

}  // namespace

int main(int argc, char** argv) {
  nebrix::bench::program = "parquet_long_value";
  if (argc == 4 && std::strcmp(argv[1], "--write") == 0) {
    write_file(argv[2], std::stoull(argv[3]));
    return 0;
  }
  if (argc < 2) {
    fail("usage: parquet_long_value <work folder> [MiB] [reads at once]");
  }
  const fs::path work = argv[1];
  const std::uint64_t mib = argc > 2 ? std::stoull(argv[2]) : 200;
  const int at_once = argc > 3 ? std::max(1, std::stoi(argv[3])) : 4;
  fs::create_directories(work);
  const fs::path file = work / ("long-value-" + std::to_string(mib) + ".parquet");
  if (!fs::exists(file)) {
    run_capture({fs::read_symlink("/proc/self/exe").string(), "--write", file.string(),
                 std::to_string(mib)});
  }
  CommandHost host(work / "data", nebrix::parquet_commands::register_commands);
  auto on_thread = [&](std::string_view name, const Json& args) {
    std::thread([&] { host.call(name, args); }).join();
  };
  Json opened;
  std::thread([&] {
    opened = host.call("parquet_open", {{"source", {{"kind", "local"}, {"path", file}}}});
  }).join();
  const std::string id = opened["id"];
  const fs::path out = work / "long-value.csv";
  auto measure = [&](const char* what, const std::function<void()>& run) {
    const std::uint64_t before = status_kib("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto t0 = Clock::now();
    run();
    const double ms = ms_since(t0);
    const std::uint64_t hwm = status_kib("VmHWM:");
    std::printf("| %s | %.0f | %.1f |\n", what, ms, mib_of(hwm > before ? hwm - before : 0));
  };
  std::printf("%llu bytes: one value of %llu MiB in one page\n\n",
              static_cast<unsigned long long>(fs::file_size(file)),
              static_cast<unsigned long long>(mib));
  std::printf("| read | ms | peak over before MiB |\n|---|---|---|\n");
  const Json window{{"id", id}, {"start", 0}, {"limit", 1}, {"columns", {0}}};
  measure("window of its row", [&] { on_thread("parquet_read_window", window); });
  measure("its cell",
          [&] { on_thread("parquet_get_cell", {{"id", id}, {"row", 0}, {"column", 0}}); });
  measure("CSV export", [&] {
    on_thread("parquet_export", {{"id", id},
                                 {"options", {{"format", "csv"}, {"path", out}}},
                                 {"onEvent", "__CHANNEL__:1"}});
  });
  fs::remove(out);
  const std::string several = std::to_string(at_once) + " windows at once";
  measure(several.c_str(), [&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < at_once; ++i) {
      threads.emplace_back([&] { host.call("parquet_read_window", window); });
    }
    for (auto& t : threads) {
      t.join();
    }
  });
  const std::string exports = std::to_string(at_once) + " CSV exports at once";
  measure(exports.c_str(), [&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < at_once; ++i) {
      threads.emplace_back([&, i] {
        host.call(
            "parquet_export",
            {{"id", id},
             {"options",
              {{"format", "csv"}, {"path", work / ("long-value-" + std::to_string(i) + ".csv")}}},
             {"onEvent", "__CHANNEL__:" + std::to_string(i + 2)}});
      });
    }
    for (auto& t : threads) {
      t.join();
    }
  });
  for (int i = 0; i < at_once; ++i) {
    fs::remove(work / ("long-value-" + std::to_string(i) + ".csv"));
  }
  return 0;
}
