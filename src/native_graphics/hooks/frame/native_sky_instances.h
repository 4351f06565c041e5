#pragma once

// The sky's draws of one view recorded as retained scene instances: each
// draw's material pass as a model-pass program, its published geometry, the
// pass camera in its camera constants, a bound material kept by the draw's
// place in the list while its inputs stay the same, and a one-instance
// recording through the scene back end. Runs under the bridge gate and
// mutex; a draw that cannot be recorded is declined alone.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "native_graphics/backend/native_viewport.h"
#include "native_graphics/hooks/frame/native_sky_model.h"
#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/resources/native_recorded_state_memory.h"
#include "native_graphics/scene/native_scene_object.h"
#include "native_graphics/scene/native_pass_camera.h"
#include "native_graphics/scene/native_scene_pass_camera.h"

namespace qel::native {

struct Bridge;
class GuestReader;
class NativeRenderBackend;
struct NativeSceneGroupMaterial;

inline constexpr std::uint64_t kNativeSkyInstanceBase = 0x7000000000000001ull;
inline constexpr std::uint64_t kNativeSkyCacheIdleSteps = 256;

struct NativeSkyMaterialEntry {
  // What the bind was made from.
  std::shared_ptr<const NativeSceneGroupMaterial> program;
  std::shared_ptr<const void> geometry;
  NativeMaterialState render_state;
  NativeMaterialSamplerStates samplers{};
  std::vector<NativeMaterialConstantRecord> constants;
  // Per constant: 1 where the pass camera was written (compared by shape
  // alone), 1 for the world matrix (compared past its first 64 bytes).
  std::vector<std::uint8_t> camera_marks;
  std::vector<std::uint8_t> world_marks;
  bool has_camera = false;
  // The bind.
  NativeSceneMaterialRef material;
  // The bound material's matrix bindings, to read the camera back on a hit.
  std::vector<NativeCameraBindingGroup> camera_groups;
  bool world_transposed = false;
  std::uint64_t last_use = 0;
};

struct NativeSkyInstanceState {
  std::unordered_map<std::uint32_t, NativeSkyMaterialEntry> materials;
  std::uint64_t uses = 0;
  std::uint64_t sweeps = 0;
  std::uint64_t sequence = 0;
  std::uint64_t material_hits_total = 0;
  std::uint64_t material_misses = 0;
  std::uint64_t sky_declined = 0;
  // Reused by the camera read-back of a hit.
  std::vector<std::uint8_t> recovered_flags;
};

struct NativeSkyRecordInputs {
  std::uint32_t renderer = 0;
  std::shared_ptr<NativeRenderBackend> backend;
  NativeViewport viewport;
  NativeRecordedTargets targets;
  NativeScenePassCamera camera;
  bool reuse_off = false;
};

// Removes the entries idle for more than kNativeSkyCacheIdleSteps steps when
// the step count (grown by one first) has its low eight bits clear; true
// when a sweep removed any.
bool SweepNativeSkyMaterials(NativeSkyInstanceState& state);

// True when the view reached recording (also with no draws), false when
// the scene's targets or back end changed since they were taken. `hits`
// gets this view's material hits; `instances` the recorded instances.
// Bridge gate and mutex held.
bool RecordSkyInstances(Bridge& bridge, const GuestReader& reader, const NativeSkyRecordInputs& inputs,
                        const NativeSkyOutcome& outcome, NativeSkyInstanceState& state, std::uint64_t& hits,
                        std::vector<NativeSceneInstanceRef>& instances);

}  // namespace qel::native
