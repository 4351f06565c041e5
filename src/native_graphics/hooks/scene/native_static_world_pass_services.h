#pragma once

// The program's reach for the hooked static world pass: the thread's
// published scene and native queues, the eligibility test over the group's
// draw key, the device read into the pass cursor, the pass camera and
// animation constants, a group resolved and recorded through the scene
// queue's published-instance road, the handoff replay with its render-state
// publication, world write and audit, and the guest's scene queue routine
// as the group callback. The render-helper thread.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/hooks/scene/native_static_world_hooked_pass.h"
#include "native_graphics/materials/native_static_group_eligibility.h"
#include "native_graphics/scene/native_scene_snapshot.h"
#include "native_graphics/scene/native_scene_sources.h"

namespace qel::native {

struct NativeRetainedSceneStore;

// The camera bindings of a program's constants: its camera matrices among
// the per-frame globals (read register by register, as the pass camera is
// written), with the world's binding when a local "g_mWorld" is there too.
// None without a camera constant.
std::vector<NativeCameraBindingGroup> NativeStaticWorldCameraBindings(
    std::span<const NativeMaterialConstantRecord> constants);

// The group's draw key: the seven words of its geometry handoff, big-endian,
// and a zero word.
std::array<std::uint8_t, 32> NativeStaticWorldDrawKey(const NativeSceneGeometryHandoff& handoff);
NativeGroupGeometry NativeStaticWorldDrawKeyGeometry(const std::array<std::uint8_t, 32>& key);

// The published scene's record of `group` (its group material), its program,
// and, when the sources hold the group and the scene's geometry of the group
// is the store's for the sources' identity, usable and of `backend`, its
// draw key and geometry. None without a record.
std::optional<NativeStaticWorldPublishedGroup> FindNativeStaticWorldPublishedGroup(
    const NativeScenePublication* scene, const NativeSceneSources::Publication* sources,
    const NativeRetainedSceneStore* store, const void* backend, std::uint32_t group);

// The services over the guest memory at `base`.
NativeStaticWorldPassServices DefaultNativeStaticWorldPassServices(std::uint8_t* base);

// The world dispatch's pass function over the program's services.
void RenderHookedNativeStaticWorldPass(PPCContext& ctx, std::uint8_t* base, std::uint32_t owner,
                                       NativeStaticWorldPassRun& run);

}  // namespace qel::native
