/*
 * Checks the reader for a published image of guest memory, the flattening of an octree read
 * through it, and the address index. Small big-endian node images are built in a byte vector,
 * copied into an image and flattened, with the result compared by index, field or error text.
 * Bounds, depth and node count are tested at their edges, with one value that passes and one that
 * fails. A final test feeds damaged nodes and accepts a clean runtime_error as an outcome.
 */
#include "native_graphics/bridge/scene/native_tree_image_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kuv/byte_order.h"

namespace qel::native {
namespace {

// Nonzero, so that a child word of 0 cannot be mistaken for the first node.
constexpr std::uint32_t kBase = 0x40000000;
constexpr std::uint32_t kNodeSize = 0x80;

// An image of octree nodes laid out one after another from kBase.
struct OctreeImage {
  std::vector<std::uint8_t> bytes;

  // Returns the guest address of the new node, taken from the size before growing: the first is
  // 0x40000000, the second 0x40000080. The word at +116 marks content; a node without it is
  // dropped by the flattening.
  std::uint32_t Add(bool content = true) {
    const auto node = kBase + static_cast<std::uint32_t>(bytes.size());
    bytes.resize(bytes.size() + kNodeSize, 0);
    if (content) Put(node + 116, 1);
    return node;
  }
  // Words are stored big-endian, as the reader expects. The address has to lie inside a node that
  // Add has already made.
  void Put(std::uint32_t address, std::uint32_t value) { kuv::StoreBE32(bytes.data() + (address - kBase), value); }
  // The eight child words fill +84 to +115 and end right before the content word at +116.
  void Children(std::uint32_t node, std::uint32_t child) {
    for (std::uint32_t i = 0; i < 8; ++i) Put(node + 84 + 4 * i, child);
  }
  // The bytes are copied, so nodes must be added and filled before this call; later changes do not
  // reach the image.
  NativeSceneTreeImage Image() const {
    NativeSceneTreeImage image;
    auto map = std::make_shared<NativeSceneTreeImage::ByteMap>();
    (*map)[kBase] = bytes;
    image.bytes = std::move(map);
    return image;
  }
};

std::string ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

TEST(NativeTreeImageReaderTest, AnEmptyRootAddsNoNode) {
  OctreeImage tree;
  const std::uint32_t root = tree.Add(false);
  const NativeSceneTreeImage image = tree.Image();
  NativeTreeImageReader reader(image, nullptr);
  NativeFlatTree flat;
  // The same -1 stands for a missing child in a parent's list.
  EXPECT_EQ(FlattenGuestOctree(flat, reader, root, 0), -1);
  EXPECT_TRUE(flat.nodes.empty());
}

TEST(NativeTreeImageReaderTest, ANodeKeepsItsFieldsAndChildIndices) {
  OctreeImage tree;
  const std::uint32_t root = tree.Add();
  const std::uint32_t leaf = tree.Add();
  const std::uint32_t empty = tree.Add(false);
  // Even slots share one leaf and odd slots point at a node without content. The result is one
  // root plus four copies of the leaf, with -1 in the odd slots.
  for (std::uint32_t i = 0; i < 8; ++i) tree.Put(root + 84 + 4 * i, i % 2 == 0 ? leaf : empty);
  for (std::uint32_t i = 0; i < 4; ++i) {
    tree.Put(root + 32 + 4 * i, std::bit_cast<std::uint32_t>(1.0f + static_cast<float>(i)));
    tree.Put(root + 48 + 4 * i, std::bit_cast<std::uint32_t>(-1.0f - static_cast<float>(i)));
  }
  tree.Put(root + 64, 0xDEADBEEF);
  const NativeSceneTreeImage image = tree.Image();
  NativeTreeImageReader reader(image, nullptr);
  NativeFlatTree flat;
  ASSERT_EQ(FlattenGuestOctree(flat, reader, root, 0), 0);
  ASSERT_EQ(flat.nodes.size(), 5u);  // the leaf once for each of its four slots
  const NativeFlatTreeNode& node = flat.nodes[0];
  EXPECT_EQ(node.first_bound, (std::array<float, 4>{1, 2, 3, 4}));
  EXPECT_EQ(node.second_bound, (std::array<float, 4>{-1, -2, -3, -4}));
  EXPECT_EQ(node.word, 0xDEADBEEFu);
  // The payload is an address inside the node, 120 bytes in, and not the word stored there.
  EXPECT_EQ(node.payload, root + 120);
  EXPECT_EQ(node.leaf, 0);
  EXPECT_EQ(node.children, (std::array<std::int32_t, 8>{1, -1, 2, -1, 3, -1, 4, -1}));
  EXPECT_EQ(flat.nodes[1].leaf, 1);
  EXPECT_EQ(flat.nodes[1].payload, leaf + 120);
}

TEST(NativeTreeImageReaderTest, DepthIsLimitedTo128BelowTheRoot) {
  for (const auto& [levels, error] : {std::pair{128u, ""}, std::pair{129u, "native full-frame tree exceeds its limits"}}) {
    OctreeImage tree;
    std::vector<std::uint32_t> chain;
    // A chain of 128 links needs 129 nodes, hence the <= in the loop.
    for (std::uint32_t i = 0; i <= levels; ++i) chain.push_back(tree.Add());
    for (std::uint32_t i = 0; i < levels; ++i) {
      tree.Children(chain[i], 0);
      tree.Put(chain[i] + 84, chain[i + 1]);
      // Filling the other seven slots with the leaf keeps the tree small while it is deep: 128
      // levels flatten to 1 + 8 * 128 = 1025 nodes, so the depth limit is what the longer chain
      // meets.
      for (std::uint32_t c = 1; c < 8; ++c) tree.Put(chain[i] + 84 + 4 * c, chain[levels]);
    }
    // Siblings point at the last (leaf) node: a chain of `levels` below the root.
    const NativeSceneTreeImage image = tree.Image();
    NativeTreeImageReader reader(image, nullptr);
    NativeFlatTree flat;
    EXPECT_EQ(ErrorOf([&] { FlattenGuestOctree(flat, reader, chain[0], 0); }), error) << levels;
  }
}

TEST(NativeTreeImageReaderTest, TheNodeCountIsLimited) {
  OctreeImage tree;
  const std::uint32_t root = tree.Add();
  const NativeSceneTreeImage image = tree.Image();
  NativeTreeImageReader reader(image, nullptr);
  NativeFlatTree flat;
  // Starts one short of the limit. Flattening appends to what is there, so the first call takes
  // the last free index and the second has no room left.
  flat.nodes.resize(kNativeFlatTreeNodeLimit - 1);
  EXPECT_EQ(FlattenGuestOctree(flat, reader, root, 0), static_cast<std::int32_t>(kNativeFlatTreeNodeLimit - 1));
  EXPECT_EQ(ErrorOf([&] { FlattenGuestOctree(flat, reader, root, 0); }), "native full-frame tree exceeds its limits");
}

TEST(NativeTreeImageReaderTest, ReadsStayInsideTheirRegionsBytes) {
  // The first two regions touch at 0x1010 but remain separate, which lets the cases test a read
  // that runs from one into the other.
  NativeSceneTreeImage::ByteMap map;
  map[0x1000] = std::vector<std::uint8_t>(16, 0xAB);
  map[0x1010] = std::vector<std::uint8_t>(8, 0xCD);  // starts right after the first
  map[0x3000] = std::vector<std::uint8_t>(8, 0xEF);
  NativeSceneTreeImage image;
  image.bytes = std::make_shared<const NativeSceneTreeImage::ByteMap>(map);
  const std::vector<NativeTreeImageRegion> regions = BuildNativeTreeImageRegions(map);
  struct Case {
    std::uint32_t address;
    std::uint64_t length;
    bool inside;
  };
  // Four bytes at 0x100C end exactly at 0x1010 and pass. One byte further on, the read would need
  // a byte of the next region and is refused. A read of length 0 at a region's start is accepted.
  const Case cases[] = {{0x100C, 4, true},  {0x100D, 4, false}, {0x1010, 8, true},  {0x1014, 8, false},
                        {0x0FFC, 4, false}, {0x3004, 4, true},  {0x3008, 1, false}, {0x1000, 0, true},
                        {0xFFFFFFFF, 1, false}};
  // The same cases run without and then with the prebuilt region list, and both ways have to give
  // the same answers.
  for (const std::vector<NativeTreeImageRegion>* list :
       {static_cast<const std::vector<NativeTreeImageRegion>*>(nullptr), &regions}) {
    NativeTreeImageReader reader(image, list);
    for (const Case& c : cases) {
      const std::string error = ErrorOf([&] { ReadNativeTreeImage(reader, c.address, c.length); });
      EXPECT_EQ(error, c.inside ? "" : "native full-frame tree read outside its published image") << std::hex << c.address;
    }
    // Refused reads and the empty one are counted too, so nine cases give a count of nine.
    EXPECT_EQ(reader.reads(), std::size(cases));
    // Alternating between two regions is served by the two cached ones.
    EXPECT_EQ(reader.U32(0x1000), 0xABABABABu);
    EXPECT_EQ(reader.U32(0x3000), 0xEFEFEFEFu);
    EXPECT_EQ(reader.U32(0x1004), 0xABABABABu);
  }
}

TEST(NativeTreeImageReaderTest, TheAddressIndexSizeAndZeroPosition) {
  struct Case {
    std::vector<std::uint32_t> addresses;
    std::size_t size;
    std::int32_t zero;
  };
  // The sizes fit a power of two of at least twice the address count, with 16 as the minimum: 8
  // gives 16 and 9 gives 32. Repeats and zeros count as well, since the last row gets 32 slots for
  // six distinct keys.
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 32, -1},
      {{1, 2, 3, 4, 5, 6, 7, 8}, 16, -1},
      {{}, 16, -1},
      {{0x100, 0x200, 0x300, 0, 0x500, 0x600, 0x700, 0, 0x100}, 32, 3},
  };
  for (const Case& c : cases) {
    NativeAddressIndex index;
    BuildNativeAddressIndex(index, c.addresses);
    EXPECT_EQ(index.keys.size(), c.size);
    EXPECT_EQ(index.positions.size(), c.size);
    EXPECT_EQ(index.zero_position, c.zero);
    // Key 0 marks an empty slot, so address 0 has a position of its own. The last row holds it at
    // 3 and 7, and the first one wins.
    EXPECT_EQ(index.Find(0), c.zero);
    std::size_t held = 0;
    for (std::size_t slot = 0; slot < index.keys.size(); ++slot) {
      if (index.keys[slot] != 0) ++held;
      if (index.keys[slot] == 0) {
        EXPECT_EQ(index.positions[slot], kNativeAddressIndexNone);
      }
    }
    for (std::size_t i = 0; i < c.addresses.size(); ++i) {
      if (c.addresses[i] == 0) continue;
      // A repeated address resolves to its earliest position: 0x100 stands at 0 and 8, and Find
      // gives 0.
      const auto first = std::find(c.addresses.begin(), c.addresses.end(), c.addresses[i]) - c.addresses.begin();
      EXPECT_EQ(index.Find(c.addresses[i]), first);
    }
    EXPECT_EQ(index.Find(0xABCDEF), -1);
    if (c.zero >= 0) {
      EXPECT_EQ(held, 6u);  // 0 is no key, the repeated 0x100 kept once
    }
  }
}

TEST(NativeTreeImageReaderTest, RandomNodeWordsNeverCrash) {
  // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 random(58);
  for (int round = 0; round < 200; ++round) {
    OctreeImage tree;
    std::vector<std::uint32_t> nodes;
    for (int i = 0; i < 6; ++i) nodes.push_back(tree.Add());
    for (int k = 0; k < 24; ++k) {
      const std::uint32_t node = nodes[random() % nodes.size()];
      // Nine word offsets from 84 to 116: the eight children and the content word after them.
      const std::uint32_t offset = 84 + 4 * (random() % 9);
      const std::uint32_t choice = random() % 4;
      // The choices are a link to one of the nodes, which may form a cycle, no child, an address
      // in the last 16 bytes of the address space, or an arbitrary word.
      const std::uint32_t word = choice == 0   ? nodes[random() % nodes.size()]
                                 : choice == 1 ? 0
                                 : choice == 2 ? 0xFFFFFFF0u + random() % 16
                                               : static_cast<std::uint32_t>(random());
      tree.Put(node + offset, word);
    }
    const NativeSceneTreeImage image = tree.Image();
    const std::vector<NativeTreeImageRegion> regions = BuildNativeTreeImageRegions(*image.bytes);
    // Rounds alternate between reading without and with the region list, so damaged links go
    // through both ways.
    NativeTreeImageReader reader(image, round % 2 == 0 ? nullptr : &regions);
    NativeFlatTree flat;
    try {
      FlattenGuestOctree(flat, reader, nodes[0], 0);
      for (const NativeFlatTreeNode& node : flat.nodes) {
        // Child indexes must stay below the node count; the -1 of a missing child passes this
        // check as well.
        for (const std::int32_t child : node.children) ASSERT_LT(child, static_cast<std::int32_t>(flat.nodes.size()));
      }
    } catch (const std::runtime_error&) {
    }
  }
}

}  // namespace
}  // namespace qel::native
