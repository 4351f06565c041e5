#pragma once

// The demo title's game world, as the console's game commands read it: the
// mission object, the faction manager with the player and four invaders,
// the map grid with three buildings, and type information for each class.
// The objects live in one block of the guest's virtual heap; the type
// information and the block's address in the image.

#include <cstdint>

namespace qel::demo {

// Routines of the demo's own.
inline constexpr std::uint32_t kGuestDemoGameWorldStart = 0x821A8D00;
inline constexpr std::uint32_t kGuestDemoGameWorldStep = 0x821A8D40;
inline constexpr std::uint32_t kGuestDemoBuildingDeath = 0x821A8D80;
inline constexpr std::uint32_t kGuestDemoGameWorldReturn = 0x821A8DF0;
// The achievement that entering the world unlocks for player 1.
inline constexpr std::uint32_t kDemoWorldAchievementId = 1;

// The title's world slots and routines.
inline constexpr std::uint32_t kGameMissionObjectSlot = 0x8257C030;
inline constexpr std::uint32_t kGameFactionManagerSlot = 0x82578720;
inline constexpr std::uint32_t kGameMapGridSlot = 0x82578678;
inline constexpr std::uint32_t kGameEffectManagerSlot = 0x82578770;
inline constexpr std::uint32_t kGameObjectLoaderSlot = 0x82578648;
// The cast's target type of standing map objects.
inline constexpr std::uint32_t kStandingObjectType = 0x82550CCC;
inline constexpr std::uint32_t kGuestGroundRay = 0x821AD100;
inline constexpr std::uint32_t kGuestExplosion = 0x8210FF78;
inline constexpr std::uint32_t kGuestSphereQuery = 0x821C5AC0;
inline constexpr std::uint32_t kGuestSphereCallback = 0x820B3B10;
inline constexpr std::uint32_t kGuestObjectKill = 0x820D59D0;
inline constexpr std::uint32_t kGuestObjectRemove = 0x821C0ED8;
inline constexpr std::uint32_t kGuestDynamicCast = 0x821E9348;
inline constexpr std::uint32_t kGuestObjectHit = 0x820B3818;

// Type information: one 0x80-byte block per class (locator word, virtual
// table, locator, type descriptor with its decorated name).
inline constexpr std::uint32_t kDemoGameTypesAddress = 0x82023800;
inline constexpr std::uint32_t kDemoGameTypeSize = 0x80;
inline constexpr std::uint32_t kDemoGameClassCount = 5;
inline constexpr std::uint32_t kDemoGameTypesSize = kDemoGameTypeSize * kDemoGameClassCount;
inline constexpr const char* kDemoGameClasses[kDemoGameClassCount] = {"clPlayerObject", "clPlayerCamera", "clGiantAnt",
                                                                      "clGiantSpider", "clBuildingDemo"};
inline constexpr std::uint32_t kDemoGameVtable(std::uint32_t index) {
  return kDemoGameTypesAddress + index * kDemoGameTypeSize + 4;
}
// The heap block's address (0 until the start routine ran) and the
// allocation's in-out words.
inline constexpr std::uint32_t kDemoGameWorldBlockAddress = 0x82023C00;
inline constexpr std::uint32_t kDemoGameWorldWordsSize = 12;

// Offsets in the heap block.
inline constexpr std::uint32_t kDemoGameBlockSize = 0x10000;
inline constexpr std::uint32_t kWorldMission = 0x0000;
inline constexpr std::uint32_t kWorldCameraNode = 0x0900;
inline constexpr std::uint32_t kWorldCamera = 0x1000;
inline constexpr std::uint32_t kWorldFactionCell = 0x1200;
inline constexpr std::uint32_t kWorldFactionManager = 0x1300;
inline constexpr std::uint32_t kWorldPlayer = 0x2000;
inline constexpr std::uint32_t kWorldWeapons = 0x2800;
inline constexpr std::uint32_t kWorldInvaders = 0x4000;
inline constexpr std::uint32_t kWorldInvaderStride = 0x400;
inline constexpr std::uint32_t kWorldInvaderCount = 4;
inline constexpr std::uint32_t kWorldGrid = 0x6000;
inline constexpr std::uint32_t kWorldGridLayout = 0x6100;
inline constexpr std::uint32_t kWorldEffectManager = 0x6800;
inline constexpr std::uint32_t kWorldObjectLoader = 0x6900;  // its word: objects created
inline constexpr std::uint32_t kWorldBuildings = 0x7000;
inline constexpr std::uint32_t kWorldCreated = 0x8000;
inline constexpr std::uint32_t kWorldCreatedCount = 0x20;
inline constexpr std::uint32_t kWorldBuildingStride = 0x200;
inline constexpr std::uint32_t kWorldBuildingCount = 3;
// A building's collapse count, kept past the fields the commands use.
inline constexpr std::uint32_t kBuildingCollapses = 0x18C;

}  // namespace qel::demo
