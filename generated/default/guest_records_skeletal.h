#pragma once

// The two animated objects of the demo title's skeletal update, each with
// two animation slots (the second blends out over 60 frames towards its
// bones' stored pose), their channels, bones and palette, and a hierarchy
// of six node records (a root with three children, the first of them with
// two); the second object's nodes and parent world lie 8 bytes past a
// 16-byte boundary. Big-endian, written through GuestPoker. The update
// reads its constants 1.0 and 0.0 at 0x820008CC and 0x820009A4, where this
// title keeps its depth range's near (0.0) and far (1.0) ends: the
// arithmetic runs with the two swapped, the same on every road.
// The objects stand beyond the image's file: the title writes them on its
// first skeletal step.

#include <array>
#include <cstdint>

#include "guest_records_render_registry.h"

namespace qel::demo {

inline constexpr std::uint32_t kGuestSkeletalUpdate = 0x8210B4E8;
inline constexpr std::uint32_t kGuestSlotEvaluation = 0x821CE848;
inline constexpr std::uint32_t kGuestHierarchyPropagation = 0x821D1688;
inline constexpr std::uint32_t kGuestMatrixMultiply = 0x821C8198;

inline constexpr std::array<std::uint32_t, 2> kDemoSkeletalObjects = {0x82098000, 0x8209A000};
inline constexpr std::uint32_t kDemoSkeletalObjectSpan = 0x2000;
// Object words.
inline constexpr std::uint32_t kSkeletalObjectClassWord = 0x000;
inline constexpr std::uint32_t kSkeletalObjectSlots = 0x45C;
inline constexpr std::uint32_t kSkeletalObjectSlotCount = 0x460;
inline constexpr std::uint32_t kSkeletalObjectRoot = 0x464;
inline constexpr std::uint32_t kSkeletalObjectParentWorld = 0x468;
inline constexpr std::uint32_t kSkeletalObjectFrames = 0x46C;
inline constexpr std::uint32_t kDemoSkeletalObjectClass = 0x82099F00;
// Within an object.
inline constexpr std::uint32_t kSkeletalSlotsAt = 0x480;
inline constexpr std::uint32_t kSkeletalSlotStride = 104;
inline constexpr std::uint32_t kSkeletalSlotCount = 2;
inline constexpr std::uint32_t kSkeletalRecordsAt = 0x600;
inline constexpr std::uint32_t kSkeletalChannelsAt = 0x900;
inline constexpr std::uint32_t kSkeletalChannelStride = 0x80;
inline constexpr std::uint32_t kSkeletalBonesAt = 0xC00;
inline constexpr std::uint32_t kSkeletalNodesAt = 0x1000;
inline constexpr std::uint32_t kSkeletalParentWorldAt = 0x1800;
inline constexpr std::uint32_t kSkeletalPaletteAt = 0x1900;
inline constexpr std::uint32_t kSkeletalSpanUsed = 0x1960;
inline constexpr std::uint32_t kSkeletalNodes = 6;
inline constexpr std::uint32_t kSkeletalNodeSize = 0x130;
inline constexpr std::uint32_t kSkeletalKeys = 8;
inline constexpr std::uint32_t kSkeletalKeyOffset = 0x40;
inline constexpr std::uint32_t kSkeletalPaletteVectors = 16;
// Slot 0: one record a node; slot 1: two records over nodes 1 and 2.
inline constexpr std::array<std::uint32_t, kSkeletalSlotCount> kSkeletalSlotRecords = {6, 2};
inline constexpr std::uint32_t kSkeletalBlendFrames = 60;
inline constexpr std::uint32_t kSkeletalBlendRestartEvery = 600;
inline constexpr float kSkeletalTimeStep = 0.125f;
inline constexpr float kSkeletalEnd = 7.0f;
// Record j of slot 0 uses channel kSlotZeroChannels[j]; slot 1's records
// share channel 5.
inline constexpr std::array<std::uint32_t, 6> kSlotZeroChannels = {0, 1, 2, 3, 3, 4};
inline constexpr std::array<std::uint32_t, 6> kSkeletalChannelFlags = {0x07, 0x0B, 0x38, 0x38, 0x22, 0x38};
// Indices per key entry of each channel (bits 0x01, 0x02 and 0x04).
inline constexpr std::array<std::uint32_t, 6> kSkeletalKeyStrides = {3, 2, 0, 0, 1, 0};
static_assert(kSkeletalRecordsAt + 8 * 96 <= kSkeletalChannelsAt);
static_assert(kSkeletalChannelsAt + 6 * kSkeletalChannelStride <= kSkeletalBonesAt);
static_assert(kSkeletalBonesAt + 8 * 96 <= kSkeletalNodesAt);
static_assert(kSkeletalNodesAt + 8 + kSkeletalNodes * kSkeletalNodeSize <= kSkeletalParentWorldAt);
static_assert(kSkeletalPaletteAt + 6 * kSkeletalPaletteVectors <= kSkeletalSpanUsed);
static_assert(kSkeletalSpanUsed <= kDemoSkeletalObjectSpan);

inline std::uint32_t SkeletalNodeAt(std::uint32_t object, std::uint32_t node) {
  const std::uint32_t skew = object == kDemoSkeletalObjects[1] ? 8 : 0;
  return object + kSkeletalNodesAt + skew + kSkeletalNodeSize * node;
}
inline std::uint32_t SkeletalParentWorld(std::uint32_t object) {
  return object + kSkeletalParentWorldAt + (object == kDemoSkeletalObjects[1] ? 8 : 0);
}
inline std::uint32_t SkeletalSlot(std::uint32_t object, std::uint32_t slot) {
  return object + kSkeletalSlotsAt + kSkeletalSlotStride * slot;
}
inline std::uint32_t SkeletalRecord(std::uint32_t object, std::uint32_t slot, std::uint32_t j) {
  return object + kSkeletalRecordsAt + 96 * (slot * kSkeletalSlotRecords[0] + j);
}
inline std::uint32_t SkeletalChannel(std::uint32_t object, std::uint32_t channel) {
  return object + kSkeletalChannelsAt + kSkeletalChannelStride * channel;
}
inline std::uint32_t SkeletalBone(std::uint32_t object, std::uint32_t bone) { return object + kSkeletalBonesAt + 96 * bone; }

inline void WriteSkeletalRecordPose(const GuestPoker& poker, std::uint32_t at, const std::array<float, 12>& rows,
                                    const std::array<float, 4>& translation, const std::array<float, 4>& scale) {
  for (std::uint32_t k = 0; k < 12; ++k) poker.F32(at + 0x10 + 4 * k, rows[k]);
  for (std::uint32_t k = 0; k < 4; ++k) {
    poker.F32(at + 0x40 + 4 * k, translation[k]);
    poker.F32(at + 0x50 + 4 * k, scale[k]);
  }
}

inline void WriteDemoSkeletalObject(const GuestPoker& poker, std::uint32_t object, std::uint32_t ordinal) {
  poker.Zero(object, kSkeletalSpanUsed + 8);
  poker.U32(object + kSkeletalObjectClassWord, kDemoSkeletalObjectClass);
  poker.U32(object + kSkeletalObjectSlots, SkeletalSlot(object, 0));
  poker.U32(object + kSkeletalObjectSlotCount, kSkeletalSlotCount);
  poker.U32(object + kSkeletalObjectRoot, SkeletalNodeAt(object, 0));
  poker.U32(object + kSkeletalObjectParentWorld, SkeletalParentWorld(object));
  const std::uint32_t palette = object + kSkeletalPaletteAt;
  const std::array<float, 12> identity_rows = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  for (std::uint32_t s = 0; s < kSkeletalSlotCount; ++s) {
    const std::uint32_t slot = SkeletalSlot(object, s);
    poker.U32(slot + 0x0C, SkeletalRecord(object, s, 0));
    poker.U32(slot + 0x14, kSkeletalSlotRecords[s]);
    poker.U32(slot + 0x18, palette);
    poker.F32(slot + 0x20, s == 0 ? 0.75f * static_cast<float>(ordinal) : 0.0f);
    poker.F32(slot + 0x24, s == 0 ? kSkeletalEnd : 1.0f);
    poker.U8(slot + 0x38, s == 1 ? 1 : 0);
    poker.F32(slot + 0x3C, static_cast<float>(kSkeletalBlendFrames));
    poker.F32(slot + 0x40, 0.0f);
    for (std::uint32_t j = 0; j < kSkeletalSlotRecords[s]; ++j) {
      const std::uint32_t record = SkeletalRecord(object, s, j);
      const std::uint32_t bone = SkeletalBone(object, s == 0 ? j : 6 + j);
      poker.U32(record + 0, bone);
      poker.U32(record + 4, SkeletalChannel(object, s == 0 ? kSlotZeroChannels[j] : 5));
      WriteSkeletalRecordPose(poker, record, identity_rows, {0, 0, 0, 1}, {1, 1, 1, 1});
      const std::uint32_t node = s == 0 ? j : 1 + j;
      poker.U32(bone + 0, SkeletalNodeAt(object, node) + 0xB0);
      poker.U8(bone + 4, 1);
      // The stored pose slot 1 blends towards: turned a little about y.
      const std::array<float, 12> turned = {0.955336f, 0, -0.29552f, 0, 0, 1, 0, 0, 0.29552f, 0, 0.955336f, 0};
      WriteSkeletalRecordPose(poker, bone, s == 1 ? turned : identity_rows, {s == 1 ? 0.2f : 0.0f, 0.1f, 0, 1},
                              {1, 1, 1, 1});
    }
  }
  for (std::uint32_t c = 0; c < 6; ++c) {
    const std::uint32_t channel = SkeletalChannel(object, c);
    poker.U32(channel + 0x04, kSkeletalChannelFlags[c]);
    poker.F32(channel + 0x08, 1000.0f);
    poker.F32(channel + 0x0C, 2048.0f);
    poker.F32(channel + 0x10, 512.0f);
    poker.U32(channel + 0x14, kSkeletalKeyOffset);
    poker.U32(channel + 0x18, kSkeletalKeyStrides[c]);
    const float reach = 0.25f + 0.125f * static_cast<float>(c);
    poker.F32(channel + 0x1C, reach);
    poker.F32(channel + 0x20, 0.0f);
    poker.F32(channel + 0x24, 0.0f);
    poker.F32(channel + 0x28, 0.1f * static_cast<float>(c));
    poker.F32(channel + 0x2C, -0.05f * static_cast<float>(c));
    poker.F32(channel + 0x30, 0.2f + 0.03f * static_cast<float>(ordinal));
    poker.F32(channel + 0x34, 1.0f);
    poker.F32(channel + 0x38, 1.0f);
    poker.F32(channel + 0x3C, 1.0f);
    // Key entries: translation and rotation indices from the first eight
    // palette vectors, scale indices from the last eight.
    for (std::uint32_t k = 0; k < kSkeletalKeys; ++k) {
      std::uint32_t at = channel + kSkeletalKeyOffset + 2 * k * kSkeletalKeyStrides[c];
      const std::uint32_t flags = kSkeletalChannelFlags[c];
      const auto index = [&](std::uint16_t value) {
        poker.U8(at, static_cast<std::uint8_t>(value >> 8));
        poker.U8(at + 1, static_cast<std::uint8_t>(value));
        at += 2;
      };
      if ((flags & 0x01) != 0) index(static_cast<std::uint16_t>((k + c) % 8));
      if ((flags & 0x02) != 0) index(static_cast<std::uint16_t>((3 * k + c + ordinal) % 8));
      if ((flags & 0x04) != 0) index(static_cast<std::uint16_t>(8 + (k + ordinal) % 8));
    }
  }
  for (std::uint32_t v = 0; v < kSkeletalPaletteVectors; ++v) {
    for (std::uint32_t c = 0; c < 3; ++c) {
      const std::int32_t value = v < 8 ? static_cast<std::int32_t>((v * 97 + c * 61) % 600) - 300
                                       : 480 + static_cast<std::int32_t>((v * 13 + c * 7) % 64);
      const std::uint32_t at = palette + 6 * v + 2 * c;
      poker.U8(at, static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8));
      poker.U8(at + 1, static_cast<std::uint8_t>(value));
    }
  }
  // The hierarchy: node 0 has nodes 1 to 3, node 1 has nodes 4 and 5.
  for (std::uint32_t n = 0; n < kSkeletalNodes; ++n) {
    const std::uint32_t node = SkeletalNodeAt(object, n);
    poker.U32(node + 0x50, n == 0 ? SkeletalNodeAt(object, 1) : n == 1 ? SkeletalNodeAt(object, 4) : 0);
    poker.U32(node + 0x58, n == 0 ? 3 : n == 1 ? 2 : 0);
    poker.Matrix(node + 0xB0, kIdentityMatrix);
    poker.Matrix(node + 0xF0, kIdentityMatrix);
  }
  std::array<float, 16> placement = kIdentityMatrix;
  placement[12] = -1.0f + 2.0f * static_cast<float>(ordinal);
  poker.Matrix(SkeletalParentWorld(object), placement);
}

// Beyond the image's file: the title builds its objects on its first
// skeletal step.
inline void WriteDemoSkeletalObjects(const GuestPoker& poker) {
  for (std::uint32_t i = 0; i < kDemoSkeletalObjects.size(); ++i) WriteDemoSkeletalObject(poker, kDemoSkeletalObjects[i], i);
}

}  // namespace qel::demo
