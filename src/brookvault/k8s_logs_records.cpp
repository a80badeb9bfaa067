/*
 * Packs parsed log lines into single heap blocks, turns them into JSON and decodes the page's
 * selector, start, search and window requests. LineFactory::store copies a LogLine into a
 * StoredLine, which is then read through counted handles. JSON is made in two ways that must
 * agree: line_json and lines_json build values, while write_line_text and append_lines_text write
 * the bytes directly, so a change to keys or their order in one has to be made in the other. The
 * decoders stop at the first field that fails and do no range checks of their own.
 */
#include "brookvault/k8s_logs_records.hpp"

#include <charconv>
#include <cstring>
#include <new>

#include "brookvault/csv_json.hpp"

namespace nebrix::k8s_logs_service {

// Fills the header only. The text bytes are not there yet, so text(), ts() and message() may be
// read only after LineFactory::store has copied them in behind the object.
StoredLine::StoredLine(const LogLine& line, std::uint32_t size)
    : seq(line.seq),
      ts_nanos(line.ts_nanos),
      level(line.level),
      format(line.format),
      size_(size),
      ts_len_(line.ts_len),
      source_(line.source) {}

// The text must hold the timestamp and the blank even when the message is empty, because message()
// starts at ts_len + 1 and substr throws past the end. With a 20-byte timestamp and the message
// "hello" the text is 26 bytes and the message starts at byte 21.
PendingLine LineFactory::store(const LogLine& line) {
  const auto size = static_cast<std::uint32_t>(line.text.size());
  // chars() looks for the text at this + 1, so it has to start exactly sizeof(StoredLine) into the
  // block. LineHandle::release pairs this call with an explicit destructor call and ::operator
  // delete.
  void* raw = ::operator new(sizeof(StoredLine) + size);
  auto* stored = new (raw) StoredLine(line, size);
  std::memcpy(static_cast<char*>(raw) + sizeof(StoredLine), line.text.data(), size);
  // The handle takes over the count of 1 that refs_ starts with. Retaining here as well would keep
  // the line from ever being freed.
  return PendingLine(stored);
}

namespace {

// Built straight into a reserved member list: a 20,000-line window builds 20,000 of these.
template <class Line>
Json line_json_of(const Line& line) {
  Json j(Json::value_t::object);
  auto& o = j.get_ref<Json::object_t&>();
  o.reserve(8);
  // emplace_back appends without looking for an equal key, so the keys must stay distinct, and
  // their order here is their order in the dumped text.
  o.emplace_back("seq", line.seq);
  o.emplace_back("ts", line.ts());
  o.emplace_back("tsMillis", line.ts_millis());
  o.emplace_back("pod", line.pod());
  o.emplace_back("container", line.container());
  o.emplace_back("level", json_io::enum_text(line.level));
  o.emplace_back("format", json_io::enum_text(line.format));
  o.emplace_back("message", line.message());
  return j;
}

}  // namespace

Json line_json(const LogLine& line) { return line_json_of(line); }
Json line_json(const StoredLine& line) { return line_json_of(line); }

// Every handle must hold a line, since each is dereferenced unchecked.
Json lines_json(const std::vector<LinePtr>& lines) {
  Json out(Json::value_t::array);
  auto& a = out.get_ref<Json::array_t&>();
  a.reserve(lines.size());
  for (const auto& l : lines) {
    a.push_back(line_json(*l));
  }
  return out;
}

namespace {

// Returns the end of what it wrote so that calls chain. It adds no terminator and checks no room.
char* write_literal(char* w, std::string_view text) {
  std::memcpy(w, text.data(), text.size());
  return w + text.size();
}

template <class N>
char* write_number(char* w, N v) {
  // A 64-bit integer takes at most 20 characters, sign included, so to_chars cannot run out within
  // 24. The 24 is only its limit; the real room comes from line_text_max.
  return std::to_chars(w, w + 24, v).ptr;
}

}  // namespace

// Fits the 200 fixed bytes of line_text_max: keys and punctuation take 77, seq up to 20, tsMillis
// up to 14, the quotes of four strings 8, and the quoted level and format up to 9 and 8, 136 in
// all. A new key or a longer enum word uses up the rest of that allowance.
char* write_line_text(char* w, const StoredLine& l, bool first) {
  w = write_literal(w, first ? std::string_view("{\"seq\":") : std::string_view(",{\"seq\":"));
  w = write_number(w, l.seq);
  w = write_literal(w, ",\"ts\":");
  w = json_io::write_quoted(w, l.ts());
  w = write_literal(w, ",\"tsMillis\":");
  w = write_number(w, l.ts_millis());
  w = write_literal(w, ",\"pod\":");
  w = json_io::write_quoted(w, l.pod());
  w = write_literal(w, ",\"container\":");
  w = json_io::write_quoted(w, l.container());
  w = write_literal(w, ",\"level\":");
  w = json_io::write_quoted(w, json_io::enum_text(l.level));
  w = write_literal(w, ",\"format\":");
  w = json_io::write_quoted(w, json_io::enum_text(l.format));
  w = write_literal(w, ",\"message\":");
  w = json_io::write_quoted(w, l.message());
  *w++ = '}';
  return w;
}

void append_lines_text(std::string& out, const std::vector<LinePtr>& lines) {
  // Sizes every line like the first. With 127 bytes of text, pod and container, line_text_max is
  // 962, and 962 / 6 + 140 gives 300 bytes a line. A low guess costs another growth, not
  // correctness.
  const std::size_t guess = lines.empty() ? 0 : lines.size() * (line_text_max(*lines[0]) / 6 + 140);
  out += '[';
  // The extra byte is for the closing bracket. An empty list skips the loop and gives "[]".
  append_line_items(out, 0, lines.size(), [&](std::size_t i) { return lines[i].get(); }, guess + 1);
  out += ']';
}

}  // namespace nebrix::k8s_logs_service

namespace nebrix::json_io {

using csv_json::FieldReader;
using k8s_logs_service::LogSelector;

// Picks the variant by `kind`, then reads only that variant's fields; the others keep their
// defaults. {"kind":"labels","selector":"app=web"} leaves name empty and workload_kind at
// deployment.
Result<LogSelector> Codec<LogSelector>::decode(const Json& j) {
  if (!j.is_object()) {
    return std::unexpected(invalid_type(j, "internally tagged enum LogSelector"));
  }
  // Comes after the object check, so that a value of another type is reported as such and not as a
  // missing `kind`.
  auto k = j.find("kind");
  if (k == j.end()) {
    return std::unexpected(std::string("missing field `kind`"));
  }
  if (!k->is_string()) {
    return std::unexpected(invalid_type(*k, "variant identifier"));
  }
  const auto& kind = k->get_ref<const std::string&>();
  LogSelector s;
  std::string err;
  if (kind == "pod") {
    s.kind = LogSelector::Kind::pod;
    FieldReader r(j, "variant LogSelector::Pod", 1);
    if (!r.read(0, "name", true, false, s.name, err)) {
      return std::unexpected(err);
    }
  } else if (kind == "workload") {
    s.kind = LogSelector::Kind::workload;
    FieldReader r(j, "variant LogSelector::Workload", 2);
    if (!r.read(0, "workloadKind", true, false, s.workload_kind, err) ||
        !r.read(1, "name", true, false, s.name, err)) {
      return std::unexpected(err);
    }
  } else if (kind == "labels") {
    s.kind = LogSelector::Kind::labels;
    FieldReader r(j, "variant LogSelector::Labels", 1);
    if (!r.read(0, "selector", true, false, s.selector, err)) {
      return std::unexpected(err);
    }
  } else {
    return std::unexpected(unknown_variant(kind, {"pod", "workload", "labels"}));
  }
  return s;
}

Result<k8s_logs_service::LogStartOptions> Codec<k8s_logs_service::LogStartOptions>::decode(
    const Json& j) {
  k8s_logs_service::LogStartOptions o;
  std::string err;
  // The number is the count of fields read below, whose indexes run from 0 to 13. A new field
  // needs both kept in step.
  FieldReader r(j, "LogStartOptions", 14);
  // Absent and null both keep the stated default.
  if (!r.shape_ok(err) || !r.read(0, "sessionId", true, false, o.session_id, err) ||
      !r.read(1, "attachKey", false, true, o.attach_key, err) ||
      !r.read(2, "connection", true, false, o.connection, err) ||
      !r.read(3, "namespace", true, false, o.namespace_, err) ||
      !r.read(4, "selector", true, false, o.selector, err) ||
      !r.read(5, "containers", false, true, o.containers, err) ||
      !r.read(6, "includeInitContainers", false, true, o.include_init_containers, err) ||
      !r.read(7, "follow", false, true, o.follow, err) ||
      !r.read(8, "tailLines", false, true, o.tail_lines, err) ||
      !r.read(9, "sinceSeconds", false, true, o.since_seconds, err) ||
      !r.read(10, "sinceTime", false, true, o.since_time, err) ||
      !r.read(11, "untilMillis", false, true, o.until_millis, err) ||
      !r.read(12, "previous", false, true, o.previous, err) ||
      !r.read(13, "bufferLimit", false, true, o.buffer_limit, err)) {
    return std::unexpected(err);
  }
  return o;
}

// Optional limits and times left out stay empty, so the search can tell "not given" from 0.
Result<k8s_logs_service::LogSearchQuery> Codec<k8s_logs_service::LogSearchQuery>::decode(
    const Json& j) {
  k8s_logs_service::LogSearchQuery q;
  std::string err;
  FieldReader r(j, "LogSearchQuery", 8);
  if (!r.shape_ok(err) || !r.read(0, "sessionId", true, false, q.session_id, err) ||
      !r.read(1, "pattern", true, false, q.pattern, err) ||
      !r.read(2, "regex", false, true, q.regex, err) ||
      !r.read(3, "caseSensitive", false, true, q.case_sensitive, err) ||
      !r.read(4, "limit", false, true, q.limit, err) ||
      !r.read(5, "offset", false, true, q.offset, err) ||
      !r.read(6, "sinceMillis", false, true, q.since_millis, err) ||
      !r.read(7, "untilMillis", false, true, q.until_millis, err)) {
    return std::unexpected(err);
  }
  return q;
}

// An absent limit stays empty here; the window command puts 20'000 in its place.
Result<k8s_logs_service::LogWindowQuery> Codec<k8s_logs_service::LogWindowQuery>::decode(
    const Json& j) {
  k8s_logs_service::LogWindowQuery q;
  std::string err;
  FieldReader r(j, "LogWindowQuery", 4);
  if (!r.shape_ok(err) || !r.read(0, "sessionId", true, false, q.session_id, err) ||
      !r.read(1, "beforeSeq", false, true, q.before_seq, err) ||
      !r.read(2, "afterSeq", false, true, q.after_seq, err) ||
      !r.read(3, "limit", false, true, q.limit, err)) {
    return std::unexpected(err);
  }
  return q;
}

}  // namespace nebrix::json_io
