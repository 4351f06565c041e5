/*
 * Turns big-endian guest memory into host pose lists and named render constants, throwing on
 * malformed headers. The pose path packs a checked start address and count into one 64-bit word,
 * then compares the guest matrices with the caller's previous list so that unchanged poses keep
 * sharing one object. The pool path follows a pointer from the object to a pool, reads the key
 * stored in front of it and files the value under that key. No state is kept here between calls.
 */
#include "native_graphics/hooks/frame/guest_model_pose_readers.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "native_graphics/hooks/frame/guest_render_reads.h"

namespace qel::native {
namespace {

// A pool's key string ends 24 bytes before the pool; keys are 1 to 64
// bytes long.
constexpr std::uint32_t kPoolKeyBefore = 40;
constexpr std::uint32_t kMaxPoolKeyLength = 64;

// The sizes must have been matched beforehand: 64 bytes are read for each pose held, and no length
// is passed in.
bool SameAsGuest(const NativePoseList& poses, const std::uint8_t* bytes) {
  for (std::size_t m = 0; m < poses.size(); ++m) {
    if (!SameNativePoseMatrix(poses[m], SwappedMatrix(bytes + 64 * m))) return false;
  }
  return true;
}

}  // namespace

std::uint64_t ReadGuestModelPoseExtent(GuestPageCache& cache, std::uint32_t header) {
  if (header == 0 || header % 4 != 0) throw std::runtime_error("invalid native model pose vector");
  // From 0xFFFFFFF8 up, header + 8 would wrap; 0xFFFFFFF4 still passes, with its end word at
  // 0xFFFFFFFC.
  if (header >= 0xFFFFFFF8u) throw std::runtime_error("native model address overflow");
  const std::uint32_t begin = CachedU32(cache, header + 4);
  const std::uint32_t end = CachedU32(cache, header + 8);
  if (begin == 0) {
    if (end == 0) return 0;
    throw std::runtime_error("native model pose vector has an end without storage");
  }
  if (begin % 4 != 0 || end < begin || end - begin > kNativeMaxPoseExtent || (end - begin) % 64 != 0) {
    throw std::runtime_error("invalid native model pose extent");
  }
  // A begin of 0x1000 and an end of 0x10C0 span 192 bytes, so 3 poses and the result
  // 0x0000000300001000. Equal non-zero pointers give a count of 0.
  return std::uint64_t{begin} | (std::uint64_t{(end - begin) / 64} << 32);
}

NativePoseListPtr ReadGuestModelPoses(NativeRenderRegistry& registry, GuestPageCache& cache, std::uint32_t header,
                                      const NativePoseListPtr& previous) {
  const std::uint64_t extent = ReadGuestModelPoseExtent(cache, header);
  const auto first = static_cast<std::uint32_t>(extent);
  const auto count = static_cast<std::uint32_t>(extent >> 32);
  if (count == 0) {
    if (previous && previous->empty()) {
      ++registry.stats[NativeRenderStat::kPoseReuses];
      return previous;
    }
    return std::make_shared<const NativePoseList>();
  }
  const std::uint8_t* bytes = CachedBytes(cache, first, std::uint64_t{count} * 64);
  if (previous && previous->size() == count && SameAsGuest(*previous, bytes)) {
    ++registry.stats[NativeRenderStat::kPoseReuses];
    return previous;
  }
  auto poses = std::make_shared<NativePoseList>(count);
  for (std::uint32_t m = 0; m < count; ++m) (*poses)[m] = SwappedMatrix(bytes + 64 * std::size_t{m});
  return poses;
}

std::string ReadRenderPoolKey(GuestPageCache& cache, std::uint32_t pool) {
  if (pool < kPoolKeyBefore) throw std::runtime_error("invalid native render pool handle");
  const std::uint32_t length = CachedU32(cache, pool - 8);
  const std::uint32_t capacity = CachedU32(cache, pool - 4);
  // The capacity test also bounds the inline case: at most 15 characters from pool - 24 end before
  // the length word at pool - 8.
  if (length > kMaxPoolKeyLength || length > capacity) throw std::runtime_error("invalid native render pool key");
  if (length == 0) throw std::runtime_error("native render pool key is empty");
  // Short keys sit inline; longer ones behind the string's pointer.
  const std::uint32_t characters = capacity < 16 ? pool - 24 : CachedU32(cache, pool - 24);
  const std::uint8_t* bytes = CachedBytes(cache, characters, length);
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

void ReadGuestRenderPools(GuestPageCache& cache, std::uint32_t base, const NativeRenderPoolDescriptor& descriptor,
                          NativeRenderObjectConstants& constants) {
  if (descriptor.name_offset == 0) return;
  const std::uint32_t pool = CachedU32(cache, GuestAddressAt(base, descriptor.name_offset));
  if (pool == 0) return;
  if (std::uint64_t{pool} + 12 > 0x100000000ull) throw std::runtime_error("invalid native render pool handle");
  if (CachedU32(cache, pool + 8) == 0) return;  // the pool is not in use
  std::string key = ReadRenderPoolKey(cache, pool);

  // Kept in guest byte order.
  std::array<std::uint8_t, 16> value{};
  const std::uint32_t value_address = GuestAddressAt(base, descriptor.value_offset);
  if ((descriptor.flags & 1) != 0) {
    const std::uint8_t* packed = CachedBytes(cache, value_address, 4);
    // The addition wraps within the byte, so 0x7F becomes 0xFF and 0x80 becomes 0.
    value[0] = static_cast<std::uint8_t>(packed[0] + 0x80);
    value[1] = packed[1];
    value[2] = packed[2];
    value[3] = packed[3];
    // Bytes 12 to 15 become 3F 80 00 00, a big-endian 1.0; bytes 4 to 11 keep their zeros.
    value[12] = 0x3F;
    value[13] = 0x80;
  } else {
    std::memcpy(value.data(), CachedBytes(cache, value_address, 16), 16);
  }
  // The guest reads are done by now, so one that throws leaves the list untouched. A known key is
  // updated in place and keeps its position.
  for (NativeRenderObjectConstant& constant : constants) {
    if (constant.name == key) {
      constant.value = value;
      return;
    }
  }
  constants.push_back({std::move(key), value});
}

}  // namespace qel::native
