#pragma once
// UTF-8 writing shared by every text reader that decodes escapes or code pages. Plain function,
// any thread.
#include <string>

namespace nebrix::encoding {

// Appends the UTF-8 form of the scalar `cp` (at most U+10FFFF; callers put U+FFFD in place of
// anything they could not decode).
void append_utf8(std::string& out, char32_t cp);

}  // namespace nebrix::encoding
