#include "brookvault/table_save.hpp"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace nebrix::table_save {

namespace fs = std::filesystem;

namespace {

std::string sys_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

std::optional<std::string> refuse_space(const fs::path& path, std::uint64_t size,
                                        const SpaceProbe& space) {
  const std::uint64_t need = size + (16ull << 20);
  auto free = space(path);
  if (!free || *free >= need) {
    return std::nullopt;
  }
  return "Not enough free space to save. Writing this file needs about " +
         std::to_string(need >> 20) +
         " MB free (a temporary copy is written, then renamed over the original), but only " +
         std::to_string(*free >> 20) + " MB is available.";
}

bool Writer::put(std::string_view s) {
  if (buf_.size() + s.size() > cap && !flush()) {
    return false;
  }
  if (s.size() > cap) {
    return write_all(s);
  }
  buf_.append(s);
  return true;
}

bool Writer::flush() {
  bool ok = write_all(buf_);
  buf_.clear();
  return ok;
}

std::string Writer::error_text() const { return sys_text(err_); }

bool Writer::write_all(std::string_view s) {
  if (err_ != 0) {
    return false;
  }
  while (!s.empty()) {
    ssize_t n = ::write(fd_, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      err_ = errno;
      return false;
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::expected<Rewrite, std::string> Rewrite::open(const fs::path& opened_path,
                                                  std::vector<table_scan::Piece> pieces,
                                                  std::uint64_t size) {
  // The door judges the name (a link is followed to the file it names, which is rewritten and
  // the link kept) and stages the rewrite beside that file.
  auto staged = staged_file::StagedFile::for_export(
      opened_path, "Could not save the file: ", "Cannot create a temp file: ");
  if (!staged) {
    return std::unexpected(staged.error());
  }
  const fs::path path = staged->target();
  // Before the first read: any write after it moves the stamp.
  const auto opened = table_files::stamp_of(path);
  auto in = jsonl_file::open_read(path);
  if (!in) {
    std::string_view cause = in.error();
    if (cause.starts_with("Cannot open file: ")) {
      cause.remove_prefix(std::string_view("Cannot open file: ").size());
    }
    return std::unexpected("Cannot read the file: " + std::string(cause));
  }
  // What cannot come along (an access list a file system refuses) fails the save before the
  // rewrite, not after it; the commit takes the access again, as every writer's does.
  if (auto kept = staged_file::take_owner_and_mode(staged->fd(), in->get()); !kept) {
    return std::unexpected("Cannot create a temp file: " + kept.error());
  }
  return Rewrite(path, std::move(*in), std::move(*staged), std::move(pieces), size, opened);
}

ssize_t Rewrite::read(char* buf, std::size_t n) {
  ssize_t r = 0;
  do {
    r = ::read(in_.get(), buf, n);
  } while (r < 0 && errno == EINTR);
  if (r > 0) {
    check_.feed(buf, static_cast<std::size_t>(r));
  }
  return r;
}

std::expected<void, std::string> Rewrite::commit() {
  if (!writer_.flush()) {
    return std::unexpected("Flush failed: " + writer_.error_text());
  }
  if (auto synced = staged_.sync(); !synced) {
    return std::unexpected("Sync failed: " + synced.error());
  }
  at(Stage::after_last_read);
  // What was read is the file as indexed, every piece of it: one version, the edits' own.
  const std::string changed(table_files::save_refused_text);
  if (!check_.matched(size_)) {
    return std::unexpected(changed);
  }
  // And it is still that file now, after the last read: a touch meanwhile is told from a
  // rewrite by reading it back.
  if (!opened_ || (table_files::stamp_of(path_) != opened_ &&
                   !table_files::same_bytes_stamp(path_, check_.pieces(), size_))) {
    return std::unexpected(changed);
  }
  in_.reset();
  if (auto placed = staged_.commit_created(path_); !placed) {
    return std::unexpected("Could not replace the file: " + placed.error());
  }
  return {};
}

}  // namespace nebrix::table_save
