#pragma once

// One static group's draw in the full-frame static world pass: the
// material's per-frame constants (pass camera, world animation) and the
// bound material for the pass's targets and render state, checked to have
// exactly one vertex-stage world matrix, which the pass fills per draw.
// Render thread of the pass, under the bridge mutex the bind needs.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/bridge/scene/native_producer_records.h"
#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/scene/native_full_frame_pass_targets.h"
#include "native_graphics/scene/native_pass_camera.h"
#include "native_graphics/scene/native_scene_material.h"
#include "native_graphics/scene/native_scene_pass_camera.h"
#include "native_graphics/scene/native_scene_recording.h"

namespace qel::native {

// The pass's view record as the constants read it.
struct NativeStaticPassView {
  NativeScenePassCamera camera;
  // False when the publication holds no camera for the world: the
  // material's camera constants then keep the guest's values.
  bool has_camera = true;
  NativeScenePassAnimation animation;
  bool has_animation = false;
};

// The pass's native render state, the word after it and its pixel fetch
// constants.
struct NativeStaticPassRenderState {
  std::array<std::uint8_t, 96> state{};
  std::uint32_t word_after = 0;
  std::array<std::array<std::uint8_t, 24>, 16> fetch{};
};

// The base state of a full-frame pass over these targets (every channel of
// the colour target written), as the bind takes it.
NativeStaticPassRenderState BuildNativeStaticPassRenderState(const NativeFullFramePassTargets& targets);

inline constexpr NativeSceneMatrix kNativeStaticIdentityWorld = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The group's published geometry as the draw needs it.
struct NativeStaticGeometryLayout {
  std::shared_ptr<NativeRenderBackend> backend;
  std::span<const NativeBackendInputElement> elements;
};

// What the material bind answers: the bound material, the view and the
// world of the bound capture, and the bound render state.
struct NativeStaticBoundMaterial {
  std::shared_ptr<const NativeSceneMaterial> material;
  NativeSceneView view;
  NativeSceneMatrix world = kNativeStaticIdentityWorld;
  std::array<std::uint8_t, 96> render_state{};
};

// The pipeline description the bind completes with shaders and state.
struct NativeStaticPipelineRequest {
  std::span<const NativeBackendInputElement> input_layout;
  std::uint64_t input_layout_key = 0;
  // 2 x the program's first pipeline word + the reversed-depth flag.
  std::uint32_t variant = 0;
  std::uint32_t second_word = 0;
  std::uint32_t color_format = 0;
  std::array<std::uint8_t, 32> further_targets{};
  std::array<std::uint8_t, 8> depth{};
};

struct NativeStaticBindRequest {
  const NativeSceneMaterialProgram* program = nullptr;
  NativeStaticPipelineRequest pipeline;
  bool reversed_depth = false;
  std::span<const NativeMaterialConstantRecord> constants;
  NativeStaticPassRenderState render_state;
  std::uint32_t anisotropy = 0;
  // A palette-skinned material: its "g_mWorldArray" holds the bones.
  bool palette = false;
};

struct NativeStaticWorldHooks {
  // Binds the program (the materials subsystem's scene material bind).
  std::function<NativeStaticBoundMaterial(const NativeStaticBindRequest&)> bind;
  // Optional: maps the bound material to the one the pass draws with.
  std::function<std::shared_ptr<const NativeSceneMaterial>(std::shared_ptr<const NativeSceneMaterial>)> map_material;
  // Bind as a palette-skinned material, which may have no world matrix.
  bool palette = false;
};

struct NativeStaticWorldDraw {
  std::shared_ptr<const NativeSceneMaterial> material;
  NativeSceneView view;
  // The world the group's constants carry: the pass draws the group there
  // until it resolves a world for each of its instances.
  NativeSceneMatrix world = kNativeStaticIdentityWorld;
  std::uint8_t world_transposed = 0;
  std::array<std::uint8_t, 24> pipeline_state{};
  // The bound material's matrix bindings as camera binding groups: per
  // buffer its camera bindings (stage 1: they read the global constants,
  // register by register) and its world binding (kind 0, the buffer's
  // stage).
  std::vector<NativeCameraBindingGroup> bindings;
};

// The camera binding groups of a bound material (see `bindings` above).
std::vector<NativeCameraBindingGroup> NativeStaticDrawBindings(const NativeSceneMaterial& material);

// Writes the camera and animation constants in place; throws "native
// full-frame static material needs the world animation" for an animated
// constant without an animation (entries before it are written).
void ApplyStaticPassDynamicConstants(std::span<NativeMaterialConstantRecord> entries, const NativeStaticPassView& view);
std::vector<NativeMaterialConstantRecord> BuildStaticPassConstants(const NativeSceneMaterialProgram& program,
                                                                   const NativeStaticPassView& view);
// A group material's constants with the pass's written into them.
std::vector<NativeMaterialConstantRecord> BuildStaticPassConstants(std::span<const NativeMaterialConstantRecord> constants,
                                                                   const NativeStaticPassView& view);

// Throws "native full-frame static geometry and material backends
// differ", "native full-frame static pass has no color target", the
// render-state translation's and the bind's errors, "native full-frame
// static world is not a vertex matrix" and "native full-frame static
// material needs exactly one world matrix" (at most one for a palette).
NativeStaticWorldDraw BuildNativeStaticWorldDraw(const NativeSceneMaterialProgram& program,
                                                 const NativeStaticGeometryLayout& geometry,
                                                 const NativeFullFramePassTargets& targets,
                                                 const NativeStaticPassRenderState& render_state,
                                                 std::span<const NativeMaterialConstantRecord> constants,
                                                 const NativeStaticWorldHooks& hooks);

}  // namespace qel::native
