// The buffers of long lines: a long one is a mapping of its own, so that its pages are the
// system's again the moment it is freed (an arena would keep them), and a mapping the system
// refuses is a std::bad_alloc, which an export answers with its memory sentence.
#include "brookvault/mapped_memory.hpp"

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "brookvault/export_pipeline.hpp"
#include "brookvault/json_text.hpp"
#include "brookvault/jsonl_service.hpp"

namespace nebrix {
namespace {

namespace mm = mapped_memory;

// Whether any page of [p, p + n) is still mapped in this process: mincore fails with ENOMEM over
// a range that holds an unmapped page.
bool any_unmapped(const void* p, std::size_t n) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t lead = reinterpret_cast<std::uintptr_t>(p) % page;
  void* from = const_cast<char*>(static_cast<const char*>(p) - lead);
  std::vector<unsigned char> vec((n + lead + page - 1) / page);
  return ::mincore(from, n + lead, vec.data()) != 0 && errno == ENOMEM;
}

TEST(MappedMemory, LongBuffersGoBackToTheSystemWhenFreedAndHoldWhatWasWritten) {
  struct Case {
    const char* name;
    std::size_t bytes;
  };
  // Just past the mapping size, an odd size of several pages, and a long line's.
  for (const Case c :
       {Case{"at mapped_from", mm::mapped_from}, Case{"odd size", mm::mapped_from * 3 + 4097},
        Case{"long line", std::size_t{24} << 20}}) {
    SCOPED_TRACE(c.name);
    const void* where = nullptr;
    {
      mm::Bytes b(c.bytes);
      ASSERT_TRUE(b);
      // Zeroed to the end, and every byte its own.
      EXPECT_EQ(b.get()[0], 0);
      EXPECT_EQ(b.get()[c.bytes - 1], 0);
      b.get()[c.bytes - 1] = 'z';
      EXPECT_EQ(b.get()[c.bytes - 1], 'z');
      where = b.get();
      EXPECT_FALSE(any_unmapped(where, c.bytes));
    }
    EXPECT_TRUE(any_unmapped(where, c.bytes));

    mm::String s;
    s.assign(c.bytes, 'q');
    s.back() = 'e';
    const void* text = s.data();
    const std::size_t cap = s.capacity();
    EXPECT_EQ(std::string_view(s).substr(c.bytes - 2), "qe");
    mm::String().swap(s);
    EXPECT_TRUE(any_unmapped(text, cap));
  }
}

TEST(MappedMemory, AMappingTheSystemRefusesIsBadAllocAndAnExportSaysItHadNoMemory) {
  // More than any address space can give: mmap fails, and no bytes are taken.
  constexpr std::size_t absurd = std::size_t{1} << 62;
  EXPECT_THROW(mm::Bytes{absurd}, std::bad_alloc);
  mm::String s;
  EXPECT_THROW(s.reserve(absurd), std::bad_alloc);
  EXPECT_TRUE(s.empty());
  try {
    mm::Bytes b(absurd);
    FAIL() << "mapped";
  } catch (...) {
    EXPECT_EQ(export_pipeline::failure_text(std::current_exception()),
              export_pipeline::no_memory_text);
  }
}

TEST(MappedMemory, ALongValueDecodesIntoMappedTextAsIntoAString) {
  // Escapes of every kind, a surrogate pair and a lone one, repeated past the mapping size so
  // the mapped text grows across mappings while it decodes.
  std::string unit = R"(ab\"c\\d\/e\b\f\n\r\t\u00e9\ud83d\ude00\ud800x)";
  std::string inner;
  while (inner.size() < 3 * mm::mapped_from) {
    inner += unit;
  }
  for (std::string_view in : {std::string_view(unit), std::string_view(inner)}) {
    std::string plain;
    mm::String mapped;
    ASSERT_TRUE(json_text::unescape(in, plain));
    ASSERT_TRUE(json_text::unescape(in, mapped));
    EXPECT_TRUE(std::string_view(plain) == std::string_view(mapped));

    const std::string raw = "\"" + std::string(in) + "\"";
    std::string scratch;
    mm::String mapped_scratch;
    const auto a = jsonl_service::render_view(raw, scratch);
    const auto b = jsonl_service::render_view(raw, mapped_scratch);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(*a == *b);
  }
  // A bad escape is refused alike.
  std::string plain;
  mm::String mapped;
  EXPECT_FALSE(json_text::unescape(R"(a\qb)", plain));
  EXPECT_FALSE(json_text::unescape(R"(a\qb)", mapped));
}

}  // namespace
}  // namespace nebrix
