/*
 * Checks how numbered state overrides and sampler overrides become packed render words. Blend,
 * depth and write mask ids store a requested value and derive the effective word from it,
 * depending on switches and bound targets already in the state, so the order of overrides matters.
 * The same ids can instead be turned into a list of offset and value writes. The resolver joins
 * the steps for a material program: state overrides, sampler overrides, then the sampler masks.
 */
#include "native_graphics/materials/native_material_state.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/materials/native_scene_material_program.h"

namespace qel::native {
namespace {

// Returns the message of a thrown std::exception, or an empty string when nothing is thrown, so
// comparing it with an expected message also fails if the call succeeds.
std::string ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

std::string NotDecoded(std::uint32_t id) { return "native material state override is not decoded: " + std::to_string(id); }

// The 36 ids with their producers and published words, in id order.
struct ProducerRow {
  std::uint32_t id;
  std::uint32_t producer;
  // Index 0 to 5 into NativeMaterialState::Words(), or one of the two named constants for ids 68
  // and 100.
  std::uint32_t word;
};
constexpr ProducerRow kProducerRows[] = {
    {40, 0x82135530, 1},  {44, 0x821355A8, 1},  {48, 0x82135578, 1},  {52, 0x82134EE8, 2},  {56, 0x82134EB8, 2},
    {60, 0x82134F58, 0},  {64, 0x821352E8, 0},  {68, 0x82135418, kNativeBlendFactorWord},  {72, 0x82135078, 0},
    {76, 0x82135108, 0},  {80, 0x82134FE8, 0},  {84, 0x82135208, 0},  {88, 0x82135278, 0},  {92, 0x82135198, 0},
    {96, 0x82134F18, 3},  {100, 0x82135380, kNativeNoWord},  {104, 0x821353E8, 3}, {108, 0x821355E8, 1},
    {112, 0x82135630, 1}, {116, 0x821356A0, 1}, {120, 0x821356E0, 1}, {124, 0x82135720, 1}, {128, 0x82135670, 1},
    {144, 0x82135780, 1}, {148, 0x821357C0, 1}, {152, 0x82135800, 1}, {156, 0x82135750, 1}, {192, 0x82135AB8, 2},
    {200, 0x82137978, 5}, {212, 0x82135B08, 4}, {216, 0x82135B40, 4}, {220, 0x82135B78, 4}, {224, 0x82135BB0, 4},
    {328, 0x82136478, 2}, {336, 0x821364C8, 3}, {340, 0x821364F8, 3},
};

TEST(NativeMaterialStateTest, The36ProducersAndTheirWords) {
  ASSERT_EQ(std::size(kNativeRenderStateProducerTable), std::size(kProducerRows));
  for (std::size_t i = 0; i < std::size(kProducerRows); ++i) {
    const ProducerRow& row = kProducerRows[i];
    SCOPED_TRACE(row.id);
    EXPECT_EQ(kNativeRenderStateProducerTable[i].id, row.id);
    EXPECT_EQ(kNativeRenderStateProducerTable[i].word, row.word);
    EXPECT_EQ(GuestRenderStateProducerFor(row.id), row.producer);
    EXPECT_TRUE(NativeRenderStateIdDecoded(row.id));
  }
}

// Together with the 36 decoded ids this covers each multiple of 4 from 40 to 340: 76 slots, of
// which 40 must throw. Id 41 is off the grid; 36 and 344 lie just past the ends.
TEST(NativeMaterialStateTest, IdsInsideTheRangeButNotDecodedAndIdsOffTheGridThrow) {
  std::vector<std::uint32_t> ids = {132, 136, 140, 196, 204, 208, 332, 41, 36, 0, 344, 0xFFFFFFFF};
  for (std::uint32_t id = 160; id <= 188; id += 4) ids.push_back(id);
  for (std::uint32_t id = 228; id <= 324; id += 4) ids.push_back(id);
  for (const std::uint32_t id : ids) {
    SCOPED_TRACE(id);
    NativeMaterialState state;
    EXPECT_FALSE(NativeRenderStateIdDecoded(id));
    EXPECT_EQ(ErrorOf([&] { state.DecodeNativeMaterialStateOverride(id, 1); }), NotDecoded(id));
    EXPECT_EQ(ErrorOf([&] { GuestRenderStateProducerFor(id); }), NotDecoded(id));
    EXPECT_EQ(state, NativeMaterialState{});
  }
}

struct DecodeCase {
  const char* name;
  // May be null when the default state is the wanted start; calling an empty std::function would
  // throw.
  std::function<void(NativeMaterialState&)> before;
  // Applied in this order. A later id works on the flags and requests the earlier ones left.
  std::vector<NativeMaterialStateOverride> pairs;
  std::function<void(const NativeMaterialState&)> check;
};

TEST(NativeMaterialStateTest, DecodeTable) {
  // The float nearest to 1/255, given by its bits so that the products below match exactly.
  const float k = std::bit_cast<float>(0x3B808081u);
  const std::vector<DecodeCase> cases = {
      {"blend off whatever the request", [](NativeMaterialState& s) { s.requested_blend_control = 0x12345678; },
       {{60, 0}},
       [](const NativeMaterialState& s) {
         // With blending off the word is a fixed 0x00010001, source factor 1 in both halves, and
         // ignores the request.
         EXPECT_EQ(s.blend_control, 0x00010001u);
         EXPECT_EQ(s.blend_flags & 0x80000000u, 0u);
       }},
      {"colour half while blending is off only changes the request", nullptr, {{60, 0}, {72, 4}},
       [](const NativeMaterialState& s) {
         EXPECT_EQ(s.blend_control, 0x00010001u);
         EXPECT_EQ(s.requested_blend_control & 0x1F, 4u);
       }},
      {"colour factor 16 gives alpha factor 1 without separate alpha", nullptr, {{60, 1}, {72, 16}, {76, 5}, {80, 2}},
       [](const NativeMaterialState& s) {
         // Source sits at bit 0, operation at bit 5 and destination at bit 8: 16 | 2 << 5 | 5 << 8
         // = 0x550. With 1 as the source the alpha half is 0x541, placed 16 bits higher.
         EXPECT_EQ(s.requested_blend_control, 0x00000550u);
         // colour: source 16, operation 2, destination 5; alpha: 1, 2, 5.
         EXPECT_EQ(s.blend_control, 0x05410550u);
       }},
      {"separate alpha keeps the request", nullptr, {{60, 1}, {64, 1}, {72, 16}, {84, 3}},
       [](const NativeMaterialState& s) {
         // Id 60 sets bit 31 and id 64 bit 30. With both set, the alpha half comes from the
         // request, 3 << 16, and the colour factor 16 needs no replacement.
         EXPECT_EQ(s.blend_flags, 0xC0000000u);
         EXPECT_EQ(s.blend_control, s.requested_blend_control);
         EXPECT_EQ(s.blend_control, 0x00030010u);
       }},
      {"alpha half without separate alpha stays", nullptr, {{60, 1}, {72, 2}, {84, 3}},
       [](const NativeMaterialState& s) {
         // The alpha request 3 is stored, but the effective alpha half repeats the colour factor
         // 2.
         EXPECT_EQ(s.blend_control, 0x00020002u);
         EXPECT_EQ(s.requested_blend_control, 0x00030002u);
       }},
      {"212 without a target keeps only the request", nullptr, {{212, 0xF}},
       [](const NativeMaterialState& s) {
         EXPECT_EQ(s.requested_write_enables[0], 0xFu);
         EXPECT_EQ(s.packed_write_masks, 0u);
         EXPECT_EQ(s.target0_write_mask, 0u);
       }},
      {"216 with its target sets its nibble", [](NativeMaterialState& s) { s.target_words[1] = 1; }, {{216, 0x1A}},
       [](const NativeMaterialState& s) {
         // Only the low nibble of 0x1A counts: 0xA moves to bits 4 to 7, the nibble of target 1.
         EXPECT_EQ(s.packed_write_masks, 0xA0u);
         EXPECT_EQ(s.target0_write_mask, 0u);
       }},
      {"212 with its target", [](NativeMaterialState& s) { s.target_words[0] = 1; }, {{212, 0x7}},
       [](const NativeMaterialState& s) { EXPECT_EQ(s.target0_write_mask, 7u); }},
      {"40 without a depth target", [](NativeMaterialState& s) { s.depth_stencil_control = 0xFF; }, {{40, 1}},
       [](const NativeMaterialState& s) {
         EXPECT_EQ(s.requested_depth_enable, 1u);
         // 0xFF loses bit 1: the depth enable is forced off without a depth target, while the
         // request keeps 1.
         EXPECT_EQ(s.depth_stencil_control, 0xFDu);
       }},
      {"40 and 108 with a depth target", [](NativeMaterialState& s) { s.depth_target_word = 5; }, {{40, 3}, {108, 1}},
       [](const NativeMaterialState& s) {
         EXPECT_EQ(s.depth_stencil_control, 3u);
         EXPECT_EQ(s.requested_stencil_enable, 1u);
       }},
      {"68 is a packed colour", nullptr, {{68, 0xFF800000}},
       [k](const NativeMaterialState& s) {
         // 0xFF800000 holds alpha 255 in the top byte and red 128 below it; the result is ordered
         // red, green, blue, alpha.
         EXPECT_EQ(s.blend_factor, (std::array<float, 4>{128.0f * k, 0, 0, 255.0f * k}));
         EXPECT_NEAR(s.blend_factor[0], 0.50196f, 1e-5);
         EXPECT_EQ(s.blend_factor[3], 1.0f);
       }},
      {"100 is 255ths, not clamped", nullptr, {{100, 255}},
       [](const NativeMaterialState& s) { EXPECT_EQ(s.alpha_reference, 1.0f); }},
      {"100 above 255", nullptr, {{100, 0x100}},
       [k](const NativeMaterialState& s) {
         EXPECT_EQ(s.alpha_reference, 256.0f * k);
         EXPECT_NEAR(s.alpha_reference, 1.0039f, 1e-4);
       }},
      {"200 sets the scissor value and its switch", nullptr, {{200, 7}},
       [](const NativeMaterialState& s) {
         EXPECT_EQ(s.scissor_value, 7u);
         EXPECT_EQ(s.scissor_enable, 1u);
       }},
      {"depth-stencil fields", nullptr,
       {{44, 0xF}, {48, 3}, {112, 1}, {116, 1}, {120, 2}, {124, 3}, {128, 4}, {144, 5}, {148, 6}, {152, 7}, {156, 1}},
       [](const NativeMaterialState& s) {
         // Id 44 keeps three bits of 0xF and id 48 one bit of 3. The values 2 to 7 differ so that
         // a swap of two of those fields would show.
         const std::uint32_t expected = (7u << 4) | (1u << 2) | (1u << 7) | (1u << 11) | (2u << 17) | (3u << 14) |
                                        (4u << 8) | (5u << 23) | (6u << 29) | (7u << 26) | (1u << 20);
         EXPECT_EQ(s.depth_stencil_control, expected);
       }},
      {"mode and colour fields", nullptr, {{52, 0x1FF}, {56, 0xF}, {192, 1}, {328, 3}, {96, 1}, {104, 0xF}, {336, 1}, {340, 0x1AB}},
       [](const NativeMaterialState& s) {
         EXPECT_EQ(s.mode_control, 0x7u | (0xFFu << 3) | (1u << 15) | (1u << 21));
         // 0x1AB keeps its low eight bits, 0xAB, in the top byte.
         EXPECT_EQ(s.color_control, 0x7u | 0x8u | 0x10u | (0xABu << 24));
       }},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    NativeMaterialState state;
    if (c.before) c.before(state);
    for (const NativeMaterialStateOverride& pair : c.pairs) state.DecodeNativeMaterialStateOverride(pair.id, pair.value);
    c.check(state);
  }
}

// Feeds all ones to each id and compares the six words before and after, so a write that reaches a
// neighbouring word is caught as well as one that does nothing.
TEST(NativeMaterialStateTest, ThePublishedWordOfEachIdIsTheOneItChanges) {
  for (const ProducerRow& row : kProducerRows) {
    if (row.word > 5) continue;
    SCOPED_TRACE(row.id);
    NativeMaterialState state;
    // The bound targets let the depth and write mask ids reach their words; with none bound, id 40
    // would only clear a bit that is already 0.
    state.depth_target_word = 1;
    state.target_words = {1, 1, 1, 1};
    // Blending is on with separate alpha, else the alpha ids would change just the request.
    state.blend_flags = 0xC0000000u;
    // Differs from the default request of 0, so that ids 60 and 64, which rebuild the word from
    // the request, visibly change it.
    state.blend_control = 0x00010001u;
    const NativeMaterialState before = state;
    state.DecodeNativeMaterialStateOverride(row.id, 0xFFFFFFFF);
    const NativeRenderWords a = before.Words();
    const NativeRenderWords b = state.Words();
    for (std::uint32_t w = 0; w < 6; ++w) {
      if (w != row.word) {
        EXPECT_EQ(a[w], b[w]) << w;
      }
    }
    // Targets 1 to 3 change the packed masks, not target 0's.
    if (row.id < 216 || row.id > 224) {
      EXPECT_NE(a[row.word], b[row.word]);
    }
  }
}

TEST(NativeMaterialStateTest, SamplerOverrides) {
  struct Case {
    const char* name;
    NativeMaterialSamplerState entry;
    NativeMaterialSamplerOverride o;
    // Expected both in the output and in the entry, which keeps the result.
    std::array<std::uint32_t, 5> expected;
  };
  NativeMaterialSamplerState plain;
  plain.words = {0, 0, 0, 0, 0x2};
  NativeMaterialSamplerState clamped = plain;
  // A requested level range of 1 to 12 is narrowed to 3 to 9 by these limits.
  clamped.level_floor = 3;
  clamped.level_ceiling = 9;
  // The bias is stored in 32nds as ten bits from bit 12: -0.5 is -16, or 0x3F0 in two's
  // complement, and 1.0 is 32.
  const std::vector<Case> cases = {
      {"bias -0.5", plain, {0, 0, 0, 0, -0.5f, 0, 0, 0}, {0, 0, 0x3F0u << 12, 0, 2}},
      {"bias 1.0 and mip filter 2", plain, {0, 0, 0, 0, 1.0f, 2, 0, 0}, {0, 2u << 23, 32u << 12, 0, 2}},
      {"texture bound: levels clamped, sign word", clamped, {0, (1u << 2) | (12u << 6), 1, 0x80000001u, 0, 0, 0, 0},
       {0, 0x80000000u, (3u << 2) | (9u << 6), 0, 2}},
      {"magnification 5 and minification 4 take the anisotropy word", plain, {0, 0, 0, 0, 0, 0, 4, 5},
       // m = 5: bits 19-20 = 1; g = 4 | 1 | (2 << 4) = 0x25: bits 21-22 = 1, 25-27 = 2;
       // w2 bit 10 (m bit 2), bit 11 (n bit 2), low bits v = 1 | (1 << 1) = 3.
       {0, (1u << 19) | (1u << 21) | (2u << 25), (1u << 10) | (1u << 11) | 3u, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativeMaterialSamplerState entry = c.entry;
    // Not initialised: the call has to write all five words.
    std::array<std::uint32_t, 5> out;
    ApplyNativeSamplerOverride(out, entry, c.o);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(entry.words, c.expected);
  }
  EXPECT_EQ(NativeSamplerBiasBits(std::nanf("")), 0u);
}

TEST(NativeMaterialStateTest, TranslationMasksAndKeepsTheLowBitsOfWordTwo) {
  NativeDrawMaterialState in;
  in.samplers[3].words = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x1234};
  in.samplers[3].level_floor = 7;
  NativeDrawMaterialState out;
  TranslateNativeMaterialSamplers(in, out);
  // Words 0, 1 and 3 are cut to a mask; words 2 and 4 and the level floor pass through.
  EXPECT_EQ(out.samplers[3].words, (std::array<std::uint32_t, 5>{0x0007FC00, 0xFFF80000, 0xFFFFFFFF, 0x1FF, 0x1234}));
  EXPECT_EQ(out.samplers[3].level_floor, 7);
  in.samplers[3].words[2] = 0xFFFFFFFE;
  TranslateNativeMaterialSamplers(in, out);
  EXPECT_EQ(out.samplers[3].words[2], 0xFFFFFFFEu);
}

TEST(NativeMaterialStateTest, TheResolverAppliesStateThenSamplersThenMasks) {
  NativeSceneMaterialProgram program;
  program.state_overrides = {{60, 1}, {72, 2}};
  program.samplers = {{2, 0, 0, 0, -0.5f, 1, 0, 0}};
  NativeDrawMaterialState base;
  // All ones in word 0 show whether the mask runs: just 0x0007FC00 may remain. The 3 in word 2
  // shows whether the override replaces the low bits.
  base.samplers[2].words = {0xFFFFFFFF, 0, 0x3, 0, 0};
  NativeDrawMaterialState out;
  base.ResolveNativeMaterialRenderState(out, program);
  EXPECT_EQ(out.state.blend_control, 0x00020002u);
  EXPECT_EQ(base.state, NativeMaterialState{});
  EXPECT_EQ(out.samplers[2].words[0], 0x0007FC00u);
  EXPECT_EQ(out.samplers[2].words[1], 1u << 23);
  // Bits 0-1 recomputed by the override (v = 0), bias field from the top.
  EXPECT_EQ(out.samplers[2].words[2], 0x3F0u << 12);

  // Slot 16 is refused. It follows a valid sampler and two valid state overrides, yet the caller's
  // scissor value must still be 9 after the throw.
  program.samplers.push_back({16, 0, 0, 0, 0, 0, 0, 0});
  NativeDrawMaterialState untouched;
  untouched.state.scissor_value = 9;
  EXPECT_EQ(ErrorOf([&] { base.ResolveNativeMaterialRenderState(untouched, program); }),
            "native material sampler slot is invalid");
  EXPECT_EQ(untouched.state.scissor_value, 9u);
}

using Pairs = std::vector<NativeMaterialStateWrites::Pair>;

Pairs PairsOf(const NativeMaterialStateWrites& list) { return {list.writes().begin(), list.writes().end()}; }

TEST(NativeMaterialStateTest, WriteLists) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    std::uint32_t id;
    std::uint32_t value;
    // Bits already pending. The builder ORs in its own and writes the result in two halves, the
    // high one at 0x10 and the low one at 0x14. For id 108, 0x10 joined with 0x800 gives 0x810.
    std::uint64_t pending;
    // Used by ids 68, 100 and 224 in the same way, at 0x18 and 0x1C. For id 68 the low half 2
    // becomes 0x3C002 and the high half 1 stays.
    std::uint64_t second;
    // Order counts: a request write comes first where the id has one, then the effective words,
    // then the mask halves. Id 84 without separate alpha leaves the effective word alone, so its
    // list is the single request write.
    Pairs expected;
  };
  const std::vector<Case> cases = {
      {"108", 0, 108, 1, 0x10, 0, {{0x2D58, 1}, {0x28B4, 0}, {0x10, 0x00020000}, {0x14, 0x810}}},
      {"84 blending without separate alpha", 0x80000000u, 84, 3, 0, 0, {{0x2D38, 0x30000}}},
      {"84 with separate alpha", 0xC0000000u, 84, 3, 0, 0,
       {{0x2D38, 0x30000}, {0x28B8, 0x30000}, {0x28D8, 0x30000}, {0x28DC, 0x30000}, {0x28E0, 0x30000}, {0x10, 0},
        {0x14, 0x407}}},
      {"72 while blending", 0x80000000u, 72, 3, 0, 0,
       {{0x2D38, 3}, {0x28B8, 0x30003}, {0x28D8, 0x30003}, {0x28DC, 0x30003}, {0x28E0, 0x30003}, {0x10, 0},
        {0x14, 0x407}}},
      {"68 keeps the second mask's high word", 0, 68, 0xFF000000u, 0, 0x0000000100000002ull,
       {{0x2860, 0}, {0x2864, 0}, {0x2868, 0}, {0x286C, 0x3F800000}, {0x18, 0x00000001}, {0x1C, 0x0003C002}}},
      {"40", 0, 40, 1, 0, 0, {{0x2D54, 1}, {0x28B4, 0}, {0x10, 0x00020000}, {0x14, 0x800}}},
      {"60", 0, 60, 0, 0, 0,
       {{0x2D3C, 0}, {0x28B8, 0x10001}, {0x28D8, 0x10001}, {0x28DC, 0x10001}, {0x28E0, 0x10001}, {0x10, 0},
        {0x14, 0x407}}},
      {"96", 0, 96, 1, 0, 0, {{0x28BC, 8}, {0x10, 0x00040000}, {0x14, 0x200}}},
      {"100", 0, 100, 255, 0, 0, {{0x2884, 0x3F800000}, {0x18, 0}, {0x1C, 0x100}}},
      {"224", 0, 224, 5, 0, 0, {{0x2D50, 5}, {0x285C, 0}, {0x18, 0}, {0x1C, 0x40000}}},
      {"192", 0, 192, 1, 0, 0, {{0x28C8, 0x8000}, {0x10, 0}, {0x14, 0x40}}},
      {"152", 0, 152, 1, 0, 0, {{0x28B4, 1u << 26}, {0x10, 0}, {0x14, 0x800}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativeMaterialState state;
    state.blend_flags = c.flags;
    const NativeMaterialStateWrites list = BuildNativeMaterialStateWrites(state, c.id, c.value, c.pending, c.second);
    EXPECT_TRUE(list.valid);
    EXPECT_EQ(PairsOf(list), c.expected);
    EXPECT_EQ(list.count, c.expected.size());
  }
}

// Id 200 yields an invalid, empty list and leaves the scissor value 3 in place. A ninth append
// throws and the count stays 8.
TEST(NativeMaterialStateTest, TheScissorCallbackHasNoWriteListAndTheListHoldsEight) {
  NativeMaterialState state;
  state.scissor_value = 3;
  const NativeMaterialStateWrites list = BuildNativeMaterialStateWrites(state, 200, 9, 0, 0);
  EXPECT_FALSE(list.valid);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(state.scissor_value, 3u);
  NativeMaterialStateWrites full;
  for (std::uint32_t i = 0; i < 8; ++i) AppendNativeStateWrite(full, 4 * i, i);
  EXPECT_EQ(ErrorOf([&] { AppendNativeStateWrite(full, 64, 0); }), "native material state CPU write list overflow");
  EXPECT_EQ(full.count, 8u);
}

// The seed is fixed, so a failing pair comes back on the next run. Ids up to 399 reach past the
// last decoded id, 340. The message for an undecoded id is accepted; an exception of another type
// would escape and fail the test.
TEST(NativeMaterialStateTest, RandomPairsNeverCrash) {
  std::mt19937 random(52);
  for (int i = 0; i < 20000; ++i) {
    NativeMaterialState state;
    const std::uint32_t id = random() % 400;
    const std::uint32_t value = static_cast<std::uint32_t>(random());
    try {
      (void)BuildNativeMaterialStateWrites(state, id, value, random(), random());
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), NotDecoded(id));
    }
  }
}

}  // namespace
}  // namespace qel::native
