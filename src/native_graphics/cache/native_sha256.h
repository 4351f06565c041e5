#pragma once

// SHA-256 for cache keys and file checks: our own in every build, on the
// processor's SHA extensions where it has them. Keys hash a few hundred
// bytes each, many at once on several threads; a system provider costs more
// per call than the hashing, and Wine's fails under concurrent use.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace qel::native {

using NativeDigest = std::array<std::uint8_t, 32>;

// One object computes one digest and is not reused; Copy forks it so that
// digests sharing a long prefix hash the prefix once.
class Sha256 final {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  // A moved-from object may only be destroyed or assigned to.
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;

  // An independent hash holding every byte added so far; this one is left
  // as it was. Copying a finished object is a logic error.
  Sha256 Copy() const;

  // A length of 0 adds nothing.
  Sha256& Update(const void* bytes, std::size_t length);
  Sha256& Update(std::span<const std::uint8_t> bytes) { return Update(bytes.data(), bytes.size()); }
  // The output is cleared before the digest is written.
  void Finish(NativeDigest& output);

 private:
  struct State;
  explicit Sha256(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
  bool finished_ = false;
};

NativeDigest Sha256Digest(std::span<const std::uint8_t> bytes);

// Every byte this thread has fed to SHA-256: lets a reader show that its
// work is bounded by its input.
std::uint64_t Sha256BytesHashedOnThisThreadForTest();

// Tests drive both block functions: false keeps to the portable rounds.
// Returns whether the processor has the SHA extensions.
bool SetSha256ExtensionsAllowedForTesting(bool allowed);

// 64 lower-case hexadecimal characters, high nibble first.
std::string HexLower(const NativeDigest& digest);

}  // namespace qel::native
