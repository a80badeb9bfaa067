// The one lower-casing of case-insensitive tests and names, against Python's str.lower().
#include "platform/encoding/case_fold.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "../peers/python_oracle.hpp"
#include "platform/encoding/utf8.hpp"

namespace nebrix {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "nebrix-fold-XXXXXX").string();
    if (::mkdtemp(t.data()) != nullptr) {
      path_ = t;
    }
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Python lower-cases each text of the input (a JSON list of hex strings); bytes that form no
// character pass through as they are (surrogateescape), which is the rule here too.
constexpr const char* lower_oracle = R"(import json, sys
texts = json.load(open(sys.argv[1]))
out = []
for h in texts:
    s = bytes.fromhex(h).decode('utf-8', 'surrogateescape')
    out.append(s.lower().encode('utf-8', 'surrogateescape').hex())
print(json.dumps(out))
)";

std::vector<std::string> python_lower(const std::vector<std::string>& texts) {
  TempDir dir;
  nlohmann::ordered_json input = nlohmann::ordered_json::array();
  for (const auto& t : texts) {
    input.push_back(test_peers::hex(t));
  }
  auto got = test_peers::python_json(dir.path(), lower_oracle, input.dump());
  std::vector<std::string> out;
  if (!got || !got->is_array() || got->size() != texts.size()) {
    ADD_FAILURE() << "python3 is needed as the oracle";
    return out;
  }
  for (const auto& h : *got) {
    std::string bytes;
    const auto s = h.get<std::string>();
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
      bytes += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    }
    out.push_back(bytes);
  }
  return out;
}

void expect_as_python(const std::vector<std::string>& texts) {
  const auto want = python_lower(texts);
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(test_peers::hex(encoding::fold_case(texts[i])), test_peers::hex(want[i]))
        << "text " << testing::PrintToString(texts[i]);
  }
}

// Every scalar alone, after a capital sigma that follows a letter (with and without a letter
// after it), and before a sigma: its own mapping, whether it is cased, and whether the sigma
// rule steps over it. The pieces are kept apart by blanks, which are none of these, so one text
// carries them all; Python compares its answer with ours and names the first lines that differ.
TEST(CaseFold, EveryScalarAloneAndBesideASigmaIsPythonsLower) {
  std::string text;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) {
      continue;
    }
    std::string ch;
    nebrix::encoding::append_utf8(ch, c == '\n' ? U' ' : c);
    for (const std::string_view piece : {" A\u03a3", " A\u03a3", "A ", "\u03a3\n"}) {
      text += ch;
      text += piece;
    }
  }
  TempDir dir;
  std::ofstream(dir.path() / "ours", std::ios::binary) << encoding::fold_case(text);
  auto diff = test_peers::python_json(dir.path(), R"(import json, os, sys
text = open(sys.argv[1], 'rb').read().decode('utf-8')
ours = open(os.path.join(os.path.dirname(sys.argv[1]), 'ours'), 'rb').read().decode('utf-8')
lines = text.split('\n')
want = text.lower().split('\n')
got = ours.split('\n')
bad = [[lines[i], got[i] if i < len(got) else None, want[i]] for i in range(len(want))
       if i >= len(got) or got[i] != want[i]]
print(json.dumps({'lines': len(want), 'ours': len(got), 'differ': len(bad), 'first': bad[:10]},
                 ensure_ascii=True))
)",
                                      text);
  ASSERT_TRUE(diff.has_value()) << "python3 is needed as the oracle";
  EXPECT_EQ((*diff)["ours"], (*diff)["lines"]);
  EXPECT_EQ((*diff)["differ"], 0) << (*diff)["first"].dump();
}

// The contexts of the sigma rule and the dotted capital I, written out, and texts drawn from
// pieces that meet in every order: letters, case-ignorable marks and punctuation, characters
// both cased and case-ignorable, digits, blanks, and bytes that form no character (which the
// rule must see as no letter, and which may complete a sequence with the next piece).
TEST(CaseFold, SigmaContextsDottedIAndIllFormedBytesAreAsPythonsLower) {
  std::vector<std::string> texts = {
      "ΟΔΟΣ",
      "οδος",
      "Σ",
      "ΣΑ",
      "ΑΣ",
      "ΑΣΑ",
      "ΑΣ ΑΣ",
      "ΑΣ.",
      "ΑΣ'Α",
      "ΑΣ'",
      "Α'Σ",
      "'Σ",
      "ΑΣ\u0301",
      "Α\u0301Σ",
      "ΑΣ\u00adΑ",
      "ΑΣ1",
      "1Σ",
      "ΣΣ",
      "ΑΣΣ",
      "ΑΣΣΑ",
      "ǅΣ",
      "ʰΣ",
      "Α\u0345Σ",
      "ΑΣ\u0345",
      "𐐀Σ",
      "ΑΣ𐐀",
      "aΣ",
      "Σa",
      "ΑΣ\u2019",
      "ΑΣ\u2019Α",
      "İ",
      "İSTANBUL",
      "istanbul",
      "i̇stanbul",
      "İΣ",
      "KΣ",
      "\u212aΣ",
      "Α\xffΣ",
      "ΑΣ\xff",
      "Α\xce\xa3\xa3",
      "\xce\xa3",
      "\xce",
      "Α\xe2\x82Σ",
      "Α\xc0\xafΣ",
      "Α\xed\xa0\x80Σ",
      "Σ\xf4\x90\x80\x80",
  };
  const std::vector<std::string> pieces = {
      "Σ",    "Α",    "a",    "'", ".", "\u0301", "\u00ad", " ", "İ",        "ς", "1", "\xff",
      "\xce", "\x80", "\xa3", "ǅ", "ʰ", "\u0345", "\u2019", "𐐀", "\xf0\x90", "Ω", "σ", "\xcc"};
  std::mt19937 rng(51);
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    const int n = 1 + static_cast<int>(rng() % 7);
    for (int k = 0; k < n; ++k) {
      t += pieces[rng() % pieces.size()];
    }
    texts.push_back(t);
  }
  expect_as_python(texts);
}

// The same texts ASCII fast path or not: a text is folded alike whether or not a character
// beyond ASCII sits elsewhere in it.
TEST(CaseFold, AsciiFastPathAgreesWithTheFullPath) {
  for (const std::string text : {"MiXeD 09_", "AB'C.D:E^F`G", ""}) {
    SCOPED_TRACE(text);
    std::string alone = encoding::fold_case(text);
    std::string beside = encoding::fold_case(text + "\xc3\x80");
    EXPECT_EQ(beside, alone + "\xc3\xa0");
  }
}

// Bytes that form no scalar are kept, never read as a character their bits suggest.
TEST(CaseFold, KeepsIllFormedBytes) {
  for (const std::string& text : {
           std::string("\xc3"
                       "a"),                 // a lead byte before ASCII
           std::string("\xc0\x81"),          // an overlong 'A'
           std::string("\xed\xa0\x80"),      // a surrogate
           std::string("\xf4\x90\x80\x80"),  // past U+10FFFF
           std::string("\x80\xbf"),          // continuation bytes alone
           std::string("\xc3", 1),           // cut at the end
       }) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(encoding::fold_case("X" + text + "\xc3\x80"), "x" + text + "\xc3\xa0");
  }
}

}  // namespace
}  // namespace nebrix
