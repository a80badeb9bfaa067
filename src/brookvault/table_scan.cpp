/*
 * Ties a table index to the exact bytes it was read from and caches that index on disk.
 * PieceFeeder turns bytes into digested pieces, and PieceCheck, same_bytes and resume later hold a
 * file's bytes against them. Bytes must arrive in file order, because offsets come only from a
 * running position. An index grows by digests_at, the scan, appended_pieces and then
 * took_appended, so its own piece list changes last. SidecarText spills JSON through the callback
 * of write_sidecar, which renames a finished temporary file into place.
 */
#include "brookvault/table_scan.hpp"

#include <charconv>
#include <cstdio>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "brookvault/csv_service.hpp"
#include "platform/runtime/thread_guard.hpp"
#include "private_files.hpp"

namespace nebrix::table_scan {

namespace fs = std::filesystem;

std::string sys_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::uint64_t ms_since(std::chrono::steady_clock::time_point t0) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count());
}

unsigned default_workers(std::uint64_t size) {
  if (size < (8ull << 20)) {
    return 1;
  }
  unsigned n = runtime::core_count();
  // A core count of 0 still gives one worker, which keeps scan_ranges from dividing by zero.
  return n == 0 ? 1 : std::min(n, 8u);
}

std::expected<std::uint64_t, std::string> size_of(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected("Cannot stat file: " + sys_text(errno));
  }
  return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t mtime_ms_of(const fs::path& path) {
  struct stat st{};
  // Negative seconds are refused before the cast, which would turn them into a huge unsigned time.
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // The unsigned char matters: a signed byte above 0x7f would sign-extend and flip the high bits
  // of the hash. Changing the hash would change sidecar names, so existing ones would no longer be
  // found.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

fs::path sidecar_path(const fs::path& folder, const fs::path& data_path, std::string_view prefix) {
  char hash[24];
  std::snprintf(
      hash, sizeof hash, "%016llx",
      static_cast<unsigned long long>(fnv1a64(csv_service::utf8_lossy(data_path.native()))));
  return folder / (std::string(prefix) + hash + ".idx");
}

void PieceFeeder::feed(const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    // The next multiple strictly after pos_: from 1,500,000 it is 2,097,152, so at most 597,152
    // bytes are taken. From exactly 1,048,576 it is also 2,097,152, so take is never 0 and the
    // loop always advances.
    const std::uint64_t grid = (pos_ / digest_piece_bytes + 1) * digest_piece_bytes;
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, grid - pos_));
    digest_.update(std::string_view(p, take));
    pos_ += take;
    p += take;
    n -= take;
    if (pos_ == grid) {
      pieces_.push_back(Piece{pos_, digest_.value()});
      digest_.reset();
      cut_ = pos_;
    }
  }
}

std::vector<Piece> PieceFeeder::finish() {
  // When feeding stopped on a grid cut, feed() has already closed the piece, and this test avoids
  // adding an empty one.
  if (pos_ > cut_) {
    pieces_.push_back(Piece{pos_, digest_.value()});
    digest_.reset();
    cut_ = pos_;
  }
  return std::move(pieces_);
}

void PieceFeeder::seal(std::vector<Piece>& pieces) {
  // With old ends 1,048,576 and 1,500,000 and start_ at 1,048,576, the second piece is dropped.
  // Feeding on to 2,500,000 then adds pieces ending at 2,097,152 and 2,500,000.
  while (!pieces.empty() && pieces.back().end > start_) {
    pieces.pop_back();
  }
  pieces.insert(pieces.end(), pieces_.begin(), pieces_.end());
  pieces_.clear();
  // The open piece is recorded without resetting the digest or moving cut_, so later bytes extend
  // the same digest. Its end lies past start_, so the next seal replaces it.
  if (pos_ > cut_) {
    pieces.push_back(Piece{pos_, digest_.value()});
  }
  start_ = cut_;
}

// differs_ is not cleared, so an earlier mismatch outlives a new start.
void PieceWalk::start_at(const std::vector<Piece>& pieces, std::size_t i) {
  next_ = i;
  pos_ = i == 0 ? 0 : pieces[i - 1].end;
  digest_.reset();
}

void PieceWalk::feed(const std::vector<Piece>& pieces, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0 && !differs_) {
    if (next_ >= pieces.size()) {
      differs_ = true;  // bytes past the indexed end
      return;
    }
    const Piece& piece = pieces[next_];
    // Needs ascending ends, since piece.end - pos_ is unsigned and would wrap for an end already
    // passed.
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, piece.end - pos_));
    digest_.update(std::string_view(p, take));
    pos_ += take;
    p += take;
    n -= take;
    if (pos_ == piece.end) {
      differs_ = digest_.value() != piece.digest;
      digest_.reset();
      ++next_;
    }
  }
}

bool PieceCheck::matched(std::uint64_t size) const {
  // A last piece fed only in part leaves next() short of the count. An empty list matches only
  // size 0 with nothing fed.
  return !walk_.differs() && walk_.next() == expect_.size() && walk_.position() == size &&
         covers(expect_, size);
}

namespace {

// Closes the descriptor on every return path. Copying is deleted so that it is not closed twice,
// and a negative value from a failed open is left alone.
struct OwnedFd {
  int fd;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

}  // namespace

// Ends must rise strictly from 0, so a repeated end or a first end of 0 fails. An empty list
// covers only size 0.
bool covers(const std::vector<Piece>& pieces, std::uint64_t size) {
  std::uint64_t at = 0;
  for (const Piece& p : pieces) {
    if (p.end <= at) {
      return false;
    }
    at = p.end;
  }
  return at == size;
}

bool same_bytes(const fs::path& path, const std::vector<Piece>& pieces, std::uint64_t size) {
  if (!covers(pieces, size)) {
    return false;
  }
  // O_NONBLOCK keeps the open from hanging on a FIFO. The checks below use fstat on this
  // descriptor, so they describe the same file that is then read.
  OwnedFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st{};
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != size) {
    return false;
  }
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(f.fd, 0, static_cast<off_t>(size), POSIX_FADV_SEQUENTIAL);
#endif
  std::vector<char> buf(buffer_bytes);
  content_digest::Digest d;
  std::uint64_t at = 0;
  for (const Piece& p : pieces) {
    d.reset();
    if (!read_span(f.fd, at, p.end, buf,
                   [&](const char* data, std::size_t n) { d.update(std::string_view(data, n)); })) {
      return false;
    }
    if (d.value() != p.digest) {
      return false;
    }
    at = p.end;
  }
  return true;
}

std::expected<void, std::string> reseal(std::vector<Piece>& pieces, const fs::path& path,
                                        std::uint64_t to) {
  // Going from ends 1,048,576 and 1,500,000 to 3,000,000 drops the second piece and reads again
  // from 1,048,576. If the read then fails, the list stays shortened, so a caller that must keep
  // its list passes a copy, as appended_pieces does.
  while (!pieces.empty() &&
         (pieces.back().end > to || pieces.back().end % digest_piece_bytes != 0)) {
    pieces.pop_back();
  }
  const std::uint64_t from = pieces.empty() ? 0 : pieces.back().end;
  if (from == to) {
    return {};
  }
  OwnedFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (f.fd < 0) {
    return std::unexpected("Cannot open file: " + sys_text(errno));
  }
  std::vector<char> buf(buffer_bytes);
  PieceFeeder feeder(from);
  if (!read_span(f.fd, from, to, buf,
                 [&](const char* data, std::size_t n) { feeder.feed(data, n); })) {
    return std::unexpected(std::string("Read failed: the file ended early"));
  }
  auto tail = feeder.finish();
  pieces.insert(pieces.end(), tail.begin(), tail.end());
  return {};
}

std::expected<void, std::string> digests_at(const PieceFeeder* digests, std::uint64_t start) {
  if (digests != nullptr && digests->position() != start) {
    return std::unexpected(
        std::string("Index task failed: the digests are not at the appended bytes"));
  }
  return {};
}

std::expected<std::vector<Piece>, std::string> appended_pieces(const PieceFeeder* digests,
                                                               std::vector<Piece> pieces,
                                                               const fs::path& path,
                                                               std::uint64_t size) {
  if (digests != nullptr) {
    if (digests->position() != size) {
      return std::unexpected(std::string("Read failed: the file ended early"));
    }
    // Empty because took_appended ignores this list when there is a feeder and seals the feeder
    // into the index instead.
    return std::vector<Piece>{};
  }
  if (auto sealed = reseal(pieces, path, size); !sealed) {
    return std::unexpected(sealed.error());
  }
  return pieces;
}

std::expected<PieceFeeder, std::string> resume(const std::vector<Piece>& pieces,
                                               const fs::path& path, std::uint64_t size,
                                               std::string_view changed_text) {
  if (!covers(pieces, size)) {
    return std::unexpected(std::string(changed_text));
  }
  // On a grid cut no piece is open, so there is no digest state to rebuild and the file is not
  // read. Size 0 leaves here too, so pieces is not empty below.
  if (size % digest_piece_bytes == 0) {
    return PieceFeeder(size);
  }
  // The start of the last piece: with ends 1,048,576 and 1,500,000, only the final 451,424 bytes
  // are read again.
  const std::uint64_t from = pieces.size() > 1 ? pieces[pieces.size() - 2].end : 0;
  OwnedFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (f.fd < 0) {
    return std::unexpected("Read failed: " + sys_text(errno));
  }
  std::vector<char> buf(static_cast<std::size_t>(size - from));
  PieceFeeder feeder(from);
  if (!read_span(f.fd, from, size, buf,
                 [&](const char* data, std::size_t n) { feeder.feed(data, n); })) {
    return std::unexpected(std::string(changed_text));
  }
  std::vector<Piece> check(pieces.begin(), pieces.end() - 1);
  // seal() rather than finish(), because it leaves the digest open: the returned feeder goes on in
  // the middle of the last piece, and its next seal replaces that piece in the caller's list.
  feeder.seal(check);
  if (check.back() != pieces.back()) {
    return std::unexpected(std::string(changed_text));
  }
  return feeder;
}

Identity identity_of(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    return {};
  }
  Identity id;
  if (st.st_mtim.tv_sec >= 0) {
    id.mtime_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                  static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
  }
  // The inode tells apart a file swapped in by rename even if its times look alike. The status
  // change time also moves when a tool sets the modification time back.
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  if (st.st_ctim.tv_sec >= 0) {
    id.ctime_ns = static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1000000000 +
                  static_cast<std::uint64_t>(st.st_ctim.tv_nsec);
  }
  return id;
}

namespace {

struct FileClose {
  void operator()(std::FILE* f) const {
    if (f != nullptr) {
      std::fclose(f);
    }
  }
};

}  // namespace

void SidecarText::num(std::uint64_t v) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void SidecarText::numbers(std::string_view key, const std::vector<std::uint64_t>& values) {
  out_ += ",\"";
  out_ += key;
  out_ += "\":[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      out_ += ',';
    }
    num(values[i]);
    // Spilling after each value bounds the text held, but a cut may fall anywhere between JSON
    // tokens, so the receiver must join the pieces in order.
    spill();
  }
  out_ += ']';
}

void SidecarText::pieces(const std::vector<Piece>& pieces) {
  out_ += ",\"pieces\":[";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) {
      out_ += ',';
    }
    num(pieces[i].end);
    out_ += ',';
    // Digests use the full 64-bit range, so a reader must parse them as unsigned 64-bit integers,
    // not doubles.
    num(pieces[i].digest);
    spill();
  }
  out_ += ']';
}

void SidecarText::finish(const std::optional<std::string>& etag) {
  out_ += ",\"remote_etag\":";
  out_ += etag ? nlohmann::json(*etag).dump() : std::string("null");
  out_ += '}';
  // Handed over whatever its size, since spill() holds back anything under its threshold.
  put_(out_);
  out_.clear();
}

bool write_sidecar(const fs::path& side, const Emit& emit) {
  std::error_code ec;
  // Through a temporary name, so a reader never sees half a sidecar.
  fs::path tmp = side;
  // Process and thread ids keep concurrent writers off each other's temporary. It sits beside the
  // target so that the rename stays within one file system.
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(::gettid());
  {
    auto fd = private_files::create(tmp);
    if (!fd) {
      return false;
    }
    std::unique_ptr<std::FILE, FileClose> out(::fdopen(*fd, "wb"));
    if (!out) {
      ::close(*fd);
      fs::remove(tmp, ec);
      return false;
    }
    bool written = true;
    try {
      emit([&](std::string_view piece) {
        // After one short write the later pieces are skipped, though emit still runs to its end.
        written = written && std::fwrite(piece.data(), 1, piece.size(), out.get()) == piece.size();
      });
    } catch (const std::exception&) {
      written = false;
    }
    // Closing flushes the buffered bytes, so a full disk may show up only here, and the result
    // must be known before the rename. release() stops the deleter from closing the stream again.
    if (std::fclose(out.release()) != 0) {
      written = false;
    }
    if (!written) {
      fs::remove(tmp, ec);
      return false;
    }
  }
  fs::rename(tmp, side, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace nebrix::table_scan
