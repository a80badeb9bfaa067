#include "brookvault/csv_service.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <system_error>
#include <unordered_map>

#include <emmintrin.h>
#include <fcntl.h>
#include <unistd.h>

#include "brookvault/table_scan.hpp"
#include "platform/http/url.hpp"
#include "platform/input/regular_file.hpp"

namespace nebrix::csv_service {

namespace {

// Decodes one UTF-8 scalar at s[i]; gives its length, or 0 for an invalid sequence.
std::size_t utf8_len(std::string_view s, std::size_t i, char32_t* cp = nullptr) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    if (cp) {
      *cp = b;
    }
    return 1;
  }
  std::size_t n = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    c = b & 0x1F;
    min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    c = b & 0x0F;
    min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    c = b & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) {
      return 0;
    }
    c = (c << 6) | (cb & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return 0;
  }
  if (cp) {
    *cp = c;
  }
  return n;
}

// Length of the maximal invalid prefix at s[i] that gets one replacement character.
std::size_t invalid_len(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
  } else if (b == 0xE0) {
    need = 3;
    lo = 0xA0;
  } else if (b == 0xED) {
    need = 3;
    hi = 0x9F;
  } else if (b >= 0xE1 && b <= 0xEF) {
    need = 3;
  } else if (b == 0xF0) {
    need = 4;
    lo = 0x90;
  } else if (b == 0xF4) {
    need = 4;
    hi = 0x8F;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 4;
  } else {
    return 1;
  }
  std::size_t k = 1;
  for (; k < need && i + k < s.size(); ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if (cb < lo || cb > hi) {
      break;
    }
    lo = 0x80;
    hi = 0xBF;
  }
  return k;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool opens_after(int before, char delimiter, char quote) {
  return before < 0 || before == static_cast<unsigned char>(delimiter) || before == '\n' ||
         before == '\r' || before == static_cast<unsigned char>(quote);
}

std::string sys_error(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

namespace {

// Offset of the first byte above 0x7F at or after `i`, else the size.
std::size_t skip_ascii(std::string_view bytes, std::size_t i) {
  for (; i + 16 <= bytes.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    if (auto m = static_cast<unsigned>(_mm_movemask_epi8(v)); m != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(m));
    }
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) {
    ++i;
  }
  return i;
}

// Length of the longest valid UTF-8 prefix; ASCII runs are skipped sixteen bytes at a time.
std::size_t valid_prefix(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    i = skip_ascii(bytes, i);
    if (i >= bytes.size()) {
      break;
    }
    std::size_t n = utf8_len(bytes, i);
    if (n == 0) {
      break;
    }
    i += n;
  }
  return i;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  // Fast path: ASCII and valid sequences are common; copy once at the end.
  std::size_t i = valid_prefix(bytes);
  if (i == bytes.size()) {
    return std::string(bytes);
  }
  std::string out;
  // Sized once: each bad byte may become three, and doubling would hold two copies.
  out.reserve(utf8_lossy_size(bytes));
  out.append(bytes.substr(0, i));
  while (i < bytes.size()) {
    std::size_t n = utf8_len(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += invalid_len(bytes, i);
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::size_t utf8_lossy_size(std::string_view bytes) {
  std::size_t i = valid_prefix(bytes);
  std::size_t n = i;
  while (i < bytes.size()) {
    const std::size_t len = utf8_len(bytes, i);
    if (len == 0) {
      n += 3;
      i += invalid_len(bytes, i);
    } else {
      n += len;
      i += len;
    }
  }
  return n;
}

void utf8_lossy_into(std::string_view bytes, mapped_memory::String& out) {
  const std::size_t n = utf8_lossy_size(bytes);
  out.clear();
  if (n > out.capacity()) {
    // Made anew: reserve() would copy the old text over first.
    mapped_memory::String().swap(out);
    out.reserve(n);
  }
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t ok = valid_prefix(bytes.substr(i));
    out.append(bytes.substr(i, ok));
    i += ok;
    if (i < bytes.size()) {
      out += "\xEF\xBF\xBD";
      i += invalid_len(bytes, i);
    }
  }
}

bool is_valid_utf8(std::string_view bytes) { return valid_prefix(bytes) == bytes.size(); }

bool is_utf8_but_cut_end(std::string_view bytes) {
  const std::size_t ok = valid_prefix(bytes);
  const std::string_view rest = bytes.substr(ok);
  if (rest.empty()) {
    return true;
  }
  if (rest.size() > 3) {
    return false;
  }
  // A valid start of a character completes with 0x80s or with 0xBFs: every second-byte range
  // holds one of the two, and later bytes take any continuation byte.
  for (char fill : {'\x80', '\xBF'}) {
    std::string whole(rest);
    whole.append(4 - rest.size(), fill);
    if (std::size_t n = utf8_len(whole, 0); n > rest.size()) {
      return true;
    }
  }
  return false;
}

std::string_view trim_ws(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    char32_t c = 0;
    std::size_t n = utf8_len(s, b, &c);
    if (n == 0 || !is_white_space(c)) {
      break;
    }
    b += n;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last scalar.
    std::size_t k = e - 1;
    while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && e - k < 4) {
      --k;
    }
    char32_t c = 0;
    std::size_t n = utf8_len(s, k, &c);
    if (n == 0 || k + n != e || !is_white_space(c)) {
      break;
    }
    e = k;
  }
  return s.substr(b, e - b);
}

bool record_ended(std::string_view text, std::string_view record) {
  const auto end = static_cast<std::size_t>(record.data() + record.size() - text.data());
  return (end < text.size() && text[end] == '\n') ||
         (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n');
}

std::optional<std::string_view> RecordIter::next() {
  if (pos_ >= text_.size()) {
    return std::nullopt;
  }
  bool in_quote = false;
  const std::size_t begin = pos_;
  std::size_t i = pos_;
  const char* data = text_.data();
  const std::size_t n = text_.size();
  // The next quote is remembered across records: a file with few quotes must not be searched
  // to its end once per record. The next line feed is remembered across the record's quotes: a
  // field of doubled quotes must not be searched to its line feed once per pair.
  std::size_t next_lf = static_cast<std::size_t>(-1);
  auto find = [&](char c, std::size_t from) {
    const void* hit = std::memchr(data + from, c, n - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : n;
  };
  while (i < n) {
    if (next_quote_ == static_cast<std::size_t>(-1) || next_quote_ < i) {
      next_quote_ = find(quote_, i);
    }
    const std::size_t qp = next_quote_;
    if (!in_quote) {
      if (next_lf == static_cast<std::size_t>(-1) || next_lf < i) {
        next_lf = find('\n', i);
      }
      const std::size_t lf = next_lf;
      if (lf < qp) {
        std::size_t end = lf;
        if (end > begin && data[end - 1] == '\r') {
          --end;
        }
        pos_ = lf + 1;
        return text_.substr(begin, end - begin);
      }
    }
    if (qp >= n) {
      break;
    }
    if (in_quote) {
      in_quote = false;
    } else {
      int before = qp > 0 ? static_cast<unsigned char>(data[qp - 1]) : -1;
      if (opens_after(before, delimiter_, quote_)) {
        in_quote = true;
      }
    }
    i = qp + 1;
    next_quote_ = find(quote_, i);
  }
  std::size_t end = n;
  if (end > begin && data[end - 1] == '\r') {
    --end;
  }
  pos_ = n;
  return text_.substr(begin, end - begin);
}

std::vector<Span> field_spans(std::string_view record, char delimiter, char quote) {
  std::vector<Span> spans;
  field_spans_into(record, delimiter, quote, spans);
  return spans;
}

void field_spans_into(std::string_view record, char delimiter, char quote, std::vector<Span>& spans,
                      std::size_t limit) {
  spans.clear();
  if (record.empty() || limit == 0) {
    spans.emplace_back(0, 0);
    return;
  }
  bool in_quote = false;
  std::size_t start = 0;
  std::size_t i = 1;
  if (record[0] == quote) {
    in_quote = true;
  } else if (record[0] == delimiter) {
    spans.emplace_back(0, 0);
    start = 1;
    if (spans.size() >= limit) {
      return;
    }
  }
  for (; i < record.size(); ++i) {
    char c = record[i];
    if (c == quote) {
      if (in_quote) {
        in_quote = false;
      } else if (opens_after(static_cast<unsigned char>(record[i - 1]), delimiter, quote)) {
        in_quote = true;
      }
    } else if (c == delimiter && !in_quote) {
      spans.emplace_back(start, i);
      start = i + 1;
      if (spans.size() >= limit) {
        return;
      }
    }
  }
  spans.emplace_back(start, record.size());
}

std::optional<Span> FieldCursor::next() {
  if (done_) {
    return std::nullopt;
  }
  if (!begun_) {
    begun_ = true;
    if (record_.empty()) {
      done_ = true;
      return Span{0, 0};
    }
    i_ = 1;
    if (record_[0] == quote_) {
      in_quote_ = true;
    } else if (record_[0] == delimiter_) {
      start_ = 1;
      return Span{0, 0};
    }
  }
  for (; i_ < record_.size(); ++i_) {
    const char c = record_[i_];
    if (c == quote_) {
      if (in_quote_) {
        in_quote_ = false;
      } else if (opens_after(static_cast<unsigned char>(record_[i_ - 1]), delimiter_, quote_)) {
        in_quote_ = true;
      }
    } else if (c == delimiter_ && !in_quote_) {
      const Span s{start_, i_};
      start_ = ++i_;
      return s;
    }
  }
  done_ = true;
  return Span{start_, record_.size()};
}

std::string unquote(std::string_view field, char quote) {
  std::string out;
  unquote_into(field, quote, out);
  return out;
}

namespace {

// The unquote rule, each kept byte handed to `put` in order. A byte is read before any byte at
// or after it is put, so `put` may write over the field itself.
template <class Put>
void unquote_each(const char* field, std::size_t size, char quote, Put&& put) {
  bool flag = false;
  char prev = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = field[i];
    if (c == quote && flag) {
      flag = false;
    } else if (c == quote && i == 0) {
      flag = true;
    } else {
      if (c == quote && prev == quote) {
        flag = true;
      }
      put(c);
    }
    prev = c;
  }
}

}  // namespace

void unquote_into(std::string_view field, char quote, std::string& out) {
  out.clear();
  if (field.empty() || field[0] != quote) {
    out.assign(field);
    return;
  }
  unquote_each(field.data(), field.size(), quote, [&out](char c) { out += c; });
}

void unquote_into(std::string_view field, char quote, mapped_memory::String& out) {
  out.clear();
  if (field.size() > out.capacity()) {
    mapped_memory::String().swap(out);
    out.reserve(field.size());
  }
  if (field.empty() || field[0] != quote) {
    out.assign(field);
    return;
  }
  unquote_each(field.data(), field.size(), quote, [&out](char c) { out += c; });
}

std::size_t unquote_in_place(char* field, std::size_t size, char quote) {
  if (size == 0 || field[0] != quote) {
    return size;
  }
  std::size_t n = 0;
  unquote_each(field, size, quote, [&](char c) { field[n++] = c; });
  return n;
}

std::string quote_field(std::string_view value, char delimiter, char quote) {
  std::string out;
  append_quoted_field(out, value, delimiter, quote);
  return out;
}

void append_quoted_field(std::string& out, std::string_view value, char delimiter, char quote) {
  bool needs = false;
  for (char c : value) {
    if (c == delimiter || c == quote || c == '\n' || c == '\r') {
      needs = true;
      break;
    }
  }
  if (!needs) {
    out += value;
    return;
  }
  out += quote;
  for (char c : value) {
    out += c;
    if (c == quote) {
      out += quote;
    }
  }
  out += quote;
}

std::string replace_field(std::string_view record, std::size_t column, std::string_view value,
                          char delimiter, char quote) {
  auto spans = field_spans(record, delimiter, quote);
  std::string text = quote_field(value, delimiter, quote);
  if (column < spans.size()) {
    std::string out(record.substr(0, spans[column].first));
    out += text;
    out += record.substr(spans[column].second);
    return out;
  }
  std::string out(record);
  out.append(column - spans.size() + 1, delimiter);
  out += text;
  return out;
}

std::vector<std::string> fields_of(std::string_view record, char delimiter, char quote) {
  std::vector<std::string> out;
  for (const auto& [b, e] : field_spans(record, delimiter, quote)) {
    out.push_back(unquote(record.substr(b, e - b), quote));
  }
  return out;
}

Dialect sniff_dialect(std::string_view sample) {
  Dialect d;
  d.quote = '"';
  char best = ',';
  std::size_t best_agree = 0;
  std::size_t best_fields = 0;
  for (char cand : {',', '\t', ';', '|'}) {
    RecordIter it(sample, cand, '"');
    std::vector<std::size_t> counts;
    while (counts.size() < 20) {
      auto rec = it.next();
      if (!rec) {
        break;
      }
      counts.push_back(field_spans(*rec, cand, '"').size());
    }
    if (counts.empty() || counts[0] < 2) {
      continue;
    }
    auto agree = static_cast<std::size_t>(std::count(counts.begin(), counts.end(), counts[0]));
    if (agree > best_agree || (agree == best_agree && counts[0] > best_fields)) {
      best = cand;
      best_agree = agree;
      best_fields = counts[0];
    }
  }
  d.delimiter = best;
  RecordIter it(sample, best, '"');
  d.has_header = true;
  if (auto first = it.next()) {
    for (const auto& f : fields_of(*first, best, '"')) {
      auto k = classify(f);
      if (k == "integer" || k == "float") {
        d.has_header = false;
        break;
      }
    }
  }
  return d;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Optional sign, digits, optional point and digits, optional exponent.
bool is_decimal_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    ++i;
  }
  std::size_t d = i;
  while (i < s.size() && is_digit(s[i])) {
    ++i;
  }
  if (i == d) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) {
      ++i;
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      ++i;
    }
    std::size_t e = i;
    while (i < s.size() && is_digit(s[i])) {
      ++i;
    }
    if (i == e) {
      return false;
    }
  }
  return i == s.size();
}

}  // namespace

std::string_view classify(std::string_view value) {
  std::string_view t = trim_ws(value);
  if (t.empty()) {
    return "null";
  }
  for (std::string_view b : {"no", "yes", "true", "false"}) {
    if (iequals_ascii(t, b)) {
      return "boolean";
    }
  }
  std::string_view digits = (t[0] == '+' || t[0] == '-') ? t.substr(1) : t;
  if (!digits.empty() && (digits.size() == 1 || digits[0] != '0' || digits.starts_with("0."))) {
    if (std::all_of(digits.begin(), digits.end(), is_digit)) {
      return digits.size() <= 19 ? "integer" : "string";
    }
    if (is_digit(digits[0]) && is_decimal_float(t)) {
      return "float";
    }
  }
  if (t.size() >= 10 && is_digit(t[0]) && is_digit(t[1]) && is_digit(t[2]) && is_digit(t[3]) &&
      t[4] == '-' && is_digit(t[5]) && is_digit(t[6]) && t[7] == '-' && is_digit(t[8]) &&
      is_digit(t[9]) && (t.size() == 10 || t[10] == 'T' || t[10] == ' ')) {
    return "temporal";
  }
  return "string";
}

namespace {

// The one rule of a header's names: trimmed, without byte-order marks, "column_<n>" when empty,
// and "_<k>" after the k-th use of a name.
class HeaderNamer {
 public:
  std::string next(std::string_view field) {
    ++position_;
    std::string_view t = trim_ws(field);
    while (t.starts_with("\xEF\xBB\xBF")) {
      t.remove_prefix(3);
    }
    std::string name = t.empty() ? "column_" + std::to_string(position_) : std::string(t);
    auto& c = counts_[name];
    ++c;
    if (c > 1) {
      name += "_" + std::to_string(c);
    }
    return name;
  }

 private:
  std::unordered_map<std::string, std::uint64_t> counts_;
  std::uint64_t position_ = 0;
};

// The kinds classify gives, in name order: a column's observed types are listed in this order.
constexpr std::array<std::string_view, 6> kind_names = {"boolean", "float",  "integer",
                                                        "null",    "string", "temporal"};

}  // namespace

void add_header_names(std::string_view record, char delimiter, char quote, ColumnSet& out) {
  HeaderNamer namer;
  std::string field;
  FieldCursor cursor(record, delimiter, quote);
  while (auto span = cursor.next()) {
    unquote_into(record.substr(span->first, span->second - span->first), quote, field);
    out.add(namer.next(field));
  }
}

void ColumnStat::add(std::string_view kind) {
  for (std::size_t k = 0; k < kind_names.size(); ++k) {
    if (kind_names[k] == kind) {
      kinds = static_cast<std::uint8_t>(kinds | (1u << k));
    }
  }
  if (kind == "null") {
    ++empty;
  } else {
    ++present;
  }
}

void ColumnSet::add(std::string_view name) {
  names_ += name;
  ends_.push_back(names_.size());
  stats_.emplace_back();
}

CsvColumn ColumnSet::column(std::size_t i) const {
  CsvColumn c;
  c.index = i;
  c.name = name(i);
  c.sampled = sampled;
  const ColumnStat& st = stats_[i];
  c.present = st.present;
  c.empty = st.empty;
  std::size_t nonnull = 0;
  std::string_view only;
  for (std::size_t k = 0; k < kind_names.size(); ++k) {
    if ((st.kinds & (1u << k)) == 0) {
      continue;
    }
    c.observedTypes.emplace_back(kind_names[k]);
    if (kind_names[k] != "null") {
      ++nonnull;
      only = kind_names[k];
    }
  }
  c.family = nonnull == 0 ? "null" : nonnull == 1 ? std::string(only) : "mixed";
  if (c.observedTypes.empty()) {
    c.dataType = "string";
  } else {
    for (std::size_t k = 0; k < c.observedTypes.size(); ++k) {
      if (k > 0) {
        c.dataType += " | ";
      }
      c.dataType += c.observedTypes[k];
    }
  }
  return c;
}

std::vector<CsvColumn> ColumnSet::all() const {
  std::vector<CsvColumn> out;
  out.reserve(size());
  for (std::size_t c = 0; c < size(); ++c) {
    out.push_back(column(c));
  }
  return out;
}

std::string Source::name() const {
  std::string name = table_files::last_piece(location, is_url());
  return name.substr(0, name.find('?'));
}

std::string Source::shown() const { return table_files::shown_location(location, is_url()); }

void EditOverlay::mark_column(std::uint64_t record, std::uint64_t column) {
  edited_columns[record].insert(column);
}

void EditOverlay::revert(std::uint64_t record) {
  drop(record);
  edited_columns.erase(record);
}

void EditOverlay::clear() {
  TextOverlay::clear();
  edited_columns.clear();
}

ReadResult read_range(const std::filesystem::path& path, std::uint64_t start, std::uint64_t end) {
  if (start >= end) {
    return std::string();
  }
  auto opened = input::open_regular(path);
  if (!opened) {
    return std::unexpected("Cannot open file: " + opened.error().text);
  }
  int fd = opened->handle.release();
  std::string buf(static_cast<std::size_t>(end - start), '\0');
  auto got = read_upto(fd, buf.data(), buf.size(), start);
  ::close(fd);
  if (!got) {
    return std::unexpected(got.error());
  }
  buf.resize(*got);
  return utf8_lossy(buf);
}

std::expected<std::size_t, std::string> read_upto(int fd, char* out, std::size_t want,
                                                  std::uint64_t at) {
  std::size_t got = 0;
  while (got < want) {
    ssize_t r = ::pread(fd, out + got, want - got, static_cast<off_t>(at + got));
    if (r < 0) {
      if (errno == EINTR) {
        continue;
      }
      int err = errno;
      if (err == EINVAL) {
        return std::unexpected("Cannot seek: " + sys_error(err));
      }
      return std::unexpected("Read failed: " + sys_error(err));
    }
    if (r == 0) {
      break;
    }
    got += static_cast<std::size_t>(r);
  }
  return got;
}

namespace {

// The records of a span of a file, cut from a buffer filled a window at a time: a record the
// window ends inside moves to the front and the buffer grows only while one record does not fit,
// so what is held follows the longest record, whatever the index's checkpoints are.
class RecordStream {
 public:
  // `longest`: the longest record the index saw.
  RecordStream(const std::filesystem::path& path, char delimiter, char quote, std::uint64_t longest,
               record_hold::Hold& hold)
      : path_(path),
        delimiter_(delimiter),
        quote_(quote),
        target_(longest + read_base_bytes),
        hold_(hold) {}
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;
  ~RecordStream() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  // Hands each record of [start, end) to `put` as lossy UTF-8 until `put` answers false or the
  // span (or the file) ends. Answers the bytes read.
  template <class Put>
  std::expected<std::uint64_t, std::string> run(std::uint64_t start, std::uint64_t end, Put&& put) {
    if (fd_ < 0) {
      auto opened = input::open_regular(path_);
      if (!opened) {
        return std::unexpected("Cannot open file: " + opened.error().text);
      }
      fd_ = opened->handle.release();
    }
    std::uint64_t read_bytes = 0;
    std::uint64_t at = start;  // the file offset after the buffer's bytes
    buf_.clear();
    bool stuck = false;  // the last window held no whole record
    for (;;) {
      // A record longer than a window grows the next one at once to hold the longest record
      // the index saw (doubled past it, which it cannot be): read in doubling steps, it would
      // be cut again at each and held in a buffer up to twice its size.
      std::uint64_t grow = buf_.size();
      if (stuck && buf_.size() + read_base_bytes <= target_) {
        grow = target_ - buf_.size();
      }
      const auto want = static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max<std::uint64_t>(read_base_bytes, grow), end - at));
      if (!room(buf_.size() + want)) {
        return read_bytes;
      }
      const std::size_t keep = buf_.size();
      buf_.resize(keep + want);
      auto got = read_at(buf_.data() + keep, want, at);
      if (!got) {
        return std::unexpected(got.error());
      }
      buf_.resize(keep + *got);
      at += *got;
      read_bytes += *got;
      const bool final = at >= end || *got < want;
      RecordIter it(buf_, delimiter_, quote_);
      std::size_t used = 0;
      while (auto rec = it.next()) {
        if (!final && !record_ended({buf_.data(), buf_.size()}, *rec)) {
          break;
        }
        used = it.position();
        if (!put(lossy(*rec))) {
          return read_bytes;
        }
      }
      if (final) {
        return read_bytes;
      }
      stuck = used == 0;
      buf_.erase(0, used);
    }
  }

  // Lets go of what a long record grew the buffers to.
  void release() {
    if (buf_.capacity() > read_base_bytes || lossy_.capacity() > read_base_bytes) {
      mapped_memory::String().swap(buf_);
      mapped_memory::String().swap(lossy_);
    }
    hold_.cover(0);
  }

 private:
  // Room for `n` bytes, taken from the hold first past the base; false when stopped.
  bool room(std::size_t n) {
    if (n > read_base_bytes && n > buf_.capacity()) {
      // Grown by doubling, as the string itself would, but never past what a window of the
      // longest record needs.
      const std::size_t cap = std::max(
          n, static_cast<std::size_t>(std::min<std::uint64_t>(2 * buf_.capacity(), target_)));
      if (!hold_.cover(std::max(hold_.held(), span_charge(cap)))) {
        return false;
      }
      buf_.reserve(cap);
    }
    return true;
  }

  std::string_view lossy(std::string_view rec) {
    if (is_valid_utf8(rec)) {
      return rec;
    }
    if (rec.size() > read_base_bytes) {
      // Each bad byte may become three.
      hold_.cover(
          std::max(hold_.held(), span_charge(buf_.capacity()) + 3 * std::uint64_t{rec.size()}));
    }
    utf8_lossy_into(rec, lossy_);
    return lossy_;
  }

  std::expected<std::size_t, std::string> read_at(char* out, std::size_t want, std::uint64_t at) {
    return read_upto(fd_, out, want, at);
  }

  std::filesystem::path path_;
  char delimiter_;
  char quote_;
  std::uint64_t target_;
  record_hold::Hold& hold_;
  int fd_ = -1;
  // A long record's are mappings of their own, so that its pages go back when they are let go
  // instead of staying in the arena of the thread that read it.
  mapped_memory::String buf_;
  mapped_memory::String lossy_;
};

}  // namespace

std::uint64_t span_charge(std::uint64_t span_bytes) {
  // The buffer, and the fields or cells a visitor copies out of one record in it.
  return 2 * span_bytes;
}

std::expected<std::uint64_t, std::string> each_record(const OpenFile& file,
                                                      const std::vector<std::uint64_t>& numbers,
                                                      record_hold::Hold& hold,
                                                      const RecordVisitor& visit) {
  if (numbers.empty()) {
    return 0;
  }
  const auto& replaced = file.edits.replaced;
  RecordStream stream(file.path, file.delimiter, file.quote, file.index.max_record_bytes, hold);
  std::uint64_t bytes_read = 0;
  // The next wanted not yet visited (its index into `numbers`).
  std::size_t next = 0;
  // An edit stands for the record, whether or not the file still holds it.
  auto emit = [&](std::size_t k, std::optional<std::string_view> text) {
    if (!replaced.empty()) {
      if (auto e = replaced.find(numbers[k]); e != replaced.end()) {
        text = e->second;
      }
    }
    visit(k, text);
  };
  auto read = table_scan::each_run(
      numbers, [&](std::size_t i, std::size_t j) -> std::expected<void, std::string> {
        const std::uint64_t first = numbers[i];
        const std::uint64_t last = numbers[j];
        const auto [start, end, number] = table_scan::span_of(
            file.index.blocks, &csv_index::Block::first_record, file.index.file_size, first, last);
        std::uint64_t counter = number;
        auto got = stream.run(start, end, [&](std::string_view rec) {
          if (counter > last) {
            return false;
          }
          if (counter >= first) {
            const auto k = i + static_cast<std::size_t>(counter - first);
            for (; next < k; ++next) {
              emit(next, std::nullopt);
            }
            emit(k, rec);
            next = k + 1;
          }
          ++counter;
          return counter <= last;
        });
        if (!got) {
          return std::unexpected(got.error());
        }
        bytes_read += *got;
        stream.release();
        return {};
      });
  if (!read) {
    return std::unexpected(read.error());
  }
  for (; next < numbers.size(); ++next) {
    emit(next, std::nullopt);
  }
  return bytes_read;
}

std::expected<RecordsRead, std::string> read_records(const OpenFile& file,
                                                     const std::vector<std::uint64_t>& numbers) {
  RecordsRead out;
  out.records.resize(numbers.size());
  record_hold::Hold hold;
  auto read =
      each_record(file, numbers, hold, [&](std::size_t at, std::optional<std::string_view> text) {
        if (text) {
          out.records[at] = std::string(*text);
        }
      });
  if (!read) {
    return std::unexpected(read.error());
  }
  out.bytes_read = *read;
  return out;
}

RecordsView records_view(const OpenFile& file, std::vector<std::uint64_t> numbers) {
  RecordsView v;
  OpenFile& f = v.file;
  f.path = file.path;
  f.delimiter = file.delimiter;
  f.quote = file.quote;
  f.has_header = file.has_header;
  f.index.file_size = file.index.file_size;
  f.index.num_records = file.index.num_records;
  f.index.max_record_bytes = file.index.max_record_bytes;
  f.index.blocks =
      table_scan::checkpoints_for(file.index.blocks, &csv_index::Block::first_record, numbers);
  f.edits.replaced = table_scan::subset_of(file.edits.replaced, numbers);
  v.numbers = std::move(numbers);
  return v;
}

WindowView window_view(const OpenFile& file, std::uint64_t start, std::uint32_t limit,
                       const std::vector<std::uint64_t>& columns) {
  WindowView v;
  v.start = start;
  v.columns = columns;
  v.column_count = file.columns.size();
  const std::uint64_t total = file.matches ? file.matches->cardinality() : file.data_rows();
  const std::uint64_t n = start >= total ? 0 : std::min<std::uint64_t>(total - start, limit);
  std::vector<std::uint64_t> rows;
  rows.reserve(n);
  if (file.matches) {
    for (std::uint64_t p = 0; p < n; ++p) {
      std::uint64_t row = 0;
      if (file.matches->select(start + p, &row)) {
        rows.push_back(row);
      }
    }
  } else {
    for (std::uint64_t p = 0; p < n; ++p) {
      rows.push_back(start + p);
    }
  }
  std::vector<std::uint64_t> records;
  records.reserve(rows.size());
  for (auto r : rows) {
    records.push_back(r + file.header_offset());
  }
  v.records = records_view(file, std::move(records));
  if (file.matches) {
    v.row_indices = std::move(rows);
  }
  return v;
}

namespace {

// Characters of a cell the grid shows; the rest is cut and the cell marked truncated.
constexpr std::size_t shown_chars = 200;
// Unquoting keeps a prefix of a field as a prefix of its text, and of the bytes it drops only the
// first two can come one after another, so this much of a field makes more than shown_chars
// characters (of up to 4 bytes) when the field is that long: a cell is made of that much of the
// field, never of the whole of a long one.
constexpr std::size_t shown_field_bytes = std::size_t{2} * 4 * (shown_chars + 1) + 2;

}  // namespace

std::expected<RowWindow, std::string> read_window_of(const WindowView& view) {
  auto t0 = std::chrono::steady_clock::now();
  const OpenFile& file = view.records.file;
  const auto& columns = view.columns;
  const std::size_t rows = view.records.numbers.size();
  RowWindow w;
  w.start = view.start;
  w.columnIndices = columns;
  w.columns.resize(columns.size());
  for (auto& c : w.columns) {
    c.values.reserve(rows);
  }
  // The columns shown by their number in the record, each with where its cells go.
  std::vector<std::pair<std::uint64_t, std::size_t>> wanted;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    wanted.emplace_back(columns[c], c);
  }
  std::sort(wanted.begin(), wanted.end());
  std::vector<std::optional<std::string>> cells(columns.size());
  // Each record is cut to what the grid shows as it is read, so the window holds no more of a
  // long record than its first characters.
  record_hold::Hold hold;
  auto read = each_record(
      file, view.records.numbers, hold, [&](std::size_t i, std::optional<std::string_view> text) {
        // The record's fields are walked, not listed: only the cells shown are made, so a
        // record of many short fields costs by its bytes.
        const std::string_view rec = text.value_or(std::string_view());
        for (auto& c : cells) {
          c.reset();
        }
        std::size_t count = 0;
        std::size_t k = 0;  // the next of `wanted`
        FieldCursor cursor(rec, file.delimiter, file.quote);
        while (auto span = cursor.next()) {
          for (; k < wanted.size() && wanted[k].first == count; ++k) {
            const std::size_t size = span->second - span->first;
            cells[wanted[k].second] =
                unquote(rec.substr(span->first, std::min(size, shown_field_bytes)), file.quote);
          }
          ++count;
        }
        if (count != view.column_count) {
          w.badRows.push_back(static_cast<std::uint32_t>(i));
        }
        for (std::size_t c = 0; c < columns.size(); ++c) {
          if (!cells[c]) {
            w.columns[c].values.emplace_back(std::nullopt);
            continue;
          }
          std::string& f = *cells[c];
          std::size_t pos = 0;
          std::size_t chars = 0;
          while (pos < f.size() && chars < shown_chars) {
            std::size_t len = utf8_len(f, pos);
            pos += len == 0 ? 1 : len;
            ++chars;
          }
          if (pos < f.size()) {
            f.resize(pos);
            w.columns[c].truncated.push_back(static_cast<std::uint32_t>(i));
          }
          w.columns[c].values.emplace_back(std::move(f));
        }
      });
  if (!read) {
    return std::unexpected(read.error());
  }
  w.len = static_cast<std::uint32_t>(rows);
  w.bytesRead = *read;
  w.rowIndices = view.row_indices;
  w.elapsedMs = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count());
  return w;
}

std::expected<RowWindow, std::string> read_window(const OpenFile& file, std::uint64_t start,
                                                  std::uint32_t limit,
                                                  const std::vector<std::uint64_t>& columns) {
  return read_window_of(window_view(file, start, limit, columns));
}

RowView row_view(const OpenFile& file, std::uint64_t row) {
  // Past the end is nothing; checked first, as row + 1 of the last number wraps to the header.
  if (row >= file.data_rows()) {
    return {};
  }
  return {records_view(file, {row + file.header_offset()})};
}

std::expected<std::optional<std::string>, std::string> read_record_of(const RowView& view) {
  if (!view.records) {
    return std::optional<std::string>{};
  }
  auto read = read_records(view.records->file, view.records->numbers);
  if (!read) {
    return std::unexpected(read.error());
  }
  return std::move(read->records[0]);
}

std::expected<std::optional<std::string>, std::string> read_record_text(const OpenFile& file,
                                                                        std::uint64_t row) {
  return read_record_of(row_view(file, row));
}

CellView cell_view(const OpenFile& file, std::uint64_t row, std::uint64_t column) {
  return {row_view(file, row), column};
}

std::expected<std::optional<std::string>, std::string> read_cell_of(const CellView& view) {
  if (!view.row.records) {
    return std::optional<std::string>{};
  }
  const OpenFile& file = view.row.records->file;
  std::optional<std::string> cell;
  // The cell is cut from the record while the hold covers its buffer, and the record's other
  // fields are walked, not listed: nothing of the record is copied.
  record_hold::Hold hold;
  auto read = each_record(
      file, view.row.records->numbers, hold,
      [&](std::size_t, std::optional<std::string_view> text) {
        if (!text) {
          return;
        }
        FieldCursor cursor(*text, file.delimiter, file.quote);
        std::uint64_t count = 0;
        while (auto span = cursor.next()) {
          if (count++ == view.column) {
            cell = unquote(text->substr(span->first, span->second - span->first), file.quote);
            return;
          }
        }
      });
  if (!read) {
    return std::unexpected(read.error());
  }
  return cell;
}

std::expected<std::optional<std::string>, std::string> read_cell(const OpenFile& file,
                                                                 std::uint64_t row,
                                                                 std::uint64_t column) {
  return read_cell_of(cell_view(file, row, column));
}

std::expected<Inferred, std::string> infer_columns(const OpenFile& file) {
  const std::uint64_t r = file.index.num_records;
  const std::uint64_t h = file.header_offset();
  const std::uint64_t n = r > h ? r - h : 0;
  const std::uint64_t s = file.index.file_size;
  if (r == 0) {
    return Inferred{};
  }
  record_hold::Hold hold;
  Inferred out;
  ColumnSet& names = out.columns;
  bool has_first = false;
  auto head = each_record(file, {0}, hold, [&](std::size_t, std::optional<std::string_view> rec) {
    if (!rec) {
      return;
    }
    has_first = true;
    if (file.has_header) {
      add_header_names(*rec, file.delimiter, file.quote, names);
    } else {
      FieldCursor cursor(*rec, file.delimiter, file.quote);
      while (cursor.next()) {
        names.add("column_" + std::to_string(names.size() + 1));
      }
    }
  });
  if (!head) {
    return std::unexpected(head.error());
  }
  if (file.has_header && !has_first) {
    return Inferred{};
  }
  const std::uint64_t rr = std::max<std::uint64_t>(r, 1);
  std::uint64_t budget = std::numeric_limits<std::uint64_t>::max();
  if (rr <= s) {
    budget = std::max<std::uint64_t>(24, (24ull << 20) / (s / rr));
  }
  const std::uint64_t lead = std::min({n, budget, std::uint64_t{200}});
  std::vector<std::uint64_t> rows;
  for (std::uint64_t i = 0; i < lead; ++i) {
    rows.push_back(i);
  }
  if (n > lead && budget > lead) {
    std::uint64_t m = std::min(n - lead, budget - lead);
    std::uint64_t count = std::min<std::uint64_t>(m, 800);
    std::uint64_t stride = std::max<std::uint64_t>(1, (n - lead) / count);
    for (std::uint64_t k = 0; k < count; ++k) {
      std::uint64_t row = lead + k * stride;
      if (row >= n) {
        break;
      }
      rows.push_back(row);
    }
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (auto& row : rows) {
    row += h;
  }
  std::string field;
  // Each sampled record is classified as it is read: the sample of a file of long records is
  // never held whole.
  auto read = each_record(file, rows, hold, [&](std::size_t, std::optional<std::string_view> rec) {
    if (!rec) {
      return;
    }
    ++out.sampled;
    // The fields are walked, not listed, each unquoted into one reused string: a record of many
    // short fields costs by its bytes.
    FieldCursor cursor(*rec, file.delimiter, file.quote);
    std::size_t count = 0;
    while (auto span = cursor.next()) {
      if (count < names.size()) {
        unquote_into(rec->substr(span->first, span->second - span->first), file.quote, field);
        names.stat(count).add(classify(field));
      }
      ++count;
    }
    if (count != names.size()) {
      ++out.ragged;
    }
  });
  if (!read) {
    return std::unexpected(read.error());
  }
  names.sampled = out.sampled;
  return out;
}

std::uint32_t suggested_page_rows(std::uint64_t a) {
  for (std::uint32_t rows : {512u, 384u, 256u, 192u, 128u, 96u, 64u, 48u}) {
    if (a * rows <= (2u << 20)) {
      return rows;
    }
  }
  return 32;
}

std::string byte_char(char b) {
  auto u = static_cast<unsigned char>(b);
  if (u < 0x80) {
    return std::string(1, b);
  }
  std::string out;
  out += static_cast<char>(0xC0 | (u >> 6));
  out += static_cast<char>(0x80 | (u & 0x3F));
  return out;
}

namespace {

// Every fact of the open's answer but its columns.
FileInfo file_facts(const std::string& id, const OpenFile& file, bool index_cached,
                    std::uint32_t elapsed_ms) {
  FileInfo fi;
  table_files::facts_but_columns(fi, id, file, index_cached, elapsed_ms);
  fi.indexGeneration = file.numbering.generation;
  fi.numRecords = file.index.num_records;
  fi.numRows = file.data_rows();
  fi.delimiter = byte_char(file.delimiter);
  fi.quote = byte_char(file.quote);
  fi.hasHeader = file.has_header;
  fi.sampledRows = file.sampled_rows;
  fi.raggedSampled = file.ragged_sampled;
  fi.avgRecordBytes = fi.numRecords == 0 ? 0 : fi.fileSize / fi.numRecords;
  fi.maxRecordBytes = file.index.max_record_bytes;
  fi.suggestedPageRows = suggested_page_rows(fi.avgRecordBytes);
  return fi;
}

}  // namespace

FileInfo file_info(const std::string& id, const OpenFile& file, bool index_cached,
                   std::uint32_t elapsed_ms) {
  FileInfo fi = file_facts(id, file, index_cached, elapsed_ms);
  fi.columns = file.columns.all();
  return fi;
}

std::expected<std::string, std::string> file_info_text(const std::string& id, const OpenFile& file,
                                                       bool index_cached, std::uint32_t elapsed_ms,
                                                       JsonWriter write) {
  auto facts = write(json_io::encode(file_facts(id, file, index_cached, elapsed_ms)));
  if (!facts) {
    return std::unexpected(facts.error());
  }
  // The facts' only empty list of columns: a key's quotes are the only unescaped ones there.
  constexpr std::string_view empty = "\"columns\":[]";
  const std::size_t at = facts->find(empty);
  if (at == std::string::npos) {
    return std::unexpected(std::string("the open's answer has no columns"));
  }
  const std::size_t inside = at + empty.size() - 1;
  std::string text = facts->substr(0, inside);
  // A column is written as its record's codec writes it, key for key; only its name is written
  // by the writer, the rest being numbers and classify's names, which need no escapes.
  for (std::size_t c = 0; c < file.columns.size(); ++c) {
    const CsvColumn col = file.columns.column(c);
    auto name = write(Json(col.name));
    if (!name) {
      return std::unexpected(name.error());
    }
    if (c > 0) {
      text += ',';
    }
    text += "{\"index\":";
    text += std::to_string(col.index);
    text += ",\"name\":";
    text += *name;
    text += ",\"dataType\":\"";
    text += col.dataType;
    text += "\",\"family\":\"";
    text += col.family;
    text += "\",\"present\":";
    text += std::to_string(col.present);
    text += ",\"sampled\":";
    text += std::to_string(col.sampled);
    text += ",\"observedTypes\":[";
    for (std::size_t k = 0; k < col.observedTypes.size(); ++k) {
      text += k > 0 ? ",\"" : "\"";
      text += col.observedTypes[k];
      text += '"';
    }
    text += "],\"empty\":";
    text += std::to_string(col.empty);
    text += '}';
  }
  text.append(*facts, inside);
  return text;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') {
      x = static_cast<char>(x - 'A' + 'a');
    }
    if (x != b[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace nebrix::csv_service

namespace nebrix::json_io {

Result<csv_service::Source> Codec<csv_service::Source>::decode(const Json& j) {
  csv_service::Source s;
  std::string kind;
  const Json* value = nullptr;
  Json array_value;
  if (j.is_object()) {
    auto k = j.find("kind");
    if (k == j.end()) {
      return std::unexpected("missing field `kind`");
    }
    if (!k->is_string()) {
      return std::unexpected(invalid_type(*k, "variant identifier"));
    }
    kind = k->get<std::string>();
  } else if (j.is_array() && !j.empty()) {
    if (!j[0].is_string()) {
      return std::unexpected(invalid_type(j[0], "variant identifier"));
    }
    kind = j[0].get<std::string>();
  } else {
    return std::unexpected(invalid_type(j, "internally tagged enum Source"));
  }
  std::string key;
  if (kind == "local") {
    s.kind = csv_service::Source::Kind::local;
    key = "path";
  } else if (kind == "url") {
    s.kind = csv_service::Source::Kind::url;
    key = "url";
  } else {
    return std::unexpected(unknown_variant(kind, {"local", "url"}));
  }
  if (j.is_object()) {
    auto it = j.find(key);
    if (it == j.end()) {
      return std::unexpected("missing field `" + key + "`");
    }
    value = &*it;
  } else {
    if (j.size() < 2) {
      return std::unexpected("invalid length 1, expected struct variant with 1 element");
    }
    if (j.size() > 2) {
      return std::unexpected("invalid length " + std::to_string(j.size()) +
                             ", expected fewer elements in array");
    }
    value = &j[1];
  }
  if (!value->is_string()) {
    return std::unexpected(invalid_type(*value, "a string"));
  }
  s.location = value->get<std::string>();
  if (!s.is_url() && holds_nul(s.location)) {
    return std::unexpected(std::string(nul_in_path));
  }
  return s;
}

Json Codec<csv_service::Source>::encode(const csv_service::Source& s) {
  Json j = Json::object();
  j["kind"] = s.is_url() ? "url" : "local";
  j[s.is_url() ? "url" : "path"] = s.location;
  return j;
}

}  // namespace nebrix::json_io
