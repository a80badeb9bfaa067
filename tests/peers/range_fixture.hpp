#pragma once
// A file served for range reads, with switches for the ways servers get range reads wrong:
// HEAD refused, Range ignored, no size at all, short bodies, another part than asked, a stall. It
// counts the body bytes it sends and keeps the ranges asked for, so tests can tell what was
// fetched.
//
//   RangeFixture server(bytes);
//   server.set(RangeFixture::Mode{.head_refused = true});
//   auto url = server.url("/data.parquet?X-Amz-Signature=secret");
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "peers/http_fixture.hpp"

namespace nebrix::test_peers {

class RangeFixture {
 public:
  struct Mode {
    bool head_refused = false;   // HEAD answers 405
    bool range_ignored = false;  // GET answers 200 with the whole file
    bool no_size = false;        // HEAD refused and Content-Range totals read "*"
    bool short_bodies = false;   // a range answer holds only half the bytes, sent consistently
    bool stall = false;          // a range answer sends a few bytes, then nothing
    // A range answer starts this many bytes past the first byte asked for, at most at the last
    // byte of the file, and says so in Content-Range.
    std::uint64_t shifted = 0;
    int status = 0;  // non-zero: every request answers this status
  };

  explicit RangeFixture(std::string body);
  void set(Mode mode);
  void set_body(std::string body);
  std::string url(std::string_view path_and_query = "/data.parquet") const {
    return server_.url(path_and_query);
  }
  // Body bytes sent so far for GET requests.
  std::uint64_t bytes_sent() const;
  // The Range headers of the GET requests so far, as [first, last] pairs; {0, -1} for none.
  std::vector<std::pair<std::uint64_t, std::int64_t>> ranges() const;
  std::size_t heads() const;
  void reset_counts();
  HttpFixture& server() { return server_; }

 private:
  Route answer(const RecordedRequest& req);
  mutable std::mutex mu_;  // guards body_, mode_, sent_, ranges_, heads_
  std::string body_;
  Mode mode_{};
  std::uint64_t sent_ = 0;
  std::vector<std::pair<std::uint64_t, std::int64_t>> ranges_;
  std::size_t heads_ = 0;
  HttpFixture server_;
};

}  // namespace nebrix::test_peers
