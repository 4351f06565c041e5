/*
 * Checks how a packed guest sampler key becomes a backend description, which keys are refused, and
 * how masking and override words rewrite a key. SamplerKeyFields packs readable fields into a key,
 * the function under test consumes it, and the result is compared whole with an expected
 * description or key. The refusal tests write raw words instead, because they need bits that the
 * field packer has no name for.
 */
#include "native_graphics/resources/native_sampler_translation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <tuple>

namespace qel::native {
namespace {

// Builds a guest sampler key from its fields.
struct SamplerKeyFields {
  std::uint32_t address_u = 0;
  std::uint32_t address_v = 0;
  std::uint32_t address_w = 0;
  std::uint32_t mag = 0;
  std::uint32_t min = 0;
  std::uint32_t mip = 0;
  std::uint32_t anisotropy = 0;
  std::uint32_t min_lod = 0;
  std::uint32_t max_lod = 0;
  // Signed count of 1/32 mip steps, from -512 to 511.
  std::int32_t bias = 0;

  GuestSamplerKey Key() const {
    // Word 0 holds three 3-bit address codes from bit 10, word 1 the filters from bit 19 and
    // anisotropy from bit 25, word 2 the LOD limits and the bias. Only the bias is masked, since a
    // negative value would otherwise set bits above its ten; -512 packs as 0x200. The other fields
    // must fit their width, or they spill into the neighbouring one.
    return {(address_u << 10) | (address_v << 13) | (address_w << 16),
            (mag << 19) | (min << 21) | (mip << 23) | (anisotropy << 25),
            (min_lod << 2) | (max_lod << 6) | ((static_cast<std::uint32_t>(bias) & 0x3FF) << 12), 0};
  }
};

SamplerKeyFields Trilinear() {
  SamplerKeyFields fields;
  fields.mag = 1;
  fields.min = 1;
  fields.mip = 1;
  return fields;
}

// Flattens a description so that one comparison covers all these members, border colour included.
auto Fields(const NativeSamplerDesc& d) {
  return std::make_tuple(d.min_filter, d.mag_filter, d.mip_filter, d.address_u, d.address_v, d.address_w,
                         d.mip_lod_bias, d.min_lod, d.max_lod, d.max_anisotropy, d.border_color[0], d.border_color[1],
                         d.border_color[2], d.border_color[3]);
}

// Leaves the border colour at the struct's default, so an expected row also requires the
// translation to produce that default.
NativeSamplerDesc Desc(std::uint32_t min, std::uint32_t mag, std::uint32_t mip, std::uint32_t u, std::uint32_t v,
                       std::uint32_t w, float bias, float min_lod, float max_lod, std::uint32_t anisotropy) {
  NativeSamplerDesc desc;
  desc.min_filter = min;
  desc.mag_filter = mag;
  desc.mip_filter = mip;
  desc.address_u = u;
  desc.address_v = v;
  desc.address_w = w;
  desc.mip_lod_bias = bias;
  desc.min_lod = min_lod;
  desc.max_lod = max_lod;
  desc.max_anisotropy = anisotropy;
  return desc;
}

TEST(NativeSamplerTranslationTest, TranslatesGuestKeys) {
  struct Case {
    const char* name;
    SamplerKeyFields fields;
    NativeSamplerDesc expected;
  };
  // Takes the fields by value, so the change applies to a copy and the base can be reused by other
  // rows.
  const auto with = [](SamplerKeyFields f, auto change) {
    change(f);
    return f;
  };
  const Case cases[] = {
      {"point wrap", {}, Desc(0, 0, 0, 0, 0, 0, 0.0f, 0.0f, 0.0f, 1)},
      {"trilinear, address modes",
       with(Trilinear(),
            [](auto& f) {
              // Codes 1 and 2 come out unchanged, but code 3 becomes 4 in the description.
              f.address_u = 1;
              f.address_v = 2;
              f.address_w = 3;
              f.max_lod = 15;
            }),
       Desc(1, 1, 1, 1, 2, 4, 0.0f, 0.0f, 15.0f, 1)},
      {"linear min, point mag, point mip", with({}, [](auto& f) { f.min = 1; }),
       Desc(1, 0, 0, 0, 0, 0, 0.0f, 0.0f, 0.0f, 1)},
      {"lod range",
       with({},
            [](auto& f) {
              f.min_lod = 3;
              f.max_lod = 9;
            }),
       Desc(0, 0, 0, 0, 0, 0, 0.0f, 3.0f, 9.0f, 1)},
      {"base level only drops the maximum",
       with(Trilinear(),
            [](auto& f) {
              // Mip code 2 gives mip filter 0 and forces the maximum LOD to 0, whatever the key
              // asked for; here 7 is dropped.
              f.mip = 2;
              f.max_lod = 7;
            }),
       Desc(1, 1, 0, 0, 0, 0, 0.0f, 0.0f, 0.0f, 1)},
      {"anisotropy 16x",
       with(Trilinear(),
            [](auto& f) {
              // A nonzero code turns all three filters to 2, and the ratio doubles with each step
              // from 1x at code 1: code 5 gives 1 << 4 = 16.
              f.anisotropy = 5;
              f.max_lod = 4;
            }),
       Desc(2, 2, 2, 0, 0, 0, 0.0f, 0.0f, 4.0f, 16)},
      {"anisotropy code 1 is 1x but anisotropic", with({}, [](auto& f) { f.anisotropy = 1; }),
       Desc(2, 2, 2, 0, 0, 0, 0.0f, 0.0f, 0.0f, 1)},
      {"most negative bias", with({}, [](auto& f) { f.bias = -512; }), Desc(0, 0, 0, 0, 0, 0, -16.0f, 0.0f, 0.0f, 1)},
      {"most positive bias", with({}, [](auto& f) { f.bias = 511; }), Desc(0, 0, 0, 0, 0, 0, 15.96875f, 0.0f, 0.0f, 1)},
      {"one mip of bias", with({}, [](auto& f) { f.bias = 32; }), Desc(0, 0, 0, 0, 0, 0, 1.0f, 0.0f, 0.0f, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Fields(TranslateGuestSampler(c.fields.Key())), Fields(c.expected));
  }
}

TEST(NativeSamplerTranslationTest, BiasBitsOf0x200AreMinusSixteen) {
  // Written as a raw word, so the result does not depend on the packing above. 0x200 is the sign
  // bit of the ten-bit bias, meaning -512, and -512 / 32 = -16.
  const GuestSamplerKey key = {0, 0, 0x200u << 12, 0};
  EXPECT_EQ(TranslateGuestSampler(key).mip_lod_bias, -16.0f);
}

TEST(NativeSamplerTranslationTest, RefusesWithFixedMessages) {
  constexpr const char* kAddress = "unsupported native sampler address/border mode";
  constexpr const char* kFiltering = "unsupported native sampler filtering mode";
  constexpr const char* kInverted = "inverted native sampler LOD range";
  constexpr const char* kBaseOnly = "base-only sampler with nonzero minimum LOD";
  struct Case {
    GuestSamplerKey key;
    const char* message;
  };
  // The first rows break one rule apiece. Bits 28 and 31 of word 1, bits 22 and 31 of word 2 and
  // the bits of word 3 belong to no packed field, yet they survive the key mask, so a set one has
  // to be refused rather than ignored. The base-only row uses LODs 1 to 7, a valid range, so that
  // the inversion check lets it through to the last one.
  const Case cases[] = {
      {{4u << 10, 0, 0, 0}, kAddress},
      {{5u << 13, 0, 0, 0}, kAddress},
      {{7u << 16, 0, 0, 0}, kAddress},
      {{0, 2u << 21, 0, 0}, kFiltering},
      {{0, 3u << 23, 0, 0}, kFiltering},
      {{0, 6u << 25, 0, 0}, kFiltering},
      {{0, 1u << 28, 0, 0}, kFiltering},
      {{0, 1u << 31, 0, 0}, kFiltering},
      {{0, 0, 1u << 22, 0}, kFiltering},
      {{0, 0, 1u << 31, 0}, kFiltering},
      {{0, 0, 0, 1u << 2}, kFiltering},
      {{0, 0, 0, 1u << 8}, kFiltering},
      {{0, 2u << 19, 0, 0}, kFiltering},
      {{0, 0, (5u << 2) | (3u << 6), 0}, kInverted},
      {{0, 2u << 23, (1u << 2) | (7u << 6), 0}, kBaseOnly},
      // Checks run in order: address, filtering, LOD range, base level.
      {{4u << 10, 3u << 23, 5u << 2, 0}, kAddress},
      {{0, 3u << 23, 5u << 2, 0}, kFiltering},
      {{0, 2u << 23, (5u << 2) | (3u << 6), 0}, kInverted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.key[0] << " " << c.key[1] << " " << c.key[2] << " " << c.key[3]);
    try {
      TranslateGuestSampler(c.key);
      // Reached only when nothing was thrown. An exception of another type is not caught below and
      // fails the test on its own.
      ADD_FAILURE() << "expected: " << c.message;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(NativeSamplerTranslationTest, MaskKeepsOnlySamplerBitsInPlace) {
  GuestSamplerKey key = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  const GuestSamplerKey returned = MaskGuestSamplerKey(key);
  // Word 0 keeps bits 10 to 18, the three address codes; word 1 keeps bits 19 and up, word 2 drops
  // its lowest two bits, and word 3 keeps its lowest nine. The kept bits are not shifted.
  const GuestSamplerKey expected = {0x0007FC00, 0xFFF80000, 0xFFFFFFFC, 0x000001FF};
  // The argument itself is rewritten as well as returned, so callers must not expect their
  // unmasked key to survive.
  EXPECT_EQ(key, expected);
  EXPECT_EQ(returned, expected);
}

// Packs an override word that carries a bias: bit 30 marks the form, bits 8 to 17 hold the signed
// bias and the low byte holds the anisotropy option plus one. An option of -1 thus stores 0 and
// keeps the guest's anisotropy. For example, bias -3 with option -1 gives 0x4003FD00.
constexpr std::uint32_t BiasOverride(std::int32_t bias, std::int32_t anisotropy_option) {
  return 0x40000000u | ((static_cast<std::uint32_t>(bias) << 8) & 0x3FF00u) |
         (static_cast<std::uint32_t>(anisotropy_option + 1) & 0xFFu);
}

TEST(NativeSamplerTranslationTest, AppliesOverrides) {
  const auto with = [](SamplerKeyFields f, auto change) {
    change(f);
    return f;
  };
  // Bits outside the sampler mask that the overrides must drop.
  constexpr GuestSamplerKey kNoise = {0x000003FF, 0x0007FFFF, 0x00000003, 0xFFFFFE00};
  struct Case {
    const char* name;
    SamplerKeyFields key;
    std::uint32_t override_word;
    SamplerKeyFields expected;
  };
  const SamplerKeyFields trilinear_2x = with(Trilinear(), [](auto& f) { f.anisotropy = 2; });
  const SamplerKeyFields point = with({}, [](auto& f) { f.max_lod = 3; });
  const SamplerKeyFields base_only = with(Trilinear(), [](auto& f) { f.mip = 2; });
  const SamplerKeyFields mixed = with(Trilinear(), [](auto& f) { f.min = 0; });
  // Words without the bias mark carry the anisotropy code directly, so plain 3 and BiasOverride(0,
  // 3), whose low byte is 4, have the same effect. The override bias is added to the guest's and
  // the sum is clamped to ten signed bits: -300 - 300 = -600 becomes -512, and 400 + 200 = 600
  // becomes 511. Anisotropy changes only when min, mag and mip are all linear. With bit 31 also
  // set, bit 30 no longer marks a bias, so the last row changes nothing.
  const Case cases[] = {
      {"game default only masks", trilinear_2x, 0xFFFFFFFF, trilinear_2x},
      {"option 3 gives 4x on trilinear", Trilinear(), 3, with(Trilinear(), [](auto& f) { f.anisotropy = 3; })},
      {"option 0 switches anisotropy off", trilinear_2x, 0, Trilinear()},
      {"point sampler unchanged", point, 3, point},
      {"base-level-only sampler unchanged", base_only, 3, base_only},
      {"mixed filters unchanged", mixed, 3, mixed},
      {"value above 5 keeps the guest code", trilinear_2x, 6, trilinear_2x},
      {"bias sum clamps low", with(point, [](auto& f) { f.bias = -300; }), BiasOverride(-300, -1),
       with(point, [](auto& f) { f.bias = -512; })},
      {"bias sum clamps high", with(point, [](auto& f) { f.bias = 400; }), BiasOverride(200, -1),
       with(point, [](auto& f) { f.bias = 511; })},
      {"bias adds", with(point, [](auto& f) { f.bias = 10; }), BiasOverride(-3, -1),
       with(point, [](auto& f) { f.bias = 7; })},
      {"bias word with anisotropy", Trilinear(), BiasOverride(0, 3),
       with(Trilinear(), [](auto& f) { f.anisotropy = 3; })},
      {"bias word with anisotropy off", trilinear_2x, BiasOverride(16, 0),
       with(Trilinear(), [](auto& f) { f.bias = 16; })},
      {"bias word with game default anisotropy", trilinear_2x, BiasOverride(-8, -1),
       with(trilinear_2x, [](auto& f) { f.bias = -8; })},
      {"bit 31 makes the word a plain anisotropy value", trilinear_2x, 0xC0000000u | (5u << 8) | 1u, trilinear_2x},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuestSamplerKey key = c.key.Key();
    for (std::size_t i = 0; i < key.size(); ++i) {
      // The expected keys have none of these bits, so even the rows that change no field prove
      // that the key was masked.
      key[i] |= kNoise[i];
    }
    const GuestSamplerKey returned = ApplyGuestSamplerOverrides(key, c.override_word);
    EXPECT_EQ(key, c.expected.Key());
    EXPECT_EQ(returned, key);
  }
}

}  // namespace
}  // namespace qel::native
