#pragma once

// The demo world's structure events and its source's visibility refreshes:
// the guest routines the static walk counts as structure changes (0x821C7740
// rebuilds a cell through the untagged cell initialiser; 0x821C5730,
// 0x821C5488 and 0x821C49A0 call one another in that order), the owner
// teardown that forgets only what the enabled options made, and the two
// visibility refreshes of a scene source (r3 the source; r4 its bounds, at
// source + 288).

#include <cstdint>

namespace qel::demo {

inline constexpr std::uint32_t kGuestStructureRebuild = 0x821C7740;   // r3 cell
inline constexpr std::uint32_t kGuestStructureChange = 0x821C5730;
inline constexpr std::uint32_t kGuestStructureChangeInner = 0x821C5488;
inline constexpr std::uint32_t kGuestStructureChangeLast = 0x821C49A0;
inline constexpr std::uint32_t kGuestCellInitUntagged = 0x821C4EB8;   // r3 cell
inline constexpr std::uint32_t kGuestOwnerOptionTeardown = 0x820B5F38;  // r3 owner
inline constexpr std::uint32_t kGuestSourceVisibility = 0x821C0B88;    // r3 source
inline constexpr std::uint32_t kGuestBoundsVisibility = 0x821BEF10;    // r4 bounds
inline constexpr std::uint32_t kSourceBoundsOffset = 288;

// The cell the rebuild initialises (its object list at +120), an owner of
// the demo's that never produced (its teardown finds nothing to forget) and
// the counts the demo's line reports.
inline constexpr std::uint32_t kDemoEventCellAddress = 0x82050000;
inline constexpr std::uint32_t kDemoEventOwnerAddress = 0x82050100;
inline constexpr std::uint32_t kDemoEventCountsAddress = 0x82050300;
inline constexpr std::uint32_t kEventCountStructure = 0;
inline constexpr std::uint32_t kEventCountCells = 4;
inline constexpr std::uint32_t kEventCountTeardowns = 8;
inline constexpr std::uint32_t kEventCountRefreshes = 12;
inline constexpr std::uint32_t kEventCountRockRegistrations = 16;
inline constexpr std::uint32_t kEventCountRockRemovals = 20;
inline constexpr std::uint32_t kEventRockRegistered = 24;
// Every this many world steps, half-way through.
inline constexpr std::uint32_t kDemoStructureEventsEvery = 300;

// A rock (a fixed source: one instance vector at +396, begin +400, end
// +404, descriptor +424) outside every cell, registered at the first
// structure events, removed at the next, and so on; its one instance names
// no group, so nothing draws it. The rock routines keep nothing of their own.
inline constexpr std::uint32_t kGuestRockUpdate = 0x820BAF98;  // r3 rock
inline constexpr std::uint32_t kGuestRockForget = 0x820BB208;  // r3 rock
inline constexpr std::uint32_t kDemoRockAddress = 0x82050400;
inline constexpr std::uint32_t kDemoRockSize = 0x240;
inline constexpr std::uint32_t kDemoRockVtableAddress = 0x82050680;
inline constexpr std::uint32_t kDemoRockInstanceAddress = 0x820506C0;
inline constexpr std::uint32_t kRockClassSlot4Routine = 0x820BAF90;
inline constexpr std::uint32_t kRockFixedBegin = 400;
inline constexpr std::uint32_t kRockFixedEnd = 404;

}  // namespace qel::demo
