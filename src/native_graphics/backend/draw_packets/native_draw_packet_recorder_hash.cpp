/*
 * Hashes a byte span into 64 bits by feeding 8-byte words in turn to four lanes and folding the
 * lanes together at the end. Long inputs are only sampled, so equal hashes do not prove equal
 * bytes.
 */
#include <bit>
#include <cstdint>

#include "native_graphics/backend/draw_packets/native_draw_packet_recorder.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kMixMultiplier = 0x9FB21C651E98DF25ull;
constexpr std::uint64_t kSeedConstant = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kLane1Start = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kLane2Start = 0x165667B19E3779F9ull;
constexpr std::uint64_t kLane3Start = 0x27D4EB2F165667C5ull;
// Past this many bytes only one word in 64 bytes is sampled: constant images
// are compared on their bytes anyway, the hash only spreads them.
constexpr std::size_t kDenseBytes = 128;

std::uint64_t Mix(std::uint64_t lane, std::uint64_t value) { return std::rotl((lane ^ value) * kMixMultiplier, 29); }

// Builds the word byte by byte, so unaligned positions are fine and the result does not depend on
// the machine's byte order.
std::uint64_t WordAt(const std::uint8_t* p, std::size_t at) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < 8; ++i) word |= static_cast<std::uint64_t>(p[at + i]) << (8 * i);
  return word;
}

}  // namespace

std::uint64_t HashConstantBytes(NativeByteSpan bytes) {
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();
  // The length enters the seed, so inputs of different length start from different lanes.
  const std::uint64_t seed = static_cast<std::uint64_t>(n) ^ kSeedConstant;
  const std::size_t blocked = n < kDenseBytes ? n / 32 * 32 : kDenseBytes;

  std::uint64_t lanes[4] = {seed, kLane1Start, kLane2Start, kLane3Start};
  for (std::size_t block = 0; block < blocked; block += 32) {
    for (std::size_t j = 0; j < 4; ++j) lanes[j] = Mix(lanes[j], WordAt(p, block + 8 * j));
  }

  std::size_t pos = blocked;
  std::size_t lane = 0;
  while (pos + 8 <= n) {
    lanes[lane] = Mix(lanes[lane], WordAt(p, pos));
    lane = (lane + 1) % 4;
    // For 200 bytes the dense part ends at 128, then the words at 128 and 192 are sampled.
    pos += pos < kDenseBytes ? 8 : 64;
  }
  if (n > 7) {
    // Covers the tail with the last 8 bytes, which may overlap words already mixed: for 60 bytes
    // the loop stops at 56 and this reads from 52. Shorter inputs go byte by byte.
    lanes[lane] = Mix(lanes[lane], WordAt(p, n - 8));
  } else {
    for (; pos < n; ++pos) lanes[lane] = Mix(lanes[lane], p[pos]);
  }

  std::uint64_t x = lanes[0] ^ std::rotl(lanes[1], 17) ^ std::rotl(lanes[2], 31) ^ std::rotl(lanes[3], 47);
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  return x;
}

}  // namespace qel::native
