/*
 * Checks three separate parts of the bridge: the reader of a shader's default constants, the error
 * codes of BridgeLock, and the constants written for pass animations. The reader's tests lay a
 * block out in guest memory with Block and call Read, which turns an exception into its text so
 * that success and each refusal compare as strings. The reader's two modes, chosen by at_once,
 * must agree. The lock and animation tests need no guest world.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/scene/native_pass_constants.h"
#include "native_graphics/hooks/draw/native_shader_defaults.h"
#include "native_graphics/native_bridge.h"
#include "qelvane_image.h"
#include "test_support/guest_test_world.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kShader = 0x82100000;
constexpr std::uint32_t kDescriptor = kShader + 872;
constexpr std::uint32_t kBlock = kShader + 0x1000;

class ShaderDefaultsTest : public ::testing::Test, public test::GuestTestWorld {
 protected:
  void SetUp() override { Start(test::GuestTestImage(PPCFuncMappings)); }
  void TearDown() override { Stop(); }

  // A vertex shader's block with `words` as its stream (extent given apart).
  void Block(const std::vector<std::uint32_t>& words, std::uint32_t extent) {
    // The descriptor holds the block's offset from the descriptor itself, not an address: here
    // 0x1000 - 872 = 0xC98.
    SetWord(kDescriptor + 20, kBlock - kDescriptor);
    SetWord(kBlock, 0x12345678);
    SetWord(kBlock + 4, 0x9ABCDEF0);
    SetWord(kBlock + 8, 0);
    SetWord(kBlock + 12, 0x100);
    // The extent is the stream's length in bytes and is passed apart from the words, so that a
    // test can make the two disagree. The stream starts at +32.
    SetWord(kBlock + 24, extent);
    for (std::size_t i = 0; i < words.size(); ++i) SetWord(kBlock + 32 + 4 * static_cast<std::uint32_t>(i), words[i]);
  }
  // An empty string means the read succeeded. The result is passed by reference, so a test can
  // fill it beforehand and see what the read leaves.
  std::string Read(NativeShaderDefaults& result, bool at_once = true, std::uint32_t shader = kShader) {
    try {
      ReadNativeShaderDefaults(GuestReader(base()), shader, false, result, at_once);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }
};

// A run's header has the byte offset in its high half and a word count in its low half. 0x00080002
// puts two words at 8 and 12; 0x00400002 also counts two words, but they are a mask and a value
// and make one entry. A zero word ends each section.
TEST_F(ShaderDefaultsTest, TheThreeSectionsInStreamOrder) {
  // Two skipped pairs, a copy run of two at offset 8, a masked run of one
  // pair at offset 0x40, then the end.
  const std::vector<std::uint32_t> words = {0x00010001, 0xAAAA, 0x00020002, 0xBBBB, 0x00000000,
                                            0x00080002, 0x11,   0x22,       0,      0x00400002,
                                            0xFFFF0000, 0x33,   0};
  Block(words, static_cast<std::uint32_t>(4 * words.size()));
  for (const bool at_once : {true, false}) {
    NativeShaderDefaults result;
    // This entry must be gone afterwards: a read replaces the list and does not append to it.
    result.entries.push_back({1, 1, 1});
    ASSERT_EQ(Read(result, at_once), "");
    EXPECT_TRUE(result.present);
    EXPECT_EQ(result.value, 0x123456789ABCDEF0ull);
    EXPECT_TRUE(result.nonzero);
    // Entries from a copy run carry mask 0; only the masked run gives one.
    const std::vector<NativeShaderDefaultEntry> expected = {{8, 0, 0x11}, {12, 0, 0x22}, {0x40, 0xFFFF0000, 0x33}};
    EXPECT_EQ(result.entries, expected);
  }
}

TEST_F(ShaderDefaultsTest, NoShaderNoBlockAndAnEmptyStream) {
  NativeShaderDefaults result;
  // Set beforehand to show that a read without a shader clears it.
  result.present = true;
  EXPECT_EQ(Read(result, true, 0), "");
  EXPECT_FALSE(result.present);
  // An offset of 0 means the shader has no block, which is not an error.
  SetWord(kDescriptor + 20, 0);
  EXPECT_EQ(Read(result), "");
  EXPECT_FALSE(result.present);
  // Block writes the offset back, so this shader has a block with an empty stream: present, but
  // without entries.
  Block({}, 0);
  EXPECT_EQ(Read(result), "");
  EXPECT_TRUE(result.present);
  EXPECT_TRUE(result.entries.empty());
}

struct BadBlock {
  const char* name;
  std::vector<std::uint32_t> words;
  std::uint32_t extent;  // 0: 4 x words
  const char* message;
};

// Joins the guest world and the helpers of the fixture with the table's rows.
class ShaderDefaultsRefusalTest : public ShaderDefaultsTest, public ::testing::WithParamInterface<BadBlock> {};

TEST_P(ShaderDefaultsRefusalTest, GivesItsText) {
  const BadBlock& bad = GetParam();
  // An extent of 0 in a row means the true length of its words.
  Block(bad.words, bad.extent != 0 ? bad.extent : static_cast<std::uint32_t>(4 * bad.words.size()));
  for (const bool at_once : {true, false}) {
    NativeShaderDefaults result;
    EXPECT_EQ(Read(result, at_once), bad.message);
  }
}

// Leading zeros close the sections before the one under test: one zero leads to the copy runs, two
// to the masked runs. 0x100004 is the first multiple of four above the limit. Header 0x00000005
// asks for five words where two are left, 0x00060001 has offset 6, and a mask count of 3 cannot be
// split into pairs.
INSTANTIATE_TEST_SUITE_P(
    Table, ShaderDefaultsRefusalTest,
    ::testing::Values(BadBlock{"ExtentAboveOneMebibyte", {}, 0x100004, "invalid native shader default extent"},
                      BadBlock{"ExtentNotAMultipleOfFour", {}, 6, "invalid native shader default extent"},
                      BadBlock{"SkipEntryWithoutItsWord", {0x00010001}, 0, "truncated native shader defaults"},
                      BadBlock{"CopyPastTheStream", {0, 0x00000005, 1, 2}, 0, "invalid native shader default copy"},
                      BadBlock{"CopyAtAnOddOffset", {0, 0x00060001, 1, 0}, 0, "invalid native shader default copy"},
                      BadBlock{"MaskCountThree", {0, 0, 0x00000003, 1, 2, 3}, 0, "invalid native shader default mask"},
                      BadBlock{"MaskPastTheStream", {0, 0, 0x00000004, 1, 2}, 0, "invalid native shader default mask"},
                      BadBlock{"MaskAtAnOddOffset", {0, 0, 0x00020002, 1, 2}, 0,
                               "invalid native shader default mask"}),
    [](const ::testing::TestParamInfo<BadBlock>& info) { return std::string(info.param.name); });

TEST_F(ShaderDefaultsTest, RandomStreamsGiveEntriesOrOneOfTheTexts) {
  std::mt19937 random(32);
  const std::set<std::string> texts = {"", "invalid native shader default extent", "invalid native shader default copy",
                                       "invalid native shader default mask", "guest shader reference overflow",
                                       "truncated native shader defaults"};
  // A short stream leaves words of earlier rounds behind it, which a larger random extent then
  // reads.
  for (int round = 0; round < 300; ++round) {
    std::vector<std::uint32_t> words(random() % 24);
    for (std::uint32_t& word : words) {
      // Small counts and offsets often, so runs parse past their headers.
      word = random() % 3 == 0 ? random() : (random() % 0x40) << 16 | random() % 6;
    }
    // One round in four draws an extent below 2 MiB, which may pass the limit, be no multiple of
    // four or run beyond the words.
    const std::uint32_t extent = random() % 4 == 0 ? random() % 0x200000 : static_cast<std::uint32_t>(4 * words.size());
    Block(words, extent);
    NativeShaderDefaults result;
    const std::string text = Read(result, random() % 2 == 0);
    EXPECT_TRUE(texts.contains(text)) << text;
    // Checked after refusals too, so entries gathered before an error must also have aligned
    // offsets.
    for (const NativeShaderDefaultEntry& entry : result.entries) EXPECT_EQ(entry.offset % 4, 0u);
  }
}

TEST_F(ShaderDefaultsTest, AddressesThatWrapAreRefused) {
  NativeShaderDefaults result;
  // The descriptor would lie at 0xFFFFFF00 + 872 = 0x100000268, beyond 32 bits.
  EXPECT_EQ(Read(result, true, 0xFFFFFF00u), "guest shader reference overflow");
  // A block offset that carries the block past 2^32.
  SetWord(kDescriptor + 20, 0 - kDescriptor);
  // Descriptor plus offset is exactly 2^32 here, which would wrap to address 0.
  EXPECT_EQ(Read(result), "guest shader reference overflow");
}

TEST(BridgeLockTest, LockingTwiceIsADeadlockAndNoMutexIsNotPermitted) {
  std::mutex mutex;
  BridgeLock lock(mutex);
  try {
    lock.lock();
    // Reached only if lock() returned without throwing.
    ADD_FAILURE() << "locked twice";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::resource_deadlock_would_occur);
  }
  // The failed second call must not cost the lock its first ownership.
  EXPECT_TRUE(lock.owns_lock());
  BridgeLock none;
  try {
    none.lock();
    ADD_FAILURE() << "locked nothing";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::operation_not_permitted);
  }
}

struct AnimationCase {
  const char* name;
  std::uint32_t register_class;
  std::size_t bytes;
  std::uint32_t flags;
  bool written;
  std::vector<std::uint32_t> words;  // expected, big-endian order
  const char* message;
};

class PassAnimationTest : public ::testing::TestWithParam<AnimationCase> {};

TEST_P(PassAnimationTest, WritesTheFourFloatsOrSaysWhy) {
  const AnimationCase& c = GetParam();
  // The constant's name is the part before the dot; the rest only tells the table's cases apart.
  // The 0xEE filling makes untouched bytes recognisable.
  NativeMaterialConstantRecord entry{c.register_class, std::string(c.name).substr(0, std::string(c.name).find('.')),
                                     std::vector<std::uint8_t>(c.bytes, 0xEE), 0};
  // 0x40200000 is the bit pattern of the float 2.5.
  const NativeScenePassAnimation animation{0x40200000, c.flags};
  try {
    EXPECT_EQ(ApplyNativePassAnimationConstant(animation, entry), c.written);
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), c.message);
    return;
  }
  // Getting here means nothing was thrown, so a case that expects a message fails instead of
  // passing unnoticed.
  EXPECT_STREQ("", c.message);
  if (!c.written) {
    EXPECT_EQ(entry.bytes, std::vector<std::uint8_t>(c.bytes, 0xEE));
    return;
  }
  for (std::size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(kuv::LoadBE32(entry.bytes.data() + 4 * i), c.words[i]);
}

// With flag 0x40 the brightness is 0x41200000, or 10.0; 0x3F sets the six bits below it and gives
// 0. The water time takes the animation's 2.5. Both end in 1.0. Another register class or name is
// left alone, while a wrong size is an error.
INSTANTIATE_TEST_SUITE_P(
    Table, PassAnimationTest,
    ::testing::Values(
        AnimationCase{"g_SignalBrightness.on", 1, 16, 0x40, true, {0x41200000, 0, 0, 0x3F800000}, ""},
        AnimationCase{"g_SignalBrightness.off", 1, 16, 0x3F, true, {0, 0, 0, 0x3F800000}, ""},
        AnimationCase{"m_WaterTime.value", 1, 16, 0, true, {0x40200000, 0, 0, 0x3F800000}, ""},
        AnimationCase{"m_WaterTime.wide", 1, 32, 0, false, {}, "native pass animation extent: m_WaterTime bytes=32"},
        AnimationCase{"m_WaterTime.class2", 2, 16, 0, false, {}, ""},
        AnimationCase{"g_SignalBrightness.class2", 2, 16, 0x40, false, {}, ""},
        AnimationCase{"g_Other.value", 1, 16, 0x40, false, {}, ""}),
    [](const ::testing::TestParamInfo<AnimationCase>& info) {
      // GoogleTest does not accept a dot in a test name and advises against underscores, so
      // g_Other.value becomes gOtherXvalue.
      std::string name = info.param.name;
      name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
      std::replace(name.begin(), name.end(), '.', 'X');
      return name;
    });

}  // namespace
}  // namespace qel::native
