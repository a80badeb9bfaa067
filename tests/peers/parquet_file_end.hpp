#pragma once
// Closes a Parquet file written by hand: `file` (magic and column chunks) gets the footer for
// `meta`, its little-endian length and the closing magic.
#include <string>

#include "platform/parquet/detail/format.hpp"

namespace nebrix::test_peers {

inline std::string with_parquet_footer(std::string file, const parquet::FileMetaData& meta) {
  const std::string footer = parquet::detail::serialize_file_metadata(meta);
  file += footer;
  for (int i = 0; i < 4; ++i) {
    file.push_back(static_cast<char>((footer.size() >> (8 * i)) & 0xff));
  }
  return file + "PAR1";
}

}  // namespace nebrix::test_peers
