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

  AddressPrefilter() = default;
  // The process-wide filters are never destroyed; others (tests) free their
  // words.
  ~AddressPrefilter() { delete[] words_.load(std::memory_order_acquire); }
  AddressPrefilter(const AddressPrefilter&) = delete;
  AddressPrefilter& operator=(const AddressPrefilter&) = delete;

  // Any thread; the caller usually holds the bridge mutex.
  void Mark(std::uint32_t address);
  // Lock-free: false when the address was never marked.
  bool MayHold(std::uint32_t address) const {
    const std::atomic<std::uint64_t>* words = words_.load(std::memory_order_acquire);
    if (words == nullptr) return false;
    const std::uint64_t h = Hash(address);
    return (words[h >> 48].load(std::memory_order_relaxed) & (std::uint64_t{1} << ((h >> 42) & 63))) != 0 &&
           (words[(h >> 16) & 0xFFFF].load(std::memory_order_relaxed) & (std::uint64_t{1} << ((h >> 10) & 63))) != 0;
  }

  static std::uint64_t Hash(std::uint32_t address) {
    return (std::uint64_t{address} + 1) * 0x9E3779B97F4A7C15ull;
  }

 private:
  std::atomic<std::uint64_t>* Words();
  std::atomic<std::atomic<std::uint64_t>*> words_{nullptr};
};

// The two filters: list heads and nodes of the membership, and scene
// sources. Process-wide, never destroyed.
AddressPrefilter& MembershipPrefilter();
AddressPrefilter& SourcePrefilter();

}  // namespace qel::native
