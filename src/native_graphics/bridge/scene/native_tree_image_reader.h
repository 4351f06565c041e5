#pragma once

// Reads of a published scene tree image in place of guest memory, the
// flattened copy of a guest octree the static selection walks, and the
// small open-addressing index from guest addresses to their positions.
// Portable; the render side's full-frame passes use them on published,
// immutable images. A reader, a flattener and an index each belong to one
// walk or one tree build.

#include <array>
#include <cstdint>
#include <vector>

#include "native_graphics/bridge/scene/native_scene_tree_image.h"

namespace qel::native {

// One range of an image: [start, end) where end is the next range's start
// (2^32 after the last), with its bytes; only `size` of them are real.
struct NativeTreeImageRegion {
  std::uint32_t start = 0;
  std::uint64_t end = 0;
  const std::uint8_t* bytes = nullptr;
  std::uint64_t size = 0;
};

// The flat region list of an image's byte map, sorted by start.
std::vector<NativeTreeImageRegion> BuildNativeTreeImageRegions(const NativeSceneTreeImage::ByteMap& bytes);

class NativeTreeImageReader final {
 public:
  // `regions` may be null (the image's ordered map is searched instead);
  // both must outlive the reader.
  NativeTreeImageReader(const NativeSceneTreeImage& image, const std::vector<NativeTreeImageRegion>* regions)
      : image_(image), regions_(regions) {}

  // Host bytes of [address, address + length) inside one region; throws
  // "native full-frame tree read outside its published image".
  const std::uint8_t* Read(std::uint32_t address, std::uint64_t length);
  std::uint32_t U32(std::uint32_t address);
  float F32(std::uint32_t address);
  std::uint64_t reads() const { return reads_; }

 private:
  NativeTreeImageRegion Find(std::uint32_t address) const;

  const NativeSceneTreeImage& image_;
  const std::vector<NativeTreeImageRegion>* regions_;
  // Most recent first: a node's fields and a neighbour's alternate without
  // a search.
  std::array<NativeTreeImageRegion, 2> recent_{};
  std::uint64_t reads_ = 0;
};

// The reader's read, under the name the tree walks find by argument lookup.
inline const std::uint8_t* ReadNativeTreeImage(NativeTreeImageReader& reader, std::uint32_t address,
                                               std::uint64_t length) {
  return reader.Read(address, length);
}

// A guest octree node as the flattened walk reads it; its index is its
// position in the node array.
struct NativeFlatTreeNode {
  std::array<float, 4> first_bound{};   // node +32
  std::array<float, 4> second_bound{};  // node +48
  std::uint32_t word = 0;               // node +64
  std::uint32_t payload = 0;            // node +120, not read
  std::uint8_t leaf = 0;                // no first child (+84 is 0)
  std::array<std::int32_t, 8> children{-1, -1, -1, -1, -1, -1, -1, -1};
};

struct NativeFlatTree {
  std::vector<NativeFlatTreeNode> nodes;
  std::vector<std::int32_t> roots;
  bool valid = false;
};

inline constexpr std::uint32_t kNativeFlatTreeDepthLimit = 128;
inline constexpr std::size_t kNativeFlatTreeNodeLimit = 1048576;

// The flattener: the output array and the image it reads.
struct NativeOctreeFlattener {
  NativeFlatTree& flat;
  NativeTreeImageReader& reader;
};

// Appends the node (and its subtree) and returns its index, or -1 for an
// empty node (+116 is 0), which adds nothing. Throws "native full-frame
// tree exceeds its limits" past depth 128 or at 1,048,576 nodes, and the
// reader's error; the caller discards a partial array.
std::int32_t FlattenGuestOctree(NativeOctreeFlattener& flattener, std::uint32_t node, std::uint32_t depth);
inline std::int32_t FlattenGuestOctree(NativeFlatTree& flat, NativeTreeImageReader& reader, std::uint32_t node,
                                       std::uint32_t depth) {
  NativeOctreeFlattener flattener{flat, reader};
  return FlattenGuestOctree(flattener, node, depth);
}

inline constexpr std::uint32_t kNativeAddressIndexNone = 0xFFFFFFFFu;

// Guest addresses to their first position in a list; 0 is kept apart.
struct NativeAddressIndex {
  std::vector<std::uint32_t> keys;       // 0 = empty slot
  std::vector<std::uint32_t> positions;  // kNativeAddressIndexNone = none
  std::int32_t zero_position = -1;

  // The position of `address`, or -1.
  std::int32_t Find(std::uint32_t address) const;
};
// Sized to the smallest power of two of at least 16 and twice the count.
void BuildNativeAddressIndex(NativeAddressIndex& index, const std::vector<std::uint32_t>& addresses);

inline std::uint32_t NativeAddressHash(std::uint32_t address) {
  return static_cast<std::uint32_t>((std::uint64_t{address} * 0x9E3779B97F4A7C15ull) >> 32);
}

}  // namespace qel::native
