#pragma once
// Certificate and keystore tools. For now: decoding a PKCS#12 keystore the page hands over.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json_io.hpp"

namespace nebrix {
class CommandTable;
}

namespace nebrix::website_check {

// One certificate of the keystore: its facts and the certificate itself as PEM.
struct P12Certificate {
  std::string subject;        // RFC 2253 form
  std::string issuer;         // RFC 2253 form
  std::string serial_number;  // upper-case hex
  std::string not_before;     // RFC 3339, UTC
  std::string not_after;      // RFC 3339, UTC
  std::string pem;
  static constexpr std::string_view json_name = "P12Certificate";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("subject", &P12Certificate::subject),
                      json_io::field("issuer", &P12Certificate::issuer),
                      json_io::field("serial_number", &P12Certificate::serial_number),
                      json_io::field("not_before", &P12Certificate::not_before),
                      json_io::field("not_after", &P12Certificate::not_after),
                      json_io::field("pem", &P12Certificate::pem));
};

struct P12Content {
  std::vector<P12Certificate> certificates;  // the key's own certificate first, then the chain
  std::optional<std::string> private_key;    // PKCS#8 PEM, unencrypted
  bool password_required = false;            // the file does not open with an empty password
  static constexpr std::string_view json_name = "P12Content";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("certificates", &P12Content::certificates),
                      json_io::field("private_key", &P12Content::private_key),
                      json_io::field("password_required", &P12Content::password_required));
};

// Always answered as a value: the content, or the error the page shows.
struct P12Response {
  std::optional<P12Content> p12_content;
  std::optional<std::string> error;
  static constexpr std::string_view json_name = "P12Response";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("p12_content", &P12Response::p12_content),
                      json_io::field("error", &P12Response::error));
};

// `data` is the Base64 text of the file (whitespace ignored). Errors: "Invalid base64 data",
// "Password required or incorrect password provided", "Failed to parse PKCS#12 file: <cause>".
P12Response decode_p12_keystore(std::string_view data, const std::optional<std::string>& password);

// decode_p12_keystore (sync).
void register_commands(CommandTable& table);

}  // namespace nebrix::website_check
