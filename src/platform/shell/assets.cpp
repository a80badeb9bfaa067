#include "platform/shell/assets.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include <brotli/decode.h>

#include "platform/shell/detail/http_text.hpp"

namespace nebrix::shell::assets {

namespace {

const detail::EmbeddedFile* find(std::string_view path) {
  const auto* first = detail::files;
  const auto* last = detail::files + detail::file_count;
  const auto* it =
      std::lower_bound(first, last, path, [](const detail::EmbeddedFile& f, std::string_view p) {
        return std::string_view(f.path) < p;
      });
  return it != last && std::string_view(it->path) == path ? it : nullptr;
}

}  // namespace

std::string cache_control_for(std::string_view path) {
  if (path.starts_with("assets/")) {
    return "public, max-age=31536000, immutable";
  }
  return "no-cache";
}

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},
  }};
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : types) {
    if (e == ext) {
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::expected<Asset, std::string> lookup(std::string_view request_path) {
  auto cut = request_path.find_first_of("?#");
  std::string path = http_text::percent_decode(request_path.substr(0, cut));
  while (!path.empty() && path.front() == '/') {
    path.erase(path.begin());
  }
  const detail::EmbeddedFile* file = path.empty() ? nullptr : find(path);
  if (!file) {
    file = find("index.html");
  }
  if (!file) {
    return std::unexpected(std::string("the page has no index.html"));
  }
  Asset out;
  out.path = file->path;
  out.content_type = content_type_for(out.path);
  out.body.resize(file->size);
  std::size_t size = file->size;
  auto rc = BrotliDecoderDecompress(file->packed_size, file->data, &size,
                                    reinterpret_cast<uint8_t*>(out.body.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != file->size) {
    return std::unexpected("the embedded file " + out.path + " is corrupt");
  }
  return out;
}

}  // namespace nebrix::shell::assets
