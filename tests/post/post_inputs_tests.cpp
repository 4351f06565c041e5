/*
 * Builds guest state in the fake memory, runs the post readers on it and compares the fields they
 * return or the exact text of their refusal. Pool entries feed the tone constants, which go with
 * the post owner into the finish input, and the validator then judges that input without touching
 * memory. Readers refuse by throwing, which PostThrown turns into text, while the validator
 * returns an optional message. GoogleTest makes a new fixture for each test, so changes to memory
 * last only within one test.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "native_graphics/post/native_post_inputs.h"
#include "post/post_guest_fixture.h"

namespace qel::native::test {
namespace {

using PostInputsTest = PostGuestTest;

// The zero padding makes string order match numeric order up to p999, which RightChain needs;
// unpadded, "p10" would sort before "p9". The first value component repeats the number, so a test
// can tell which node was found.
std::vector<PoolEntry> NumberedEntries(int count) {
  std::vector<PoolEntry> entries;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "p%03d", i);
    entries.push_back({name, {static_cast<float>(i), 0.0f, 0.0f, 0.0f}});
  }
  return entries;
}

TEST(PostGuestAddressTest, OffsetsRefuseAZeroBaseAndAWrap) {
  EXPECT_EQ(OffsetGuestAddress(0x1000, 0x20), 0x1020u);
  // 0xFFFFFFF0 + 0x0F lands on the last 32-bit address and is allowed; one more would wrap to 0
  // and is refused below.
  EXPECT_EQ(OffsetGuestAddress(0xFFFFFFF0u, 0x0F), 0xFFFFFFFFu);
  // A zero base is refused although 0 + 4 does not wrap, so a null guest pointer is caught here.
  // The message prints the base in hex and the offset in decimal.
  EXPECT_EQ(PostThrown([] { OffsetGuestAddress(0, 4); }), "guest address 0x0+4 overflows");
  EXPECT_EQ(PostThrown([] { OffsetGuestAddress(0xFFFFFFF0u, 0x10); }), "guest address 0xfffffff0+16 overflows");
}

TEST_F(PostInputsTest, TheSharedParameterSearchFindsEveryNameAndOnlyThose) {
  PoolMapBuilder(memory).Balanced(ToneEntries());
  for (const PoolEntry& entry : ToneEntries()) {
    const auto words = ReadSharedEffectParameter(memory, entry.name.c_str());
    ASSERT_TRUE(words) << entry.name;
    // The reader returns raw words, so the expected floats are compared by bit pattern.
    EXPECT_EQ((*words)[0], std::bit_cast<std::uint32_t>(entry.value[0])) << entry.name;
    EXPECT_EQ((*words)[1], std::bit_cast<std::uint32_t>(entry.value[1])) << entry.name;
  }
  struct Case {
    const char* name;
  };
  // Before the first, after the last, between two, a prefix of a key, a key
  // that is a prefix of the name.
  const Case absent[] = {{"a"}, {"z"}, {"g_B"}, {"g_PostEffect_Tone"}, {"g_PostEffect_ToneMapX"}};
  // An unregistered name gives an empty result rather than an exception.
  for (const Case& c : absent) EXPECT_FALSE(ReadSharedEffectParameter(memory, c.name)) << c.name;
}

TEST_F(PostInputsTest, SixtyFourNodesOnTheSearchPathAreVisitedAndOneMoreIsRefused) {
  // In this chain p063 is the 64th node, so finding it uses up the whole permitted path.
  PoolMapBuilder(memory).RightChain(NumberedEntries(64));
  const auto last = ReadSharedEffectParameter(memory, "p063");
  ASSERT_TRUE(last);
  EXPECT_EQ(std::bit_cast<float>((*last)[0]), 63.0f);
  // The rebuild reuses the same node addresses and adds a 65th node. The limit applies to nodes
  // visited, so a search also ends when links form a loop.
  PoolMapBuilder(memory).RightChain(NumberedEntries(65));
  EXPECT_EQ(PostThrown([&] { ReadSharedEffectParameter(memory, "p064"); }),
            "shared effect pool map is deeper than expected");
}

TEST_F(PostInputsTest, APrefixKeySortsFirstAndAPrefixNameIsNotRegistered) {
  std::vector<PoolEntry> entries = ToneEntries();
  entries[2].name = "g_PostEffect_ToneMa";  // a prefix of the sought name
  PoolMapBuilder(memory).Balanced(entries);
  EXPECT_TRUE(ReadSharedEffectParameter(memory, "g_PostEffect_ToneMa"));
  EXPECT_FALSE(ReadSharedEffectParameter(memory, "g_PostEffect_ToneMap"));
  // The single lookup reports an absent name as empty, but the tone reader needs all its
  // parameters and throws with the name it could not find.
  EXPECT_EQ(PostThrown([&] { ReadSharedToneConstants(memory); }),
            "shared parameter g_PostEffect_ToneMap is not registered");
}

TEST_F(PostInputsTest, ParametersWithoutAValueAndBadKeysAreRefused) {
  std::vector<PoolEntry> entries = ToneEntries();
  // The value pointer stays valid here, so the zero count alone causes the refusal.
  entries[0].count = 0;
  PoolMapBuilder(memory).Balanced(entries);
  const std::string no_count = PostThrown([&] { ReadSharedEffectParameter(memory, "g_PostEffect_MiddleGray"); });
  // The text includes the value's address, which depends on the order Build hands out nodes
  // (0x40008050 for this entry), so only the start and end are compared.
  EXPECT_TRUE(no_count.starts_with("shared parameter g_PostEffect_MiddleGray has no value (0x4000")) << no_count;
  EXPECT_TRUE(no_count.ends_with(", count 0)")) << no_count;
  entries = ToneEntries();
  // Here the pointer is null while the count is still 1. The address is then a fixed 0x0 and the
  // whole message can be compared.
  entries[1].has_value = false;
  PoolMapBuilder(memory).Balanced(entries);
  EXPECT_EQ(PostThrown([&] { ReadSharedEffectParameter(memory, "g_PostEffect_LuminanceWhite"); }),
            "shared parameter g_PostEffect_LuminanceWhite has no value (0x0, count 1)");

  struct Case {
    std::uint32_t size;
    std::uint32_t capacity;
    std::string expected;
  };
  // A size of 64 is the longest accepted, and a size above its capacity is refused even when it is
  // short enough.
  const Case cases[] = {
      {64, 64, ""},
      {65, 65, "pool key at 0x40001000 has size 65 capacity 65"},
      {20, 19, "pool key at 0x40001000 has size 20 capacity 19"},
  };
  for (const Case& c : cases) {
    // This overwrites node 0 of the map built above, so the map cannot be searched afterwards. The
    // last check in this test still works because it fails at the pool pointer, before any node is
    // read.
    WriteGuestString(memory, 0x40001000, std::string(c.size, 'k'), kPoolStrings, c.capacity);
    std::string text;
    EXPECT_EQ(PostThrown([&] { text = ReadGuestString(memory, 0x40001000); }), c.expected) << c.size;
    // A refused read leaves text empty, so the content is compared only for accepted sizes.
    if (c.expected.empty()) {
      EXPECT_EQ(text, std::string(c.size, 'k'));
    }
  }
  // An empty string is valid: size 0 with the default capacity 15, stored inline.
  WriteGuestString(memory, 0x40001000, "", kPoolStrings);
  EXPECT_EQ(ReadGuestString(memory, 0x40001000), "");
  memory.U32(kSharedEffectPoolWord, 0);
  EXPECT_EQ(PostThrown([&] { ReadSharedEffectParameter(memory, "x"); }), "no shared effect pool at 8257C02C");
}

TEST_F(PostInputsTest, ToneConstantsComeInOrderAndMustBeFinite) {
  std::vector<PoolEntry> entries = ToneEntries();
  PoolMapBuilder(memory).Balanced(entries);
  const PostToneConstants tone = ReadSharedToneConstants(memory);
  // One component of each constant is checked, and the values differ, so two constants swapped by
  // the reader would show up.
  EXPECT_EQ(tone.middle_gray[0], 0.18f);
  EXPECT_EQ(tone.luminance_white[0], 1.5f);
  EXPECT_EQ(tone.tone_map[1], 0.25f);
  EXPECT_EQ(tone.luminance_vector[2], 0.114f);
  // The infinity goes into the fourth component, which ToneEntries leaves at zero, showing that
  // whole vectors must be finite and not just the leading parts.
  entries[3].value[3] = std::numeric_limits<float>::infinity();
  PoolMapBuilder(memory).Balanced(entries);
  EXPECT_EQ(PostThrown([&] { ReadSharedToneConstants(memory); }), "pool tone constants are not finite");
  PostToneConstants bad = tone;
  bad.tone_map[2] = std::nanf("");
  // The caller's label opens the message, so the same check reads "pool" when run by the pool
  // reader and "native post" here.
  EXPECT_EQ(PostThrown([&] { RequireFiniteToneConstants(bad, "native post"); }),
            "native post tone constants are not finite");
}

class PostFinishInputTest : public PostGuestTest {
 protected:
  void SetUp() override {
    // The base class commits the ranges, so it must run before the builders write. The pool must
    // then exist before the tone constants are read from it.
    PostGuestTest::SetUp();
    PoolMapBuilder(memory).Balanced(ToneEntries());
    WritePostOwner(memory);
    tone = ReadSharedToneConstants(memory);
  }
  // Passes the tone captured in SetUp, so later pool changes do not reach it unless a test reads
  // the tone again.
  PostFinishInput Read() { return ReadPostFinishInput(memory, kOwner, tone); }

  PostToneConstants tone;
};

TEST_F(PostFinishInputTest, TheReaderTakesTheOwnersTargetsTechniquesAndTheLiveTone) {
  const PostFinishInput input = Read();
  EXPECT_EQ(input.owner, kOwner);
  EXPECT_EQ(input.screen_width, 1280u);
  EXPECT_EQ(input.screen_height, 720u);
  EXPECT_EQ(input.scene_texture, kSceneTexture);
  for (std::uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(input.first[i].address, kOwner + 0xBC + 0x34 * i);
    EXPECT_EQ(input.first[i].texture, TextureOf(i));
  }
  EXPECT_EQ(input.first[0].width, 640);
  // 720 halves to 360, 180, 90, 45 and then 22, as the odd 45 rounds down.
  EXPECT_EQ(input.first[4].height, 22);
  // Exact equality holds because the builder did the same float division.
  EXPECT_EQ(input.first[4].texel_x, 1.0f / 40.0f);
  ASSERT_EQ(input.second.size(), 5u);
  EXPECT_EQ(input.second[4].address, kSecondArray + 0x34 * 4);
  // The vertical target lies before the other one in the owner, so reading them in address order
  // would swap them.
  EXPECT_EQ(input.blur.address, kOwner + 0x1F4);
  EXPECT_EQ(input.blur_vertical.address, kOwner + 0x1C0);
  // Index 5 comes from its own word at +0x244, outside the run of five.
  for (std::uint32_t k = 0; k < 6; ++k) EXPECT_EQ(input.techniques[k], kTechniques + kTechniqueSize * k);
  // The live tone takes the first component of middle gray, luminance white and tone map, in that
  // order.
  EXPECT_EQ(input.live_tone[0], 0.18f);
  EXPECT_EQ(input.live_tone[1], 1.5f);
  EXPECT_EQ(input.live_tone[2], 0.8f);
  EXPECT_TRUE(input.live_tone_present);
  EXPECT_EQ(input.tone_source, 2);
  EXPECT_EQ(ValidatePostFinishInput(input), std::nullopt);
}

TEST_F(PostFinishInputTest, TheReaderRefusesAMissingOwnerAndUnsupportedSecondPyramids) {
  EXPECT_EQ(PostThrown([&] { ReadPostFinishInput(memory, 0, tone); }), "no post owner");
  struct Case {
    std::uint32_t pointer;
    std::uint32_t count;
    std::string expected;
  };
  // The pointer must not be null and the count must be 1 to 16. With count 16, eleven records are
  // still zeros and the reader accepts them; checking textures and extents is left to the
  // validator.
  const Case cases[] = {
      {kSecondArray, 0, "second pyramid 0x4000e000 count 0 unsupported"},
      {kSecondArray, 17, "second pyramid 0x4000e000 count 17 unsupported"},
      {0, 3, "second pyramid 0x0 count 3 unsupported"},
      {kSecondArray, 1, ""},
      {kSecondArray, 16, ""},
  };
  for (const Case& c : cases) {
    memory.U32(kOwner + 0x228, c.pointer);
    memory.U32(kOwner + 0x230, c.count);
    EXPECT_EQ(PostThrown([&] { Read(); }), c.expected) << c.count;
  }
  // The last case left a valid count and pointer, so the refusal comes from the null screen owner.
  // The 84 in the message is 0x54, the offset of the screen width.
  memory.U32(kPostScreenOwnerWord, 0);
  EXPECT_EQ(PostThrown([&] { Read(); }), "guest address 0x0+84 overflows");
}

TEST_F(PostFinishInputTest, TheValidatorReportsTheFirstFailureInItsOrder) {
  const PostFinishInput good = Read();
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* label;
    // Edits a copy of the good input; the edit is the only difference from a state the validator
    // accepts.
    std::function<void(PostFinishInput&)> change;
    std::optional<std::string> expected;
  };
  // Limits are tried on both sides: 8192 passes and 8193 fails. The 17 levels are copies of a
  // valid one, so only their count is wrong. A texel step must be positive and finite but need not
  // match the extent, so 3 and 1e-30 pass. Tone values that are not numbers pass once the tone is
  // marked absent. The "order" case breaks two things and expects the scene texture to be
  // reported, which fixes the order of the checks.
  const Case cases[] = {
      {"owner", [](PostFinishInput& in) { in.owner = 0; }, "no post owner"},
      {"8192", [](PostFinishInput& in) { in.screen_width = in.screen_height = 8192; }, std::nullopt},
      {"8193", [](PostFinishInput& in) { in.screen_width = 8193; }, "screen 8193x720 outside 1..8192"},
      {"zero screen", [](PostFinishInput& in) { in.screen_height = 0; }, "screen 1280x0 outside 1..8192"},
      {"scene", [](PostFinishInput& in) { in.scene_texture = 0; }, "no scene texture at owner+104"},
      {"first texture", [](PostFinishInput& in) { in.first[2].texture = 0; },
       "first[2] at 0x4000d124 has no texture"},
      {"first extent", [](PostFinishInput& in) { in.first[1].width = 8193; },
       "first[1] at 0x4000d0f0 is 8193x180"},
      {"second 0", [](PostFinishInput& in) { in.second.clear(); }, "second pyramid count 0 outside 1..16"},
      {"second 17", [](PostFinishInput& in) { in.second.resize(17, in.second[0]); },
       "second pyramid count 17 outside 1..16"},
      {"second address", [](PostFinishInput& in) { in.second[3].address = 0; }, "second[3] at 0x0 has no texture"},
      {"blur", [](PostFinishInput& in) { in.blur.height = -1; }, "blur[0] at 0x4000d1f4 is 80x-1"},
      {"blur_vertical", [](PostFinishInput& in) { in.blur_vertical.texture = 0; },
       "blur_vertical[0] at 0x4000d1c0 has no texture"},
      {"texel zero", [](PostFinishInput& in) { in.first[4].texel_x = 0.0f, in.first[4].texel_y = 1.0f; },
       "first[4] texel 0,1 is not a positive finite step"},
      {"texel nan", [nan](PostFinishInput& in) { in.first[4].texel_x = nan, in.first[4].texel_y = 1.0f; },
       "first[4] texel nan,1 is not a positive finite step"},
      {"texel inf", [inf](PostFinishInput& in) { in.first[4].texel_x = 1.0f, in.first[4].texel_y = inf; },
       "first[4] texel 1,inf is not a positive finite step"},
      {"texel positive", [](PostFinishInput& in) { in.first[4].texel_x = 3.0f, in.first[4].texel_y = 1e-30f; },
       std::nullopt},
      {"technique", [](PostFinishInput& in) { in.techniques[4] = 0; }, "missing post technique"},
      {"live tone", [nan](PostFinishInput& in) { in.live_tone[1] = nan; }, "nonfinite live tone constants"},
      {"no live tone", [nan](PostFinishInput& in) { in.live_tone = {nan, nan, nan}, in.live_tone_present = false; },
       std::nullopt},
      {"order", [](PostFinishInput& in) { in.scene_texture = 0, in.techniques[0] = 0; },
       "no scene texture at owner+104"},
  };
  for (const Case& c : cases) {
    // A fresh copy per case keeps one edit from hiding the next.
    PostFinishInput input = good;
    c.change(input);
    EXPECT_EQ(ValidatePostFinishInput(input), c.expected) << c.label;
  }
}

TEST_F(PostInputsTest, TheAssumptionCheckReadsItsTableAndNamesTheFirstChange) {
  WritePostAssumptions(memory);
  // The untouched table must pass first, or the refusals below would prove nothing.
  EXPECT_EQ(PostThrown([&] { CheckPostGuestAssumptions(memory); }), "");
  struct Case {
    std::uint32_t address;
    std::uint32_t value;
    std::string expected;
  };
  // Row 10 can change without a refusal, so not every row is compared. The save list numbers its
  // entries as 4 * group + pair: group 2, pair 1 is entry 9, and group 3, pair 3 is entry 15. One
  // case changes the offset word and the other the group word, so both halves of a pair are
  // covered.
  const Case cases[] = {
      {0x825529B0 + 12 * 7, 5, ""},  // row 7 is never read
      {0x825529B0 + 12 * 10, 5, ""},
      {0x825529B0 + 12 * 6, 1, "sampler reset default 6 is 1, the post base assumes 2"},
      {0x825529B0 + 12 * 13, 0, "sampler reset default 13 is 0, the post base assumes 13"},
      {0x8200960C, 4, "anisotropy table [1] is 4, the post base assumes 0"},
      {0x82017670 + 0x20 * 2 + 8 * 1 + 4, 17, "2D scope save list entry 9 changed"},
      {0x82017670 + 0x20 * 3 + 8 * 3, 2, "2D scope save list entry 15 changed"},
  };
  for (const Case& c : cases) {
    // Writes the whole table again to undo the previous case, since the check stops at the first
    // difference it meets.
    WritePostAssumptions(memory);
    memory.U32(c.address, c.value);
    EXPECT_EQ(PostThrown([&] { CheckPostGuestAssumptions(memory); }), c.expected) << std::hex << c.address;
  }
}

}  // namespace
}  // namespace qel::native::test
