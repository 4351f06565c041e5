#pragma once

// The pass records the demo's registered models draw with: the tree's, the
// render list's box (the broken object's and the dummy's) and the strip's
// two resources. Their materials name two pass records here, each a
// material on the static group's shaders placing its model by the entry's
// world ("g_mWorld") and the camera's view-projection; both share one
// shader chain and one vertex global table. Laid out and published at the
// static shaders' start, before any model is registered; until then a
// model's material names no pass record.

#include <array>
#include <cstdint>

#include "guest_records_between_frames.h"
#include "guest_records_model_instances.h"
#include "guest_records_render_list.h"
#include "guest_records_render_registry.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoModelPassesAddress = 0x82089000;
inline constexpr std::uint32_t kDemoModelPassCount = 2;
inline constexpr std::uint32_t kDemoModelPassChain = kDemoModelPassesAddress + 0x100;  // {vertex object, pixel object}
inline constexpr std::uint32_t kDemoModelPassVertexObject = kDemoModelPassChain + 0x10;  // {vertex shader, pixel object}
inline constexpr std::uint32_t kDemoModelPassPixelObject = kDemoModelPassChain + 0x20;   // {-, pixel shader}
inline constexpr std::uint32_t kDemoModelPassGlobals = kDemoModelPassChain + 0x40;       // two of 16 bytes
inline constexpr std::uint32_t kDemoModelPassVectors = kDemoModelPassChain + 0x60;       // two of 16 bytes
inline constexpr std::uint32_t kDemoModelPassNames = kDemoModelPassChain + 0x80;         // two of 32 bytes
inline constexpr std::uint32_t kDemoModelPassWorld = kDemoModelPassChain + 0xC0;         // 64 bytes
inline constexpr std::uint32_t kDemoModelPassesEnd = kDemoModelPassWorld + 64;
inline constexpr std::uint32_t kDemoModelPassGlobalsOffset = 24;  // {table, -, count}
inline constexpr std::uint32_t kDemoModelPassChainOffset = 108;
static_assert(kDemoModelPassesAddress + kDemoModelPassCount * kModelPassSize <= kDemoModelPassChain);
static_assert(kDemoModelPassesEnd <= 0x82089800);

inline bool IsDemoModelPass(std::uint32_t record) {
  return record >= kDemoModelPassesAddress && record < kDemoModelPassesAddress + kDemoModelPassCount * kModelPassSize &&
         (record - kDemoModelPassesAddress) % kModelPassSize == 0;
}

// The materials of the registered models' resources.
inline constexpr std::array<std::uint32_t, 4> kDemoModelPassMaterials = {
    kDemoRenderModelStorage + 0xA0, kDemoRenderListModel + 0xA0, kDemoStripResources[0] + 0xA0,
    kDemoStripResources[1] + 0xA0};

// The two records and the chain they share (the caller publishes each).
inline void WriteDemoModelPasses(const GuestPoker& poker, std::uint32_t vertex_shader, std::uint32_t pixel_shader) {
  poker.Zero(kDemoModelPassesAddress, kDemoModelPassesEnd - kDemoModelPassesAddress);
  poker.U32(kDemoModelPassChain, kDemoModelPassVertexObject);
  poker.U32(kDemoModelPassChain + 4, kDemoModelPassPixelObject);
  poker.U32(kDemoModelPassVertexObject, vertex_shader);
  poker.U32(kDemoModelPassVertexObject + 4, kDemoModelPassPixelObject);
  poker.U32(kDemoModelPassPixelObject + 4, pixel_shader);
  poker.Matrix(kDemoModelPassWorld, kIdentityMatrix);
  const char* const names[2] = {"g_mWorld", "g_mViewProjection"};
  const std::uint32_t values[2] = {kDemoModelPassWorld, kDemoCameraViewsAddress + kCameraViewMatricesOffset + 128};
  for (std::uint32_t i = 0; i < 2; ++i) {
    const std::uint32_t name = kDemoModelPassNames + 32 * i;
    for (std::uint32_t c = 0; names[i][c] != 0; ++c) poker.U8(name + c, static_cast<std::uint8_t>(names[i][c]));
    const std::uint32_t vector = kDemoModelPassVectors + 16 * i;
    poker.U32(vector, values[i]);
    poker.U32(vector + 8, 4);
    const std::uint32_t entry = kDemoModelPassGlobals + 16 * i;
    poker.U32(entry, vector);
    poker.U32(entry + 4, name);
    poker.U32(entry + 8, 4);
    poker.U32(entry + 12, 4 * i);
  }
  for (std::uint32_t p = 0; p < kDemoModelPassCount; ++p) {
    const std::uint32_t record = kDemoModelPassesAddress + kModelPassSize * p;
    poker.U32(record + kDemoModelPassGlobalsOffset, kDemoModelPassGlobals);
    poker.U32(record + kDemoModelPassGlobalsOffset + 8, 2);
    poker.U32(record + kDemoModelPassChainOffset, kDemoModelPassChain);
  }
}

inline bool DemoModelPassesReady(const GuestPoker& poker) {
  return poker.Word(kDemoModelPassesAddress + kDemoModelPassChainOffset) == kDemoModelPassChain;
}

// A model material drawn with the demo's pass records once they stand;
// before, with none.
inline void UseDemoModelPasses(const GuestPoker& poker, std::uint32_t material) {
  const bool ready = DemoModelPassesReady(poker);
  poker.U32(material + 16, ready ? kDemoModelPassesAddress : 0);
  poker.U32(material + 24, ready ? kDemoModelPassCount : 0);
}

}  // namespace qel::demo
