#pragma once

// The native passes' answer to "with which program and which constant
// values is the guest material at this address drawn now": one cache entry
// per material address in the bridge, kept valid by a currentness test and
// the guest read capture of its build, its constants refreshed by value
// (copy-on-write), rebuilt when either fails, with a failed build retried
// once per render tick. Every function here expects the bridge mutex held.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "native_graphics/bridge/guest_read_capture.h"
#include "native_graphics/materials/native_material_constant_slot.h"
#include "native_graphics/resources/native_material_parameters.h"
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {

struct Bridge;
class GuestPageCache;
class GuestReader;

struct NativeModelPassProgramEntry {
  std::shared_ptr<const NativeMaterialParameters::Groups> parameters;
  // Empty before the first successful build and after a failed one.
  std::shared_ptr<const NativeSceneGroupMaterial> material;
  GuestReadCapture capture;
  // Slot i belongs to constant value i of the material.
  std::vector<NativeMaterialConstantSlot> slots;
  std::int64_t failure_tick = -1;
};

struct NativeModelPassPrograms {
  std::unordered_map<std::uint32_t, NativeModelPassProgramEntry> entries;
  // For the log line.
  std::uint64_t calls = 0;
  std::uint64_t builds = 0;
  std::uint64_t reused_programs = 0;
  std::uint64_t refreshed = 0;
  std::uint64_t failures = 0;
  std::uint64_t erased = 0;
};

// The bridge's cache, made on first use.
NativeModelPassPrograms& ModelPassProgramsLocked(Bridge& bridge);

// The render tick of the calling thread: the step tick a
// `NativeStepRenderTickScope` set (the engine thread's preload), else the
// step its render helper call draws (0 outside one).
std::int64_t CurrentNativeRenderTick();

using NativeModelPassFailure = std::function<void(const std::string&)>;

// Empty when the material has no usable program; a failed build is handed
// to `failed` once and not retried within the same render tick. With
// `keep_palette` the global "g_mWorldArray" is left to the caller like the
// global "g_mWorld". Throws only for a failure to make the entry and what
// `failed` throws.
std::shared_ptr<const NativeSceneGroupMaterial> NativeModelPassProgramLocked(Bridge& bridge, GuestPageCache& cache,
                                                                            std::uint32_t material, bool keep_palette,
                                                                            const NativeModelPassFailure& failed);

// The material preload's question: the group material of a group's guest
// material, read through a page cache of its own, with the group's
// published material load (program, parameter lists, slot records) kept
// for the scene queue; a failed build is logged (sampled), drops the load
// and answers null.
std::shared_ptr<const NativeSceneGroupMaterial> NativeStaticGroupModelPassLocked(const GuestReader& reader,
                                                                                std::uint32_t group,
                                                                                std::uint32_t material);

// One build of the entry's material (the entry's material's program is
// offered for reuse). Throws the build's refusals; the entry is only
// written once everything succeeded.
std::shared_ptr<const NativeSceneGroupMaterial> BuildNativeModelPassProgramLocked(Bridge& bridge,
                                                                                 GuestPageCache& cache,
                                                                                 std::uint32_t material,
                                                                                 NativeModelPassProgramEntry& entry);

// The program's back end is the bridge's scene back end (an absent one
// never is) and its shaders' registered binding sets still hold the
// compiled code it was made from: the part of the reuse check the
// published activation shares.
bool ProgramShadersCurrentLocked(Bridge& bridge, const NativeSceneMaterialProgram& program);

// The program still draws the material: the current scene back end, the
// very parameter groups published for it, its shaders' binding sets and
// compiled code, and its ready native textures.
bool ActivateMaterialParametersLocked(Bridge& bridge, const NativeSceneMaterialProgram& program,
                                      std::uint32_t material,
                                      const std::shared_ptr<const NativeMaterialParameters::Groups>& parameters);

// Drops the entries of materials the material-array overrides retire: the
// one at `address`, or the `count` 112-byte records from it.
void RetireNativeModelPassProgramsLocked(Bridge& bridge, std::uint32_t address, std::uint32_t count);

// Drops every entry, and with them their programs' back end, shaders and
// textures (before the scene back end goes).
void ReleaseNativeModelPassProgramsLocked(Bridge& bridge);

// "Native model pass programs: calls=… builds=… reused_programs=…
// refreshed=… failures=… entries=… erased=…".
std::string NativeModelPassProgramsLineLocked(Bridge& bridge);

// For tests: forgets the refresh failure texts already logged.
void ResetNativeModelPassRefreshLogForTest();

}  // namespace qel::native
