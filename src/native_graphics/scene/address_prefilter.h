#pragma once

// A bit filter of guest addresses in front of the scene overrides: 65,536
// words (512 KiB) with two probes per address. A clear bit proves that the
// address was never marked, so the far more frequent calls on untracked
// addresses skip every lock. Bits are never cleared; the words are made on
// the first mark and live until the process ends.

#include <atomic>
#include <cstdint>

namespace qel::native {

class AddressPrefilter final {
 public:
  static constexpr std::uint32_t kWordCount = 65536;

  // The process-wide filters keep their words to the end, since another
  // thread may still test them while the process exits.
  struct ProcessLifetime {};
  constexpr AddressPrefilter() = default;
  explicit constexpr AddressPrefilter(ProcessLifetime) : free_words_(false) {}
  ~AddressPrefilter() {
    if (free_words_) delete[] words_.load(std::memory_order_acquire);
  }
  AddressPrefilter(const AddressPrefilter&) = delete;
  AddressPrefilter& operator=(const AddressPrefilter&) = delete;

  // Any thread; the caller usually holds the bridge mutex.
  void Mark(std::uint32_t address);
  // Lock-free: false when the address was never marked.
  bool MayHold(std::uint32_t address) const {
    const std::atomic<std::uint64_t>* words = words_.load(std::memory_order_acquire);
    if (words == nullptr) return false;
    return Probe(words, address);
  }

  // Either of two addresses; one load of the words.
  bool MayHoldEither(std::uint32_t a, std::uint32_t b) const {
    const std::atomic<std::uint64_t>* words = words_.load(std::memory_order_acquire);
    if (words == nullptr) return false;
    return Probe(words, a) || Probe(words, b);
  }

  static std::uint64_t Hash(std::uint32_t address) {
    return (std::uint64_t{address} + 1) * 0x9E3779B97F4A7C15ull;
  }

 private:
  static bool Probe(const std::atomic<std::uint64_t>* words, std::uint32_t address) {
    const std::uint64_t h = Hash(address);
    return (words[h >> 48].load(std::memory_order_relaxed) & (std::uint64_t{1} << ((h >> 42) & 63))) != 0 &&
           (words[(h >> 16) & 0xFFFF].load(std::memory_order_relaxed) & (std::uint64_t{1} << ((h >> 10) & 63))) != 0;
  }
  std::atomic<std::uint64_t>* Words();
  std::atomic<std::atomic<std::uint64_t>*> words_{nullptr};
  bool free_words_ = true;
};

namespace detail {
// Constant-initialised, so the overrides' fast path reads them without a
// guard.
inline constinit AddressPrefilter g_membership_prefilter{AddressPrefilter::ProcessLifetime{}};
inline constinit AddressPrefilter g_source_prefilter{AddressPrefilter::ProcessLifetime{}};
}  // namespace detail

// The two filters: list heads and nodes of the membership, and scene
// sources.
inline AddressPrefilter& MembershipPrefilter() { return detail::g_membership_prefilter; }
inline AddressPrefilter& SourcePrefilter() { return detail::g_source_prefilter; }

}  // namespace qel::native
