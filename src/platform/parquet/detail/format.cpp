#include "platform/parquet/detail/format.hpp"

#include <utility>

#include "platform/parquet/detail/thrift.hpp"

namespace nebrix::parquet::detail {
namespace {

using R = ThriftReader;

// Reads a list of structs, calling `each` with the reader positioned at every element.
template <typename F>
void read_struct_list(R& r, F&& each) {
  TType el{};
  std::size_t n = r.read_list_header(el);
  if (n > 0 && el != TType::structure) {
    r.fail("unexpected list element type in metadata");
    return;
  }
  for (std::size_t i = 0; i < n && !r.failed(); ++i) {
    each();
  }
}

template <typename F>
void read_struct(R& r, F&& field) {
  r.begin_struct();
  std::int16_t id = 0;
  TType t{};
  while (r.next_field(id, t)) {
    field(id, t);
  }
  r.end_struct();
}

bool want(R& r, TType got, TType expected) {
  if (got == expected || (expected == TType::bool_true && got == TType::bool_false)) {
    return true;
  }
  r.skip(got);
  return false;
}

std::vector<std::string> read_string_list(R& r) {
  std::vector<std::string> out;
  TType el{};
  std::size_t n = r.read_list_header(el);
  if (n > 0 && el != TType::binary) {
    r.fail("unexpected list element type in metadata");
    return out;
  }
  out.reserve(n);
  for (std::size_t i = 0; i < n && !r.failed(); ++i) {
    out.push_back(r.read_binary());
  }
  return out;
}

template <typename T>
std::vector<T> read_int_list(R& r) {
  std::vector<T> out;
  TType el{};
  std::size_t n = r.read_list_header(el);
  if (n > 0 && el != TType::i32 && el != TType::i64 && el != TType::i16) {
    r.fail("unexpected list element type in metadata");
    return out;
  }
  out.reserve(n);
  for (std::size_t i = 0; i < n && !r.failed(); ++i) {
    out.push_back(static_cast<T>(r.read_i64()));
  }
  return out;
}

KeyValue read_key_value(R& r) {
  KeyValue kv;
  read_struct(r, [&](std::int16_t id, TType t) {
    if (id == 1 && want(r, t, TType::binary)) {
      kv.key = r.read_binary();
    } else if (id == 2 && want(r, t, TType::binary)) {
      kv.value = r.read_binary();
    } else if (id != 1 && id != 2) {
      r.skip(t);
    }
  });
  return kv;
}

std::vector<KeyValue> read_kv_list(R& r) {
  std::vector<KeyValue> out;
  read_struct_list(r, [&] { out.push_back(read_key_value(r)); });
  return out;
}

Statistics read_statistics(R& r) {
  Statistics s;
  read_struct(r, [&](std::int16_t id, TType t) {
    switch (id) {
      case 1:
        if (want(r, t, TType::binary)) {
          s.max = r.read_binary();
        }
        break;
      case 2:
        if (want(r, t, TType::binary)) {
          s.min = r.read_binary();
        }
        break;
      case 3:
        if (want(r, t, TType::i64)) {
          s.null_count = r.read_i64();
        }
        break;
      case 4:
        if (want(r, t, TType::i64)) {
          s.distinct_count = r.read_i64();
        }
        break;
      case 5:
        if (want(r, t, TType::binary)) {
          s.max_value = r.read_binary();
        }
        break;
      case 6:
        if (want(r, t, TType::binary)) {
          s.min_value = r.read_binary();
        }
        break;
      case 7:
        if (want(r, t, TType::bool_true)) {
          s.is_max_value_exact = r.read_bool(t);
        }
        break;
      case 8:
        if (want(r, t, TType::bool_true)) {
          s.is_min_value_exact = r.read_bool(t);
        }
        break;
      default:
        r.skip(t);
    }
  });
  return s;
}

// An empty-struct union member: which one is set.
std::int16_t read_union_tag(R& r) {
  std::int16_t tag = 0;
  read_struct(r, [&](std::int16_t id, TType t) {
    tag = id;
    r.skip(t);
  });
  return tag;
}

TimeUnit time_unit_of(std::int16_t tag) {
  switch (tag) {
    case 2:
      return TimeUnit::micros;
    case 3:
      return TimeUnit::nanos;
    default:
      return TimeUnit::millis;
  }
}

LogicalType read_logical_type(R& r) {
  LogicalType lt;
  lt.kind = LogicalType::Kind::unrecognised;
  read_struct(r, [&](std::int16_t id, TType t) {
    using K = LogicalType::Kind;
    if (t != TType::structure) {
      r.skip(t);
      return;
    }
    switch (id) {
      case 1:
        lt.kind = K::string;
        break;
      case 2:
        lt.kind = K::map;
        break;
      case 3:
        lt.kind = K::list;
        break;
      case 4:
        lt.kind = K::enumeration;
        break;
      case 5:
        lt.kind = K::decimal;
        read_struct(r, [&](std::int16_t f, TType ft) {
          if (f == 1 && want(r, ft, TType::i32)) {
            lt.scale = r.read_i32();
          } else if (f == 2 && want(r, ft, TType::i32)) {
            lt.precision = r.read_i32();
          } else if (f != 1 && f != 2) {
            r.skip(ft);
          }
        });
        return;
      case 6:
        lt.kind = K::date;
        break;
      case 7:
      case 8:
        lt.kind = id == 7 ? K::time : K::timestamp;
        read_struct(r, [&](std::int16_t f, TType ft) {
          if (f == 1 && want(r, ft, TType::bool_true)) {
            lt.utc = r.read_bool(ft);
          } else if (f == 2 && want(r, ft, TType::structure)) {
            lt.unit = time_unit_of(read_union_tag(r));
          } else if (f != 1 && f != 2) {
            r.skip(ft);
          }
        });
        return;
      case 10:
        lt.kind = K::integer;
        read_struct(r, [&](std::int16_t f, TType ft) {
          if (f == 1 && want(r, ft, TType::byte)) {
            lt.bit_width = static_cast<std::uint8_t>(r.read_byte());
          } else if (f == 2 && want(r, ft, TType::bool_true)) {
            lt.is_signed = r.read_bool(ft);
          } else if (f != 1 && f != 2) {
            r.skip(ft);
          }
        });
        return;
      case 11:
        lt.kind = K::unknown;
        break;
      case 12:
        lt.kind = K::json;
        break;
      case 13:
        lt.kind = K::bson;
        break;
      case 14:
        lt.kind = K::uuid;
        break;
      case 15:
        lt.kind = K::float16;
        break;
      case 16:
        lt.kind = K::variant;
        break;
      case 17:
        lt.kind = K::geometry;
        break;
      case 18:
        lt.kind = K::geography;
        break;
      default:
        lt.kind = K::unrecognised;
        break;
    }
    r.skip(t);
  });
  return lt;
}

// The logical type a legacy annotation stands for, as readers of the format derive it.
std::optional<LogicalType> from_converted(ConvertedType c, const SchemaElement& e) {
  using K = LogicalType::Kind;
  LogicalType lt;
  auto integer = [&](int bits, bool is_signed) {
    lt.kind = K::integer;
    lt.bit_width = bits;
    lt.is_signed = is_signed;
  };
  switch (c) {
    case ConvertedType::utf8:
      lt.kind = K::string;
      break;
    case ConvertedType::map:
      lt.kind = K::map;
      break;
    case ConvertedType::list:
      lt.kind = K::list;
      break;
    case ConvertedType::enumeration:
      lt.kind = K::enumeration;
      break;
    case ConvertedType::decimal:
      lt.kind = K::decimal;
      lt.precision = e.precision.value_or(0);
      lt.scale = e.scale.value_or(0);
      break;
    case ConvertedType::date:
      lt.kind = K::date;
      break;
    case ConvertedType::time_millis:
    case ConvertedType::time_micros:
      lt.kind = K::time;
      lt.utc = true;
      lt.unit = c == ConvertedType::time_millis ? TimeUnit::millis : TimeUnit::micros;
      break;
    case ConvertedType::timestamp_millis:
    case ConvertedType::timestamp_micros:
      lt.kind = K::timestamp;
      lt.utc = true;
      lt.unit = c == ConvertedType::timestamp_millis ? TimeUnit::millis : TimeUnit::micros;
      break;
    case ConvertedType::uint_8:
      integer(8, false);
      break;
    case ConvertedType::uint_16:
      integer(16, false);
      break;
    case ConvertedType::uint_32:
      integer(32, false);
      break;
    case ConvertedType::uint_64:
      integer(64, false);
      break;
    case ConvertedType::int_8:
      integer(8, true);
      break;
    case ConvertedType::int_16:
      integer(16, true);
      break;
    case ConvertedType::int_32:
      integer(32, true);
      break;
    case ConvertedType::int_64:
      integer(64, true);
      break;
    case ConvertedType::json:
      lt.kind = K::json;
      break;
    case ConvertedType::bson:
      lt.kind = K::bson;
      break;
    case ConvertedType::map_key_value:
    case ConvertedType::interval:
      return std::nullopt;
  }
  return lt;
}

SchemaElement read_schema_element(R& r) {
  SchemaElement e;
  read_struct(r, [&](std::int16_t id, TType t) {
    switch (id) {
      case 1:
        if (want(r, t, TType::i32)) {
          auto v = r.read_i32();
          if (v < 0 || v > 7) {
            r.fail("unknown physical type " + std::to_string(v));
          }
          e.type = static_cast<PhysicalType>(v);
        }
        break;
      case 2:
        if (want(r, t, TType::i32)) {
          e.type_length = r.read_i32();
        }
        break;
      case 3:
        if (want(r, t, TType::i32)) {
          auto v = r.read_i32();
          if (v < 0 || v > 2) {
            r.fail("unknown repetition " + std::to_string(v));
          }
          e.repetition = static_cast<Repetition>(v);
        }
        break;
      case 4:
        if (want(r, t, TType::binary)) {
          e.name = r.read_binary();
        }
        break;
      case 5:
        if (want(r, t, TType::i32)) {
          e.num_children = r.read_i32();
        }
        break;
      case 6:
        if (want(r, t, TType::i32)) {
          auto v = r.read_i32();
          // An annotation we do not know is left off, not refused.
          if (v >= 0 && v <= 21) {
            e.converted_type = static_cast<ConvertedType>(v);
          }
        }
        break;
      case 7:
        if (want(r, t, TType::i32)) {
          e.scale = r.read_i32();
        }
        break;
      case 8:
        if (want(r, t, TType::i32)) {
          e.precision = r.read_i32();
        }
        break;
      case 9:
        if (want(r, t, TType::i32)) {
          e.field_id = r.read_i32();
        }
        break;
      case 10:
        if (want(r, t, TType::structure)) {
          e.logical_type = read_logical_type(r);
        }
        break;
      default:
        r.skip(t);
    }
  });
  if (!e.logical_type && e.converted_type) {
    e.logical_type = from_converted(*e.converted_type, e);
  }
  return e;
}

ColumnMetaData read_column_meta(R& r) {
  ColumnMetaData m;
  read_struct(r, [&](std::int16_t id, TType t) {
    switch (id) {
      case 1:
        if (want(r, t, TType::i32)) {
          auto v = r.read_i32();
          if (v < 0 || v > 7) {
            r.fail("unknown physical type " + std::to_string(v));
          }
          m.type = static_cast<PhysicalType>(v);
        }
        break;
      case 2:
        if (want(r, t, TType::list)) {
          for (auto v : read_int_list<std::int32_t>(r)) {
            m.encodings.push_back(static_cast<Encoding>(v));
          }
        }
        break;
      case 3:
        if (want(r, t, TType::list)) {
          m.path_in_schema = read_string_list(r);
        }
        break;
      case 4:
        if (want(r, t, TType::i32)) {
          auto v = r.read_i32();
          if (v < 0 || v > 7) {
            r.fail("unknown compression codec " + std::to_string(v));
          }
          m.codec = static_cast<Codec>(v);
        }
        break;
      case 5:
        if (want(r, t, TType::i64)) {
          m.num_values = r.read_i64();
        }
        break;
      case 6:
        if (want(r, t, TType::i64)) {
          m.total_uncompressed_size = r.read_i64();
        }
        break;
      case 7:
        if (want(r, t, TType::i64)) {
          m.total_compressed_size = r.read_i64();
        }
        break;
      case 8:
        if (want(r, t, TType::list)) {
          m.key_value_metadata = read_kv_list(r);
        }
        break;
      case 9:
        if (want(r, t, TType::i64)) {
          m.data_page_offset = r.read_i64();
        }
        break;
      case 10:
        if (want(r, t, TType::i64)) {
          m.index_page_offset = r.read_i64();
        }
        break;
      case 11:
        if (want(r, t, TType::i64)) {
          m.dictionary_page_offset = r.read_i64();
        }
        break;
      case 12:
        if (want(r, t, TType::structure)) {
          m.statistics = read_statistics(r);
        }
        break;
      case 13:
        if (want(r, t, TType::list)) {
          read_struct_list(r, [&] {
            PageEncodingStats s;
            read_struct(r, [&](std::int16_t f, TType ft) {
              if (f >= 1 && f <= 3 && want(r, ft, TType::i32)) {
                auto v = r.read_i32();
                if (f == 1) {
                  s.page_type = static_cast<PageType>(v);
                }
                if (f == 2) {
                  s.encoding = static_cast<Encoding>(v);
                }
                if (f == 3) {
                  s.count = v;
                }
              } else if (f < 1 || f > 3) {
                r.skip(ft);
              }
            });
            m.encoding_stats.push_back(s);
          });
        }
        break;
      case 14:
        if (want(r, t, TType::i64)) {
          m.bloom_filter_offset = r.read_i64();
        }
        break;
      case 15:
        if (want(r, t, TType::i32)) {
          m.bloom_filter_length = r.read_i32();
        }
        break;
      default:
        r.skip(t);
    }
  });
  return m;
}

ColumnChunk read_column_chunk(R& r) {
  ColumnChunk c;
  read_struct(r, [&](std::int16_t id, TType t) {
    switch (id) {
      case 1:
        if (want(r, t, TType::binary)) {
          c.file_path = r.read_binary();
        }
        break;
      case 2:
        if (want(r, t, TType::i64)) {
          c.file_offset = r.read_i64();
        }
        break;
      case 3:
        if (want(r, t, TType::structure)) {
          c.meta_data = read_column_meta(r);
        }
        break;
      case 4:
        if (want(r, t, TType::i64)) {
          c.offset_index_offset = r.read_i64();
        }
        break;
      case 5:
        if (want(r, t, TType::i32)) {
          c.offset_index_length = r.read_i32();
        }
        break;
      case 6:
        if (want(r, t, TType::i64)) {
          c.column_index_offset = r.read_i64();
        }
        break;
      case 7:
        if (want(r, t, TType::i32)) {
          c.column_index_length = r.read_i32();
        }
        break;
      case 8:
      case 9:
        c.encrypted = true;
        r.skip(t);
        break;
      default:
        r.skip(t);
    }
  });
  return c;
}

RowGroup read_row_group(R& r) {
  RowGroup g;
  read_struct(r, [&](std::int16_t id, TType t) {
    switch (id) {
      case 1:
        if (want(r, t, TType::list)) {
          read_struct_list(r, [&] { g.columns.push_back(read_column_chunk(r)); });
        }
        break;
      case 2:
        if (want(r, t, TType::i64)) {
          g.total_byte_size = r.read_i64();
        }
        break;
      case 3:
        if (want(r, t, TType::i64)) {
          g.num_rows = r.read_i64();
        }
        break;
      case 5:
        if (want(r, t, TType::i64)) {
          g.file_offset = r.read_i64();
        }
        break;
      case 6:
        if (want(r, t, TType::i64)) {
          g.total_compressed_size = r.read_i64();
        }
        break;
      case 7:
        if (want(r, t, TType::i16)) {
          g.ordinal = r.read_i16();
        }
        break;
      default:
        r.skip(t);
    }
  });
  return g;
}

std::expected<void, Error> check(const R& r, std::string_view what) {
  if (r.failed()) {
    return std::unexpected(
        make_error(ErrorKind::not_parquet, std::string(what) + ": " + r.reason()));
  }
  return {};
}

void write_kv(ThriftWriter& w, std::int16_t id, const std::vector<KeyValue>& kvs) {
  w.field_list_begin(id, TType::structure, kvs.size());
  for (const auto& kv : kvs) {
    w.list_struct_begin();
    w.field_binary(1, kv.key);
    if (kv.value) {
      w.field_binary(2, *kv.value);
    }
    w.end_struct();
  }
}

void write_statistics(ThriftWriter& w, std::int16_t id, const Statistics& s) {
  w.field_struct_begin(id);
  if (s.max) {
    w.field_binary(1, *s.max);
  }
  if (s.min) {
    w.field_binary(2, *s.min);
  }
  if (s.null_count) {
    w.field_i64(3, *s.null_count);
  }
  if (s.distinct_count) {
    w.field_i64(4, *s.distinct_count);
  }
  if (s.max_value) {
    w.field_binary(5, *s.max_value);
  }
  if (s.min_value) {
    w.field_binary(6, *s.min_value);
  }
  if (s.is_max_value_exact) {
    w.field_bool(7, *s.is_max_value_exact);
  }
  if (s.is_min_value_exact) {
    w.field_bool(8, *s.is_min_value_exact);
  }
  w.end_struct();
}

void write_empty(ThriftWriter& w, std::int16_t id) {
  w.field_struct_begin(id);
  w.end_struct();
}

void write_logical(ThriftWriter& w, const LogicalType& lt) {
  using K = LogicalType::Kind;
  w.field_struct_begin(10);
  auto unit = [&](TimeUnit u) {
    w.field_struct_begin(2);
    write_empty(w, static_cast<std::int16_t>(u == TimeUnit::millis   ? 1
                                             : u == TimeUnit::micros ? 2
                                                                     : 3));
    w.end_struct();
  };
  switch (lt.kind) {
    case K::string:
      write_empty(w, 1);
      break;
    case K::map:
      write_empty(w, 2);
      break;
    case K::list:
      write_empty(w, 3);
      break;
    case K::enumeration:
      write_empty(w, 4);
      break;
    case K::decimal:
      w.field_struct_begin(5);
      w.field_i32(1, lt.scale);
      w.field_i32(2, lt.precision);
      w.end_struct();
      break;
    case K::date:
      write_empty(w, 6);
      break;
    case K::time:
    case K::timestamp:
      w.field_struct_begin(lt.kind == K::time ? 7 : 8);
      w.field_bool(1, lt.utc);
      unit(lt.unit);
      w.end_struct();
      break;
    case K::integer:
      w.field_struct_begin(10);
      w.field_byte(1, static_cast<std::int8_t>(lt.bit_width));
      w.field_bool(2, lt.is_signed);
      w.end_struct();
      break;
    case K::unknown:
      write_empty(w, 11);
      break;
    case K::json:
      write_empty(w, 12);
      break;
    case K::bson:
      write_empty(w, 13);
      break;
    case K::uuid:
      write_empty(w, 14);
      break;
    case K::float16:
      write_empty(w, 15);
      break;
    case K::variant:
      write_empty(w, 16);
      break;
    case K::geometry:
      write_empty(w, 17);
      break;
    case K::geography:
      write_empty(w, 18);
      break;
    case K::unrecognised:
      break;
  }
  w.end_struct();
}

}  // namespace

std::expected<PageHeader, Error> parse_page_header(std::string_view bytes, std::size_t& consumed) {
  R r(bytes);
  PageHeader h;
  read_struct(r, [&](std::int16_t id, TType t) {
    switch (id) {
      case 1:
        if (want(r, t, TType::i32)) {
          h.type = r.read_i32();
        }
        break;
      case 2:
        if (want(r, t, TType::i32)) {
          h.uncompressed_page_size = r.read_i32();
        }
        break;
      case 3:
        if (want(r, t, TType::i32)) {
          h.compressed_page_size = r.read_i32();
        }
        break;
      case 5:
        if (want(r, t, TType::structure)) {
          DataPageHeader d;
          read_struct(r, [&](std::int16_t f, TType ft) {
            if (f >= 1 && f <= 4 && want(r, ft, TType::i32)) {
              auto v = r.read_i32();
              if (f == 1) {
                d.num_values = v;
              }
              if (f == 2) {
                d.encoding = v;
              }
              if (f == 3) {
                d.definition_level_encoding = v;
              }
              if (f == 4) {
                d.repetition_level_encoding = v;
              }
            } else if (f < 1 || f > 4) {
              r.skip(ft);
            }
          });
          h.data = d;
        }
        break;
      case 7:
        if (want(r, t, TType::structure)) {
          DictionaryPageHeader d;
          read_struct(r, [&](std::int16_t f, TType ft) {
            if ((f == 1 || f == 2) && want(r, ft, TType::i32)) {
              auto v = r.read_i32();
              if (f == 1) {
                d.num_values = v;
              }
              if (f == 2) {
                d.encoding = v;
              }
            } else if (f != 1 && f != 2) {
              r.skip(ft);
            }
          });
          h.dictionary = d;
        }
        break;
      case 8:
        if (want(r, t, TType::structure)) {
          DataPageHeaderV2 d;
          read_struct(r, [&](std::int16_t f, TType ft) {
            if (f >= 1 && f <= 6 && want(r, ft, TType::i32)) {
              auto v = r.read_i32();
              if (f == 1) {
                d.num_values = v;
              }
              if (f == 2) {
                d.num_nulls = v;
              }
              if (f == 3) {
                d.num_rows = v;
              }
              if (f == 4) {
                d.encoding = v;
              }
              if (f == 5) {
                d.definition_levels_byte_length = v;
              }
              if (f == 6) {
                d.repetition_levels_byte_length = v;
              }
            } else if (f == 7 && want(r, ft, TType::bool_true)) {
              d.is_compressed = r.read_bool(ft);
            } else if (f < 1 || f > 7) {
              r.skip(ft);
            }
          });
          h.data_v2 = d;
        }
        break;
      default:
        r.skip(t);
    }
  });
  if (r.failed()) {
    return std::unexpected(make_error(ErrorKind::corrupt, "bad page header: " + r.reason()));
  }
  consumed = r.position();
  return h;
}

std::string serialize_page_header(const PageHeader& h) {
  ThriftWriter w;
  w.begin_struct();
  w.field_i32(1, h.type);
  w.field_i32(2, h.uncompressed_page_size);
  w.field_i32(3, h.compressed_page_size);
  if (h.data) {
    w.field_struct_begin(5);
    w.field_i32(1, h.data->num_values);
    w.field_i32(2, h.data->encoding);
    w.field_i32(3, h.data->definition_level_encoding);
    w.field_i32(4, h.data->repetition_level_encoding);
    if (h.statistics) {
      write_statistics(w, 5, *h.statistics);
    }
    w.end_struct();
  }
  if (h.dictionary) {
    w.field_struct_begin(7);
    w.field_i32(1, h.dictionary->num_values);
    w.field_i32(2, h.dictionary->encoding);
    w.end_struct();
  }
  w.end_struct();
  return std::move(w.out());
}

std::expected<FileMetaData, Error> parse_file_metadata(std::string_view bytes) {
  R r(bytes);
  FileMetaData m;
  bool encrypted = false;
  read_struct(r, [&](std::int16_t id, TType t) {
    switch (id) {
      case 1:
        if (want(r, t, TType::i32)) {
          m.version = r.read_i32();
        }
        break;
      case 2:
        if (want(r, t, TType::list)) {
          read_struct_list(r, [&] { m.schema.push_back(read_schema_element(r)); });
        }
        break;
      case 3:
        if (want(r, t, TType::i64)) {
          m.num_rows = r.read_i64();
        }
        break;
      case 4:
        if (want(r, t, TType::list)) {
          read_struct_list(r, [&] { m.row_groups.push_back(read_row_group(r)); });
        }
        break;
      case 5:
        if (want(r, t, TType::list)) {
          m.key_value_metadata = read_kv_list(r);
        }
        break;
      case 6:
        if (want(r, t, TType::binary)) {
          m.created_by = r.read_binary();
        }
        break;
      case 7:
        if (want(r, t, TType::list)) {
          read_struct_list(r, [&] { m.column_orders.push_back(read_union_tag(r) == 1); });
        }
        break;
      case 8:
        encrypted = true;
        r.skip(t);
        break;
      default:
        r.skip(t);
    }
  });
  if (auto ok = check(r, "bad footer"); !ok) {
    return std::unexpected(ok.error());
  }
  if (encrypted) {
    return std::unexpected(make_error(ErrorKind::not_parquet, "encrypted files are not supported"));
  }
  return m;
}

std::string serialize_file_metadata(const FileMetaData& m) {
  ThriftWriter w;
  w.begin_struct();
  w.field_i32(1, m.version);
  w.field_list_begin(2, TType::structure, m.schema.size());
  for (const auto& e : m.schema) {
    w.list_struct_begin();
    if (e.type) {
      w.field_i32(1, static_cast<std::int32_t>(*e.type));
    }
    if (e.type_length) {
      w.field_i32(2, *e.type_length);
    }
    if (e.repetition) {
      w.field_i32(3, static_cast<std::int32_t>(*e.repetition));
    }
    w.field_binary(4, e.name);
    if (e.num_children > 0 || !e.type) {
      w.field_i32(5, e.num_children);
    }
    if (e.converted_type) {
      w.field_i32(6, static_cast<std::int32_t>(*e.converted_type));
    }
    if (e.scale) {
      w.field_i32(7, *e.scale);
    }
    if (e.precision) {
      w.field_i32(8, *e.precision);
    }
    if (e.field_id) {
      w.field_i32(9, *e.field_id);
    }
    if (e.logical_type && e.logical_type->kind != LogicalType::Kind::unrecognised) {
      write_logical(w, *e.logical_type);
    }
    w.end_struct();
  }
  w.field_i64(3, m.num_rows);
  w.field_list_begin(4, TType::structure, m.row_groups.size());
  for (const auto& g : m.row_groups) {
    w.list_struct_begin();
    w.field_list_begin(1, TType::structure, g.columns.size());
    for (const auto& c : g.columns) {
      w.list_struct_begin();
      w.field_i64(2, c.file_offset);
      if (c.meta_data) {
        const auto& md = *c.meta_data;
        w.field_struct_begin(3);
        w.field_i32(1, static_cast<std::int32_t>(md.type));
        w.field_list_begin(2, TType::i32, md.encodings.size());
        for (auto e : md.encodings) {
          w.list_i32(static_cast<std::int32_t>(e));
        }
        w.field_list_begin(3, TType::binary, md.path_in_schema.size());
        for (const auto& p : md.path_in_schema) {
          w.list_binary(p);
        }
        w.field_i32(4, static_cast<std::int32_t>(md.codec));
        w.field_i64(5, md.num_values);
        w.field_i64(6, md.total_uncompressed_size);
        w.field_i64(7, md.total_compressed_size);
        if (!md.key_value_metadata.empty()) {
          write_kv(w, 8, md.key_value_metadata);
        }
        w.field_i64(9, md.data_page_offset);
        if (md.dictionary_page_offset) {
          w.field_i64(11, *md.dictionary_page_offset);
        }
        if (md.statistics) {
          write_statistics(w, 12, *md.statistics);
        }
        w.end_struct();
      }
      if (c.offset_index_offset) {
        w.field_i64(4, *c.offset_index_offset);
      }
      if (c.offset_index_length) {
        w.field_i32(5, *c.offset_index_length);
      }
      if (c.column_index_offset) {
        w.field_i64(6, *c.column_index_offset);
      }
      if (c.column_index_length) {
        w.field_i32(7, *c.column_index_length);
      }
      w.end_struct();
    }
    w.field_i64(2, g.total_byte_size);
    w.field_i64(3, g.num_rows);
    if (g.file_offset) {
      w.field_i64(5, *g.file_offset);
    }
    if (g.total_compressed_size) {
      w.field_i64(6, *g.total_compressed_size);
    }
    if (g.ordinal) {
      w.field_i16(7, *g.ordinal);
    }
    w.end_struct();
  }
  if (!m.key_value_metadata.empty()) {
    write_kv(w, 5, m.key_value_metadata);
  }
  if (m.created_by) {
    w.field_binary(6, *m.created_by);
  }
  if (!m.column_orders.empty()) {
    w.field_list_begin(7, TType::structure, m.column_orders.size());
    for (std::size_t i = 0; i < m.column_orders.size(); ++i) {
      w.list_struct_begin();
      write_empty(w, 1);
      w.end_struct();
    }
  }
  w.end_struct();
  return std::move(w.out());
}

std::expected<OffsetIndex, Error> parse_offset_index(std::string_view bytes) {
  R r(bytes);
  OffsetIndex idx;
  read_struct(r, [&](std::int16_t id, TType t) {
    if (id == 1 && want(r, t, TType::list)) {
      read_struct_list(r, [&] {
        PageLocation p;
        read_struct(r, [&](std::int16_t f, TType ft) {
          if (f == 1 && want(r, ft, TType::i64)) {
            p.offset = r.read_i64();
          } else if (f == 2 && want(r, ft, TType::i32)) {
            p.compressed_page_size = r.read_i32();
          } else if (f == 3 && want(r, ft, TType::i64)) {
            p.first_row_index = r.read_i64();
          } else if (f < 1 || f > 3) {
            r.skip(ft);
          }
        });
        idx.page_locations.push_back(p);
      });
    } else if (id != 1) {
      r.skip(t);
    }
  });
  if (r.failed()) {
    return std::unexpected(make_error(ErrorKind::not_parquet, "bad offset index: " + r.reason()));
  }
  return idx;
}

std::string serialize_offset_index(const OffsetIndex& idx) {
  ThriftWriter w;
  w.begin_struct();
  w.field_list_begin(1, TType::structure, idx.page_locations.size());
  for (const auto& p : idx.page_locations) {
    w.list_struct_begin();
    w.field_i64(1, p.offset);
    w.field_i32(2, p.compressed_page_size);
    w.field_i64(3, p.first_row_index);
    w.end_struct();
  }
  w.end_struct();
  return std::move(w.out());
}

std::expected<ColumnIndex, Error> parse_column_index(std::string_view bytes) {
  R r(bytes);
  ColumnIndex idx;
  read_struct(r, [&](std::int16_t id, TType t) {
    switch (id) {
      case 1:
        if (want(r, t, TType::list)) {
          TType el{};
          std::size_t n = r.read_list_header(el);
          for (std::size_t i = 0; i < n && !r.failed(); ++i) {
            idx.null_pages.push_back(r.read_list_bool());
          }
        }
        break;
      case 2:
        if (want(r, t, TType::list)) {
          idx.min_values = read_string_list(r);
        }
        break;
      case 3:
        if (want(r, t, TType::list)) {
          idx.max_values = read_string_list(r);
        }
        break;
      case 4:
        if (want(r, t, TType::i32)) {
          idx.boundary_order = static_cast<BoundaryOrder>(r.read_i32());
        }
        break;
      case 5:
        if (want(r, t, TType::list)) {
          idx.null_counts = read_int_list<std::int64_t>(r);
        }
        break;
      default:
        r.skip(t);
    }
  });
  if (r.failed()) {
    return std::unexpected(make_error(ErrorKind::not_parquet, "bad column index: " + r.reason()));
  }
  return idx;
}

}  // namespace nebrix::parquet::detail
