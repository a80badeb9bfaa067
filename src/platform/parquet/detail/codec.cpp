#include "platform/parquet/detail/codec.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <lz4.h>
#include <lz4frame.h>
#include <snappy-c.h>
#include <zlib.h>
#include <zstd.h>

namespace nebrix::parquet::detail {
namespace {

Error corrupt(const std::string& codec, const std::string& why) {
  return make_error(ErrorKind::corrupt, codec + " page does not decompress: " + why);
}

std::expected<std::string, Error> inflate_gzip(std::string_view in, std::size_t size) {
  // One spare byte tells a page that expands past its stated size from one that fits.
  std::string out(size + 1, '\0');
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 32) != Z_OK) {
    return std::unexpected(corrupt("GZIP", "cannot start zlib"));
  }
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const char* why = nullptr;
  for (;;) {
    int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      // Several gzip members follow one another; anything else after one ends the page.
      if (zs.avail_in >= 2 && zs.next_in[0] == 0x1f && zs.next_in[1] == 0x8b) {
        inflateReset(&zs);
        continue;
      }
      break;
    }
    if (zs.avail_out == 0) {
      why = "larger than its stated size";
      break;
    }
    if (rc != Z_OK || zs.avail_in == 0) {
      why = zs.msg ? zs.msg : "truncated data";
      break;
    }
  }
  std::size_t got = out.size() - zs.avail_out;
  inflateEnd(&zs);
  if (why == nullptr && got != size) {
    why = "smaller than its stated size";
  }
  if (why != nullptr) {
    return std::unexpected(corrupt("GZIP", why));
  }
  out.resize(size);
  return out;
}

std::uint32_t be32(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}

// The Hadoop framing: blocks of [uncompressed size][compressed size][LZ4 block], big-endian.
std::optional<std::string> lz4_hadoop(std::string_view in, std::size_t size) {
  std::string out;
  out.reserve(size);
  std::size_t pos = 0;
  while (pos < in.size()) {
    if (in.size() - pos < 8) {
      return std::nullopt;
    }
    std::uint32_t raw = be32(in.data() + pos);
    std::uint32_t packed = be32(in.data() + pos + 4);
    pos += 8;
    if (packed > in.size() - pos || raw > size - out.size()) {
      return std::nullopt;
    }
    std::size_t at = out.size();
    out.resize(at + raw);
    int n = LZ4_decompress_safe(in.data() + pos, out.data() + at, static_cast<int>(packed),
                                static_cast<int>(raw));
    if (n < 0 || static_cast<std::uint32_t>(n) != raw) {
      return std::nullopt;
    }
    pos += packed;
  }
  if (out.size() != size) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> lz4_block(std::string_view in, std::size_t size) {
  std::string out(size, '\0');
  int n = LZ4_decompress_safe(in.data(), out.data(), static_cast<int>(in.size()),
                              static_cast<int>(size));
  if (n < 0 || static_cast<std::size_t>(n) != size) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> lz4_frame(std::string_view in, std::size_t size) {
  LZ4F_dctx* ctx = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION))) {
    return std::nullopt;
  }
  std::string out(size, '\0');
  std::size_t out_pos = 0;
  std::size_t in_pos = 0;
  bool ok = true;
  while (in_pos < in.size()) {
    std::size_t dst = size - out_pos;
    std::size_t src = in.size() - in_pos;
    std::size_t rc =
        LZ4F_decompress(ctx, out.data() + out_pos, &dst, in.data() + in_pos, &src, nullptr);
    if (LZ4F_isError(rc)) {
      ok = false;
      break;
    }
    out_pos += dst;
    in_pos += src;
    if (rc == 0) {
      break;
    }
    if (dst == 0 && src == 0) {
      ok = false;
      break;
    }
  }
  LZ4F_freeDecompressionContext(ctx);
  if (!ok || out_pos != size) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::expected<std::string, Error> decompress(Codec codec, std::string_view in, std::size_t size) {
  if (size > max_page_bytes) {
    return std::unexpected(make_error(ErrorKind::corrupt, "a page states a size past 512 MiB"));
  }
  switch (codec) {
    case Codec::uncompressed:
      if (in.size() != size) {
        return std::unexpected(
            make_error(ErrorKind::corrupt, "an uncompressed page does not match its stated size"));
      }
      return std::string(in);
    case Codec::snappy: {
      std::size_t n = 0;
      if (snappy_uncompressed_length(in.data(), in.size(), &n) != SNAPPY_OK || n != size) {
        return std::unexpected(corrupt("SNAPPY", "size does not match the page header"));
      }
      std::string out(size, '\0');
      if (snappy_uncompress(in.data(), in.size(), out.data(), &n) != SNAPPY_OK || n != size) {
        return std::unexpected(corrupt("SNAPPY", "bad data"));
      }
      return out;
    }
    case Codec::gzip:
      return inflate_gzip(in, size);
    case Codec::brotli: {
      std::string out(size, '\0');
      std::size_t n = size;
      if (BrotliDecoderDecompress(in.size(), reinterpret_cast<const std::uint8_t*>(in.data()), &n,
                                  reinterpret_cast<std::uint8_t*>(out.data())) !=
              BROTLI_DECODER_RESULT_SUCCESS ||
          n != size) {
        return std::unexpected(corrupt("BROTLI", "bad data or wrong size"));
      }
      return out;
    }
    case Codec::lz4: {
      if (auto out = lz4_hadoop(in, size)) {
        return std::move(*out);
      }
      if (in.size() >= 4 && std::memcmp(in.data(), "\x04\x22\x4d\x18", 4) == 0) {
        if (auto out = lz4_frame(in, size)) {
          return std::move(*out);
        }
      }
      if (auto out = lz4_block(in, size)) {
        return std::move(*out);
      }
      return std::unexpected(corrupt("LZ4", "bad data or wrong size"));
    }
    case Codec::lz4_raw: {
      if (auto out = lz4_block(in, size)) {
        return std::move(*out);
      }
      return std::unexpected(corrupt("LZ4_RAW", "bad data or wrong size"));
    }
    case Codec::zstd: {
      std::string out(size, '\0');
      std::size_t n = ZSTD_decompress(out.data(), size, in.data(), in.size());
      if (ZSTD_isError(n) || n != size) {
        return std::unexpected(
            corrupt("ZSTD", ZSTD_isError(n) ? ZSTD_getErrorName(n) : "wrong size"));
      }
      return out;
    }
    case Codec::lzo:
      break;
  }
  return std::unexpected(make_error(ErrorKind::unsupported, "the LZO codec is not supported"));
}

std::expected<std::string, Error> compress(Codec codec, std::optional<int> level,
                                           std::string_view in) {
  switch (codec) {
    case Codec::uncompressed:
      return std::string(in);
    case Codec::snappy: {
      std::size_t n = snappy_max_compressed_length(in.size());
      std::string out(n, '\0');
      if (snappy_compress(in.data(), in.size(), out.data(), &n) != SNAPPY_OK) {
        return std::unexpected(make_error(ErrorKind::io, "SNAPPY compression failed"));
      }
      out.resize(n);
      return out;
    }
    case Codec::gzip: {
      z_stream zs{};
      if (deflateInit2(&zs, level.value_or(6), Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
          Z_OK) {
        return std::unexpected(make_error(ErrorKind::invalid, "bad GZIP level"));
      }
      std::string out(deflateBound(&zs, static_cast<uLong>(in.size())), '\0');
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      zs.avail_in = static_cast<uInt>(in.size());
      zs.next_out = reinterpret_cast<Bytef*>(out.data());
      zs.avail_out = static_cast<uInt>(out.size());
      int rc = deflate(&zs, Z_FINISH);
      out.resize(zs.total_out);
      deflateEnd(&zs);
      if (rc != Z_STREAM_END) {
        return std::unexpected(make_error(ErrorKind::io, "GZIP compression failed"));
      }
      return out;
    }
    case Codec::brotli: {
      std::size_t n = BrotliEncoderMaxCompressedSize(in.size());
      if (n == 0) {
        n = in.size() + 1024;
      }
      std::string out(n, '\0');
      if (!BrotliEncoderCompress(level.value_or(1), BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                 in.size(), reinterpret_cast<const std::uint8_t*>(in.data()), &n,
                                 reinterpret_cast<std::uint8_t*>(out.data()))) {
        return std::unexpected(make_error(ErrorKind::io, "BROTLI compression failed"));
      }
      out.resize(n);
      return out;
    }
    case Codec::lz4:
    case Codec::lz4_raw: {
      int bound = LZ4_compressBound(static_cast<int>(in.size()));
      std::string block(static_cast<std::size_t>(bound), '\0');
      int n = LZ4_compress_default(in.data(), block.data(), static_cast<int>(in.size()), bound);
      if (n <= 0 && !in.empty()) {
        return std::unexpected(make_error(ErrorKind::io, "LZ4 compression failed"));
      }
      block.resize(static_cast<std::size_t>(n));
      if (codec == Codec::lz4_raw) {
        return block;
      }
      std::string out;
      auto put = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) {
          out.push_back(static_cast<char>((v >> s) & 0xff));
        }
      };
      put(static_cast<std::uint32_t>(in.size()));
      put(static_cast<std::uint32_t>(block.size()));
      out += block;
      return out;
    }
    case Codec::zstd: {
      std::string out(ZSTD_compressBound(in.size()), '\0');
      std::size_t n =
          ZSTD_compress(out.data(), out.size(), in.data(), in.size(), level.value_or(1));
      if (ZSTD_isError(n)) {
        return std::unexpected(make_error(
            ErrorKind::io, std::string("ZSTD compression failed: ") + ZSTD_getErrorName(n)));
      }
      out.resize(n);
      return out;
    }
    case Codec::lzo:
      break;
  }
  return std::unexpected(make_error(ErrorKind::unsupported, "the LZO codec is not supported"));
}

namespace {

// One step of a page's data into out[have, room): an uncompressed page's bytes copied, a ZSTD
// page's decompressed. Fails where the frame ends before `need` bytes or stops with input left.
std::expected<void, Error> step(Codec codec, ZSTD_DStream* zstd, const char* name, char* out,
                                std::size_t room, std::size_t need, std::size_t& have,
                                std::string_view in, std::size_t& in_pos) {
  if (codec == Codec::uncompressed) {
    const std::size_t k = std::min(in.size() - in_pos, room - have);
    std::memcpy(out + have, in.data() + in_pos, k);
    have += k;
    in_pos += k;
    return {};
  }
  ZSTD_outBuffer ob{out, room, have};
  ZSTD_inBuffer ib{in.data(), in.size(), in_pos};
  const std::size_t rc = ZSTD_decompressStream(zstd, &ob, &ib);
  if (ZSTD_isError(rc)) {
    return std::unexpected(corrupt(name, ZSTD_getErrorName(rc)));
  }
  const bool stalled = ob.pos == have && ib.pos == in_pos;
  have = ob.pos;
  in_pos = ib.pos;
  if ((rc == 0 && have < need) || (stalled && in_pos < in.size())) {
    return std::unexpected(corrupt(name, "wrong size"));
  }
  return {};
}

}  // namespace

namespace {

// Decoders kept between pages for any thread: a decoder's window buffer is megabytes, and a new
// one faults those pages in again for every page (and pool threads end with each read). At most
// `kept_decoders` wait, holding `kept_decoder_bytes` in all; past that, or grown past that by a
// frame's large window, a decoder is freed.
constexpr std::size_t kept_decoders = 8;
constexpr std::size_t kept_decoder_bytes = std::size_t{24} << 20;

class KeptDecoders {
 public:
  ~KeptDecoders() {
    for (auto* d : kept_) {
      ZSTD_freeDStream(d);
    }
  }

  // A kept decoder or a new one, reset for a new frame; nullptr when none can start.
  ZSTD_DStream* take() {
    ZSTD_DStream* d = nullptr;
    {
      std::lock_guard lock(mu_);
      if (!kept_.empty()) {
        d = kept_.back();
        kept_.pop_back();
        bytes_ -= ZSTD_sizeof_DStream(d);
      }
    }
    if (d == nullptr) {
      d = ZSTD_createDStream();
    }
    if (d != nullptr && ZSTD_isError(ZSTD_DCtx_reset(d, ZSTD_reset_session_only))) {
      ZSTD_freeDStream(d);
      d = nullptr;
    }
    return d;
  }

  void give(ZSTD_DStream* d) {
    if (d == nullptr) {
      return;
    }
    const std::size_t size = ZSTD_sizeof_DStream(d);
    {
      std::lock_guard lock(mu_);
      if (kept_.size() < kept_decoders && bytes_ + size <= kept_decoder_bytes) {
        kept_.push_back(d);
        bytes_ += size;
        return;
      }
    }
    ZSTD_freeDStream(d);
  }

 private:
  std::mutex mu_;
  std::vector<ZSTD_DStream*> kept_;
  std::size_t bytes_ = 0;
};

KeptDecoders& kept() {
  static KeptDecoders k;
  return k;
}

}  // namespace

struct PagePrefix::Stream {
  ZSTD_DStream* zstd = nullptr;
  ~Stream() { kept().give(zstd); }
};

bool PagePrefix::streams(Codec codec) {
  return codec == Codec::uncompressed || codec == Codec::zstd;
}

PagePrefix::PagePrefix(Codec codec, std::uint64_t compressed_size, std::size_t uncompressed_size,
                       Pull pull)
    : codec_(codec),
      compressed_(compressed_size),
      compressed_left_(compressed_size),
      total_(uncompressed_size),
      pull_(std::move(pull)),
      stream_(std::make_unique<Stream>()) {}

PagePrefix::~PagePrefix() = default;

std::expected<std::string_view, Error> PagePrefix::upto(std::size_t n) {
  n = std::min(n, total_);
  const char* name = codec_ == Codec::zstd ? "ZSTD" : "UNCOMPRESSED";
  if (out_.size() < n) {
    // Grows by doubling, so asking a little more each time stays linear.
    out_.resize(std::min(total_, std::max(n, 2 * out_.size())));
  }
  if (codec_ == Codec::zstd && stream_->zstd == nullptr) {
    stream_->zstd = kept().take();
    if (stream_->zstd == nullptr) {
      return std::unexpected(corrupt(name, "cannot start the decoder"));
    }
  }
  while (have_ < n) {
    if (in_pos_ == in_.size()) {
      if (compressed_left_ == 0) {
        return std::unexpected(corrupt(name, "the page ends before its stated size"));
      }
      // About the compressed share of what is still missing, and not too little at a time.
      const auto missing = static_cast<std::uint64_t>(n - have_);
      const std::uint64_t guess =
          total_ == 0 ? compressed_left_ : missing * compressed_ / total_ + (4 << 10);
      const std::uint64_t take =
          std::min(compressed_left_, std::max<std::uint64_t>(guess, 16 << 10));
      auto piece = pull_(take);
      if (!piece) {
        return std::unexpected(piece.error());
      }
      in_.assign(piece->data(), piece->size());
      in_pos_ = 0;
      compressed_left_ -= take;
    }
    auto ok = step(codec_, stream_->zstd, name, out_.data(), out_.size(), n, have_, in_, in_pos_);
    if (!ok) {
      return std::unexpected(ok.error());
    }
  }
  return std::string_view(out_.data(), n);
}

struct PageStream::Stream {
  ZSTD_DStream* zstd = nullptr;
  ~Stream() { kept().give(zstd); }
};

PageStream::PageStream(Codec codec, std::uint64_t compressed_size, std::size_t uncompressed_size,
                       PagePrefix::Pull pull, std::size_t piece)
    : codec_(codec),
      compressed_(compressed_size),
      compressed_left_(compressed_size),
      total_(uncompressed_size),
      piece_(std::max<std::size_t>(piece, 64)),
      pull_(std::move(pull)),
      stream_(std::make_unique<Stream>()) {}

PageStream::~PageStream() = default;

void PageStream::consume(std::size_t n) {
  n = std::min(n, have_ - pos_);
  pos_ += n;
  consumed_ += n;
}

std::expected<std::string_view, Error> PageStream::peek(std::size_t n) {
  n = std::min(n, left());
  if (have_ - pos_ >= n) {
    return std::string_view(out_.data() + pos_, have_ - pos_);
  }
  const char* name = codec_ == Codec::zstd ? "ZSTD" : "UNCOMPRESSED";
  // What is left moves to the front; the buffer grows only for a value larger than a piece.
  if (pos_ > 0) {
    std::memmove(out_.data(), out_.data() + pos_, have_ - pos_);
    have_ -= pos_;
    pos_ = 0;
  }
  const std::size_t want = std::max(n, std::min(piece_, left()));
  if (out_.size() < want) {
    out_.resize(want);
  }
  // Never past the stated size: a page that expands further is cut there and fails later
  // checks of its values, as a whole page would.
  const std::size_t cap = std::min(out_.size(), have_ + (total_ - produced_));
  if (codec_ == Codec::zstd && stream_->zstd == nullptr) {
    stream_->zstd = kept().take();
    if (stream_->zstd == nullptr) {
      return std::unexpected(corrupt(name, "cannot start the decoder"));
    }
  }
  while (have_ < cap) {
    if (in_pos_ == in_.size()) {
      if (compressed_left_ == 0) {
        return std::unexpected(corrupt(name, "the page ends before its stated size"));
      }
      const std::uint64_t guess =
          total_ == 0 ? compressed_left_
                      : static_cast<std::uint64_t>(cap - have_) * compressed_ / total_ + (4 << 10);
      const std::uint64_t take =
          std::min(compressed_left_, std::max<std::uint64_t>(guess, 64 << 10));
      auto got = pull_(take);
      if (!got) {
        return std::unexpected(got.error());
      }
      in_ = *got;
      in_pos_ = 0;
      compressed_left_ -= take;
    }
    const std::size_t before = have_;
    auto ok = step(codec_, stream_->zstd, name, out_.data(), cap, cap, have_, in_, in_pos_);
    if (!ok) {
      return std::unexpected(ok.error());
    }
    produced_ += have_ - before;
  }
  return std::string_view(out_.data(), have_);
}

}  // namespace nebrix::parquet::detail
