#pragma once

// Reads of a published scene tree image in place of guest memory, the
// flattened copy of a guest octree the static selection walks, and the
// small open-addressing index from guest addresses to their positions.
// Portable; the render side's full-frame passes use them on published,
// immutable images.

#include <array>
#include <cstdint>
#include <vector>

#include "native_graphics/bridge/scene/native_scene_tree_image.h"

namespace qel::native {

// One contiguous range of an image: [start, end) with its bytes.
struct NativeTreeImageRegion {
  std::uint32_t start = 0;
  std::uint64_t end = 0;
  const std::uint8_t* bytes = nullptr;
};

// One entry per byte-map range: its start and its bytes, never past the
// next range's start.
std::vector<NativeTreeImageRegion> BuildNativeTreeImageRegions(const NativeSceneTreeImage::ByteMap& bytes);

class NativeTreeImageReader final {
 public:
  // `regions` may be null; both must outlive the reader.
  NativeTreeImageReader(const NativeSceneTreeImage& image, const std::vector<NativeTreeImageRegion>* regions)
      : image_(image), regions_(regions) {}

  // Host bytes of [address, address + length) inside one range; throws
  // "native full-frame tree read outside its published image".
  const std::uint8_t* Read(std::uint32_t address, std::uint64_t length);
  std::uint32_t U32(std::uint32_t address);
  float F32(std::uint32_t address);
  std::uint64_t reads() const { return reads_; }

 private:
  bool Inside(const NativeTreeImageRegion& region, std::uint32_t address, std::uint64_t length) const {
    return address >= region.start && std::uint64_t{address} + length <= region.end && region.bytes != nullptr;
  }

  const NativeSceneTreeImage& image_;
  const std::vector<NativeTreeImageRegion>* regions_;
  std::array<NativeTreeImageRegion, 2> recent_{};
  std::uint64_t reads_ = 0;
};

// A guest octree node as the flattened walk reads it (76 bytes).
struct NativeFlatTreeNode {
  std::array<float, 4> centre{};   // node +32
  std::array<float, 4> extents{};  // node +48
  float radius = 0.0f;             // node +64
  std::uint32_t payload = 0;       // node + 120, the leaf's object list
  std::uint8_t leaf = 0;           // no first child
  std::array<std::int32_t, 8> children{-1, -1, -1, -1, -1, -1, -1, -1};
};

struct NativeFlatTree {
  std::vector<NativeFlatTreeNode> nodes;
  std::vector<std::int32_t> roots;
  bool valid = false;
};

inline constexpr std::uint32_t kNativeFlatTreeDepthLimit = 128;
inline constexpr std::size_t kNativeFlatTreeNodeLimit = 1048576;

// Appends the node (and its subtree) and returns its index, or -1 for a
// node without content. Throws "native full-frame tree exceeds its limits"
// past depth 128 or 1,048,576 nodes, and the reader's errors.
std::int32_t FlattenGuestOctree(NativeFlatTree& flat, NativeTreeImageReader& reader, std::uint32_t node,
                                std::uint32_t depth);

// Guest addresses to their first position in a vector; 0 is kept apart.
struct NativeAddressIndex {
  std::vector<std::uint32_t> keys;  // 0 = empty slot
  std::vector<std::int32_t> positions;
  std::int32_t zero_position = -1;

  // The position of `address`, or -1.
  std::int32_t Find(std::uint32_t address) const;
};
void BuildNativeAddressIndex(NativeAddressIndex& index, const std::vector<std::uint32_t>& addresses);

inline std::uint32_t NativeAddressHash(std::uint32_t address) {
  return static_cast<std::uint32_t>((std::uint64_t{address} * 0x9E3779B97F4A7C15ull) >> 32);
}

}  // namespace qel::native
