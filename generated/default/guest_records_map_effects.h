#pragma once

// The demo title's map effects: a clMapEffectManager in the render
// helper owner's world list, after the gatherer, whose list holds an
// overhead wire, the live clSky (linked in after the wire when the first
// sky is built, its object word following each new sky), two grass maps
// (sort modes 0 and 2), a clBuilding the full frame has no draw for, and a
// disabled clFieldParts. The manager's gather, its world
// method, counts its walks; the guest path has no draws for map effects.
// The wire hangs low on the right, 8 in front of the camera, and the
// mode-0 grass map has one cell of grass in view there, below it.

#include <array>
#include <bit>
#include <cstdint>

#include "guest_records_effect_shaders.h"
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

// The wire and the grass maps, their links first (16 bytes each).
inline constexpr std::uint32_t kGuestElectricWireClass = 0x82002744;
inline constexpr std::uint32_t kGuestGrassMapClass = 0x820124DC;
inline constexpr std::uint32_t kDemoMapEffectWireLink = 0x82089A00;
inline constexpr std::uint32_t kDemoMapEffectGrassLink = 0x82089A10;
inline constexpr std::uint32_t kDemoMapEffectSortedGrassLink = 0x82089A20;
// The wire: its record range at +0x184 (first) and +0x188 (end), the sway
// phase at +0x190; one 96-byte record (enabled byte at +0x58, ends at
// +0x20 and +0x30, bounding centre +0x40 and radius +0x50), within the
// draw distance, where the frame's lower right corner shows it.
inline constexpr std::uint32_t kDemoWireAddress = 0x82089A40;
inline constexpr std::uint32_t kDemoWireRecords = 0x82089C40;
inline constexpr std::uint32_t kDemoWireRecordBytes = 96;
// The wire constants the title keeps at 0x82002710: squared draw distance,
// step fraction, sag-angle step, ribbon width.
inline constexpr std::uint32_t kGuestWireConstants = 0x82002710;
// Grass maps: cell size x and z (+0x454, +0x458), origin (+0x464, +0x468),
// range factor (+0x484), enabled bytes (+0x48C, +0x4E0), sub-cells per cell
// (+0x4B0), grid width and height (+0x4B8, +0x4BC; the sorted map has
// none: every cell of its walk lies outside), the sort depth of mode 2 at
// +56.
inline constexpr std::uint32_t kDemoSortedGrassMapAddress = 0x8208A200;
inline constexpr std::uint32_t kGrassMapSize = 0x500;
inline constexpr std::uint32_t kDemoGrassRecordsEnd = kDemoSortedGrassMapAddress + kGrassMapSize;
// The mode-0 map, with its draw object at +0x4E8 (declaration +0x3C, the
// word +0x40 that must differ from the declaration's +4, the technique of
// slot 4 at +172 naming its material at +16, an empty sampler list at
// +200), and its grid of 2 x 2 cells 4 units wide from (-1.5, -2): only the
// far right cell holds grass (the cell table's other entries are empty),
// one blade of type 1 standing 0.5 high at (4.5, -2, 5), drawn in the
// frame's lower right corner.
inline constexpr std::uint32_t kDemoGrassMapAddress = 0x8208A700;
inline constexpr std::uint32_t kDemoGrassMapSize = 0x600;
inline constexpr std::uint32_t kGrassDrawObjectOffset = 0x4E8;
inline constexpr std::uint32_t kDemoGrassCellTable = kDemoGrassMapAddress + kDemoGrassMapSize;
inline constexpr std::uint32_t kDemoGrassHeights = kDemoGrassCellTable + 0x20;
inline constexpr std::uint32_t kDemoGrassEntries = kDemoGrassCellTable + 0x40;
inline constexpr std::uint32_t kDemoGrassTexCoords = kDemoGrassCellTable + 0x60;  // 8 vertices of 36 bytes
inline constexpr std::uint32_t kDemoGrassDeclaration = kDemoGrassTexCoords + 8 * 36;
inline constexpr std::uint32_t kDemoGrassCellsEnd = kDemoGrassDeclaration + 0x10;
static_assert(kDemoGrassCellsEnd <= 0x8208B000);
inline constexpr std::array<float, 4> kDemoGrassColour = {0.2f, 0.6f, 0.1f, 1.0f};
// The title's grass constants (the blade heights of the 15 types lie
// above the image, at 0x82554488, and are written by the world step):
// height scale, fade range and offset, height step, placement scale, lean
// step, blade radius; and the quad list's vertices per quad and extra.
inline constexpr std::uint32_t kGuestGrassBladeHeights = 0x82554488;
inline constexpr float kDemoGrassBladeHeight = 0.5f;
inline constexpr std::uint32_t kGuestGrassConstants[7] = {0x820008D4, 0x820021E4, 0x820024A0, 0x82004FF8,
                                                          0x82009654, 0x820124CC, 0x820124D0};
inline constexpr float kDemoGrassConstants[7] = {0.8f, 1.0f, 2.0f, 0.0f, 0.25f, 0.7853982f, 1.0f};
inline constexpr std::uint32_t kGuestQuadListWords = 0x820088F0;

inline void WriteDemoGrassMap(const GuestPoker& poker, std::uint32_t map, std::uint32_t mode) {
  poker.Zero(map, kGrassMapSize);
  poker.U32(map, kGuestGrassMapClass);
  poker.U32(map + kMapEffectModeOffset, mode);
  poker.F32(map + 56, 500.0f);
  poker.F32(map + 0x454, 1.0f);
  poker.F32(map + 0x458, 1.0f);
  poker.F32(map + 0x484, 1.0f);
  poker.U8(map + 0x48C, 1);
  poker.U8(map + 0x4E0, 1);
  poker.U32(map + 0x4B0, 1);
}

inline void WriteDemoGrassCells(const GuestPoker& poker) {
  const std::uint32_t map = kDemoGrassMapAddress;
  poker.Zero(map, kDemoGrassCellsEnd - map);
  poker.U32(map, kGuestGrassMapClass);
  poker.F32(map + 56, 500.0f);
  for (std::uint32_t c = 0; c < 4; ++c) poker.F32(map + 0x19C + 4 * c, kDemoGrassColour[c]);
  poker.U32(map + 0x398, kDemoGrassTexCoords);
  poker.F32(map + 0x454, 4.0f);
  poker.F32(map + 0x458, 4.0f);
  poker.F32(map + 0x464, -1.5f);
  poker.F32(map + 0x468, -2.0f);
  const float shape[4] = {4.0f, 4.0f, 2.0f, 2.0f};
  for (std::uint32_t i = 0; i < 4; ++i) poker.F32(map + 0x474 + 4 * i, shape[i]);
  poker.F32(map + 0x484, 4.0f);
  poker.U8(map + 0x48C, 1);
  poker.U32(map + 0x498, kDemoGrassCellTable);
  poker.U32(map + 0x4A4, kDemoGrassEntries);
  poker.U32(map + 0x4B0, 1);
  poker.U32(map + 0x4B8, 2);
  poker.U32(map + 0x4BC, 2);
  poker.U32(map + 0x4C0, kDemoGrassHeights);
  poker.U8(map + 0x4E0, 1);
  const std::uint32_t block = map + kGrassDrawObjectOffset;
  poker.U32(block + 0x3C, kDemoGrassDeclaration);
  poker.U32(kDemoGrassDeclaration + 4, 1);
  poker.U32(block + 172 + 16, kDemoEffectPass);
  for (std::uint32_t cell = 0; cell < 3; ++cell) poker.U32(kDemoGrassCellTable + 4 * cell, 0x80000000u);
  poker.U32(kDemoGrassCellTable + 12, 0);
  poker.F32(kDemoGrassHeights, -2.0f);
  poker.F32(kDemoGrassHeights + 4, -1.5f);
  // Type 1 at lean 6 (turned to face the camera with its quads' corners
  // in the order the cull state keeps), offset (2, 3) placement steps,
  // base 8 steps down.
  poker.U8(kDemoGrassEntries, 0x16);
  poker.U8(kDemoGrassEntries + 1, 0x23);
  poker.U8(kDemoGrassEntries + 2, 0xFF);
  poker.U8(kDemoGrassEntries + 3, 0xF8);
  for (std::uint32_t i = 0; i < 7; ++i) poker.F32(kGuestGrassConstants[i], kDemoGrassConstants[i]);
  poker.U32(kGuestQuadListWords, 4);
  poker.U32(kGuestQuadListWords + 4, 0);
}

inline void WriteDemoMapEffects(const GuestPoker& poker) {
  // The manager's method table: slot 2 is the world list's gather.
  poker.U32(kMapEffectManagerVtable, 0);
  poker.U32(kMapEffectManagerVtable + 4, 0);
  poker.U32(kMapEffectManagerVtable + 8, kGuestMapEffectGather);
  poker.Zero(kDemoMapEffectManagerAddress, kDemoMapEffectWorldNode - kDemoMapEffectManagerAddress);
  poker.Zero(kDemoMapEffectSkyLink, kDemoMapEffectRecordsEnd - kDemoMapEffectSkyLink);
  poker.Zero(kDemoMapEffectWireLink, kDemoWireAddress - kDemoMapEffectWireLink);
  poker.U32(kDemoMapEffectManagerAddress, kMapEffectManagerVtable);
  // Without a sky yet the wire is followed by the grass maps.
  poker.U32(kDemoMapEffectManagerAddress + kMapEffectFirstOffset, kDemoMapEffectWireLink);
  poker.U32(kDemoMapEffectManagerAddress + kMapEffectEndOffset, kDemoMapEffectEndLink);
  poker.U32(kDemoMapEffectWireLink, kDemoMapEffectGrassLink);
  poker.U32(kDemoMapEffectWireLink + 8, kDemoWireAddress);
  poker.U32(kDemoMapEffectSkyLink, kDemoMapEffectGrassLink);
  poker.U32(kDemoMapEffectGrassLink, kDemoMapEffectSortedGrassLink);
  poker.U32(kDemoMapEffectGrassLink + 8, kDemoGrassMapAddress);
  poker.U32(kDemoMapEffectSortedGrassLink, kDemoMapEffectBuildingLink);
  poker.U32(kDemoMapEffectSortedGrassLink + 8, kDemoSortedGrassMapAddress);
  poker.U32(kDemoMapEffectBuildingLink, kDemoMapEffectDisabledLink);
  poker.U32(kDemoMapEffectBuildingLink + 8, kDemoBuildingAddress);
  poker.U32(kDemoMapEffectDisabledLink, kDemoMapEffectEndLink);
  poker.U32(kDemoMapEffectDisabledLink + 8, kDemoDisabledEffectAddress);
  poker.U32(kDemoBuildingAddress, kBuildingVtable);
  poker.U32(kDemoDisabledEffectAddress, kFieldPartsVtable);
  poker.U8(kDemoDisabledEffectAddress + kMapEffectHiddenOffset, 1);

  poker.F32(kGuestWireConstants, 250000.0f);
  poker.F32(kGuestWireConstants + 4, 0.125f);
  poker.F32(kGuestWireConstants + 8, 0.3926991f);
  poker.F32(kGuestWireConstants + 12, 0.2f);
  poker.Zero(kDemoWireAddress, kDemoWireRecords + kDemoWireRecordBytes - kDemoWireAddress);
  poker.U32(kDemoWireAddress, kGuestElectricWireClass);
  poker.U32(kDemoWireAddress + 0x184, kDemoWireRecords);
  poker.U32(kDemoWireAddress + 0x188, kDemoWireRecords + kDemoWireRecordBytes);
  const float ends[2][3] = {{6.0f, -2.0f, 8.0f}, {7.6f, -2.0f, 8.0f}};
  for (std::uint32_t e = 0; e < 2; ++e) {
    for (std::uint32_t c = 0; c < 3; ++c) poker.F32(kDemoWireRecords + 0x20 + 16 * e + 4 * c, ends[e][c]);
  }
  poker.F32(kDemoWireRecords + 0x40, 6.9f);
  poker.F32(kDemoWireRecords + 0x44, -2.5f);
  poker.F32(kDemoWireRecords + 0x48, 8.0f);
  poker.F32(kDemoWireRecords + 0x50, 1.5f);
  poker.U8(kDemoWireRecords + 0x58, 1);
  WriteDemoGrassCells(poker);
  WriteDemoGrassMap(poker, kDemoSortedGrassMapAddress, 2);
}

}  // namespace qel::demo
