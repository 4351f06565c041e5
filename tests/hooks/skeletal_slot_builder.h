/*
 * Lays a described slot out in guest memory as one contiguous block: slot header, records,
 * channels with their keys, bones, local matrices and, last, the palette. BuildSlot derives the
 * addresses from the counts in the shape, clears the block, writes the values through the fixture
 * and returns where the parts stand. The memory must be committed beforehand. RandomSlot fills a
 * shape from the caller's generator, ready to be passed to BuildSlot.
 */
#pragma once

// Slots of synthetic records: each record with its own channel (or a
// shared one), bone, node local matrix and keys; one palette per slot.

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "hooks/skeletal_test_fixture.h"

namespace qel::native::test {

// Bits 0, 1 and 2 of flags say whether translation, rotation and scale are keyed. A key lists an
// index for the three parts, but BuildSlot writes just those whose bit is set.
struct ChannelSpec {
  std::uint32_t flags = 0;
  std::array<float, 3> divisors = {100.0f, 2048.0f, 512.0f};
  std::array<float, 3> translation = {0.5f, -0.25f, 1.0f};
  std::array<float, 3> angles = {0.3f, -0.7f, 2.1f};
  std::array<float, 3> scale = {1.0f, 2.0f, 0.5f};
  // Palette index per key and part (translation, rotation, scale).
  std::vector<std::array<std::int16_t, 3>> keys = {{0, 1, 2}, {3, 4, 5}, {6, 7, 0}};
};

// The length of record_channels sets the number of records, and its values must be below
// channels.size(). bone_enabled and bone_of must be empty or have one entry per record, with bone
// numbers below the record count.
struct SlotShape {
  float time = 0.25f;
  float end = 2.0f;
  bool blending = false;
  float blend_length = 60.0f;
  float blend_position = 10.0f;
  std::uint32_t palette_vectors = 8;
  std::vector<std::array<std::int16_t, 3>> palette = {{0, 0, 0},     {100, -200, 300}, {-50, 25, 7},  {400, 1, -1},
                                                       {512, 512, 512}, {-300, 90, 45},  {33, -66, 99}, {1000, -1000, 5}};
  std::vector<ChannelSpec> channels;
  // Channel of each record (index into channels).
  std::vector<std::uint32_t> record_channels;
  std::vector<bool> bone_enabled;
  // Records sharing a bone: bone of record j is bone_of[j] (default j).
  std::vector<std::uint32_t> bone_of;
};

// Where a built slot's parts stand.
struct BuiltSlot {
  std::uint32_t slot = 0;
  std::uint32_t records = 0;
  std::uint32_t count = 0;
  std::uint32_t span_begin = 0;
  std::uint32_t span_end = 0;
  std::uint32_t Record(std::uint32_t j) const { return records + 96 * j; }
};

// Two records, one channel and eight palette vectors give records at +0x80, the channel at +0x140,
// bones at +0x1E0, locals at +0x2A0, the palette at +0x320 and the end at +0x350.
inline BuiltSlot BuildSlot(SkeletalGuestTest& t, std::uint32_t at, const SlotShape& shape) {
  BuiltSlot b;
  const std::uint32_t n = static_cast<std::uint32_t>(shape.record_channels.size());
  b.slot = at;
  b.records = at + 0x80;
  b.count = n;
  const std::uint32_t channels = b.records + 96 * n;
  const std::uint32_t channel_size = 0x40 + 6 * 16;
  const std::uint32_t bones = channels + channel_size * static_cast<std::uint32_t>(shape.channels.size());
  const std::uint32_t locals = bones + 96 * n;
  const std::uint32_t palette = locals + 64 * n;
  b.span_begin = at;
  b.span_end = palette + 6 * static_cast<std::uint32_t>(shape.palette.size());
  // Clears whole words, so an odd number of palette vectors clears two bytes past span_end as
  // well. The local matrices are not written later and stay zero.
  for (std::uint32_t a = at; a < b.span_end; a += 4) t.SetWord(a, 0);
  t.SetWord(at + 0x0C, b.records);
  t.SetWord(at + 0x14, n);
  t.SetWord(at + 0x18, palette);
  t.SetF(at + 0x20, shape.time);
  t.SetF(at + 0x24, shape.end);
  *t.Host(at + 0x38) = shape.blending ? 1 : 0;
  t.SetF(at + 0x3C, shape.blend_length);
  t.SetF(at + 0x40, shape.blend_position);
  for (std::uint32_t c = 0; c < shape.channels.size(); ++c) {
    const ChannelSpec& ch = shape.channels[c];
    const std::uint32_t a = channels + channel_size * c;
    t.SetWord(a + 4, ch.flags);
    for (std::uint32_t k = 0; k < 3; ++k) {
      t.SetF(a + 0x08 + 4 * k, ch.divisors[k]);
      t.SetF(a + 0x1C + 4 * k, ch.translation[k]);
      t.SetF(a + 0x28 + 4 * k, ch.angles[k]);
      t.SetF(a + 0x34 + 4 * k, ch.scale[k]);
    }
    // Halfwords per key, since unkeyed parts take no room. With flags 5 the stride is 2, and key 1
    // = {3, 4, 5} puts 3 at +0x44 and 5 at +0x46.
    const std::uint32_t stride = ((ch.flags & 1) != 0) + ((ch.flags & 2) != 0) + ((ch.flags & 4) != 0);
    t.SetWord(a + 0x14, 0x40);
    t.SetWord(a + 0x18, stride);
    for (std::uint32_t k = 0; k < ch.keys.size() && k < 6; ++k) {
      std::uint32_t e = a + 0x40 + 2 * k * stride;
      for (std::uint32_t part = 0; part < 3; ++part) {
        if ((ch.flags & (1u << part)) == 0) continue;
        t.SetHalf(e, ch.keys[k][part]);
        e += 2;
      }
    }
  }
  for (std::uint32_t j = 0; j < n; ++j) {
    const std::uint32_t record = b.Record(j);
    const std::uint32_t bone_index = shape.bone_of.empty() ? j : shape.bone_of[j];
    // When bone_of maps two records to one bone, the bone is written twice and the later record's
    // enable byte and floats stay.
    const std::uint32_t bone = bones + 96 * bone_index;
    t.SetWord(record, bone);
    t.SetWord(record + 4, channels + channel_size * shape.record_channels[j]);
    for (std::uint32_t k = 0; k < 20; ++k) t.SetF(record + 0x10 + 4 * k, 0.125f * static_cast<float>((j + k) % 7) - 0.25f);
    t.SetWord(bone, locals + 64 * bone_index);
    *t.Host(bone + 4) = shape.bone_enabled.empty() || shape.bone_enabled[j] ? 1 : 0;
    for (std::uint32_t k = 0; k < 20; ++k) t.SetF(bone + 0x10 + 4 * k, 0.0625f * static_cast<float>((3 * j + k) % 11) - 0.3f);
  }
  for (std::uint32_t v = 0; v < shape.palette.size(); ++v) {
    for (std::uint32_t c = 0; c < 3; ++c) t.SetHalf(palette + 6 * v + 2 * c, shape.palette[v][c]);
  }
  return b;
}

// A slot of `n` records with random flags, keys, constants and options.
inline SlotShape RandomSlot(std::mt19937& rng, std::uint32_t n) {
  SlotShape shape;
  std::uniform_int_distribution<int> flag(0, 63), index(0, 7), half(-2000, 2000), pick(0, 9);
  std::uniform_real_distribution<float> angle(-7.0f, 7.0f), unit(0.25f, 3.0f), time(0.0f, 2.5f);
  // Times reach 2.5 while the default end is 2.0, so some slots stand past their end.
  shape.time = time(rng);
  shape.blending = pick(rng) < 4;
  shape.blend_position = pick(rng) < 2 ? 60.0f : 7.0f * unit(rng);
  for (auto& v : shape.palette) v = {static_cast<std::int16_t>(half(rng)), static_cast<std::int16_t>(half(rng)),
                                    static_cast<std::int16_t>(half(rng))};
  for (std::uint32_t j = 0; j < n; ++j) {
    ChannelSpec ch;
    ch.flags = static_cast<std::uint32_t>(flag(rng));
    // Braced lists evaluate from left to right, which fixes the order of the draws. Adding or
    // moving a draw changes what the same seed yields from there on.
    ch.divisors = {1000.0f * unit(rng), 2048.0f * unit(rng), 512.0f * unit(rng)};
    ch.translation = {unit(rng), -unit(rng), angle(rng)};
    ch.angles = {angle(rng), angle(rng), angle(rng)};
    ch.scale = {unit(rng), unit(rng), unit(rng)};
    ch.keys.clear();
    for (int k = 0; k < 6; ++k) {
      ch.keys.push_back({static_cast<std::int16_t>(index(rng)), static_cast<std::int16_t>(index(rng)),
                         static_cast<std::int16_t>(index(rng))});
    }
    shape.channels.push_back(ch);
    // About one record in five after the first takes the index before its own, so two records can
    // share a channel.
    shape.record_channels.push_back(pick(rng) < 2 && j > 0 ? j - 1 : j);
    shape.bone_enabled.push_back(pick(rng) != 0);
  }
  return shape;
}

}  // namespace qel::native::test
