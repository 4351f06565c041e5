/*
 * Copies guest arrays into host vectors, one field at a time. The list functions first turn the
 * guest's count into a bounded one, then ReadList steps through the array with a stride and a
 * per-record reader, and each element address passes through ElementAddress. Line and ribbon
 * counts are cut to what the geometry builders would use, whereas an excessive particle count is
 * an error. No partial list is returned: an exception from any element leaves the function.
 */
#include "native_graphics/effects/native_effect_readers.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_address_math.h"
#include "native_graphics/effects/native_effect_buffers.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kRecordStride = 48;
constexpr std::uint32_t kLinePointStride = 32;

// Element i of an array, refused when its start would pass 2^32.
std::uint32_t ElementAddress(std::uint32_t array, std::uint64_t index, std::uint32_t stride) {
  // The product is formed in 64 bits so that it cannot wrap before the test. ~array is the
  // distance to the last 32-bit address: for array 0xFFFFFFD0 it is 47, so with stride 48 element
  // 0 passes and element 1 throws.
  const std::uint64_t offset = index * stride;
  if (offset > std::uint64_t{~array}) throw std::runtime_error("guest shader reference overflow");
  return static_cast<std::uint32_t>(array + offset);
}

float At(const GuestReader& reader, std::uint32_t address, std::uint32_t offset) {
  return ReadGuestFloat(reader, GuestOffset(address, offset));
}

// Position and colour of a 48-byte point record; the word at 0x0C is not
// read.
template <typename Record>
Record ReadPositionAndColour(const GuestReader& reader, std::uint32_t a) {
  Record p;
  p.x = At(reader, a, 0x00);
  p.y = At(reader, a, 0x04);
  p.z = At(reader, a, 0x08);
  p.r = At(reader, a, 0x10);
  p.g = At(reader, a, 0x14);
  p.b = At(reader, a, 0x18);
  p.a = At(reader, a, 0x1C);
  return p;
}

// Shares the 48-byte layout with the ribbon record up to 0x20, which is size here and width there;
// the word at 0x24 is read for particles only.
NativeEffectParticle ReadParticle(const GuestReader& reader, std::uint32_t a) {
  NativeEffectParticle p = ReadPositionAndColour<NativeEffectParticle>(reader, a);
  p.size = At(reader, a, 0x20);
  p.phase = At(reader, a, 0x24);
  return p;
}

template <typename Record, typename Read>
std::vector<Record> ReadList(const GuestReader& reader, std::uint32_t array, std::uint64_t count,
                             std::uint32_t stride, Read read) {
  std::vector<Record> out;
  // Particles stay in their draw, whose storage comes back to the pool.
  if constexpr (std::is_same_v<Record, NativeEffectParticle>) {
    out = ThisThreadEffectBuffers<Record>().Take(count);
  } else {
    out.reserve(count);
  }
  // Both branches above only set up storage, so elements are appended, not assigned by index. The
  // callers have bounded the count by now, which also bounds the allocation.
  for (std::uint64_t i = 0; i < count; ++i) out.push_back(read(reader, ElementAddress(array, i, stride)));
  return out;
}

// Gives a number of points, not pairs, and it is always even: 7 becomes 6, and 500 becomes 200.
std::uint64_t PairCount(std::int32_t count) {
  // Negative counts must leave here, because the cast below would turn -1 into a huge value that
  // the cap then makes 100 pairs.
  if (count < 2) return 0;
  return 2 * std::min<std::uint64_t>(static_cast<std::uint64_t>(count) / 2, kNativeEffectRibbonLimit);
}

// Keeps odd counts, unlike PairCount: 7 stays 7 and 500 becomes 100. A single point gives none,
// since a strip needs a direction.
std::uint64_t PointCount(std::int32_t count) {
  if (count < 2) return 0;
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(count), kNativeEffectRibbonLimit);
}

}  // namespace

NativeEffectVector3 ReadGuestEffectVector3(const GuestReader& reader, std::uint32_t address) {
  // Braced initialisers are evaluated left to right, so the words are read in ascending address
  // order.
  return {At(reader, address, 0), At(reader, address, 4), At(reader, address, 8)};
}

NativeEffectColour ReadGuestEffectWord(const GuestReader& reader, std::uint32_t address) {
  return {At(reader, address, 0), At(reader, address, 4), At(reader, address, 8), At(reader, address, 12)};
}

NativeEffectLineRecord ReadGuestEffectLineRecord(const GuestReader& reader, std::uint32_t a) {
  NativeEffectLineRecord p = ReadPositionAndColour<NativeEffectLineRecord>(reader, a);
  p.width = At(reader, a, 0x20);
  p.v = At(reader, a, 0x28);
  return p;
}

NativeEffectLinePoint ReadGuestEffectLinePoint(const GuestReader& reader, std::uint32_t address) {
  // Computed ahead of the position reads, so the offset calculation comes before any guest access
  // for this point.
  const std::uint32_t v_address = GuestOffset(address, 0x14);
  const NativeEffectVector3 p = ReadGuestEffectVector3(reader, address);
  return {p[0], p[1], p[2], ReadGuestFloat(reader, v_address)};
}

std::vector<NativeEffectParticle> ReadGuestEffectParticles(const GuestReader& reader, std::uint32_t array,
                                                           std::uint32_t count) {
  // The limit itself is accepted. The count is unsigned, so a guest value with the top bit set is
  // refused here, not treated as empty.
  if (count > kNativeEffectParticleLimit) throw std::runtime_error("native effect particle count out of range");
  return ReadList<NativeEffectParticle>(reader, array, count, kRecordStride, ReadParticle);
}

std::vector<NativeEffectLineRecord> ReadGuestEffectLineRecordPairs(const GuestReader& reader, std::uint32_t array,
                                                                   std::int32_t count) {
  return ReadList<NativeEffectLineRecord>(reader, array, PairCount(count), kRecordStride, ReadGuestEffectLineRecord);
}

std::vector<NativeEffectLinePoint> ReadGuestEffectLinePointPairs(const GuestReader& reader, std::uint32_t array,
                                                                 std::int32_t count) {
  return ReadList<NativeEffectLinePoint>(reader, array, PairCount(count), kLinePointStride, ReadGuestEffectLinePoint);
}

std::vector<NativeEffectLinePoint> ReadGuestEffectLinePoints(const GuestReader& reader, std::uint32_t array,
                                                             std::int32_t count) {
  return ReadList<NativeEffectLinePoint>(reader, array, PointCount(count), kLinePointStride, ReadGuestEffectLinePoint);
}

std::vector<NativeEffectLineRecord> ReadGuestEffectLineRecords(const GuestReader& reader, std::uint32_t array,
                                                               std::uint32_t count) {
  // The cast decides what large counts mean: 0xFFFFFFFF becomes -1 and yields an empty list, where
  // an unsigned comparison would yield 100 records.
  return ReadList<NativeEffectLineRecord>(reader, array, PointCount(static_cast<std::int32_t>(count)), kRecordStride,
                                          ReadGuestEffectLineRecord);
}

}  // namespace qel::native
