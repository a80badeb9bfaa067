#include "brookvault/content_digest.hpp"

#include <new>

#include <xxhash.h>
#if defined(__x86_64__)
#include <xxh_x86dispatch.h>
#endif

namespace nebrix::content_digest {

namespace {

// The library's dispatching entry points pick the widest vector unit at run time (three times
// the default SSE2 path on AVX2): the digest rides in the open's scan, which must not slow. The
// values are XXH3's whatever the path.
#if defined(__x86_64__)
XXH64_hash_t digest_of(const void* p, std::size_t n) { return XXH3_64bits_dispatch(p, n); }
XXH_errorcode feed(XXH3_state_t* s, const void* p, std::size_t n) {
  return XXH3_64bits_update_dispatch(s, p, n);
}
#else
XXH64_hash_t digest_of(const void* p, std::size_t n) { return XXH3_64bits(p, n); }
XXH_errorcode feed(XXH3_state_t* s, const void* p, std::size_t n) {
  return XXH3_64bits_update(s, p, n);
}
#endif

}  // namespace

struct Digest::State {
  XXH3_state_t* s = nullptr;
  State() : s(XXH3_createState()) {
    if (s == nullptr) {
      throw std::bad_alloc();
    }
    XXH3_64bits_reset(s);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { XXH3_freeState(s); }
};

std::uint64_t of(std::string_view bytes) { return digest_of(bytes.data(), bytes.size()); }

Digest::Digest() : state_(std::make_unique<State>()) {}
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

void Digest::update(std::string_view bytes) { feed(state_->s, bytes.data(), bytes.size()); }

std::uint64_t Digest::value() const { return XXH3_64bits_digest(state_->s); }

void Digest::reset() { XXH3_64bits_reset(state_->s); }

}  // namespace nebrix::content_digest
