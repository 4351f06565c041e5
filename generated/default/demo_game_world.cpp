// The demo title's game world for the console's game commands: written at
// start into one block of the virtual heap (the mission object with its
// camera list, the faction manager with the player in list 0 and four
// invaders in list 1, the map grid and three buildings), with type
// information for each class in the image. The title's routines that the
// commands call stand here too: kill and remove unlink an invader, the
// cast accepts buildings, the sphere query reports the buildings within
// the radius to its callback. Each step moves the player from its step
// position.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "demo_game_world.h"
#include "demo_guest_calls.h"
#include "guest_records_between_frames.h"
#include "guest_records_effects.h"
#include "guest_records_full_scene.h"
#include "guest_records_game_world.h"
#include "guest_records_hooked_models.h"
#include "guest_records_material.h"
#include "guest_records_material_publish.h"
#include "guest_records_model_buffers.h"
#include "guest_records_scene_draw.h"
#include "guest_records_static_groups.h"
#include "guest_records_render_registry.h"
#include "guest_records_map_effects.h"
#include "guest_records_sky.h"
#include "kuv/cvar_define.h"
#include "kuv/kernel/xam_module.h"
#include "kuv/memory/memory.h"
#include "kuv/system/kernel_state.h"

KUV_DECLARE_bool(qel_demo_sky);

namespace qel::demo {
namespace {


constexpr std::uint32_t kObjectBlock = 0x4F000000;
constexpr std::uint32_t kFactionNode = 0x260;
constexpr std::uint32_t kPlayerClass = 0, kCameraClass = 1, kAntClass = 2, kSpiderClass = 3, kBuildingClass = 4;

void StoreFloat(std::uint8_t* base, std::uint32_t address, float value) {
  kuv::StoreBEFloat(PPCHostAddress(base, address), value);
}
float LoadFloat(std::uint8_t* base, std::uint32_t address) { return kuv::LoadBEFloat(PPCHostAddress(base, address)); }

void Clear(std::uint8_t* base, std::uint32_t address, std::uint32_t size) {
  std::memset(PPCHostAddress(base, address), 0, size);
}

void WriteTypes(std::uint8_t* base) {
  for (std::uint32_t k = 0; k < kDemoGameClassCount; ++k) {
    const std::uint32_t block = kDemoGameTypesAddress + k * kDemoGameTypeSize;
    Clear(base, block, kDemoGameTypeSize);
    const std::uint32_t locator = block + 0x10;
    const std::uint32_t type = block + 0x20;
    PPC_STORE_U32(block, locator);
    PPC_STORE_U32(kDemoGameVtable(k), k == kBuildingClass ? kGuestDemoBuildingDeath : 0);
    PPC_STORE_U32(locator + 0x0C, type);
    const std::string name = std::string(".?AV") + kDemoGameClasses[k] + "@@";
    std::memcpy(PPCHostAddress(base, type + 8), name.c_str(), name.size() + 1);
  }
}

// The block at a fixed place of the virtual heap of 64 KiB pages, where the
// title's objects live, far above what the demo allocates from its bottom;
// 0 when the kernel has none to give.
std::uint32_t AllocateBlock() {
  kuv::system::KernelState* kernel = kuv::system::kernel_state();
  kuv::memory::BaseHeap* heap = kernel && kernel->memory() ? kernel->memory()->LookupHeap(kObjectBlock) : nullptr;
  const bool placed = heap && heap->AllocFixed(kObjectBlock, kDemoGameBlockSize,
                                               kuv::memory::kMemoryAllocationReserve |
                                                   kuv::memory::kMemoryAllocationCommit,
                                               kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
  return placed ? kObjectBlock : 0;
}

std::uint32_t FactionList(std::uint8_t* base, std::uint32_t list) {
  const std::uint32_t cell = PPC_LOAD_U32(kGameFactionManagerSlot);
  return cell == 0 ? 0 : PPC_LOAD_U32(cell) + 40 * list;
}

// Takes the object out of faction list 1.
void Unlink(std::uint8_t* base, std::uint32_t object) {
  const std::uint32_t head = FactionList(base, 1);
  if (head == 0) return;
  const std::uint32_t node = object + kFactionNode;
  std::uint32_t link = head;
  for (int guard = 0; guard < 64 && PPC_LOAD_U32(link) != 0; ++guard) {
    if (PPC_LOAD_U32(link) == node) {
      PPC_STORE_U32(link, PPC_LOAD_U32(node));
      return;
    }
    link = PPC_LOAD_U32(link);
  }
}

void Build(std::uint8_t* base, std::uint32_t block) {
  Clear(base, block, kDemoGameBlockSize);
  const std::uint32_t mission = block + kWorldMission;
  const std::uint32_t node = block + kWorldCameraNode;
  const std::uint32_t camera = block + kWorldCamera;
  PPC_STORE_U32(mission, node);
  PPC_STORE_U32(node + 8, camera);
  PPC_STORE_U32(camera, kDemoGameVtable(kCameraClass));
  StoreFloat(base, camera + 0x1C0, 0.0f);
  StoreFloat(base, camera + 0x1C8, 1.0f);

  const std::uint32_t player = block + kWorldPlayer;
  PPC_STORE_U32(player, kDemoGameVtable(kPlayerClass));
  const float start[3] = {10.0f, 0.0f, 20.0f};
  for (std::uint32_t i = 0; i < 3; ++i) {
    StoreFloat(base, player + 0x110 + 4 * i, start[i]);
    StoreFloat(base, player + 0x5A0 + 4 * i, start[i]);
  }
  StoreFloat(base, player + 0x250, 80.0f);
  StoreFloat(base, player + 0x254, 100.0f);
  const std::uint32_t weapons = block + kWorldWeapons;
  PPC_STORE_U32(player + 0x720, weapons);
  PPC_STORE_U32(player + 0x728, 2);
  for (std::uint32_t k = 0; k < 2; ++k) {
    PPC_STORE_U32(weapons + k * 0x580 + 0x320, 30 + 10 * k);
    PPC_STORE_U32(weapons + k * 0x580 + 0x324, 5);
  }

  const std::uint32_t cell = block + kWorldFactionCell;
  const std::uint32_t manager = block + kWorldFactionManager;
  PPC_STORE_U32(cell, manager);
  PPC_STORE_U32(manager, player + kFactionNode);
  std::uint32_t next = 0;
  for (std::uint32_t i = kWorldInvaderCount; i-- > 0;) {
    const std::uint32_t invader = block + kWorldInvaders + i * kWorldInvaderStride;
    PPC_STORE_U32(invader, kDemoGameVtable(i < 2 ? kAntClass : kSpiderClass));
    StoreFloat(base, invader + 0x110, 50.0f * i);
    PPC_STORE_U32(invader + kFactionNode, next);
    next = invader + kFactionNode;
  }
  PPC_STORE_U32(manager + 40, next);

  // A 4 x 250 grid from (-500, -500, -500), buildings 30, 60 and 90 away.
  const std::uint32_t grid = block + kWorldGrid;
  const std::uint32_t layout = block + kWorldGridLayout;
  PPC_STORE_U32(grid + 0x40, layout);
  PPC_STORE_U32(layout + 0x08, 4);
  StoreFloat(base, layout + 0x0C, 250.0f);
  for (std::uint32_t i = 0; i < 3; ++i) StoreFloat(base, grid + 0x50 + 4 * i, -500.0f);
  for (std::uint32_t i = 0; i < kWorldBuildingCount; ++i) {
    const std::uint32_t building = block + kWorldBuildings + i * kWorldBuildingStride;
    PPC_STORE_U32(building, kDemoGameVtable(kBuildingClass));
    StoreFloat(base, building + 0xA0, start[0] + 30.0f * (i + 1));
    StoreFloat(base, building + 0xA8, start[2]);
    StoreFloat(base, building + 0x188, 500.0f);
  }

  // The slots last, once every record stands.
  PPC_STORE_U32(kGameEffectManagerSlot, block + kWorldEffectManager);
  PPC_STORE_U32(kGameObjectLoaderSlot, block + kWorldObjectLoader);
  PPC_STORE_U32(kGameMissionObjectSlot, mission);
  PPC_STORE_U32(kGameFactionManagerSlot, cell);
  PPC_STORE_U32(kGameMapGridSlot, grid);
}

// The sky pass's parameters: the static group's, but its world is the
// sky's own (the place its hierarchy's node gives it, as the vertex
// shader's registers hold it: columns), and its shaders the group's, in
// the model activation's layout. The material array's rebuild names the
// table.
void GiveSkyPassItsWorld(std::uint8_t* base, std::uint32_t source) {
  const GuestPoker poker(base);
  poker.Zero(kDemoSkyDrawRecords, kDemoSkyDrawRecordsEnd - kDemoSkyDrawRecords);
  std::array<float, 16> world = kIdentityMatrix;
  world[3] = kDemoSkyLeft;
  world[7] = kDemoSkyUp;
  world[11] = kDemoSkyDistance;
  poker.Matrix(kDemoSkyWorld, world);
  for (std::uint32_t i = 0; i < kDemoSkyPassParameterCount; ++i) {
    const std::uint32_t entry = kDemoSkyPassParameters + 16 * i;
    const std::uint32_t vector = kDemoSkyPassVectors + 16 * i;
    std::memcpy(base + entry, base + kDemoStaticMaterialParametersAddress + 16 * i, 16);
    std::memcpy(base + vector, base + PPC_LOAD_U32(entry), 16);
    PPC_STORE_U32(entry, vector);
    if (PPC_LOAD_U32(entry + 4) == kDemoStaticMaterialWorldName) PPC_STORE_U32(vector, kDemoSkyWorld);
  }
  const std::uint32_t pair = PPC_LOAD_U32(source + 108);
  PPC_STORE_U32(kDemoSkyPassPair, kDemoSkyPassVertexObject);
  PPC_STORE_U32(kDemoSkyPassPair + 4, kDemoSkyPassPixelObject);
  PPC_STORE_U32(kDemoSkyPassVertexObject, PPC_LOAD_U32(PPC_LOAD_U32(pair)));
  PPC_STORE_U32(kDemoSkyPassVertexObject + 4, kDemoSkyPassPixelObject);
  PPC_STORE_U32(kDemoSkyPassPixelObject + 4, PPC_LOAD_U32(PPC_LOAD_U32(pair + 4) + 4));
  PPC_STORE_U32(kDemoSkyPassAddress + 108, kDemoSkyPassPair);
}

// The sky's model: the box's geometry through the title's buffer
// constructors, drawn with a copy of the static group's material record.
void BuildSkyModel(PPCContext& ctx, std::uint8_t* base) {
  const GuestPoker poker(base);
  const std::uint32_t source = DemoStaticGroupMaterial(kDemoStaticGroupsAddress);
  std::memcpy(base + kDemoSkyPassAddress, base + source, kDemoSkyPassSize);
  // No render states of its own: the scene's device, on which the title's
  // frame draws it, has no setters for the group's two, which an opaque
  // draw does not show.
  PPC_STORE_U32(kDemoSkyPassAddress + kSkyStateListOffset, kDemoSkyPassPairsAddress);
  PPC_STORE_U32(kDemoSkyPassAddress + kSkyStateListOffset + 4, kDemoSkyPassPairsAddress);
  PPC_STORE_U32(kDemoSkyPassAddress + kSkyStateListOffset + 8, 0);
  GiveSkyPassItsWorld(base, source);
  ctx.r3.u64 = kDemoSkyPassAddress;
  PPC_CALL_GUEST(kGuestRebuildMaterialArray, 0x821A8D78);
  const RenderModelImage image = WriteHookedModel(poker, kDemoSkyModelInstance, kDemoSkyModelStorage,
                                                  kDemoSkyPassAddress, kDemoBoxDeclarationAddress);
  const std::uint32_t batch = image.batches;
  ctx.r3.u64 = batch + 4;
  ctx.r4.u64 = kDemoBoxVerticesAddress;
  ctx.r5.u64 = kGuestBoxVertexStride;
  ctx.r6.u64 = kGuestBoxVertexCount;
  PPC_CALL_GUEST(kGuestModelVertexConstructor, 0x821A8D70);
  ctx.r3.u64 = batch + 84;
  ctx.r4.u64 = kDemoBoxIndicesAddress;
  ctx.r5.u64 = kGuestBoxIndexCount;
  PPC_CALL_GUEST(kGuestModelIndexConstructor, 0x821A8D74);
  PPC_STORE_U32(kDemoSkyBuiltAddress, 1);
}

// Every 200 steps (and at the first) a new sky in the other slot, then the
// old one destroyed, so the destruction of the replaced object comes after
// its successor's construction.
void StepSky(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t steps = PPC_LOAD_U32(kDemoSkyStateAddress);
  PPC_STORE_U32(kDemoSkyStateAddress, steps + 1);
  // The map effects' highest sort key shares its word with the weapon
  // record's unused tail, which the input start zeroes; the world step
  // writes it again before the map effects are sorted.
  PPC_STORE_U32(kDemoBucketKeyHigh, std::bit_cast<std::uint32_t>(65535.0f));
  const std::uint32_t live = PPC_LOAD_U32(kDemoSkyStateAddress + 4);
  // The model is loaded once the title's model buffer pool is there; the
  // live sky takes it then.
  if (PPC_LOAD_U32(kDemoSkyBuiltAddress) == 0 && PPC_LOAD_U32(kModelBufferPoolWord) != 0) {
    BuildSkyModel(ctx, base);
    if (live != 0) {
      PPC_STORE_U32(live + kSkyModelOffset, PPC_LOAD_U32(kDemoSkyModelInstance));
      PPC_STORE_U32(live + kSkyModelOffset + 4, PPC_LOAD_U32(kDemoSkyModelInstance + 4));
    }
  }
  // A title without a sky constructs none.
  if (steps % kDemoSkyInterval != 0 || !FLAGS_qel_demo_sky_storage_()) return;
  const std::uint32_t old_sky = PPC_LOAD_U32(kDemoSkyStateAddress + 4);
  const std::uint32_t sky = kDemoSkySlotsAddress + ((steps / kDemoSkyInterval) % 2) * kDemoSkySlotSize;
  ctx.r3.u64 = sky;
  PPC_CALL_GUEST(kGuestSkyConstructor, 0x821A8D60);
  PPC_STORE_U32(kDemoSkyStateAddress + 4, sky);
  // The map-effect list holds the live sky: linked in after the wire with
  // the first, then following each new one.
  PPC_STORE_U32(kDemoMapEffectSkyLink + 8, sky);
  PPC_STORE_U32(kDemoMapEffectWireLink, kDemoMapEffectSkyLink);
  if (old_sky == 0) return;
  ctx.r3.u64 = old_sky;
  PPC_CALL_GUEST(kGuestSkyDestructor, 0x821A8D68);
}

}  // namespace
}  // namespace qel::demo

using namespace qel::demo;

// Start: the world, once; entering it unlocks player 1's first
// achievement (the kernel notifies once, however often it is written).
PPC_FUNC_IMPL(sub_821A8D00) {
  if (PPC_LOAD_U32(kGameMissionObjectSlot) != 0) return;
  WriteTypes(base);
  const std::uint32_t block = AllocateBlock();
  PPC_STORE_U32(kDemoGameWorldBlockAddress, block);
  if (block != 0) Build(base, block);
  EnterFrame(ctx, base, 0x60);
  const std::uint32_t achievement = ctx.r1.u32 + 0x50;
  PPC_STORE_U32(achievement, 0);
  PPC_STORE_U32(achievement + 4, kDemoWorldAchievementId);
  ctx.r3.u64 = 1;
  ctx.r4.u64 = achievement;
  ctx.r5.u64 = 0;
  CallExport(ctx, base, kuv::kernel::xam::kModuleName, kuv::kernel::xam::kOrdinalXamUserWriteAchievements, 0x821A8D3C);
  LeaveFrame(ctx, base, 0x60);
  ctx.r3.u64 = 0;
}

// Step: the sky's turn, then the player moves from its step position.
PPC_FUNC_IMPL(sub_821A8D40) {
  EnterFrame(ctx, base, 0x60);
  StepSky(ctx, base);
  // The grass blades' heights of type 1 (lowest, highest), in the title's
  // table above the image.
  StoreFloat(base, kGuestGrassBladeHeights, kDemoGrassBladeHeight);
  StoreFloat(base, kGuestGrassBladeHeights + 4, kDemoGrassBladeHeight);
  LeaveFrame(ctx, base, 0x60);
  const std::uint32_t cell = PPC_LOAD_U32(kGameFactionManagerSlot);
  if (cell == 0) return;
  const std::uint32_t node = PPC_LOAD_U32(PPC_LOAD_U32(cell));
  if (node == 0) return;
  const std::uint32_t player = node - kFactionNode;
  for (std::uint32_t i = 0; i < 3; ++i) {
    StoreFloat(base, player + 0x110 + 4 * i, LoadFloat(base, player + 0x5A0 + 4 * i));
  }
}

// A building's death branch: counts its collapse.
PPC_FUNC_IMPL(sub_821A8D80) { AddToU32(base, ctx.r3.u32 + kBuildingCollapses, 1); }

// Sphere query: r3 grid, r4 centre, r6 callback, f1 radius.
PPC_FUNC_IMPL(sub_821C5AC0) {
  EnterFrame(ctx, base, 0x60);
  const std::uint32_t grid = ctx.r3.u32;
  const std::uint32_t centre = ctx.r4.u32;
  const std::uint32_t callback = ctx.r6.u32;
  const double radius = ctx.f[1].f64;
  const std::uint32_t block = grid - kWorldGrid;
  for (std::uint32_t i = 0; i < kWorldBuildingCount; ++i) {
    const std::uint32_t building = block + kWorldBuildings + i * kWorldBuildingStride;
    double d2 = 0.0;
    for (std::uint32_t axis = 0; axis < 3; ++axis) {
      const double d = LoadFloat(base, building + 0xA0 + 4 * axis) - LoadFloat(base, centre + 4 * axis);
      d2 += d * d;
    }
    if (d2 > radius * radius) continue;
    ctx.r3.u64 = building;
    PPC_CALL_INDIRECT(callback, 0x821C5B40);
  }
  LeaveFrame(ctx, base, 0x60);
}

// The query's per-object callback; the title's own does nothing here.
PPC_FUNC_IMPL(sub_820B3B10) { (void)ctx, (void)base; }

// Kill: r3 object; the invader leaves its list and counts as killed.
PPC_FUNC_IMPL(sub_820D59D0) {
  Unlink(base, ctx.r3.u32);
  ctx.r3.u64 = 2;
}

// Remove: r3 object.
PPC_FUNC_IMPL(sub_821C0ED8) { Unlink(base, ctx.r3.u32); }

// Dynamic cast: r6 the target type; buildings for the standing-object type,
// ants for the creature type, else 0.
PPC_FUNC_IMPL(sub_821E9348) {
  const std::uint32_t wanted = ctx.r6.u32 == kStandingObjectType ? kDemoGameVtable(4) : kDemoGameVtable(2);
  if (PPC_LOAD_U32(ctx.r3.u32) != wanted) ctx.r3.u64 = 0;
}

// Hit: nothing to do in the demo.
PPC_FUNC_IMPL(sub_820B3818) { (void)ctx, (void)base; }

// Ground ray: r10 result block; the demo's ground is flat at height 0.
PPC_FUNC_IMPL(sub_821AD100) {
  StoreFloat(base, ctx.r10.u32 + 20, 0.0f);
  ctx.r3.u64 = 1;
}

// Explosion: r3 effect manager; counts the explosions set off.
PPC_FUNC_IMPL(sub_8210FF78) { AddToU32(base, ctx.r3.u32, 1); }

// The creation chain. Name from path, model load, release, health, faction
// and activation: nothing to do in the demo.
PPC_FUNC_IMPL(sub_820A0D10) { (void)ctx, (void)base; }
PPC_FUNC_IMPL(sub_820AFAC0) { (void)ctx, (void)base; }
PPC_FUNC_IMPL(sub_820A0858) { (void)ctx, (void)base; }
PPC_FUNC_IMPL(sub_820D5430) { (void)ctx, (void)base; }
PPC_FUNC_IMPL(sub_820D5ED0) { (void)ctx, (void)base; }
PPC_FUNC_IMPL(sub_820D4A00) { (void)ctx, (void)base; }

// Create: r3 mission, r4 transform. A new ant in the next free slot, at the
// transform's place, joins faction list 1 at its head; 0 when the slots are
// used up.
PPC_FUNC_IMPL(sub_821A6E08) {
  const std::uint32_t block = PPC_LOAD_U32(kDemoGameWorldBlockAddress);
  const std::uint32_t used = PPC_LOAD_U32(block + kWorldObjectLoader);
  const std::uint32_t head = FactionList(base, 1);
  if (block == 0 || head == 0 || used >= kWorldCreatedCount) {
    ctx.r3.u64 = 0;
    return;
  }
  PPC_STORE_U32(block + kWorldObjectLoader, used + 1);
  const std::uint32_t object = block + kWorldCreated + used * kWorldInvaderStride;
  PPC_STORE_U32(object, kDemoGameVtable(2));
  for (std::uint32_t i = 0; i < 3; ++i) PPC_STORE_U32(object + 0x110 + 4 * i, PPC_LOAD_U32(ctx.r4.u32 + 48 + 4 * i));
  PPC_STORE_U32(object + kFactionNode, PPC_LOAD_U32(head));
  PPC_STORE_U32(head, object + kFactionNode);
  ctx.r3.u64 = object;
}

// clSky's constructor: r3 the object; its vtable, its render-state list and
// its model on the hooked box's model resource.
PPC_FUNC_IMPL(sub_820BB460) {
  const std::uint32_t sky = ctx.r3.u32;
  Clear(base, sky, kDemoSkySlotSize);
  PPC_STORE_U32(sky, kSkyVtable);
  const GuestPoker poker(base);
  poker.Matrix(sky + kSkyWorldOffset, kIdentityMatrix);
  WritePoseVector(poker, sky + kSkyPoseVectorOffset, kDemoSkyPoseAddress, 1);
  poker.Matrix(kDemoSkyPoseAddress, kIdentityMatrix);
  if (PPC_LOAD_U32(kDemoSkyBuiltAddress) != 0) {
    PPC_STORE_U32(sky + kSkyModelOffset, PPC_LOAD_U32(kDemoSkyModelInstance));
    PPC_STORE_U32(sky + kSkyModelOffset + 4, PPC_LOAD_U32(kDemoSkyModelInstance + 4));
  }
  std::array<float, 16> ahead = kIdentityMatrix;
  ahead[12] = kDemoSkyLeft;
  ahead[13] = kDemoSkyUp;
  ahead[14] = kDemoSkyDistance;
  WriteModelNode(poker, kDemoSkyNodeAddress, 0, 0, ahead, kIdentityMatrix);
  PPC_STORE_U32(kDemoSkyBonesAddress, kDemoSkyNodeAddress);
  WriteModelNodeHeader(poker, sky + kSkyHierarchyOffset, kDemoSkyNodeAddress, 1, kDemoSkyBonesAddress, 1, false);
  PPC_STORE_U32(sky + kSkyStateListOffset, sky + kSkyPairsOffset);
  PPC_STORE_U32(sky + kSkyStateListOffset + 8, kSkyPairCount);
  for (std::uint32_t i = 0; i < kSkyPairCount; ++i) {
    PPC_STORE_U32(sky + kSkyPairsOffset + 8 * i, kSkyPairs[i][0]);
    PPC_STORE_U32(sky + kSkyPairsOffset + 8 * i + 4, kSkyPairs[i][1]);
  }
}

// The live sky drawn in the title's own frame, behind what follows: its
// model's one batch bound (stream, declaration, indices), each of its
// material's passes activated and drawn indexed, as the title's render
// object draws it. One call site: every call returns to the caller's.
void qel::demo::DrawDemoSky(PPCContext& ctx, std::uint8_t* base, std::uint32_t return_address) {
  if (PPC_LOAD_U32(kDemoSkyBuiltAddress) == 0) return;
  const std::uint32_t sky = PPC_LOAD_U32(kDemoSkyStateAddress + 4);
  if (sky == 0 || PPC_LOAD_U32(sky) != kSkyVtable || PPC_LOAD_U32(sky + kSkyModelOffset + 4) == 0) return;
  const std::uint32_t mesh = PPC_LOAD_U32(PPC_LOAD_U32(sky + kSkyModelOffset + 4) + 44);
  const std::uint32_t batch = PPC_LOAD_U32(mesh + 4);
  if (batch == 0) return;
  EnterFrame(ctx, base, 0x60);
  const std::uint32_t device = PPC_LOAD_U32(PPC_LOAD_U32(kGuestRendererWord) + 8);
  ctx.r3.u64 = device;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = batch + 4;
  ctx.r6.u64 = 0;
  ctx.r7.u64 = PPC_LOAD_U32(batch + 60);
  ctx.r8.u64 = 4096;
  PPC_CALL_GUEST(kGuestSkyStreamSetter, return_address);
  ctx.r3.u64 = device;
  ctx.r4.u64 = PPC_LOAD_U32(PPC_LOAD_U32(batch + 76) + 28);
  PPC_CALL_GUEST(kGuestSkyDeclarationSetter, return_address);
  ctx.r3.u64 = device;
  ctx.r4.u64 = batch + 84;
  PPC_CALL_GUEST(kGuestSkyIndexSetter, return_address);
  const std::uint32_t material = PPC_LOAD_U32(batch);
  const std::uint32_t passes = PPC_LOAD_U32(material + 16);
  const std::uint32_t indices = PPC_LOAD_U32(batch + 140) / 3 * 3;
  for (std::uint32_t p = 0; p < PPC_LOAD_U32(material + 24); ++p) {
    ctx.r3.u64 = passes + kDemoSkyPassRecordSize * p;
    PPC_CALL_GUEST(kGuestSkyPassActivation, return_address);
    ctx.r3.u64 = device;
    ctx.r4.u64 = 4;
    ctx.r5.u64 = 0;
    ctx.r6.u64 = 0;
    ctx.r7.u64 = indices;
    PPC_CALL_GUEST(kGuestSkyIndexedDraw, return_address);
  }
  LeaveFrame(ctx, base, 0x60);
}

// The map-effect manager's gather (its world method): r3 the manager.
// The demo's map effects have no guest draws; the manager counts its walks.
PPC_FUNC_IMPL(sub_821A70E0) {
  AddToU32(base, ctx.r3.u32 + kMapEffectWalksOffset, 1);
}

// clSky's destructor: r3 the object.
PPC_FUNC_IMPL(sub_820BB3D8) { PPC_STORE_U32(ctx.r3.u32, 0); }
