/*
 * Opens CSV files by URL, leaving the transfers and file writes to remote_fetch and adding what is
 * particular to CSV: where a record ends, and which delimiter and quote are in use. open_url
 * either reuses the copy that temp_path names for the URL or downloads the head of the file,
 * sniffs its dialect and stores whole records there. fetch_rest later reads on from an offset,
 * cutting the stream with the same record rule, last_record_end. Failures come back as error texts
 * in std::expected.
 */
#include "brookvault/csv_remote.hpp"

#include "brookvault/csv_service.hpp"
#include "command_table.hpp"

namespace nebrix::csv_remote {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t preview_bytes = 8388608;

}  // namespace

Limits& limits() { return remote_fetch::limits(); }

std::expected<fs::path, std::string> download_dir() {
  return remote_fetch::download_dir("stratodesk-csv");
}

fs::path temp_path(std::string_view url) {
  return remote_fetch::stream_path("stratodesk-csv", url, "stream.csv");
}

std::optional<Resumed> resume(std::string_view url, bool accepts_ranges,
                              std::optional<std::uint64_t> total) {
  return remote_fetch::resume(temp_path(url), accepts_ranges, total);
}

// Starts outside quotes, so `b` must begin at a record start. Gives the offset just past the last
// line feed outside quotes, or nothing when there is none: for `a,"x\ny"\nb` the line feed at 4 is
// quoted, the one at 7 counts, and the answer is 8.
std::optional<std::size_t> last_record_end(std::string_view b, char delimiter, char quote) {
  bool inside = false;
  std::optional<std::size_t> end;
  for (std::size_t i = 0; i < b.size(); ++i) {
    char c = b[i];
    if (c == quote) {
      if (inside) {
        inside = false;
      } else if (i == 0) {
        inside = true;
      } else {
        char p = b[i - 1];
        // A quote after a quote reopens the field, so a doubled quote closes and opens again and
        // leaves the parity as it was. A quote in the middle of plain text, as in `5"x`, opens
        // nothing.
        inside = p == delimiter || p == '\n' || p == '\r' || p == quote;
      }
    } else if (c == '\n' && !inside) {
      end = i + 1;
    }
  }
  return end;
}

std::string_view trim_to_last_record(std::string_view bytes, char delimiter, char quote) {
  auto end = last_record_end(bytes, delimiter, quote);
  // Without a whole record the bytes come back uncut, not empty.
  return end ? bytes.substr(0, *end) : bytes;
}

std::expected<void, std::string> truncate_to_index(const fs::path& path, std::uint64_t n) {
  return remote_fetch::truncate_to_index(path, n);
}

std::expected<std::uint64_t, std::string> append(const fs::path& path, std::string_view bytes) {
  return remote_fetch::append(path, bytes);
}

std::expected<RemoteInfo, std::string> probe(const std::string& url) {
  return remote_fetch::probe(url);
}

std::expected<RemoteOpen, std::string> open_url(const std::string& url) {
  RemoteOpen out;
  const auto deadline = remote_fetch::open_deadline();
  auto first = remote_fetch::probe(url, deadline);
  if (first) {
    out.etag = first->etag;
    if (auto resumed = resume(url, first->accepts_ranges, first->total_size)) {
      out.path = resumed->path;
      out.remote_total = first->total_size;
      out.preview = !resumed->complete;
      out.range_ignored = false;
      return out;
    }
  }
  // A failed first probe is not fatal; only this one's error is reported. Both share one deadline,
  // so the retry adds no time.
  auto second = remote_fetch::probe(url, deadline);
  if (!second) {
    return std::unexpected(second.error());
  }
  out.remote_total = second->total_size;
  if (auto dir = remote_fetch::make_download_dir("stratodesk-csv"); !dir) {
    return std::unexpected("Cannot create the download directory: " + dir.error());
  }
  NEBRIX_TRY(head, remote_fetch::fetch_head(url, preview_bytes, out.remote_total, "", deadline));
  out.remote_total = head.total;
  const std::string& buffer = head.bytes;
  auto dialect = csv_service::sniff_dialect(
      csv_service::utf8_lossy(std::string_view(buffer).substr(0, 262144)));
  // Must come before the trim, which would keep a lone partial record.
  if (head.cut && !last_record_end(buffer, dialect.delimiter, dialect.quote)) {
    return std::unexpected(remote_fetch::deadline_text());
  }
  std::string_view keep = buffer;
  // Once all bytes are there, the last record may lack a line feed and is kept.
  if (!(out.remote_total && buffer.size() >= *out.remote_total)) {
    keep = trim_to_last_record(buffer, dialect.delimiter, dialect.quote);
  }
  fs::path path = temp_path(url);
  if (auto w = remote_fetch::write_new(path, keep, "Cannot write the download: "); !w) {
    return std::unexpected(w.error());
  }
  out.path = path;
  // Compares with the kept bytes, so a trimmed tail still counts as to be fetched.
  out.preview =
      out.remote_total ? *out.remote_total > keep.size() : (!head.ranged || head.full || head.cut);
  out.range_ignored = !head.ranged || !second->accepts_ranges;
  out.dialect = std::pair{dialect.delimiter, dialect.quote};
  return out;
}

std::expected<bool, std::string> fetch_rest(const std::string& url, std::uint64_t offset,
                                            char delimiter, char quote,
                                            const std::optional<std::string>& etag,
                                            std::optional<std::uint64_t> total,
                                            const PrefetchSink& sink) {
  remote_fetch::RangeRead read;
  read.url = url;
  read.offset = offset;
  read.etag = etag;
  read.total = total;
  // Counts quotes from outside, so `offset` has to be a record start.
  read.unit_end = [delimiter, quote](std::string_view bytes) {
    return last_record_end(bytes, delimiter, quote);
  };
  read.ignored_ranges =
      "This host ignores range requests, so the rest of the file cannot be read incrementally.";
  read.unsent_prefix = "Could not read the rest of the file: ";
  read.on_piece = sink.on_piece;
  read.stop = sink.stop;
  NEBRIX_TRY(r, remote_fetch::fetch_range(read));
  return r.completed;
}

}  // namespace nebrix::csv_remote
