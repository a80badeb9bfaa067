#pragma once
// The built page, compiled into the program Brotli-compressed and unpacked when served.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace nebrix::shell::assets {

namespace detail {
// One embedded file; the generated table is sorted by path.
struct EmbeddedFile {
  const char* path;  // relative to the page root, e.g. "assets/index-3f2a.js"
  const unsigned char* data;
  std::size_t packed_size;
  std::size_t size;
};
extern const EmbeddedFile files[];
extern const std::size_t file_count;
}  // namespace detail

struct Asset {
  std::string path;  // the embedded path that answered (index.html for unknown paths)
  std::string content_type;
  std::string body;
};

// The file for a request path ("/", "/assets/x.js?v=1"); a path with no embedded file answers
// index.html, as the page routes on the client. Errors only if a stored file is corrupt.
std::expected<Asset, std::string> lookup(std::string_view request_path);

// The Cache-Control for an embedded file: the build names the files under assets/ after their
// content, so they never change under their name; index.html names them and is asked for again
// each time.
std::string cache_control_for(std::string_view path);

// The Content-Type for a file name by its extension.
std::string content_type_for(std::string_view path);

}  // namespace nebrix::shell::assets
