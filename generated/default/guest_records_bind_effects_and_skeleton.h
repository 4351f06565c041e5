#pragma once

// Records the title keeps for its static world pass and its skeletal
// update, read by the host's services for them:
// - the static group's bind-effects record: six table headers {table, -,
//   count} (constants at +0, +24, +36 and +60, the second and fourth live;
//   textures of stage 0 at +72 and of stage 1 at +84), their tables, and
//   the group material's binding lists the tables are matched against;
// - the static groups' material binding lists, which their shader pair
//   names: {the vertex shader they were made for, constant bindings,
//   count, texture bindings, count}, one binding per vertex global the
//   material array's rebuild names (the world at c0, the view-projection
//   at c4, four registers each, live), no textures;
// - the skinned strip's animation slot: twelve slot records, each with its
//   channel (constant translation, Euler angles and scale) and its bone,
//   whose node local matrix the update writes.

#include <array>
#include <cstdint>

#include "guest_records_between_frames.h"
#include "guest_records_model_instances.h"
#include "guest_records_render_registry.h"
#include "guest_records_static_shaders.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoBindEffectsAddress = 0x82027000;
inline constexpr std::array<std::uint32_t, 4> kBindEffectsConstantHeaders = {0, 24, 36, 60};
inline constexpr std::array<std::uint32_t, 2> kBindEffectsTextureHeaders = {72, 84};
inline constexpr std::array<std::uint32_t, 4> kDemoBindEffectsConstantCounts = {1, 2, 0, 1};
inline constexpr std::array<std::uint32_t, 2> kDemoBindEffectsTextureCounts = {1, 1};
inline constexpr std::uint32_t kDemoBindEffectsTablesAddress = kDemoBindEffectsAddress + 0x80;
inline constexpr std::uint32_t kBindEffectsTableStride = 0x20;
// The stage 1 table: one 8-byte element per texture.
inline constexpr std::uint32_t kDemoBindEffectsStageOneTable = kDemoBindEffectsAddress + 0x100;

// The material's lists: {constant list, count, texture list, count}; a
// constant binding is {kind byte, -, -, -, byte offset, default, size}, a
// texture binding ten words, the second the texture.
inline constexpr std::uint32_t kDemoBindingListsAddress = kDemoBindEffectsAddress + 0x130;
inline constexpr std::uint32_t kDemoConstantBindingsAddress = kDemoBindEffectsAddress + 0x140;
inline constexpr std::uint32_t kConstantBindingSize = 16;
inline constexpr std::uint32_t kDemoTextureBindingsAddress = kDemoBindEffectsAddress + 0x180;
inline constexpr std::uint32_t kTextureBindingSize = 40;
inline constexpr std::uint32_t kDemoStaticGroupConstantBindingsAddress = kDemoStaticGroupBindingListsAddress + 0x20;
inline constexpr std::uint32_t kDemoStaticGroupConstantBindings = 2;
inline constexpr std::uint32_t kDemoStaticGroupBindingRegisters = 4;
inline constexpr std::uint32_t kDemoBindEffectsSize = kDemoStaticGroupConstantBindingsAddress +
                                                      kDemoStaticGroupConstantBindings * kConstantBindingSize -
                                                      kDemoBindEffectsAddress;

static_assert(kDemoTextureBindingsAddress + 2 * kTextureBindingSize <= kDemoStaticGroupBindingListsAddress);

static_assert(kDemoBindEffectsTablesAddress + 4 * kBindEffectsTableStride <= kDemoBindEffectsStageOneTable);
static_assert(kDemoBindEffectsStageOneTable + 8 * kDemoBindEffectsTextureCounts[1] <= kDemoBindingListsAddress);
static_assert(kDemoConstantBindingsAddress + 4 * kConstantBindingSize <= kDemoTextureBindingsAddress);

struct DemoConstantBinding {
  std::uint8_t kind = 0;
  std::uint32_t offset = 0;
  std::uint32_t default_value = 0;
  std::uint32_t size = 0;
};
// The world's first row, its tint and two scalars of the group material.
inline constexpr std::array<DemoConstantBinding, 4> kDemoConstantBindings = {{
    {1, 0, 0, 16},
    {1, 16, 0x3F800000, 16},
    {2, 32, 0x3F800000, 4},
    {2, 48, 0, 4},
}};
// The presentation material's first texture (guest_records_material.h,
// which includes this file before its own records).
inline constexpr std::uint32_t kDemoBindEffectsTexture = 0x82028300;

inline void WriteDemoBindEffects(const GuestPoker& poker) {
  const std::uint32_t record = kDemoBindEffectsAddress;
  std::uint32_t element = 0;
  for (std::size_t t = 0; t < 4; ++t) {
    const std::uint32_t table = kDemoBindEffectsTablesAddress + static_cast<std::uint32_t>(t) * kBindEffectsTableStride;
    poker.U32(record + kBindEffectsConstantHeaders[t], table);
    poker.U32(record + kBindEffectsConstantHeaders[t] + 8, kDemoBindEffectsConstantCounts[t]);
    // Every element's first word is its value, 16 bytes apart.
    for (std::uint32_t i = 0; i < kDemoBindEffectsConstantCounts[t]; ++i, ++element) {
      poker.F32(table + 16 * i, 0.25f * static_cast<float>(element + 1));
    }
  }
  poker.U32(record + kBindEffectsTextureHeaders[0], 0);
  poker.U32(record + kBindEffectsTextureHeaders[0] + 8, kDemoBindEffectsTextureCounts[0]);
  poker.U32(record + kBindEffectsTextureHeaders[1], kDemoBindEffectsStageOneTable);
  poker.U32(record + kBindEffectsTextureHeaders[1] + 8, kDemoBindEffectsTextureCounts[1]);

  poker.U32(kDemoBindingListsAddress, kDemoConstantBindingsAddress);
  poker.U32(kDemoBindingListsAddress + 4, static_cast<std::uint32_t>(kDemoConstantBindings.size()));
  poker.U32(kDemoBindingListsAddress + 8, kDemoTextureBindingsAddress);
  poker.U32(kDemoBindingListsAddress + 12, 2);
  for (std::uint32_t i = 0; i < kDemoConstantBindings.size(); ++i) {
    const DemoConstantBinding& binding = kDemoConstantBindings[i];
    const std::uint32_t at = kDemoConstantBindingsAddress + i * kConstantBindingSize;
    poker.U8(at, binding.kind);
    poker.U32(at + 4, binding.offset);
    poker.U32(at + 8, binding.default_value);
    poker.U32(at + 12, binding.size);
  }
  // Slot 0 of stage 0 names the texture itself; stage 1's comes from its table.
  for (std::uint32_t i = 0; i < 2; ++i) {
    const std::uint32_t at = kDemoTextureBindingsAddress + i * kTextureBindingSize;
    poker.U32(at, i);
    poker.U32(at + 4, i == 0 ? kDemoBindEffectsTexture : 0);
    for (std::uint32_t w = 2; w < 10; ++w) poker.U32(at + 4 * w, 0);
  }
}

inline void WriteDemoStaticGroupBindingLists(const GuestPoker& poker) {
  poker.U32(kDemoStaticGroupBindingListsAddress, kDemoStaticVertexShader);
  poker.U32(kDemoStaticGroupBindingListsAddress + 4, kDemoStaticGroupConstantBindingsAddress);
  poker.U32(kDemoStaticGroupBindingListsAddress + 8, kDemoStaticGroupConstantBindings);
  poker.U32(kDemoStaticGroupBindingListsAddress + 12, 0);
  poker.U32(kDemoStaticGroupBindingListsAddress + 16, 0);
  for (std::uint32_t i = 0; i < kDemoStaticGroupConstantBindings; ++i) {
    const std::uint32_t at = kDemoStaticGroupConstantBindingsAddress + i * kConstantBindingSize;
    poker.U8(at, 0);
    poker.U32(at + 4, i * kDemoStaticGroupBindingRegisters);
    poker.U32(at + 8, 0);
    poker.U32(at + 12, kDemoStaticGroupBindingRegisters);
  }
}

// --- The strip's skeleton (its bones are the skinned strip model's).
inline constexpr std::uint32_t kDemoStripSlotAddress = 0x82025000;
inline constexpr std::uint32_t kDemoStripSlotRecordsAddress = kDemoStripSlotAddress + 0x080;
inline constexpr std::uint32_t kDemoStripChannelsAddress = kDemoStripSlotAddress + 0x500;
inline constexpr std::uint32_t kDemoStripBonesAddress = kDemoStripSlotAddress + 0x800;
inline constexpr std::uint32_t kDemoStripLocalsAddress = kDemoStripSlotAddress + 0xC80;
inline constexpr std::uint32_t kDemoStripPaletteAddress = kDemoStripSlotAddress + 0xF80;
inline constexpr std::uint32_t kDemoStripSkeletonSize = kDemoStripPaletteAddress + 6 - kDemoStripSlotAddress;

// Animation slot.
inline constexpr std::uint32_t kSlotRecords = 0x0C;
inline constexpr std::uint32_t kSlotCount = 0x14;
inline constexpr std::uint32_t kSlotPalette = 0x18;
inline constexpr std::uint32_t kSlotTime = 0x20;
inline constexpr std::uint32_t kSlotEnd = 0x24;
// Slot record and bone record (96 bytes each); the bone keeps its stored
// rows, translation and scale at the slot record's offsets.
inline constexpr std::uint32_t kSlotRecordSize = 0x60;
inline constexpr std::uint32_t kSlotRecordBone = 0x00;
inline constexpr std::uint32_t kSlotRecordChannel = 0x04;
inline constexpr std::uint32_t kSlotRecordRows = 0x10;
inline constexpr std::uint32_t kSlotRecordTranslation = 0x40;
inline constexpr std::uint32_t kSlotRecordScale = 0x50;
inline constexpr std::uint32_t kBoneRecordSize = 0x60;
inline constexpr std::uint32_t kBoneLocal = 0x00;
inline constexpr std::uint32_t kBoneEnabled = 0x04;
// Channel (64 bytes).
inline constexpr std::uint32_t kChannelSize = 0x40;
inline constexpr std::uint32_t kChannelFlags = 0x04;
inline constexpr std::uint32_t kChannelDivisors = 0x08;
inline constexpr std::uint32_t kChannelTranslation = 0x1C;
inline constexpr std::uint32_t kChannelAngles = 0x28;
inline constexpr std::uint32_t kChannelScale = 0x34;
inline constexpr std::uint32_t kChannelConstantEverything = 0x08 | 0x10 | 0x20;

static_assert(kDemoStripSlotRecordsAddress + kDemoStripBones * kSlotRecordSize <= kDemoStripChannelsAddress);
static_assert(kDemoStripChannelsAddress + kDemoStripBones * kChannelSize <= kDemoStripBonesAddress);
static_assert(kDemoStripBonesAddress + kDemoStripBones * kBoneRecordSize <= kDemoStripLocalsAddress);
static_assert(kDemoStripLocalsAddress + kDemoStripBones * 64 <= kDemoStripPaletteAddress);

// Each bone a quarter along x from its parent and bent a little more about z.
inline constexpr float kDemoStripBoneLength = 0.25f;
inline constexpr float kDemoStripBend = 0.08f;
inline std::array<float, 3> DemoStripAngles(std::uint32_t bone) {
  return {0.0f, 0.0f, kDemoStripBend * static_cast<float>(bone)};
}

inline void WriteDemoStripSkeleton(const GuestPoker& poker) {
  poker.U32(kDemoStripSlotAddress + kSlotRecords, kDemoStripSlotRecordsAddress);
  poker.U32(kDemoStripSlotAddress + kSlotCount, kDemoStripBones);
  poker.U32(kDemoStripSlotAddress + kSlotPalette, kDemoStripPaletteAddress);
  poker.F32(kDemoStripSlotAddress + kSlotTime, 0.0f);
  poker.F32(kDemoStripSlotAddress + kSlotEnd, 1.0f);
  const std::array<float, 12> rows = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  for (std::uint32_t i = 0; i < kDemoStripBones; ++i) {
    const std::uint32_t record = kDemoStripSlotRecordsAddress + i * kSlotRecordSize;
    const std::uint32_t channel = kDemoStripChannelsAddress + i * kChannelSize;
    const std::uint32_t bone = kDemoStripBonesAddress + i * kBoneRecordSize;
    poker.U32(record + kSlotRecordBone, bone);
    poker.U32(record + kSlotRecordChannel, channel);
    for (std::uint32_t k = 0; k < 12; ++k) {
      poker.F32(record + kSlotRecordRows + 4 * k, rows[k]);
      poker.F32(bone + kSlotRecordRows + 4 * k, rows[k]);
    }
    for (std::uint32_t k = 0; k < 4; ++k) {
      poker.F32(record + kSlotRecordTranslation + 4 * k, k == 3 ? 1.0f : 0.0f);
      poker.F32(record + kSlotRecordScale + 4 * k, 1.0f);
      poker.F32(bone + kSlotRecordTranslation + 4 * k, k == 3 ? 1.0f : 0.0f);
      poker.F32(bone + kSlotRecordScale + 4 * k, 1.0f);
    }
    poker.U32(channel + kChannelFlags, kChannelConstantEverything);
    for (std::uint32_t k = 0; k < 3; ++k) poker.F32(channel + kChannelDivisors + 4 * k, 1.0f);
    const std::array<float, 3> angles = DemoStripAngles(i);
    for (std::uint32_t k = 0; k < 3; ++k) {
      poker.F32(channel + kChannelTranslation + 4 * k, k == 0 ? kDemoStripBoneLength : 0.0f);
      poker.F32(channel + kChannelAngles + 4 * k, angles[k]);
      poker.F32(channel + kChannelScale + 4 * k, 1.0f);
    }
    poker.U32(bone + kBoneLocal, kDemoStripLocalsAddress + 64 * i);
    poker.U8(bone + kBoneEnabled, 1);
    poker.Matrix(kDemoStripLocalsAddress + 64 * i, kIdentityMatrix);
  }
  // One palette vector (three 16-bit zeros): a slot without one has nothing to evaluate.
  poker.Zero(kDemoStripPaletteAddress, 6);
}

inline void WriteDemoBindEffectsAndSkeleton(const GuestPoker& poker) {
  WriteDemoBindEffects(poker);
  WriteDemoStaticGroupBindingLists(poker);
  WriteDemoStripSkeleton(poker);
}

}  // namespace qel::demo
