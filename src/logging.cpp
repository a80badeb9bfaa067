/*
 * Hands out named spdlog loggers that all write to one coloured stderr sink. A single registry
 * holds that sink, the current level and a mutex; both logger() and set_level() take the mutex, so
 * a logger created while the level changes still ends up with the new level. The formatter's own
 * flags pass the logger name and the message through escape_controls() before the text reaches the
 * sink.
 */
#include "logging.hpp"

#include <mutex>
#include <string>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace nebrix::logging {
namespace {

struct Registry {
  std::mutex mu;  // guards level and creation of loggers
  spdlog::level::level_enum level = spdlog::level::info;
  spdlog::sink_ptr sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
};

Registry& registry() {
  static Registry r;
  return r;
}

// A pattern flag that writes the logger name (`name`) or the message, escaped: values that
// reach a message (a region, a path, a page's log line) come from outside.
template <bool name>
class EscapedFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const auto& view = name ? msg.logger_name : msg.payload;
    const std::string text = escape_controls(std::string_view(view.data(), view.size()));
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<EscapedFlag>();
  }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>();
  f->add_flag<EscapedFlag<true>>('N').add_flag<EscapedFlag<false>>('V');
  f->set_pattern("%Y-%m-%dT%H:%M:%S%z %^%l%$ %N: %V");
  return f;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& r = registry();
  // Held across lookup and registration: spdlog throws when a name is registered twice, which two
  // threads asking for the same new name could otherwise cause.
  std::lock_guard lock(r.mu);
  std::string name(target);
  if (auto existing = spdlog::get(name)) {
    return existing;
  }
  auto made = std::make_shared<spdlog::logger>(name, r.sink);
  made->set_level(r.level);
  // This sets the formatter on the shared sink, so each new logger replaces it with an equivalent
  // one.
  made->set_formatter(make_formatter());
  spdlog::register_logger(made);
  return made;
}

void set_level(spdlog::level::level_enum level) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  // Stored for loggers created later; apply_all reaches only those already registered.
  r.level = level;
  spdlog::apply_all([level](const std::shared_ptr<spdlog::logger>& l) { l->set_level(level); });
}

std::string escape_controls(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a signed char would make UTF-8 bytes negative and let them match the `<
    // 0x20` test below.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // A C1 control in UTF-8 (NEL among them, which some viewers break lines on).
      const auto low = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out += hex[low >> 4];
      out += hex[low & 15];
    } else if (c == 0xe2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace nebrix::logging
