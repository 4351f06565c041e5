/*
 * Checks how the sampler state of post passes is built as four guest words per slot.
 * InitPostSamplerBase gives the start state, ApplyPostSamplerRecord writes one record into a slot,
 * and ResolvePostTechniqueSamplers does this for the passes of a plan and leaves masked keys in
 * technique_samplers. The first tests pin exact bits. The plan tests replay the expected records
 * by hand on their own slots, in the same order, and compare the masked result, so they rest on
 * the bit tests. Guest memory comes from the fixture, and a technique must be written there before
 * the plan is resolved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "native_graphics/post/native_post_plan.h"
#include "native_graphics/post/native_post_samplers.h"
#include "native_graphics/resources/native_sampler_translation.h"
#include "post/post_guest_fixture.h"

namespace qel::native::test {
namespace {

using PostSamplersTest = PostGuestTest;

// The count must stay below 32, since shifting 1u by 32 is undefined. Bits(0x01280000, 19, 2)
// shifts down to 0x25 and keeps the low two bits, 1.
std::uint32_t Bits(std::uint32_t word, int shift, int count) { return (word >> shift) & ((1u << count) - 1); }

// Resolved keys hold masked words, so a replayed slot has to pass through the same mask before the
// two can be compared. The slot's mip limits and anisotropy are not copied; they count only as far
// as a record has put them into the words.
GuestSamplerKey Masked(const PostSamplerSlot& slot) {
  GuestSamplerKey key = {slot.w0, slot.w1, slot.w2, slot.w3};
  return MaskGuestSamplerKey(key);
}

NativePostPass PassWith(std::uint32_t technique) {
  NativePostPass pass;
  pass.technique = technique;
  return pass;
}

TEST(PostSamplerBaseTest, TheFirstFourSlotsWrapAndFilterTheRestStartEmpty) {
  const auto slots = InitPostSamplerBase();
  for (std::uint32_t s = 0; s < 16; ++s) {
    // 0x4800 is 2 at bit 10 plus 2 at bit 13. The later slots are not all zero: their w1 keeps the
    // 2 at bit 23, which is 0x01000000, and lacks the two filter ones at bits 19 and 21.
    EXPECT_EQ(slots[s].w0, s < 4 ? 0x00004800u : 0u) << s;
    EXPECT_EQ(slots[s].w1, s < 4 ? 0x01280000u : 0x01000000u) << s;
    EXPECT_EQ(slots[s].w2, s < 4 ? 0x3u : 0u) << s;
    EXPECT_EQ(slots[s].w3, 0u);
    EXPECT_EQ(slots[s].max_mip, 13);
    EXPECT_EQ(slots[s].min_mip, 0);
  }
  EXPECT_EQ(Bits(slots[0].w0, 10, 3), 2u);
  EXPECT_EQ(Bits(slots[0].w0, 13, 3), 2u);
  EXPECT_EQ(Bits(slots[0].w1, 19, 2), 1u);
  EXPECT_EQ(Bits(slots[0].w1, 21, 2), 1u);
  EXPECT_EQ(Bits(slots[0].w1, 23, 2), 2u);
}

TEST(PostSamplerBaseTest, TheLodBiasConversionIsExplicitAtEveryEdge) {
  struct Case {
    float bias;
    std::uint32_t field;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The small cases fit a bias times 32, cut toward zero, with ten bits kept at bit 12: 0.5 gives
  // 16, -0.5 gives -16 or 0x3F0, and -0.04 gives -1 or 0x3FF. The huge cases pin the low bits of a
  // 64-bit limit. 0x1p58 times 32 is exactly 2^63 and still gives 0; only beyond it, as with
  // 0x1p59 or infinity, are all ten bits set.
  const Case cases[] = {
      {0.5f, 0x010000},  {-0.5f, 0x3F0000},          {0.0f, 0},        {0.03f, 0},         {-0.04f, 0x3FF000},
      {15.99f, 0x1FF000}, {std::nanf(""), 0},         {inf, 0x3FF000},  {-inf, 0},          {0x1p58f, 0},
      {0x1p59f, 0x3FF000}, {-0x1p58f, 0},             {0x1p100f, 0x3FF000},
  };
  for (const Case& c : cases) EXPECT_EQ(PostLodBiasField(c.bias), c.field) << c.bias;
}

TEST_F(PostSamplersTest, RecordsSetTheFilterFieldsAsTheGuestsBitMathDoes) {
  const std::uint32_t texture = TextureOf(40);
  WriteTextureLevels(memory, texture, true, 2, 15);
  struct Case {
    const char* label;
    std::uint32_t slot;
    std::uint32_t texture;
    float bias;
    std::uint32_t mip, min, mag;
    std::uint32_t max_anisotropy;
    std::uint8_t volume_override;
    std::uint32_t w1, w2;
  };
  // In w1 the mag filter sits at bit 19, min at 21, mip at 23 and the anisotropy at 25, so a
  // max_anisotropy of 4 adds 0x08000000. In w2 bit 0 follows mag and bit 1 follows min. The
  // texture's upper level 15 comes out as 13, the slot's own max_mip.
  const Case cases[] = {
      // Slot 5 starts from w1 0x01000000; min 1 mag 1 mip 2 set the fields.
      {"slot 5", 5, 0, 0.0f, 2, 1, 1, 0, 0, 0x01280000, 0x3},
      // All zero filters clear the fields and the volume filters.
      {"zero", 0, 0, 0.0f, 0, 0, 0, 0, 0, 0x00000000, 0x0},
      {"bias", 0, 0, 0.5f, 2, 1, 1, 0, 0, 0x01280000, 0x010003},
      {"texture levels", 0, texture, 0.0f, 2, 1, 1, 0, 0, 0x81280000, (2u << 2) | (13u << 6) | 3},
      // Anisotropic min without anisotropy: min filter 1 and the walk bit.
      {"aniso min", 0, 0, 0.0f, 0, 4, 1, 0, 0, 0x00280000, 0x800 | 3},
      {"aniso min 4", 0, 0, 0.0f, 0, 4, 1, 4, 0, 0x08280000, 0x800 | 3},
      {"aniso mag", 0, 0, 0.0f, 0, 0, 4, 2, 0, 0x04080000, 0x400 | 1},
      {"volume override", 0, 0, 0.0f, 0, 1, 1, 0, 6, 0x00280000, 0x2},
  };
  for (const Case& c : cases) {
    auto slots = InitPostSamplerBase();
    // Anisotropy and the volume override are slot state and not record arguments, so they must be
    // in place before the record is applied.
    slots[c.slot].max_anisotropy = c.max_anisotropy;
    slots[c.slot].volume_filter_override = c.volume_override;
    ApplyPostSamplerRecord(memory, slots[c.slot], c.texture, c.bias, c.mip, c.min, c.mag);
    EXPECT_EQ(slots[c.slot].w1, c.w1) << c.label << std::hex << " " << slots[c.slot].w1;
    EXPECT_EQ(slots[c.slot].w2, c.w2) << c.label << std::hex << " " << slots[c.slot].w2;
    EXPECT_EQ(slots[c.slot].w0, c.slot < 4 ? 0x4800u : 0u) << c.label;
  }
}

TEST_F(PostSamplersTest, SlotsCarryAcrossPassesAndTwoRecordsOnOneSlotShareTheLaterState) {
  const std::uint32_t t0 = kTechniques;
  const std::uint32_t t1 = kTechniques + kTechniqueSize;
  WriteTechnique(memory, t0, {{"a", 5, 0, 0.0f, 2, 1, 1}, {"b", 5, 0, 0.5f, 1, 0, 0}});
  WriteTechnique(memory, t1, {}, {{"g", 5, 0, 0.0f, 0, 0, 0}});
  NativePostPlan plan;
  plan.passes = {PassWith(t0), PassWith(t1)};
  ResolvePostTechniqueSamplers(plan, memory);
  auto slots = InitPostSamplerBase();
  ApplyPostSamplerRecord(memory, slots[5], 0, 0.0f, 2, 1, 1);
  ApplyPostSamplerRecord(memory, slots[5], 0, 0.5f, 1, 0, 0);
  // Both records must carry the slot as it stands after the second one, because a draw sees one
  // state per slot. A key taken right after record a would still hold its filters and no bias.
  const GuestSamplerKey after_b = Masked(slots[5]);
  ASSERT_EQ(plan.passes[0].technique_samplers.size(), 2u);
  EXPECT_EQ(plan.passes[0].technique_samplers[0].name, "a");
  EXPECT_EQ(plan.passes[0].technique_samplers[0].key, after_b);
  EXPECT_EQ(plan.passes[0].technique_samplers[1].key, after_b);
  EXPECT_EQ(plan.passes[0].technique_samplers[1].slot, 5u);
  // The second pass starts from what the first left.
  ApplyPostSamplerRecord(memory, slots[5], 0, 0.0f, 0, 0, 0);
  ASSERT_EQ(plan.passes[1].technique_samplers.size(), 1u);
  EXPECT_EQ(plan.passes[1].technique_samplers[0].name, "g");
  EXPECT_EQ(plan.passes[1].technique_samplers[0].key, Masked(slots[5]));
}

TEST_F(PostSamplersTest, ThePassOverridesTheRecordsTextureAndFilters) {
  const std::uint32_t texture = TextureOf(41);
  WriteTextureLevels(memory, texture, false, 3, 9);
  WriteTechnique(memory, kTechniques, {{"m_Tone_Sampler", 2, 0, 1.0f, 2, 1, 1}});
  NativePostPass pass = PassWith(kTechniques);
  // The names are doubled on purpose in both lists. The expected state below takes the first
  // texture but the last sampler entry, so the two lists resolve duplicates in opposite ways.
  pass.textures = {{"m_Tone_Sampler", texture}, {"m_Tone_Sampler", TextureOf(42)}};
  pass.samplers = {{"m_Tone_Sampler", 1, 1, 1, 0.25f}, {"m_Tone_Sampler", 0, 0, 0, 0.0f}};
  NativePostPlan plan;
  plan.passes = {pass};
  ResolvePostTechniqueSamplers(plan, memory);
  auto slots = InitPostSamplerBase();
  ApplyPostSamplerRecord(memory, slots[2], texture, 0.0f, 0, 0, 0);
  // Six bits from bit 19 cover mag, min and mip together. Zero here, and in the bias field next,
  // shows that neither the record's 2, 1, 1 and 1.0 nor the first sampler entry remains.
  EXPECT_EQ(Bits(slots[2].w1, 19, 6), 0u);
  EXPECT_EQ(Bits(slots[2].w2, 12, 10), 0u);
  EXPECT_EQ(Bits(slots[2].w2, 2, 4), 3u);
  EXPECT_EQ(Bits(slots[2].w2, 6, 4), 9u);
  ASSERT_EQ(plan.passes[0].technique_samplers.size(), 1u);
  EXPECT_EQ(plan.passes[0].technique_samplers[0].key, Masked(slots[2]));
}

TEST_F(PostSamplersTest, BadTechniqueRecordsAreRefused) {
  const std::uint32_t t = kTechniques;
  std::vector<TechniqueRecord> sixty_four(64, TechniqueRecord{"s", 1});
  struct Case {
    const char* label;
    // Every writer uses the same technique address, so writing is put off until the case's own
    // turn; done up front, the last case would overwrite the others.
    std::function<void()> write;
    std::string expected;
  };
  const Case cases[] = {
      {"64", [&] { WriteTechnique(memory, t, sixty_four); }, ""},
      {"65", [&] {
         WriteTechnique(memory, t, {});
         // Only the record pointer and the count are set, with no 65 records behind them, so the
         // refusal has to come from the count itself.
         memory.U32(t + 0x48, t + 0x100);
         memory.U32(t + 0x50, 65);
       },
       "post technique 0x40010000 has 65 texture records"},
      {"global 65", [&] {
         WriteTechnique(memory, t, {});
         memory.U32(t + 0x5C, 65);
       },
       "post technique 0x40010000 has 65 texture records"},
      {"slot 15", [&] { WriteTechnique(memory, t, {{"s", 15}}); }, ""},
      {"slot 16", [&] { WriteTechnique(memory, t, {{"s", 16}}); },
       "post technique 0x40010000 record s uses sampler slot 16"},
      {"global slot 16", [&] { WriteTechnique(memory, t, {}, {{"gs", 16}}); },
       "post technique 0x40010000 record gs uses sampler slot 16"},
      {"unterminated", [&] {
         WriteTechnique(memory, t, {{"s", 1}});
         // Fills the name's 256 bytes without a zero, so a reader that looks no further than that
         // finds no end.
         for (std::uint32_t i = 0; i < 256; ++i) memory.U8(t + 0x400 + i, 'x');
       },
       "post sampler record name at 0x40010400 is unterminated"},
      {"node", [&] {
         WriteTechnique(memory, t, {}, {{"g", 1}});
         memory.U32(t + 0x300, 0x1B);
       },
       "invalid post global texture node"},
  };
  for (const Case& c : cases) {
    memory.Commit(kTechniques, kTechniqueSize);
    c.write();
    NativePostPlan plan;
    plan.passes = {PassWith(t)};
    EXPECT_EQ(PostThrown([&] { ResolvePostTechniqueSamplers(plan, memory); }), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace qel::native::test
