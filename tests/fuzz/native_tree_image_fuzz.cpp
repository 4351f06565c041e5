// The tree image reader and the octree flattening over any image bytes:
// a flattened array whose every child index lies inside it, or one of the
// two documented refusals; and the address index over the image's words.
// Input: a big-endian root offset, a flags byte (bit 0: the flat region
// list, bit 1: the image split in two regions 16 bytes apart), the bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fuzz_support.h"
#include "kuv/byte_order.h"
#include "native_graphics/bridge/scene/native_tree_image_reader.h"

namespace {

// Low enough that small guest words land in the image.
constexpr std::uint32_t kBase = 0x100;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::native;
  if (size < 5 || size > 65536) return 0;
  const std::uint32_t root_offset = kuv::LoadBE32(data);
  const std::uint8_t flags = data[4];
  const std::vector<std::uint8_t> bytes(data + 5, data + size);
  auto map = std::make_shared<NativeSceneTreeImage::ByteMap>();
  if ((flags & 2) != 0 && bytes.size() >= 2) {
    const std::size_t half = bytes.size() / 2;
    (*map)[kBase] = std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(half));
    (*map)[static_cast<std::uint32_t>(kBase + half + 16)] =
        std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(half), bytes.end());
  } else {
    (*map)[kBase] = bytes;
  }
  NativeSceneTreeImage image;
  image.bytes = map;
  const std::vector<NativeTreeImageRegion> regions = BuildNativeTreeImageRegions(*map);
  NativeTreeImageReader reader(image, (flags & 1) != 0 ? &regions : nullptr);
  NativeFlatTree flat;
  const std::uint32_t root = kBase + (bytes.empty() ? 0 : (root_offset % bytes.size()) & ~3u);
  try {
    const std::int32_t index = FlattenGuestOctree(flat, reader, root, 0);
    if (index >= static_cast<std::int32_t>(flat.nodes.size())) qel::fuzz::Finding("a root index past the array");
    for (const NativeFlatTreeNode& node : flat.nodes) {
      for (const std::int32_t child : node.children) {
        if (child < -1 || child >= static_cast<std::int32_t>(flat.nodes.size())) {
          qel::fuzz::Finding("a child index outside the array");
        }
      }
    }
  } catch (const std::runtime_error& error) {
    if (std::strcmp(error.what(), "native full-frame tree read outside its published image") != 0 &&
        std::strcmp(error.what(), "native full-frame tree exceeds its limits") != 0) {
      qel::fuzz::Finding("an undocumented refusal");
    }
  }
  std::vector<std::uint32_t> words;
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) words.push_back(kuv::LoadBE32(bytes.data() + i));
  NativeAddressIndex index;
  BuildNativeAddressIndex(index, words);
  if (index.keys.size() < 2 * words.size() || index.keys.size() < 16) qel::fuzz::Finding("an index over half full");
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::int32_t found = index.Find(words[i]);
    if (found < 0 || static_cast<std::size_t>(found) > i || words[static_cast<std::size_t>(found)] != words[i]) {
      qel::fuzz::Finding("an address index that loses an address or its first position");
    }
  }
  return 0;
}
