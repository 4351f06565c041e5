#pragma once

// How the game commands reach the running title: direct big-endian reads
// of its objects (every pointer checked before it is followed), calls of
// translated guest functions with arguments in a scratch window of the
// engine thread's guest stack, and the object collectors (faction lists,
// and the map grid's sphere query whose per-object callback the override
// of 0x820B3B10 intercepts). Engine thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/console_types.h"
#include "kuv/ppc/ppc_context.h"

namespace qel::console {

// Guest addresses the title keeps its world at.
inline constexpr std::uint32_t kMissionObjectSlot = 0x8257C030;
inline constexpr std::uint32_t kFactionManagerSlot = 0x82578720;
inline constexpr std::uint32_t kMapGridSlot = 0x82578678;
inline constexpr std::uint32_t kSphereQueryFunction = 0x821C5AC0;
inline constexpr std::uint32_t kSphereCallback = 0x820B3B10;
inline constexpr std::uint32_t kFactionNodeOffset = 0x260;
inline constexpr std::size_t kFactionListLimit = 20000;
inline constexpr int kFactionLists = 5;

// Player object fields.
inline constexpr std::uint32_t kPlayerPosition = 0x110;
inline constexpr std::uint32_t kPlayerHealth = 0x250;
inline constexpr std::uint32_t kPlayerMaxHealth = 0x254;
inline constexpr std::uint32_t kPlayerOutOfPlay = 0x270;
inline constexpr std::uint32_t kPlayerInvulnerable = 0x271;
inline constexpr std::uint32_t kPlayerStepPosition = 0x5A0;
inline constexpr std::uint32_t kPlayerWeapons = 0x720;
inline constexpr std::uint32_t kPlayerWeaponCount = 0x728;
// Every field the commands touch lies below this.
inline constexpr std::uint32_t kPlayerRecordSize = 0x72C;
inline constexpr std::uint32_t kWeaponRecordSize = 0x580;

// A guest object record: 4-aligned in 0x40000000..0x4FFFFFFF, n bytes long.
bool ValidGuestRecord(std::uint32_t address, std::uint64_t bytes);

std::uint32_t ReadU32(const std::uint8_t* base, std::uint32_t address);
float ReadF32(const std::uint8_t* base, std::uint32_t address);
std::uint8_t ReadU8(const std::uint8_t* base, std::uint32_t address);
void WriteU32(std::uint8_t* base, std::uint32_t address, std::uint32_t value);
void WriteF32(std::uint8_t* base, std::uint32_t address, float value);
void WriteU8(std::uint8_t* base, std::uint32_t address, std::uint8_t value);

struct GuestCalls {
  explicit GuestCalls(const EngineFrame& frame);
  PPCContext* engine = nullptr;
  std::uint8_t* memory = nullptr;
  std::uint8_t* reader = nullptr;
  std::uint32_t scratch_top = 0;
  std::uint32_t scratch_limit = 0;
  std::uint32_t scratch_cursor = 0;
  std::uint32_t call_stack = 0;
};

struct GuestCallArgs {
  std::uint64_t ints[8] = {};
  double floats[4] = {};
  int int_count = 0;
  int float_count = 0;
};
GuestCallArgs IntArgs(std::initializer_list<std::uint64_t> ints, std::initializer_list<double> floats = {});

// Zeroed scratch; throws "console guest scratch exhausted".
std::uint32_t AllocGuestScratch(GuestCalls& calls, std::uint32_t size, std::uint32_t alignment);
// Low 32 bits of r3; f1 into *float_result when asked.
std::uint32_t InvokeGuestFunction(GuestCalls& calls, PPCFunc* function, const GuestCallArgs& args,
                                  double* float_result = nullptr);
// A call target known at run time; throws when nothing is translated there.
std::uint32_t CallGuestTarget(GuestCalls& calls, std::uint32_t guest_address, const GuestCallArgs& args);
// The translated function at a fixed address; throws like CallGuestTarget.
std::uint32_t CallGuestFunction(GuestCalls& calls, std::uint32_t guest_address, const GuestCallArgs& args);

std::string GuestClassNameOfVtable(const std::uint8_t* memory, std::uint32_t vtable);
std::string GuestClassName(const std::uint8_t* memory, std::uint32_t object);

std::vector<std::uint32_t> CollectFactionObjects(const std::uint8_t* memory, int list);
std::uint32_t FindPlayerObject(const std::uint8_t* memory);
bool MissionFlagsClear(const std::uint8_t* memory);
float PlayerCameraHeading(const std::uint8_t* memory);

struct MapBounds {
  float x = 0, y = 0, z = 0, half = 0;
};
std::optional<MapBounds> MapGridBounds(const std::uint8_t* memory);

// Ascending, without duplicates. Without a valid map grid record nothing is
// asked of the guest and the list is empty.
std::vector<std::uint32_t> CollectObjectsInSphere(GuestCalls& calls, float x, float y, float z, float radius);

// The ground height under (x, z) by the guest's ray from 1000 above
// base_y; base_y when there is no grid record or no hit.
float SweepGroundHeight(GuestCalls& calls, float x, float base_y, float z, bool* hit);

// The override of 0x820B3B10 and its installation.
void sub_820B3B10(PPCContext& ctx, std::uint8_t* base);
bool InstallConsoleGameOverride();

}  // namespace qel::console
