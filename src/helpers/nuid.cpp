/*
 * Builds each id from a stored prefix and a counter written in base 62. The constructor fills both
 * from system randomness; after that a draw is only an addition and some divisions, until the
 * counter runs out and both are drawn afresh. The free functions at the end go through a
 * per-thread instance, as Nuid itself does no locking.
 */
#include "helpers/nuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace apigw {
namespace {

constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::int64_t kBase = 62;
constexpr std::size_t kPrefixLength = 12;
constexpr std::size_t kSequenceLength = 10;
constexpr std::int64_t kMaxSequence = 839299365868340224;  // 62^10
static_assert(kPrefixLength + kSequenceLength == Nuid::kLength);
constexpr std::int64_t kMinIncrement = 33;
constexpr std::int64_t kMaxIncrement = 333;

void FillRandom(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    // May deliver fewer bytes than asked, so the loop moves on by what arrived.
    const ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // No entropy source at all: fall back to the standard device rather than fail.
      std::random_device rd;
      for (; n > 0; --n) *p++ = static_cast<unsigned char>(rd());
      return;
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

std::uint64_t RandomU64() {
  std::uint64_t v;
  FillRandom(&v, sizeof v);
  return v;
}

}  // namespace

Nuid::Nuid() {
  RandomizePrefix();
  ResetSequence();
}

void Nuid::RandomizePrefix() {
  unsigned char bytes[kPrefixLength];
  FillRandom(bytes, sizeof bytes);
  for (std::size_t i = 0; i < kPrefixLength; ++i) prefix_[i] = kDigits[bytes[i] % kBase];
}

void Nuid::ResetSequence() {
  seq_ = static_cast<std::int64_t>(RandomU64() % static_cast<std::uint64_t>(kMaxSequence));
  // The remainder is 0 to 299, so the step is 33 to 332 and never zero.
  inc_ = kMinIncrement + static_cast<std::int64_t>(RandomU64() % (kMaxIncrement - kMinIncrement));
}

void Nuid::Next(char* out) {
  seq_ += inc_;
  // At 62^10 the value would need an eleventh digit.
  if (seq_ >= kMaxSequence) {
    RandomizePrefix();
    ResetSequence();
  }
  for (std::size_t i = 0; i < kPrefixLength; ++i) out[i] = prefix_[i];
  std::int64_t l = seq_;
  // Fills from the last digit backwards, zero-padded: 125 is 2*62+1 and gives "0000000021". No
  // terminator is written.
  for (std::size_t i = kLength; i > kPrefixLength; --i) {
    out[i - 1] = kDigits[l % kBase];
    l /= kBase;
  }
}

std::string Nuid::Next() {
  std::string s(kLength, '\0');
  Next(s.data());
  return s;
}

namespace {
Nuid& ThreadNuid() {
  thread_local Nuid nuid;
  return nuid;
}
}  // namespace

std::string NextNuid() { return ThreadNuid().Next(); }
void NextNuid(char* out) { ThreadNuid().Next(out); }

}  // namespace apigw
