/*
 * Turns compressed Parquet page bytes into exactly the stated number of bytes, and raw bytes back
 * into compressed ones. GZIP, SNAPPY, BROTLI and the LZ4 codecs decode the whole input at once,
 * while uncompressed and ZSTD pages run through `PageInflow`, which pulls input piece by piece.
 * `decompress` drives an inflow over a page already in memory; `PagePrefix` and `PageStream` each
 * own one and add a buffer with its own rule for keeping bytes. ZSTD decoders are borrowed from a
 * mutex-guarded store shared by the process and go back when the inflow is destroyed.
 */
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

Error past_max_page() {
  return make_error(ErrorKind::corrupt, "a page states a size past 512 MiB");
}

std::expected<std::string, Error> whole_page(Codec codec, std::string_view in, std::size_t size);

std::expected<std::string, Error> inflate_gzip(std::string_view in, std::size_t size) {
  // One spare byte tells a page that expands past its stated size from one that fits.
  std::string out(size + 1, '\0');
  z_stream zs{};
  // Window bits 15 accept the largest deflate window, and adding 32 makes zlib detect a zlib or
  // gzip header by itself.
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
        // The reset keeps the input and output positions, so the next member's bytes land right
        // after the previous member's. It does zero `total_out`, which is why the length is taken
        // from `avail_out` after the loop.
        inflateReset(&zs);
        continue;
      }
      break;
    }
    // Tested before the return code, since a full buffer means the data went past the stated size.
    // With a stated size of 100 the buffer has 101 bytes: a page of 100 leaves one free, a page of
    // 150 stops here.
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

// Big-endian whatever the host's order: 00 00 01 02 gives 258. Unsigned bytes keep sign bits out
// of the result.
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
    // Both sizes are held against what is left, of the input and of the stated size, before the
    // buffer grows. The subtractions cannot wrap, because `pos` stays within the input and `out`
    // never exceeds `size`.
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

// `dst` and `src` go in as the space and input available and come back as the amounts written and
// read, so both are set anew on every turn.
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
    // Nothing read and nothing written means another turn would do the same, for example when the
    // output is full but the frame goes on. Without this exit the loop would not end.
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

// The limit is tested before a codec allocates a buffer of that size. It also keeps `size` below
// 2^31, so the casts to int for LZ4 and to uInt for zlib lose nothing.
std::expected<std::string, Error> decompress(Codec codec, std::string_view in, std::size_t size) {
  if (size > max_page_bytes) {
    return std::unexpected(past_max_page());
  }
  switch (codec) {
    case Codec::uncompressed:
      return whole_page(codec, in, size);
    case Codec::snappy: {
      std::size_t n = 0;
      // SNAPPY data opens with its own uncompressed length, so a mismatch with the page header
      // shows before the output buffer is made.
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
      // The framed layouts come first because their headers can be checked; a bare block has
      // nothing to recognise it by and is the last resort.
      if (auto out = lz4_hadoop(in, size)) {
        return std::move(*out);
      }
      // An LZ4 frame starts with these four magic bytes. If the frame does not decode to `size`
      // bytes, the same input is still tried as a bare block below.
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
    case Codec::zstd:
      return whole_page(codec, in, size);
    case Codec::lzo:
      break;
  }
  return std::unexpected(make_error(ErrorKind::unsupported, "the LZO codec is not supported"));
}

// Compresses a whole buffer into the shape `decompress` reads back. `level` is used by GZIP,
// BROTLI and ZSTD, with defaults 6, 1 and 1, and ignored by the others.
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
      // Adding 16 to the window bits writes a gzip header and trailer in place of the zlib ones. A
      // level zlib does not take fails here, hence the `invalid` error.
      if (deflateInit2(&zs, level.value_or(6), Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
          Z_OK) {
        return std::unexpected(make_error(ErrorKind::invalid, "bad GZIP level"));
      }
      // `deflateBound` is asked after the stream is set up, since the bound depends on its
      // settings. With that much room one `Z_FINISH` call can complete the stream.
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
      // The two LZ4 codecs share the block and differ in framing: `lz4_raw` is the bare block,
      // while `lz4` gets the two big-endian sizes that `lz4_hadoop` expects. A 1000-byte page
      // packed to 400 becomes 408 bytes.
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

// Decoders kept between pages for any thread: a decoder's window buffer is megabytes, and a new
// one faults those pages in again for every page (and pool threads end with each read). At most
// `kept_decoders` wait, holding `kept_decoder_bytes` in all; past that, or grown past that by a
// frame's large window, a decoder is freed.
constexpr std::size_t kept_decoders = 8;
constexpr std::size_t kept_decoder_bytes = std::size_t{24} << 20;

// A last-in, first-out store of idle ZSTD decoders. One that is taken out belongs to the taker
// until it is given back, and `bytes_` covers only those waiting here.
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
    // A decoder may come back in the middle of a frame, when its page failed or was read only in
    // part. Resetting the session drops that frame and keeps the allocated buffers.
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

// Built at the first use, which the language makes thread-safe, and destroyed at program exit.
// `~PageInflow` calls this, so no inflow may be destroyed after that point.
KeptDecoders& kept() {
  static KeptDecoders k;
  return k;
}

}  // namespace

// One page's data for the codecs that stream (uncompressed, ZSTD): its compressed bytes pulled
// as they are needed and decompressed into the caller's buffer. A ZSTD page may be several
// frames one after another. The data must end exactly at the stated size: `finish` checks that
// nothing follows it and that the last frame ends with it.
class PageInflow {
 public:
  // Only stores its arguments; size checks and the decoder wait for the first `fill` or `finish`,
  // where a failure can be returned. `least_pull` is the floor for one request, so small reads do
  // not each call the source.
  PageInflow(Codec codec, std::uint64_t compressed_size, std::size_t total, PagePull pull,
             std::uint64_t least_pull)
      : codec_(codec),
        name_(codec == Codec::zstd ? "ZSTD" : "UNCOMPRESSED"),
        compressed_(compressed_size),
        compressed_left_(compressed_size),
        total_(total),
        least_pull_(least_pull),
        pull_(std::move(pull)) {}
  ~PageInflow() { kept().give(zstd_); }
  PageInflow(const PageInflow&) = delete;
  PageInflow& operator=(const PageInflow&) = delete;

  std::size_t total() const { return total_; }
  std::size_t produced() const { return produced_; }

  // Decompresses into out[have, room) until `have` reaches `need` (at most the bytes of the
  // data not produced yet past `have`).
  std::expected<void, Error> fill(char* out, std::size_t room, std::size_t need,
                                  std::size_t& have) {
    if (auto ok = start(); !ok) {
      return ok;
    }
    // Room is cut to what the page still owes and `need` to that room. With 100 bytes owed, `have`
    // at 20 and a room of 500, both are capped at 120.
    room = std::min(room, have + (total_ - produced_));
    need = std::min(need, room);
    while (have < need) {
      if (in_pos_ == in_.size()) {
        if (compressed_left_ == 0) {
          return std::unexpected(corrupt(name_, "smaller than its stated size"));
        }
        // About the compressed share of what is still missing, and not too little at a time.
        const auto missing = static_cast<std::uint64_t>(need - have);
        // For a page of 250,000 compressed and 1,000,000 stated bytes, 100,000 missing ones give
        // 25,000 + 4,096 = 29,096 bytes to pull. The test for zero guards the division.
        const std::uint64_t guess =
            total_ == 0 ? compressed_left_ : missing * compressed_ / total_ + (4 << 10);
        if (auto ok = pull(std::max(guess, least_pull_)); !ok) {
          return ok;
        }
      }
      const std::size_t before = have;
      if (codec_ == Codec::uncompressed) {
        const std::size_t k = std::min(in_.size() - in_pos_, room - have);
        std::memcpy(out + have, in_.data() + in_pos_, k);
        have += k;
        in_pos_ += k;
      } else {
        ZSTD_outBuffer ob{out, room, have};
        ZSTD_inBuffer ib{in_.data(), in_.size(), in_pos_};
        const std::size_t rc = ZSTD_decompressStream(zstd_, &ob, &ib);
        if (ZSTD_isError(rc)) {
          return std::unexpected(corrupt(name_, ZSTD_getErrorName(rc)));
        }
        const bool stalled = ob.pos == have && ib.pos == in_pos_;
        have = ob.pos;
        in_pos_ = ib.pos;
        // Zero says a frame was completed and flushed; anything else says it goes on. The value
        // outlives this call, and `finish` relies on it to refuse a page cut inside a frame.
        frame_open_ = rc != 0;
        // A frame that ends starts the next one with the bytes after it.
        if (stalled && in_pos_ < in_.size()) {
          return std::unexpected(corrupt(name_, "the decoder takes no more of the page"));
        }
      }
      // Counts over the inflow's whole life, while `have` belongs to the caller's buffer and may
      // start again from zero between calls.
      produced_ += have - before;
    }
    return {};
  }

  // The rest of the data through a small buffer, then the check that nothing follows it.
  std::expected<void, Error> finish() {
    if (auto ok = start(); !ok) {
      return ok;
    }
    // Each turn of the loop overwrites the buffer from its start. With 150 KiB left the turns
    // yield 64, 64 and 22 KiB; the last is short because `fill` cuts `need` to what is owed.
    std::string scratch(std::min<std::size_t>(total_ - produced_, std::size_t{64} << 10), '\0');
    while (produced_ < total_) {
      std::size_t have = 0;
      if (auto ok = fill(scratch.data(), scratch.size(), scratch.size(), have); !ok) {
        return ok;
      }
    }
    if (codec_ == Codec::uncompressed) {
      return {};  // its size is its compressed size, checked at the start
    }
    // One byte of room tells a page that goes on past its stated size; a last call with the
    // input spent gives out what the decoder still holds.
    char probe = 0;
    for (;;) {
      // Describes the input as this turn begins. When it is spent but a frame is still open, the
      // decoder gets one more call with empty input, and the loop then ends either way.
      const bool spent = in_pos_ == in_.size() && compressed_left_ == 0;
      if (spent && !frame_open_) {
        break;  // every frame ended with the data
      }
      if (in_pos_ == in_.size() && !spent) {
        if (auto ok = pull(std::max<std::uint64_t>(least_pull_, 256 << 10)); !ok) {
          return ok;
        }
      }
      ZSTD_outBuffer ob{&probe, 1, 0};
      ZSTD_inBuffer ib{in_.data(), in_.size(), in_pos_};
      const std::size_t rc = ZSTD_decompressStream(zstd_, &ob, &ib);
      if (ZSTD_isError(rc)) {
        return std::unexpected(corrupt(name_, ZSTD_getErrorName(rc)));
      }
      if (ob.pos > 0) {
        return std::unexpected(corrupt(name_, "larger than its stated size"));
      }
      const bool moved = ib.pos != in_pos_;
      in_pos_ = ib.pos;
      frame_open_ = rc != 0;
      if (spent) {
        break;
      }
      if (!moved) {
        return std::unexpected(corrupt(name_, "the decoder takes no more of the page"));
      }
    }
    if (frame_open_) {
      return std::unexpected(corrupt(name_, "the page ends inside a frame"));
    }
    return {};
  }

 private:
  // Does its work once, ahead of the first byte. For an uncompressed page both sizes describe the
  // same bytes, so unequal ones are refused before anything is pulled.
  std::expected<void, Error> start() {
    if (started_) {
      return {};
    }
    started_ = true;
    if (total_ > max_page_bytes) {
      return std::unexpected(past_max_page());
    }
    if (codec_ == Codec::uncompressed && compressed_ != total_) {
      return std::unexpected(
          make_error(ErrorKind::corrupt, "an uncompressed page does not match its stated size"));
    }
    if (codec_ == Codec::zstd) {
      zstd_ = kept().take();
      if (zstd_ == nullptr) {
        return std::unexpected(corrupt(name_, "cannot start the decoder"));
      }
    }
    return {};
  }

  // Replaces the input, so callers come here only once `in_` is used up. The count goes down by
  // the amount asked for, which relies on the source answering exactly that many bytes.
  std::expected<void, Error> pull(std::uint64_t want) {
    const std::uint64_t take = std::min(compressed_left_, want);
    auto piece = pull_(take);
    if (!piece) {
      return std::unexpected(piece.error());
    }
    in_ = *piece;
    in_pos_ = 0;
    compressed_left_ -= take;
    return {};
  }

  Codec codec_;
  const char* name_;
  std::uint64_t compressed_;
  std::uint64_t compressed_left_;
  std::size_t total_;
  std::uint64_t least_pull_;
  PagePull pull_;
  bool started_ = false;
  ZSTD_DStream* zstd_ = nullptr;
  bool frame_open_ = false;  // the last call left a frame unfinished
  std::string_view in_{};
  std::size_t in_pos_ = 0;
  std::size_t produced_ = 0;
};

namespace {

// Runs an inflow over a page held in memory. `least_pull` equals the input size, which overrides
// the smaller guess in `fill` and makes the first pull cover everything.
std::expected<std::string, Error> whole_page(Codec codec, std::string_view in, std::size_t size) {
  bool given = false;
  PageInflow flow(
      codec, in.size(), size,
      [&](std::uint64_t k) -> std::expected<std::string_view, Error> {
        // The first pull takes the whole page: the one-shot decoder then writes straight into
        // the buffer.
        auto part = given ? std::string_view() : in.substr(0, static_cast<std::size_t>(k));
        given = true;
        return part;
      },
      in.size());
  std::string out(size, '\0');
  std::size_t have = 0;
  if (auto ok = flow.fill(out.data(), size, size, have); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = flow.finish(); !ok) {
    return std::unexpected(ok.error());
  }
  return out;
}

}  // namespace

// `PageInflow` hands any codec other than uncompressed to the ZSTD decoder, so a caller has to ask
// here before building a prefix or a stream.
bool PagePrefix::streams(Codec codec) {
  return codec == Codec::uncompressed || codec == Codec::zstd;
}

PagePrefix::PagePrefix(Codec codec, std::uint64_t compressed_size, std::size_t uncompressed_size,
                       Pull pull)
    : total_(uncompressed_size),
      flow_(std::make_unique<PageInflow>(codec, compressed_size, uncompressed_size, std::move(pull),
                                         16 << 10)) {}

PagePrefix::~PagePrefix() = default;

// The buffer keeps every byte from the start of the page, so asking for less than before decodes
// nothing. `finish` comes last: it drains the rest past this buffer, and those bytes cannot be had
// afterwards.
std::expected<std::string_view, Error> PagePrefix::upto(std::size_t n) {
  n = std::min(n, total_);
  if (out_.size() < n) {
    // Grows by doubling, so asking a little more each time stays linear.
    out_.resize(std::min(total_, std::max(n, 2 * out_.size())));
  }
  if (auto ok = flow_->fill(out_.data(), out_.size(), n, have_); !ok) {
    return std::unexpected(ok.error());
  }
  return std::string_view(out_.data(), n);
}

std::expected<void, Error> PagePrefix::finish() { return flow_->finish(); }

PageStream::PageStream(Codec codec, std::uint64_t compressed_size, std::size_t uncompressed_size,
                       PagePull pull, std::size_t piece)
    : total_(uncompressed_size),
      piece_(std::max<std::size_t>(piece, 64)),
      flow_(std::make_unique<PageInflow>(codec, compressed_size, uncompressed_size, std::move(pull),
                                         64 << 10)) {}

PageStream::~PageStream() = default;

// Moves the position only; the bytes stay in place until a later `peek` compacts the buffer. The
// cap keeps `pos_` from passing `have_`.
void PageStream::consume(std::size_t n) {
  n = std::min(n, have_ - pos_);
  pos_ += n;
  consumed_ += n;
}

std::expected<void, Error> PageStream::finish() {
  consumed_ = total_;
  pos_ = have_ = 0;
  return flow_->finish();
}

// Tops up the buffer when fewer than `n` unread bytes are in it. With a piece of 100, bytes 90 to
// 100 unread and `peek(20)`, the 10 bytes move to the front and decoding resumes at offset 10.
std::expected<std::string_view, Error> PageStream::peek(std::size_t n) {
  n = std::min(n, left());
  if (have_ - pos_ >= n) {
    return std::string_view(out_.data() + pos_, have_ - pos_);
  }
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
  if (auto ok = flow_->fill(out_.data(), out_.size(), out_.size(), have_); !ok) {
    return std::unexpected(ok.error());
  }
  return std::string_view(out_.data(), have_);
}

}  // namespace nebrix::parquet::detail
