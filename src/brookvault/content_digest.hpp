#pragma once
// A 64-bit digest of file content (XXH3), to tell whether bytes a reader depends on are still
// the bytes on disk after the file's metadata moved (touch, chmod, a new link, an extended
// attribute). It finds changes, not forgeries: whoever can write the file can change it anyway.
// Plain values, any thread; a Digest is one writer's.
#include <cstdint>
#include <memory>
#include <string_view>

namespace nebrix::content_digest {

// The digest of `bytes` at once.
std::uint64_t of(std::string_view bytes);

// The digest of bytes fed piece by piece: the same value as of() over their concatenation,
// however they are cut.
class Digest {
 public:
  Digest();
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  ~Digest();

  void update(std::string_view bytes);
  // The digest of everything fed so far; feeding may go on after.
  std::uint64_t value() const;
  // Back to no bytes fed.
  void reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace nebrix::content_digest
