#pragma once
// Reading and writing JSON records for the command road.
//
// A record opts in with a static `json_fields` tuple of `json_io::field(key, &T::member)` in
// declaration order (and `json_name`, the type name the reader's messages use). Decoding words
// its failures the way the page has always seen them: "missing field `x`", "invalid type: integer
// `5`, expected a string", "unknown variant `x`, expected `a` or `b`". Answers keep field order.
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace nebrix {

using Json = nlohmann::ordered_json;

namespace json_io {

template <class T>
using Result = std::expected<T, std::string>;

// The OS ends a path at its first NUL byte, so a path text holding one would name another file
// than the one sent: every path from outside is refused with this reason instead.
inline constexpr std::string_view nul_in_path = "the path contains a NUL byte";
inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// One record field: its JSON key and the member it fills.
template <class T, class M>
struct Field {
  std::string_view key;
  M T::* member;
};
template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::* member) {
  return {key, member};
}

// Text in double quotes with the reader's escapes (\n, \", \u{1b}), as messages quote strings.
std::string debug_quoted(std::string_view text);
// Bytes of the valid UTF-8 sequence at the start of `s` (1 for ASCII), or 0: an overlong form,
// a surrogate, a code point past U+10FFFF or a sequence cut short.
std::size_t utf8_sequence(std::string_view s);
// Appends `text` as a JSON string: for valid UTF-8 the same bytes `dump()` writes; an invalid
// sequence becomes U+FFFD, so the answer stays valid JSON whatever the text held.
void append_quoted(std::string& out, std::string_view text);
// The most bytes `write_quoted` writes for `size` bytes of text: six for a control byte.
constexpr std::size_t quoted_max(std::size_t size) { return 6 * size + 2; }
// append_quoted's text written at `out`, which has room for quoted_max(text.size()) bytes;
// returns the end of what it wrote.
char* write_quoted(char* out, std::string_view text);
// What a JSON value is, in the reader's words: `integer `5``, `string "x"`, `map`, `null`.
std::string unexpected_text(const Json& j);
// "invalid type: <what>, expected <expected>".
std::string invalid_type(const Json& j, std::string_view expected);
// "duplicate field `x`": a key given twice, which the parsed value no longer shows.
std::string duplicate_field(std::string_view key);
// "unknown variant `x`, expected ...".
std::string unknown_variant(std::string_view got, const std::vector<std::string_view>& names);

template <class T>
struct Codec;

template <class T>
concept Record = requires { T::json_fields; };

// Enumerations opt in with `constexpr auto json_enum(E)` (found by ADL) returning an array of
// pairs {E::value, "text"}.
template <class E>
concept TextEnum = std::is_enum_v<E> && requires(E e) { json_enum(e); };

template <class T>
Result<T> decode(const Json& j) {
  return Codec<T>::decode(j);
}

template <class T>
Json encode(const T& v) {
  return Codec<T>::encode(v);
}

template <class E>
  requires TextEnum<E>
std::string_view enum_text(E e) {
  for (const auto& [value, text] : json_enum(E{})) {
    if (value == e) {
      return text;
    }
  }
  return {};
}

// Named like the standard traits it sits beside.
template <class T>
struct is_optional : std::false_type {};  // NOLINT(readability-identifier-naming)
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};  // NOLINT(readability-identifier-naming)

template <>
struct Codec<Json> {
  static Result<Json> decode(const Json& j) { return j; }
  static Json encode(const Json& v) { return v; }
};

template <>
struct Codec<std::string> {
  static Result<std::string> decode(const Json& j) {
    if (!j.is_string()) {
      return std::unexpected(invalid_type(j, "a string"));
    }
    return j.get<std::string>();
  }
  static Json encode(const std::string& v) { return v; }
};

template <>
struct Codec<bool> {
  static Result<bool> decode(const Json& j) {
    if (!j.is_boolean()) {
      return std::unexpected(invalid_type(j, "a boolean"));
    }
    return j.get<bool>();
  }
  static Json encode(bool v) { return v; }
};

template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    return "u8";
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return "u16";
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return "u32";
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return "u64";
  } else if constexpr (std::is_same_v<T, std::int8_t>) {
    return "i8";
  } else if constexpr (std::is_same_v<T, std::int16_t>) {
    return "i16";
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return "i32";
  } else {
    return "i64";
  }
}

std::string invalid_value(const Json& j, std::string_view expected);

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Codec<T> {
  static Result<T> decode(const Json& j) {
    if (j.is_number_unsigned()) {
      auto v = j.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(invalid_value(j, int_name<T>()));
      }
      return static_cast<T>(v);
    }
    if (j.is_number_integer()) {
      auto v = j.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) {
          return std::unexpected(invalid_value(j, int_name<T>()));
        }
      } else {
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
          return std::unexpected(invalid_value(j, int_name<T>()));
        }
      }
      return static_cast<T>(v);
    }
    return std::unexpected(invalid_type(j, int_name<T>()));
  }
  static Json encode(T v) { return v; }
};

template <class T>
  requires std::is_floating_point_v<T>
struct Codec<T> {
  static Result<T> decode(const Json& j) {
    if (!j.is_number()) {
      return std::unexpected(invalid_type(j, "f64"));
    }
    return j.get<T>();
  }
  static Json encode(T v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> decode(const Json& j) {
    if (j.is_null()) {
      return std::optional<T>{};
    }
    auto v = Codec<T>::decode(j);
    if (!v) {
      return std::unexpected(v.error());
    }
    return std::optional<T>{std::move(*v)};
  }
  static Json encode(const std::optional<T>& v) { return v ? Codec<T>::encode(*v) : Json(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> decode(const Json& j) {
    if (!j.is_array()) {
      return std::unexpected(invalid_type(j, "a sequence"));
    }
    std::vector<T> out;
    out.reserve(j.size());
    for (const auto& item : j) {
      auto v = Codec<T>::decode(item);
      if (!v) {
        return std::unexpected(v.error());
      }
      out.push_back(std::move(*v));
    }
    return out;
  }
  static Json encode(const std::vector<T>& v) {
    Json out = Json::array();
    for (const auto& item : v) {
      out.push_back(Codec<T>::encode(item));
    }
    return out;
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> decode(const Json& j) {
    if (!j.is_object()) {
      return std::unexpected(invalid_type(j, "a map"));
    }
    std::map<std::string, T> out;
    for (const auto& [k, item] : j.items()) {
      auto v = Codec<T>::decode(item);
      if (!v) {
        return std::unexpected(v.error());
      }
      out.emplace(k, std::move(*v));
    }
    return out;
  }
  static Json encode(const std::map<std::string, T>& v) {
    Json out = Json::object();
    for (const auto& [k, item] : v) {
      out[k] = Codec<T>::encode(item);
    }
    return out;
  }
};

template <class E>
  requires TextEnum<E>
struct Codec<E> {
  static Result<E> decode(const Json& j) {
    if (!j.is_string()) {
      return std::unexpected(invalid_type(j, "a variant identifier"));
    }
    const auto& s = j.get_ref<const std::string&>();
    std::vector<std::string_view> names;
    for (const auto& [value, text] : json_enum(E{})) {
      if (text == s) {
        return value;
      }
      names.push_back(text);
    }
    return std::unexpected(unknown_variant(s, names));
  }
  static Json encode(E v) { return std::string(enum_text(v)); }
};

template <class T>
constexpr std::string_view record_name() {
  if constexpr (requires { T::json_name; }) {
    return T::json_name;
  } else {
    return "record";
  }
}

template <Record T>
struct Codec<T> {
  static Result<T> decode(const Json& j) {
    T out{};
    std::string err;
    if (j.is_object()) {
      std::apply([&](const auto&... f) { (read_key(j, out, f, err) && ...); }, T::json_fields);
    } else if (j.is_array()) {
      // Records also arrive as arrays of their fields in declaration order.
      constexpr auto n = std::tuple_size_v<decltype(T::json_fields)>;
      if (j.size() > n) {
        return std::unexpected("invalid length " + std::to_string(j.size()) +
                               ", expected fewer elements in array");
      }
      std::size_t i = 0;
      std::apply([&](const auto&... f) { (read_index(j, i++, out, f, err) && ...); },
                 T::json_fields);
    } else {
      return std::unexpected(invalid_type(j, "struct " + std::string(record_name<T>())));
    }
    if (!err.empty()) {
      return std::unexpected(err);
    }
    return out;
  }

  static Json encode(const T& v) {
    Json out = Json::object();
    std::apply(
        [&](const auto&... f) {
          ((out[std::string(f.key)] =
                Codec<std::remove_cvref_t<decltype(v.*(f.member))>>::encode(v.*(f.member))),
           ...);
        },
        T::json_fields);
    return out;
  }

 private:
  template <class F>
  static bool read_key(const Json& j, T& out, const F& f, std::string& err) {
    using M = std::remove_cvref_t<decltype(out.*(f.member))>;
    auto it = j.find(f.key);
    if (it == j.end()) {
      if constexpr (is_optional<M>::value) {
        return true;
      } else {
        err = "missing field `" + std::string(f.key) + "`";
        return false;
      }
    }
    auto v = Codec<M>::decode(*it);
    if (!v) {
      err = v.error();
      return false;
    }
    out.*(f.member) = std::move(*v);
    return true;
  }

  template <class F>
  static bool read_index(const Json& j, std::size_t i, T& out, const F& f, std::string& err) {
    using M = std::remove_cvref_t<decltype(out.*(f.member))>;
    if (i >= j.size()) {
      if constexpr (is_optional<M>::value) {
        return true;
      } else {
        err = "invalid length " + std::to_string(j.size()) + ", expected struct " +
              std::string(record_name<T>()) + " with " +
              std::to_string(std::tuple_size_v<decltype(T::json_fields)>) + " elements";
        return false;
      }
    }
    auto v = Codec<M>::decode(j[i]);
    if (!v) {
      err = v.error();
      return false;
    }
    out.*(f.member) = std::move(*v);
    return true;
  }
};

}  // namespace json_io
}  // namespace nebrix
