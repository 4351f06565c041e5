/*
 * Checks the timed call under the bridge locks, the equality of model keys, the registry's lookup
 * of known objects and the reading of a view's camera block. The first three work on local host
 * objects and need no guest. The camera test starts a guest world, writes the block word by word
 * and reads it back through a GuestReader on the same memory.
 */
#include <gtest/gtest.h>

#include <bit>
#include <mutex>
#include <stdexcept>

#include "native_graphics/bridge/guest_camera_matrix.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/passes/native_full_frame_model_key.h"
#include "test_support/guest_test_world.h"

namespace qel::native {
namespace {

// A call that throws counts nothing and leaves both locks free; one that
// returns is counted with its duration.
TEST(NativeTimedBridgeCallTest, AThrowingCallKeepsTheStatisticsAndReleasesBothLocks) {
  std::mutex mutex;
  std::recursive_mutex gate;
  NativeTimedCallStatistics stats;
  bool held = false;
  EXPECT_THROW(RunTimedUnderBridgeLocks({mutex, gate}, stats,
                                        [&] {
                                          held = !mutex.try_lock();
                                          throw std::runtime_error("the call failed");
                                        }),
               std::runtime_error);
  EXPECT_TRUE(held) << "the mutex was held during the call";
  EXPECT_EQ(stats.count, 0u);
  EXPECT_EQ(stats.total_ns, 0u);
  ASSERT_TRUE(mutex.try_lock());
  mutex.unlock();
  ASSERT_TRUE(gate.try_lock());
  gate.unlock();
  // An empty callable ends in std::bad_function_call, which must leave the mutex free just as an
  // exception from the call's own body does.
  EXPECT_THROW(RunTimedUnderBridgeLocks({mutex, gate}, stats, {}), std::bad_function_call);
  ASSERT_TRUE(mutex.try_lock());
  mutex.unlock();

  for (int i = 0; i < 2; ++i) RunTimedUnderBridgeLocks({mutex, gate}, stats, [] {});
  // Exactly 2 also shows that neither of the two failed calls above was counted.
  EXPECT_EQ(stats.count, 2u);
  // The total is a sum that includes the longest call, so it can't be smaller. A strict comparison
  // could fail where the clock measures zero.
  EXPECT_GE(stats.total_ns, stats.max_ns);
}

// Key records are equal only when every field and every byte is.
TEST(NativeFullFrameModelKeyTest, KeysDifferingOnlyInTheLastByteAreNotEqual) {
  NativeFullFrameModelKey a;
  a.words = {1, 2, 3, 4, 5, 6};
  a.values = {7, 8, 9, 10};
  a.bytes = {1, 2, 3};
  NativeFullFrameModelKey b = a;
  EXPECT_TRUE(a == b);
  // Equal keys must hash alike for a hashed container to find them. Unequal keys may collide, so
  // no check asks for different hashes.
  EXPECT_EQ(NativeFullFrameModelKeyHash{}(a), NativeFullFrameModelKeyHash{}(b)) << "equal keys, one bucket";
  b.bytes.back() = 4;
  EXPECT_FALSE(a == b);
  // Starting again from `a` keeps each comparison down to one changed field.
  b = a;
  // {1, 2, 3} against {1, 2, 3, 0}: the common part is the same, so the length has to count as
  // well.
  b.bytes.push_back(0);
  EXPECT_FALSE(a == b) << "a longer byte string";
  b = a;
  b.values[3] = 11;
  EXPECT_FALSE(a == b);
  b = a;
  b.words[5] = 0;
  EXPECT_FALSE(a == b);
}

// The registry holds an object only with the value it was seen with.
TEST(NativeRenderRegistryHoldsTest, AnEntryIsHeldOnlyWithItsStoredValue) {
  NativeRenderRegistry registry(4, 4);
  registry.known_objects.emplace(0x82001000u, 7u);
  EXPECT_TRUE(registry.HoldsEntry(0x82001000u, 7));
  EXPECT_FALSE(registry.HoldsEntry(0x82001000u, 8));
  EXPECT_FALSE(registry.HoldsEntry(0x82002000u, 7));
}

class GuestViewCameraTest : public ::testing::Test, public test::GuestTestWorld {
 protected:
  void SetUp() override {
    static const PPCFuncMapping kNone[] = {{0, nullptr}};
    Start(test::GuestTestImage(kNone));
  }
  void TearDown() override { Stop(); }
};

// The block is read byte-swapped from its offsets; a view whose block
// would pass 0xFFFFFFFF is refused before any read.
TEST_F(GuestViewCameraTest, TheBlockIsReadFromItsOffsetsAndAWrappingViewRefused) {
  constexpr std::uint32_t kView = 0x82100000;
  // Sixteen floats from +96, stored as their bit patterns: i = 0 gives 1.0 and i = 15 gives 16.0.
  for (std::uint32_t i = 0; i < 16; ++i) SetWord(kView + 96 + 4 * i, std::bit_cast<std::uint32_t>(1.0f + i));
  // These 26 words are three blocks of 8 and then two single words. Word 8 (0x1008) opens
  // blocks[1], word 23 (0x1017) closes blocks[2], and words 24 and 25 land in camera.words.
  for (std::uint32_t i = 0; i < 26; ++i) SetWord(kView + 288 + 4 * i, 0x1000 + i);
  SetWord(kView + 400, 0xABCD);
  const GuestReader reader(base());
  const NativeGuestViewCamera camera = ReadGuestViewCamera(reader, kView);
  EXPECT_EQ(camera.view[0], 1.0f);
  EXPECT_EQ(camera.view[15], 16.0f);
  EXPECT_EQ(camera.blocks[0][0], 0x1000u);
  EXPECT_EQ(camera.blocks[1][0], 0x1008u);
  EXPECT_EQ(camera.blocks[2][7], 0x1017u);
  EXPECT_EQ(camera.words[0], 0x1018u);
  EXPECT_EQ(camera.words[1], 0x1019u);
  EXPECT_EQ(camera.pass_word, 0xABCDu);
  // 0xFFFFFE80 + 400 is 0x100000010, past 32 bits. The catch is written out so that the message
  // can be compared as well as the type.
  try {
    (void)ReadGuestViewCamera(reader, 0xFFFFFE80u);
    ADD_FAILURE() << "a wrapping view";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "guest shader reference overflow");
  }
}

}  // namespace
}  // namespace qel::native
