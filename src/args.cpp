/*
 * Words argument failures and turns a channel reference into a Channel tied to the call's sink.
 * The other two text builders go through invalid, so the prefix has one wording; the header's
 * required uses all three.
 */
#include "args.hpp"

namespace nebrix::args {

std::string invalid(std::string_view command, std::string_view key, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

std::string missing_key(std::string_view command, std::string_view key) {
  // Key `id` of `parquet_open` gives "invalid args `id` for command `parquet_open`: command
  // parquet_open missing required key id".
  return invalid(command, key,
                 "command " + std::string(command) + " missing required key " + std::string(key));
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return invalid(command, key,
                 "command " + std::string(command) + " expected a value for key " +
                     std::string(key) + " but the IPC call used a bytes payload");
}

json_io::Result<runtime::Channel> channel(const Call& call, std::string_view key) {
  // Read as raw Json, so a value of the wrong type reaches the channel-specific message below.
  NEBRIX_TRY(value, required<Json>(call, key));
  auto id = runtime::parse_channel_ref(value);
  if (!id) {
    return std::unexpected(invalid(call.name, key,
                                   "invalid channel reference " + json_io::unexpected_text(value) +
                                       ", expected \"__CHANNEL__:<id>\""));
  }
  return runtime::Channel(*id, call.sink);
}

}  // namespace nebrix::args
