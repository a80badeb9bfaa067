#pragma once
// The one lower-casing of every case-insensitive text test and of every name compared or sorted
// without regard to case: the full Unicode lower-case mapping, as Python's str.lower() gives it.
// Each Unicode scalar of UTF-8 text takes its lower-case mapping; the dotted capital I (U+0130)
// becomes i and a combining dot above (U+0307), and a capital sigma at the end of a word (a cased
// letter before it, none after it, case-ignorable characters between) becomes the final sigma.
// No language's own rules (Turkish dotless i, Lithuanian dots) apply. Bytes that form no
// well-formed scalar (stray continuation bytes, cut, overlong or surrogate sequences) are kept
// as they are and count as no letter, so folding never invents a character. Plain functions,
// any thread.
//
// Because of the final sigma, a part of a text folded alone may differ from the same part folded
// inside the text ("Σ" gives σ, "ΟΔΟΣ" gives οδος): a substring test folds each side alone.
#include <string>
#include <string_view>

namespace nebrix::encoding {

// `text` folded.
std::string fold_case(std::string_view text);
// `text` folded into `out` (replacing what it held); ASCII text takes no table lookup.
void fold_case_into(std::string_view text, std::string& out);

}  // namespace nebrix::encoding
