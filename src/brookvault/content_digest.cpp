#include "brookvault/content_digest.hpp"

#include <new>

#include <xxhash.h>

namespace nebrix::content_digest {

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

std::uint64_t of(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

Digest::Digest() : state_(std::make_unique<State>()) {}
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

void Digest::update(std::string_view bytes) {
  XXH3_64bits_update(state_->s, bytes.data(), bytes.size());
}

std::uint64_t Digest::value() const { return XXH3_64bits_digest(state_->s); }

void Digest::reset() { XXH3_64bits_reset(state_->s); }

}  // namespace nebrix::content_digest
