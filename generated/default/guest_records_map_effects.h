#pragma once

// The demo title's map effects: a clMapEffectManager in the render
// helper owner's world list, after the gatherer, whose list holds the live
// clSky (linked in at the head when the first sky is built, its object
// word following each new sky), a clBuilding the full frame has no draw
// for, and a disabled clFieldParts. The manager's gather, its world
// method, counts its walks; the guest path has no draws for map effects.

#include <cstdint>

#include "guest_records_render_registry.h"

namespace qel::demo {

// The guest class table's method tables and classes.
inline constexpr std::uint32_t kMapEffectManagerVtable = 0x82002214;
inline constexpr std::uint32_t kBuildingVtable = 0x820026BC;
inline constexpr std::uint32_t kFieldPartsVtable = 0x82002760;
inline constexpr std::uint32_t kGuestMapEffectGather = 0x821A70E0;

// The manager: vtable, walks so far at +4, first link at +48, end sentinel
// at +60.
inline constexpr std::uint32_t kDemoMapEffectManagerAddress = 0x82089800;
inline constexpr std::uint32_t kMapEffectWalksOffset = 4;
inline constexpr std::uint32_t kMapEffectFirstOffset = 48;
inline constexpr std::uint32_t kMapEffectEndOffset = 60;
// The manager's node in the world list, linked in after the gatherer's by
// the render helper's records (guest_records_frame_loop.h).
inline constexpr std::uint32_t kDemoMapEffectWorldNode = 0x82089840;
// The list's links, 16 bytes each: the sky's, the building's, the disabled
// member's, then the end sentinel.
inline constexpr std::uint32_t kDemoMapEffectSkyLink = 0x82089860;
inline constexpr std::uint32_t kDemoMapEffectBuildingLink = 0x82089870;
inline constexpr std::uint32_t kDemoMapEffectDisabledLink = 0x82089880;
inline constexpr std::uint32_t kDemoMapEffectEndLink = 0x82089890;
// Map-effect objects: vtable, draw mode at +52, hidden bytes at +64, +65.
inline constexpr std::uint32_t kDemoBuildingAddress = 0x82089900;
inline constexpr std::uint32_t kDemoDisabledEffectAddress = 0x82089980;
inline constexpr std::uint32_t kMapEffectObjectSize = 0x80;
inline constexpr std::uint32_t kMapEffectModeOffset = 52;
inline constexpr std::uint32_t kMapEffectHiddenOffset = 64;
inline constexpr std::uint32_t kDemoMapEffectRecordsEnd = kDemoDisabledEffectAddress + kMapEffectObjectSize;

inline void WriteDemoMapEffects(const GuestPoker& poker) {
  // The manager's method table: slot 2 is the world list's gather.
  poker.U32(kMapEffectManagerVtable, 0);
  poker.U32(kMapEffectManagerVtable + 4, 0);
  poker.U32(kMapEffectManagerVtable + 8, kGuestMapEffectGather);
  poker.Zero(kDemoMapEffectManagerAddress, kDemoMapEffectWorldNode - kDemoMapEffectManagerAddress);
  poker.Zero(kDemoMapEffectSkyLink, kDemoMapEffectRecordsEnd - kDemoMapEffectSkyLink);
  poker.U32(kDemoMapEffectManagerAddress, kMapEffectManagerVtable);
  // Without a sky yet the list starts at the building.
  poker.U32(kDemoMapEffectManagerAddress + kMapEffectFirstOffset, kDemoMapEffectBuildingLink);
  poker.U32(kDemoMapEffectManagerAddress + kMapEffectEndOffset, kDemoMapEffectEndLink);
  poker.U32(kDemoMapEffectSkyLink, kDemoMapEffectBuildingLink);
  poker.U32(kDemoMapEffectBuildingLink, kDemoMapEffectDisabledLink);
  poker.U32(kDemoMapEffectBuildingLink + 8, kDemoBuildingAddress);
  poker.U32(kDemoMapEffectDisabledLink, kDemoMapEffectEndLink);
  poker.U32(kDemoMapEffectDisabledLink + 8, kDemoDisabledEffectAddress);
  poker.U32(kDemoBuildingAddress, kBuildingVtable);
  poker.U32(kDemoDisabledEffectAddress, kFieldPartsVtable);
  poker.U8(kDemoDisabledEffectAddress + kMapEffectHiddenOffset, 1);
}

}  // namespace qel::demo
