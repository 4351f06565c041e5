/*
 * Sets the two bits per address that MayHold tests, creating the zeroed words under a
 * double-checked lock so that racing first marks share one array.
 */
#include "native_graphics/scene/address_prefilter.h"

#include <mutex>

namespace qel::native {
namespace {
std::mutex g_allocation;
}  // namespace

std::atomic<std::uint64_t>* AddressPrefilter::Words() {
  std::atomic<std::uint64_t>* words = words_.load(std::memory_order_acquire);
  if (words != nullptr) return words;
  std::lock_guard lock(g_allocation);
  words = words_.load(std::memory_order_acquire);
  if (words == nullptr) {
    // Never freed: a lock-free test may read the words at any time.
    words = new std::atomic<std::uint64_t>[kWordCount]();
    words_.store(words, std::memory_order_release);
  }
  return words;
}

void AddressPrefilter::Mark(std::uint32_t address) {
  std::atomic<std::uint64_t>* words = Words();
  const std::uint64_t h = Hash(address);
  // Address 0 hashes to 0x9E3779B97F4A7C15, so it sets bit 30 of word 0x9E37 here and bit 31 of
  // word 0x7F4A below.
  words[h >> 48].fetch_or(std::uint64_t{1} << ((h >> 42) & 63), std::memory_order_relaxed);
  words[(h >> 16) & 0xFFFF].fetch_or(std::uint64_t{1} << ((h >> 10) & 63), std::memory_order_relaxed);
}

}  // namespace qel::native
