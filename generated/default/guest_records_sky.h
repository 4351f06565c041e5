#pragma once

// The demo title's sky: a clSky object built by the world step through the
// title's constructor and torn down through its destructor. One at start,
// then every 200 steps a new one is built before the old one is destroyed.
// Two slots in the image take turns; each record carries at +96 its
// render-state list {pairs, unused, count} of two pairs (cull 56 = 2, blend
// 60 = 0) for the sky pass.

#include <cstdint>

namespace qel::demo {

inline constexpr std::uint32_t kGuestSkyConstructor = 0x820BB460;
inline constexpr std::uint32_t kGuestSkyDestructor = 0x820BB3D8;
// The guest class table's clSky.
inline constexpr std::uint32_t kSkyVtable = 0x8200284C;

// Steps so far and the live slot's object, then the two slots.
inline constexpr std::uint32_t kDemoSkyStateAddress = 0x82023D00;
inline constexpr std::uint32_t kDemoSkySlotsAddress = 0x82023D80;
inline constexpr std::uint32_t kDemoSkySlotSize = 0x80;
inline constexpr std::uint32_t kDemoSkyInterval = 200;

inline constexpr std::uint32_t kSkyStateListOffset = 96;
inline constexpr std::uint32_t kSkyPairsOffset = 112;
inline constexpr std::uint32_t kSkyPairCount = 2;
inline constexpr std::uint32_t kSkyPairs[kSkyPairCount][2] = {{56, 2}, {60, 0}};

}  // namespace qel::demo
