#pragma once
// Lenient readers for the CSV argument records: fields by key or, in the array form, by
// position; absent optional fields keep their defaults; null only where a field allows it;
// enums also as a one-key object whose value is null.
#include <cstddef>
#include <string>
#include <string_view>

#include "json_io.hpp"

namespace nebrix::csv_json {

// An enum text, also given as {"text": null}.
template <class E>
json_io::Result<E> decode_enum(const Json& j) {
  if (j.is_object() && j.size() == 1 && j.begin().value().is_null()) {
    return json_io::decode<E>(Json(j.begin().key()));
  }
  return json_io::decode<E>(j);
}

// One field of a record read by key (object) or position (array). Gives false with `err` set on
// a refusal; a missing optional field leaves `out` as it was.
class FieldReader {
 public:
  FieldReader(const Json& j, std::string_view record, std::size_t field_count)
      : j_(j), record_(record), count_(field_count) {}

  // The JSON value is neither an object nor an array.
  bool shape_ok(std::string& err) const {
    if (j_.is_object()) {
      return true;
    }
    if (j_.is_array()) {
      if (j_.size() > count_) {
        err = "invalid length " + std::to_string(j_.size()) + ", expected fewer elements in array";
        return false;
      }
      return true;
    }
    err = json_io::invalid_type(j_, "struct " + std::string(record_));
    return false;
  }

  template <class T, class Decode>
  bool read(std::size_t pos, std::string_view key, bool required, bool null_ok, T& out,
            std::string& err, Decode decode) const {
    const Json* v = nullptr;
    if (j_.is_object()) {
      auto it = j_.find(key);
      if (it != j_.end()) {
        v = &*it;
      }
    } else if (pos < j_.size()) {
      v = &j_[pos];
    }
    if (v == nullptr || (null_ok && v->is_null())) {
      if (v == nullptr && required) {
        if (j_.is_array()) {
          err = "invalid length " + std::to_string(j_.size()) + ", expected struct " +
                std::string(record_) + " with " + std::to_string(count_) + " elements";
        } else {
          err = "missing field `" + std::string(key) + "`";
        }
        return false;
      }
      return true;
    }
    auto r = decode(*v);
    if (!r) {
      err = r.error();
      return false;
    }
    out = std::move(*r);
    return true;
  }

  template <class T>
  bool read(std::size_t pos, std::string_view key, bool required, bool null_ok, T& out,
            std::string& err) const {
    return read(pos, key, required, null_ok, out, err,
                [](const Json& v) { return json_io::decode<T>(v); });
  }

 private:
  const Json& j_;
  std::string_view record_;
  std::size_t count_;
};

}  // namespace nebrix::csv_json
