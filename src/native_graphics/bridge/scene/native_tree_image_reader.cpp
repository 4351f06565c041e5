/*
 * Reads guest memory from a captured image made of byte runs keyed by start address. The flattener
 * walks an octree through that reader and stores it as an array whose nodes refer to each other by
 * index, so later use needs no guest pointers to follow the links. A read the image does not cover
 * throws instead of returning made-up bytes. The address index is separate: it maps addresses to
 * their positions in a list.
 */
#include "native_graphics/bridge/scene/native_tree_image_reader.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <utility>

#include "kuv/byte_order.h"
#include "native_graphics/backend/native_tree_image_words.h"

namespace qel::native {
namespace {

// Held in 64 bits because this exclusive end of the last region does not fit in 32.
constexpr std::uint64_t kAddressSpaceEnd = std::uint64_t{1} << 32;
// Byte offsets from the node's address. The eight child words start at 84 and end right where the
// content word begins, at 116.
constexpr std::uint32_t kNodeFirstBound = 32;
constexpr std::uint32_t kNodeSecondBound = 48;
constexpr std::uint32_t kNodeWord = 64;
constexpr std::uint32_t kNodeFirstChild = 84;
constexpr std::uint32_t kNodeContent = 116;
constexpr std::uint32_t kNodePayload = 120;

[[noreturn]] void OutsideImage() {
  throw std::runtime_error("native full-frame tree read outside its published image");
}

bool Within(const NativeTreeImageRegion& region, std::uint32_t address) {
  return address >= region.start && address < region.end;
}

void ReadBound(std::array<float, 4>& out, NativeTreeImageReader& reader, std::uint32_t address) {
  std::uint32_t words[4];
  ReadNativeTreeImageWords(words, reader, address);
  for (int i = 0; i < 4; ++i) out[i] = std::bit_cast<float>(words[i]);
}

}  // namespace

// Map order leaves the regions sorted by start, as the binary search in Find needs. Runs at 100
// and 200 give a first region of 100 to 200 even if it holds only 16 bytes. The regions point into
// the map's bytes, so the map must outlive them unchanged.
std::vector<NativeTreeImageRegion> BuildNativeTreeImageRegions(const NativeSceneTreeImage::ByteMap& bytes) {
  std::vector<NativeTreeImageRegion> regions;
  regions.reserve(bytes.size());
  for (auto it = bytes.begin(); it != bytes.end(); ++it) {
    const auto next = std::next(it);
    const std::uint64_t end = next == bytes.end() ? kAddressSpaceEnd : next->first;
    regions.push_back({it->first, end, it->second.data(), it->second.size()});
  }
  return regions;
}

NativeTreeImageRegion NativeTreeImageReader::Find(std::uint32_t address) const {
  if (regions_ != nullptr) {
    // Finds the first region starting after the address; the one before it is the only region that
    // can contain it.
    const auto after = std::upper_bound(regions_->begin(), regions_->end(), address,
                                        [](std::uint32_t a, const NativeTreeImageRegion& r) { return a < r.start; });
    return after == regions_->begin() ? NativeTreeImageRegion{} : *std::prev(after);
  }
  if (!image_.bytes) return {};
  const auto& map = *image_.bytes;
  const auto after = map.upper_bound(address);
  if (after == map.begin()) return {};
  const auto at = std::prev(after);
  const std::uint64_t end = after == map.end() ? kAddressSpaceEnd : after->first;
  return {at->first, end, at->second.data(), at->second.size()};
}

const std::uint8_t* NativeTreeImageReader::Read(std::uint32_t address, std::uint64_t length) {
  ++reads_;
  // The last two regions are remembered, so reads alternating between two of them need no search.
  // On a miss the other one is swapped to the front and tried, and only if it fails too is it
  // overwritten by a search.
  if (!Within(recent_[0], address)) {
    std::swap(recent_[0], recent_[1]);
    if (!Within(recent_[0], address)) recent_[0] = Find(address);
  }
  // With a start of 100 and 16 bytes, reading 4 bytes at 112 passes and 5 fails. Comparing the
  // offset with the size first keeps the subtraction from wrapping.
  const NativeTreeImageRegion& region = recent_[0];
  // A region reaches its neighbour's start, but only its own bytes are real.
  if (!Within(region, address) || region.bytes == nullptr || address - region.start > region.size ||
      region.size - (address - region.start) < length) {
    OutsideImage();
  }
  return region.bytes + (address - region.start);
}

// The four bytes must lie within one region; a word is not pieced together from two adjoining
// ones.
std::uint32_t NativeTreeImageReader::U32(std::uint32_t address) { return kuv::LoadBE32(Read(address, 4)); }

float NativeTreeImageReader::F32(std::uint32_t address) { return std::bit_cast<float>(U32(address)); }

// Appends the node and then its subtree, parents before children, and returns the node's index, or
// -1 if it was left out. An exception leaves the nodes appended so far in the flat tree.
std::int32_t FlattenGuestOctree(NativeOctreeFlattener& flattener, std::uint32_t node, std::uint32_t depth) {
  NativeFlatTree& flat = flattener.flat;
  NativeTreeImageReader& reader = flattener.reader;
  // These limits also end the recursion when child links form a cycle, which nothing else here
  // detects.
  if (depth > kNativeFlatTreeDepthLimit || flat.nodes.size() >= kNativeFlatTreeNodeLimit) {
    throw std::runtime_error("native full-frame tree exceeds its limits");
  }
  // The node's last field would wrap the address space: not in any image.
  if (std::uint64_t{node} + kNodePayload > 0xFFFFFFFFu) OutsideImage();
  // A node without content gets no record and its children are not visited; the parent stores the
  // -1.
  if (reader.U32(node + kNodeContent) == 0) return -1;
  NativeFlatTreeNode record;
  ReadBound(record.first_bound, reader, node + kNodeFirstBound);
  ReadBound(record.second_bound, reader, node + kNodeSecondBound);
  record.word = reader.U32(node + kNodeWord);
  // Stores the guest address of the payload, not the word found there.
  record.payload = node + kNodePayload;
  const std::uint32_t first_child = reader.U32(node + kNodeFirstChild);
  record.leaf = first_child == 0 ? 1 : 0;
  const auto index = static_cast<std::int32_t>(flat.nodes.size());
  flat.nodes.push_back(record);
  if (first_child == 0) return index;
  for (std::uint32_t i = 0; i < 8; ++i) {
    // The first child's word was already read for the leaf test. Child 3's is at node + 84 + 12,
    // that is node + 96.
    const std::uint32_t child = i == 0 ? first_child : reader.U32(node + kNodeFirstChild + 4 * i);
    const std::int32_t flattened = FlattenGuestOctree(flattener, child, depth + 1);
    // The array may have grown since the append.
    flat.nodes[static_cast<std::size_t>(index)].children[i] = flattened;
  }
  return index;
}

std::int32_t NativeAddressIndex::Find(std::uint32_t address) const {
  // Zero marks a free slot in the table, so address 0 cannot be a key and its position is kept
  // apart.
  if (address == 0) return zero_position;
  if (keys.empty()) return -1;
  const std::size_t mask = keys.size() - 1;
  for (std::size_t slot = NativeAddressHash(address) & mask;; slot = (slot + 1) & mask) {
    // A free slot proves the address absent, because building would have placed it there at the
    // latest.
    if (keys[slot] == 0) return -1;
    if (keys[slot] == address) return static_cast<std::int32_t>(positions[slot]);
  }
}

void BuildNativeAddressIndex(NativeAddressIndex& index, const std::vector<std::uint32_t>& addresses) {
  // A power of two lets the mask replace a modulo, and at least twice the address count leaves
  // free slots, without which a probe for an absent address would never end. Twenty addresses need
  // 40 slots and get 64.
  std::size_t size = 16;
  while (size < 2 * addresses.size()) size *= 2;
  index.keys.assign(size, 0);
  index.positions.assign(size, kNativeAddressIndexNone);
  index.zero_position = -1;
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const std::uint32_t address = addresses[i];
    if (address == 0) {
      if (index.zero_position < 0) index.zero_position = static_cast<std::int32_t>(i);
      continue;
    }
    for (std::size_t slot = NativeAddressHash(address) & mask;; slot = (slot + 1) & mask) {
      if (index.keys[slot] == address) break;  // the first position is kept
      if (index.keys[slot] == 0) {
        index.keys[slot] = address;
        index.positions[slot] = static_cast<std::uint32_t>(i);
        break;
      }
    }
  }
}

}  // namespace qel::native
