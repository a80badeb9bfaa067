#pragma once
// The one case folding of every case-insensitive text test on table files (CSV, JSON Lines and
// Parquet alike: filters, quick search, ILIKE): each Unicode scalar of UTF-8 text is replaced by
// its simple lower-case mapping. Bytes that form no well-formed scalar (stray continuation bytes,
// cut, overlong or surrogate sequences) are kept as they are, so folding never invents a
// character. Plain functions, any thread.
#include <string>
#include <string_view>

namespace nebrix::encoding {

// `text` folded.
std::string fold_case(std::string_view text);
// `text` folded into `out` (replacing what it held); ASCII text takes no table lookup.
void fold_case_into(std::string_view text, std::string& out);

}  // namespace nebrix::encoding
