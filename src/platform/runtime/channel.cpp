/*
 * Sends a channel's messages through its shared sink under the channel's id, and reads that id
 * back out of reference text.
 */
#include "platform/runtime/channel.hpp"

#include <charconv>

namespace nebrix::runtime {

void Channel::send(const Json& message) const {
  if (!sink_) {
    return;
  }
  // Invalid UTF-8 in a string becomes U+FFFD; the strict handler would throw here.
  sink_->deliver(id_, message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Channel::send_text(std::string message_json) const {
  if (!sink_) {
    return;
  }
  sink_->deliver(id_, std::move(message_json));
}

std::optional<std::uint64_t> parse_channel_ref(const Json& value) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  if (!value.is_string()) {
    return std::nullopt;
  }
  const auto& s = value.get_ref<const std::string&>();
  if (s.size() <= prefix.size() || s.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  std::uint64_t id = 0;
  const char* first = s.data() + prefix.size();
  const char* last = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(first, last, id);
  // Parsing stops at the first non-digit, so "__CHANNEL__:7x" leaves ptr before last and is
  // refused, as is a number past 64 bits.
  if (ec != std::errc{} || ptr != last) {
    return std::nullopt;
  }
  return id;
}

}  // namespace nebrix::runtime
