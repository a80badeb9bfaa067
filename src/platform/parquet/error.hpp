#pragma once
// Typed errors of the Parquet layer. `message` is the cause without any prefix; services put
// their own ("Not a readable Parquet file: ", "Read failed: ") in front of it.
#include <string>

namespace nebrix::parquet {

enum class ErrorKind {
  io,           // the byte source or sink failed (system or transport text in `message`)
  not_parquet,  // no magic, a bad footer, an encrypted file, a schema we cannot follow
  corrupt,      // a page, level stream or encoding that does not add up
  unsupported,  // a codec, encoding or type this layer does not read (LZO)
  invalid,      // a caller's argument: a row group, column or schema the file does not have
  cancelled,
};

struct Error {
  ErrorKind kind = ErrorKind::corrupt;
  std::string message;
};

inline Error make_error(ErrorKind kind, std::string message) { return {kind, std::move(message)}; }

}  // namespace nebrix::parquet
