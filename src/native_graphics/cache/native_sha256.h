#pragma once

// SHA-256 for cache keys and file checks. Digests are standard SHA-256 in
// every build; the Windows build asks CNG for them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace qel::native {

using NativeDigest = std::array<std::uint8_t, 32>;

// One object computes one digest; it is neither copied nor reused.
class Sha256 final {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // A length of 0 adds nothing.
  Sha256& Update(const void* bytes, std::size_t length);
  Sha256& Update(std::span<const std::uint8_t> bytes) { return Update(bytes.data(), bytes.size()); }
  // The output is cleared before the digest is written.
  void Finish(NativeDigest& output);

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool finished_ = false;
};

NativeDigest Sha256Digest(std::span<const std::uint8_t> bytes);

// 64 lower-case hexadecimal characters, high nibble first.
std::string HexLower(const NativeDigest& digest);

}  // namespace qel::native
