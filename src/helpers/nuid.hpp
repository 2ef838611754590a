// NUIDs: 22 characters of digits and ASCII letters, a 12-character random
// prefix and a 10-character sequence that advances by a random step. Each
// thread draws from a generator of its own, so drawing takes no lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace apigw {

class Nuid {
 public:
  static constexpr std::size_t kLength = 22;

  Nuid();  // random prefix and sequence from the system's entropy source
  // Writes the next NUID into out, which must hold kLength characters.
  void Next(char* out);
  std::string Next();

 private:
  void RandomizePrefix();
  void ResetSequence();

  std::array<char, 12> prefix_{};
  std::int64_t seq_ = 0;
  std::int64_t inc_ = 0;
};

// The next NUID of the calling thread's generator.
std::string NextNuid();
void NextNuid(char* out);  // kLength characters

}  // namespace apigw
