#include "native_graphics/bridge/scene/native_tree_image_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "kuv/byte_order.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kAddressSpaceEnd = std::uint64_t{1} << 32;
constexpr std::uint32_t kNodeContent = 116;
constexpr std::uint32_t kNodeFirstChild = 84;
constexpr std::uint32_t kNodePayload = 120;

[[noreturn]] void OutsideImage() {
  throw std::runtime_error("native full-frame tree read outside its published image");
}

}  // namespace

std::vector<NativeTreeImageRegion> BuildNativeTreeImageRegions(const NativeSceneTreeImage::ByteMap& bytes) {
  std::vector<NativeTreeImageRegion> regions;
  regions.reserve(bytes.size());
  for (auto it = bytes.begin(); it != bytes.end(); ++it) {
    const auto next = std::next(it);
    // A range reaches its next neighbour, but only its own bytes are real.
    const std::uint64_t end = next == bytes.end() ? kAddressSpaceEnd : next->first;
    const std::uint64_t held = std::min<std::uint64_t>(end, std::uint64_t{it->first} + it->second.size());
    regions.push_back({it->first, held, it->second.data()});
  }
  return regions;
}

const std::uint8_t* NativeTreeImageReader::Read(std::uint32_t address, std::uint64_t length) {
  ++reads_;
  for (const NativeTreeImageRegion& region : recent_) {
    if (Inside(region, address, length)) return region.bytes + (address - region.start);
  }
  NativeTreeImageRegion found{};
  if (regions_ != nullptr) {
    const auto after = std::upper_bound(regions_->begin(), regions_->end(), address,
                                        [](std::uint32_t a, const NativeTreeImageRegion& r) { return a < r.start; });
    if (after == regions_->begin()) OutsideImage();
    found = *std::prev(after);
  } else {
    if (!image_.bytes) OutsideImage();
    const auto& map = *image_.bytes;
    const auto after = map.upper_bound(address);
    if (after == map.begin()) OutsideImage();
    const auto at = std::prev(after);
    // A range reaches its next neighbour, but only its own bytes are real.
    const std::uint64_t end = after == map.end() ? kAddressSpaceEnd : after->first;
    const std::uint64_t held = std::min<std::uint64_t>(end, std::uint64_t{at->first} + at->second.size());
    found = {at->first, held, at->second.data()};
  }
  if (!Inside(found, address, length)) OutsideImage();
  recent_[1] = recent_[0];
  recent_[0] = found;
  return found.bytes + (address - found.start);
}

std::uint32_t NativeTreeImageReader::U32(std::uint32_t address) { return kuv::LoadBE32(Read(address, 4)); }

float NativeTreeImageReader::F32(std::uint32_t address) { return std::bit_cast<float>(U32(address)); }

std::int32_t FlattenGuestOctree(NativeFlatTree& flat, NativeTreeImageReader& reader, std::uint32_t node,
                                std::uint32_t depth) {
  if (depth > kNativeFlatTreeDepthLimit || flat.nodes.size() >= kNativeFlatTreeNodeLimit) {
    throw std::runtime_error("native full-frame tree exceeds its limits");
  }
  if (std::uint64_t{node} + kNodePayload > 0xFFFFFFFFu) OutsideImage();
  if (reader.U32(node + kNodeContent) == 0) return -1;
  NativeFlatTreeNode record;
  const std::uint8_t* bytes = reader.Read(node + 32, 36);
  for (int i = 0; i < 4; ++i) {
    record.centre[i] = std::bit_cast<float>(kuv::LoadBE32(bytes + 4 * i));
    record.extents[i] = std::bit_cast<float>(kuv::LoadBE32(bytes + 16 + 4 * i));
  }
  record.radius = std::bit_cast<float>(kuv::LoadBE32(bytes + 32));
  record.payload = node + kNodePayload;
  std::uint32_t children[8];
  const std::uint8_t* child_words = reader.Read(node + kNodeFirstChild, 32);
  for (int i = 0; i < 8; ++i) children[i] = kuv::LoadBE32(child_words + 4 * i);
  record.leaf = children[0] == 0 ? 1 : 0;
  const auto index = static_cast<std::int32_t>(flat.nodes.size());
  flat.nodes.push_back(record);
  if (record.leaf == 0) {
    for (int i = 0; i < 8; ++i) {
      const std::int32_t child = FlattenGuestOctree(flat, reader, children[i], depth + 1);
      flat.nodes[static_cast<std::size_t>(index)].children[i] = child;
    }
  }
  return index;
}

std::int32_t NativeAddressIndex::Find(std::uint32_t address) const {
  if (address == 0) return zero_position;
  if (keys.empty()) return -1;
  const std::size_t mask = keys.size() - 1;
  for (std::size_t slot = NativeAddressHash(address) & mask;; slot = (slot + 1) & mask) {
    if (keys[slot] == 0) return -1;
    if (keys[slot] == address) return positions[slot];
  }
}

void BuildNativeAddressIndex(NativeAddressIndex& index, const std::vector<std::uint32_t>& addresses) {
  std::size_t size = 16;
  while (size < 2 * addresses.size()) size *= 2;
  index.keys.assign(size, 0);
  index.positions.assign(size, -1);
  index.zero_position = -1;
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const std::uint32_t address = addresses[i];
    if (address == 0) {
      if (index.zero_position < 0) index.zero_position = static_cast<std::int32_t>(i);
      continue;
    }
    for (std::size_t slot = NativeAddressHash(address) & mask;; slot = (slot + 1) & mask) {
      if (index.keys[slot] == address) break;  // the first occurrence wins
      if (index.keys[slot] == 0) {
        index.keys[slot] = address;
        index.positions[slot] = static_cast<std::int32_t>(i);
        break;
      }
    }
  }
}

}  // namespace qel::native
