#include "native_graphics/hooks/frame/guest_model_pose_readers.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "native_graphics/hooks/frame/guest_render_reads.h"

namespace qel::native {
namespace {

// Longest render pool name read, terminator included.
constexpr std::uint32_t kMaxPoolNameLength = 256;

bool SameAsGuest(const NativePoseList& poses, const std::uint8_t* bytes) {
  for (std::size_t m = 0; m < poses.size(); ++m) {
    if (!SameNativePoseMatrix(poses[m], SwappedMatrix(bytes + 64 * m))) return false;
  }
  return true;
}

}  // namespace

std::uint64_t ReadGuestModelPoseExtent(GuestPageCache& cache, std::uint32_t header) {
  if (header == 0 || header % 4 != 0) throw std::runtime_error("invalid native model pose vector");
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

void ReadGuestRenderPools(GuestPageCache& cache, std::uint32_t base, const NativeRenderPoolDescriptor& descriptor,
                          NativeRenderObjectConstants& constants) {
  if (descriptor.name_offset == 0) return;
  const std::uint32_t key = CachedU32(cache, GuestAddressAt(base, descriptor.name_offset));
  if (key == 0) return;
  if (key % 4 != 0 || key >= 0xFFFFFFF4u) throw std::runtime_error("invalid native render pool key");
  const std::uint32_t handle = CachedU32(cache, key + 8);
  if (handle == 0) return;  // the pool has not named its key yet
  std::string name;
  for (std::uint32_t i = 0;; ++i) {
    if (i == kMaxPoolNameLength || std::uint64_t{handle} + i > 0xFFFFFFFFu) {
      throw std::runtime_error("invalid native render pool handle");
    }
    const char c = static_cast<char>(CachedU8(cache, handle + i));
    if (c == '\0') break;
    name.push_back(c);
  }
  if (name.empty()) throw std::runtime_error("native render pool key is empty");

  std::array<std::uint8_t, 16> value{};
  const std::uint32_t value_address = GuestAddressAt(base, descriptor.value_offset);
  if ((descriptor.flags & 1) != 0) {
    // Packed: four unsigned bytes, each scaled to [0, 1].
    const std::uint8_t* packed = CachedBytes(cache, value_address, 4);
    for (std::size_t i = 0; i < 4; ++i) {
      const float component = static_cast<float>(packed[i]) / 255.0f;
      std::memcpy(value.data() + 4 * i, &component, 4);
    }
  } else {
    const std::uint8_t* words = CachedBytes(cache, value_address, 16);
    for (std::size_t i = 0; i < 4; ++i) {
      const std::uint32_t word = kuv::LoadBE32(words + 4 * i);
      std::memcpy(value.data() + 4 * i, &word, 4);
    }
  }
  for (NativeRenderObjectConstant& constant : constants) {
    if (constant.name == name) {
      constant.value = value;
      return;
    }
  }
  constants.push_back({std::move(name), value});
}

}  // namespace qel::native
