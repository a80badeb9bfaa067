/*
 * Answers HEAD and GET requests for one in-memory body, bending the replies as the current Mode
 * says. Every request goes through answer(), which holds the mutex throughout, so a test can
 * change the mode or body and read the counters while the server runs. Faults combine in a fixed
 * order: shift, then halve, then stall.
 */
#include "peers/range_fixture.hpp"

#include <algorithm>

namespace nebrix::test_peers {

namespace {

// Decimal digits, or nothing.
std::optional<std::uint64_t> number(std::string_view s) {
  // An empty number is refused, so a suffix range such as "bytes=-5" counts as no range and gets
  // the whole file.
  if (s.empty()) {
    return std::nullopt;
  }
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// "bytes=a-b" or "bytes=a-" against a file of `size` bytes.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse(std::string_view v,
                                                             std::uint64_t size) {
  if (!v.starts_with("bytes=")) {
    return std::nullopt;
  }
  v.remove_prefix(6);
  auto dash = v.find('-');
  if (dash == std::string_view::npos) {
    return std::nullopt;
  }
  auto a = number(v.substr(0, dash));
  auto b = dash + 1 < v.size() ? number(v.substr(dash + 1))
                               : std::optional<std::uint64_t>(size == 0 ? 0 : size - 1);
  if (!a || !b) {
    return std::nullopt;
  }
  // The end is cut to the last byte: for 100 bytes, "bytes=90-200" becomes 90 to 99, while a start
  // of 100 is refused.
  const std::uint64_t last = std::min(*b, size == 0 ? 0 : size - 1);
  if (*a > last) {
    return std::nullopt;
  }
  return std::pair{*a, last};
}

}  // namespace

RangeFixture::RangeFixture(std::string body) : body_(std::move(body)) {
  server_.route("*", Route{.handler = [this](const RecordedRequest& req) { return answer(req); }});
}

void RangeFixture::set(Mode mode) {
  std::lock_guard lock(mu_);
  mode_ = mode;
}

void RangeFixture::set_body(std::string body) {
  std::lock_guard lock(mu_);
  body_ = std::move(body);
}

std::uint64_t RangeFixture::bytes_sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

std::vector<std::pair<std::uint64_t, std::int64_t>> RangeFixture::ranges() const {
  std::lock_guard lock(mu_);
  return ranges_;
}

std::size_t RangeFixture::heads() const {
  std::lock_guard lock(mu_);
  return heads_;
}

void RangeFixture::reset_counts() {
  std::lock_guard lock(mu_);
  sent_ = 0;
  ranges_.clear();
  heads_ = 0;
}

Route RangeFixture::answer(const RecordedRequest& req) {
  std::lock_guard lock(mu_);
  const std::string total = mode_.no_size ? "*" : std::to_string(body_.size());
  // Tested first, so a refused request changes none of the counters.
  if (mode_.status != 0) {
    return Route{.body = "refused", .status = mode_.status};
  }
  if (req.method == "HEAD") {
    ++heads_;
    if (mode_.head_refused || mode_.no_size) {
      return Route{.status = 405};
    }
    return Route{.body = body_, .status = 200};
  }
  auto header = req.header("range");
  auto span = header ? parse(*header, body_.size()) : std::nullopt;
  // Recorded before any fault applies, so tests see the range requested, with its end already cut
  // to the file, even when the reply ignores or shifts it.
  ranges_.emplace_back(span ? span->first : 0, span ? static_cast<std::int64_t>(span->second) : -1);
  if (!span || mode_.range_ignored) {
    sent_ += body_.size();
    return Route{.body = body_, .status = 200};
  }
  auto [a, b] = *span;
  // With 100 bytes and a shift of 95, a request for 0-9 is answered with 95-99.
  if (mode_.shifted > 0) {
    a = std::min<std::uint64_t>(a + mode_.shifted, body_.size() - 1);
    b = std::min<std::uint64_t>(b + mode_.shifted, body_.size() - 1);
  }
  std::string part = body_.substr(a, b - a + 1);
  // Ten bytes from 0 become five, labelled 0-4. A single byte is kept, as half of it would be
  // nothing.
  if (mode_.short_bodies && part.size() > 1) {
    part.resize(part.size() / 2);
    b = a + part.size() - 1;
  }
  Route r{.body = part,
          .status = 206,
          .headers = {{"Content-Range",
                       "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" + total}}};
  // Only the bytes let through before the stall, at most four, are counted as sent.
  if (mode_.stall) {
    r.stall_after = std::min<std::size_t>(4, part.size());
    sent_ += *r.stall_after;
  } else {
    sent_ += part.size();
  }
  return r;
}

}  // namespace nebrix::test_peers
