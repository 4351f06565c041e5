/*
 * Checks how the blocks behind a guest memory pool are listed and how twelve state words are
 * written out as a guest block. The list tests lay a linked list into guest memory, optionally
 * damage one link, and compare either the blocks read or the exact error text. A second list test
 * reads a pool copied from a demo image instead. The state block test needs no guest memory and
 * works on plain byte vectors.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bridge/guest_memory_fixture.h"
#include "guest_records.h"
#include "guest_records_model_instances.h"
#include "guest_records_model_pool.h"
#include "native_graphics/hooks/world/native_guest_state_block.h"
#include "native_graphics/hooks/world/native_pool_backing_list.h"

namespace qel::native::test {
namespace {

constexpr std::uint32_t kPool = kWritable;
constexpr std::uint32_t kNodes = kWritable + 0x100;

class PoolBackingListTest : public GuestMemoryTest {
 protected:
  demo::GuestPoker poker{memory.virtual_membase()};

  // Node 0 is the sentinel and nodes 1 to n carry the blocks, so with three blocks Node(3) is the
  // last. The link to the next node is a node's first word.
  std::uint32_t Node(std::uint32_t i) const { return kNodes + demo::kPoolNodeSize * i; }
};

TEST_F(PoolBackingListTest, ListsAreReadInOrderAndCorruptOnesRefused) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> backing;
    std::function<void()> damage;
    std::vector<std::uint32_t> expected;
    std::string error;
  };
  const Case cases[] = {
      {"sentinel only", {}, nullptr, {}, ""},
      {"three blocks", {0xA0001000, 0xA0002000, 0xA0003000}, nullptr, {0xA0001000, 0xA0002000, 0xA0003000}, ""},
      {"a node without a block is skipped", {0xA0001000, 0, 0xA0003000}, nullptr, {0xA0001000, 0xA0003000}, ""},
      {"loop to a non-sentinel node",
       {1, 2, 3},
       [this] { SetWord(Node(3), Node(1)); },
       {},
       "invalid native pool backing list"},
      {"a node links to itself", {1}, [this] { SetWord(Node(1), Node(1)); }, {}, "invalid native pool backing list"},
      {"a null link", {1, 2}, [this] { SetWord(Node(1), 0); }, {}, "invalid native pool backing list"},
      {"null sentinel", {1}, [this] { SetWord(kPool + 4, 0); }, {}, "null native pool list sentinel"},
      {"a node at the top of the address space",
       {1},
       [this] { SetWord(Node(0), 0xFFFFFFF8); },
       {},
       "guest shader reference overflow"},
      {"an unreadable node", {1}, [this] { SetWord(Node(0), kReservedPage); }, {}, "unreadable guest shader memory"},
  };
  for (const Case& c : cases) {
    // Rewriting the list first undoes the previous case's damage, and the damage must follow or
    // this write would cover it.
    demo::WritePoolBackingList(poker, kPool, kNodes, c.backing);
    if (c.damage) c.damage();
    std::vector<std::uint32_t> read;
    const std::string error = ErrorOf([&] { read = ReadNativePoolBackingList(reader, kPool); });
    EXPECT_EQ(error, c.error) << c.name;
    // After a throw the assignment never ran, so read is still empty and only the error text
    // counts.
    if (c.error.empty()) {
      EXPECT_EQ(read, c.expected) << c.name;
    }
  }
  // The sentinel pointer sits at pool + 4, and 0xFFFFFFFC + 4 does not fit in 32 bits.
  EXPECT_EQ(ErrorOf([&] { ReadNativePoolBackingList(reader, 0xFFFFFFFC); }), "guest shader reference overflow");
}

// The demo title's model pool, read from its image.
TEST_F(PoolBackingListTest, TheDemoTitlesPoolListsItsThreeBlocks) {
  Commit(demo::kDemoModelRecordsAddress, demo::kDemoModelRecordsSize, kReadWrite);
  const std::vector<std::uint8_t> file = demo::BuildDemoBaseFile(0, 0);
  std::memcpy(Host(demo::kDemoModelRecordsAddress),
              file.data() + (demo::kDemoModelRecordsAddress - demo::kDemoImageBase), demo::kDemoModelRecordsSize);
  const std::vector<std::uint32_t> expected(demo::kDemoModelPoolBacking.begin(), demo::kDemoModelPoolBacking.end());
  EXPECT_EQ(ReadNativePoolBackingList(reader, demo::kDemoModelPool), expected);
}

TEST(GuestStateBlockTest, TwelveWordsInGuestOrderIntoExactly48Bytes) {
  std::array<std::uint32_t, 12> values{};
  // Four different bytes per word expose a wrong byte order: word 0 is 01 02 03 04, word 11 is 0C
  // 18 24 30.
  for (std::uint32_t i = 0; i < 12; ++i) values[i] = 0x01020304u * (i + 1);
  std::vector<std::uint8_t> block(48, 0xEE);
  WriteNativeGuestStateBlock(block, values);
  for (std::uint32_t i = 0; i < 12; ++i) EXPECT_EQ(kuv::LoadBE32(block.data() + 4 * i), values[i]) << i;
  for (const std::size_t size : {0u, 44u, 52u, 64u}) {
    std::vector<std::uint8_t> wrong(size, 0xEE);
    EXPECT_EQ(ErrorOf([&] { WriteNativeGuestStateBlock(wrong, values); }), "CPU guest state block size mismatch")
        << size;
    // The fill must survive, which shows that the size is refused before a word is written.
    EXPECT_EQ(wrong, std::vector<std::uint8_t>(size, 0xEE)) << size;
  }
}

}  // namespace
}  // namespace qel::native::test
