/*
 * Prepares what a static group needs to be drawn in the full-frame pass. The pass's camera and
 * animation values are written into a copy of the material's constants, and the state for the
 * targets is flattened into plain bytes. Both can then go to BuildNativeStaticWorldDraw, which
 * checks its inputs, passes them to the bind hook, and accepts the resulting material only if its
 * world matrices fit. The matrix bindings are derived last, from the material that will really be
 * drawn.
 */
#include "native_graphics/bridge/scene/native_static_world_draw.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "native_graphics/backend/native_render_state.h"
#include "native_graphics/bridge/scene/native_pass_constants.h"
#include "native_graphics/scene/native_scene_observation.h"
#include "native_graphics/materials/native_input_element_hash.h"
#include "native_graphics/scene/native_full_frame_pass_state.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kVertexStage = 0;

// The six guest render-state words at the head of the native state. The
// program carries no render-state overrides yet, so the pass's own state
// is the material's.
std::array<std::uint32_t, 6> StateWords(const std::array<std::uint8_t, 96>& state) {
  std::array<std::uint32_t, 6> words{};
  // Copies the first 24 of the 96 bytes, so later state bytes play no part in the words.
  std::memcpy(words.data(), state.data(), sizeof(words));
  return words;
}

}  // namespace

std::vector<NativeCameraBindingGroup> NativeStaticDrawBindings(const NativeSceneMaterial& material) {
  std::vector<NativeCameraBindingGroup> groups;
  for (const NativeSceneConstantBuffer& buffer : material.constants()) {
    NativeCameraBindingGroup camera{1, {}};
    NativeCameraBindingGroup world{static_cast<std::int32_t>(buffer.stage), {}};
    for (const NativeSceneMatrixBinding& binding : buffer.matrices) {
      const auto kind = static_cast<std::int32_t>(binding.kind);
      (kind == 0 ? world : camera).bindings.push_back({kind, 0, 1u});
    }
    // Groups are kept per buffer, camera before world, and empty ones are dropped. A buffer with
    // one world and two camera matrices gives a camera group of two bindings, then a world group
    // of one.
    if (!camera.bindings.empty()) groups.push_back(std::move(camera));
    if (!world.bindings.empty()) groups.push_back(std::move(world));
  }
  return groups;
}

void ApplyStaticPassDynamicConstants(std::span<NativeMaterialConstantRecord> entries,
                                     const NativeStaticPassView& view) {
  for (NativeMaterialConstantRecord& entry : entries) {
    // The camera gets the first try, and a constant it writes is never tested for animation. A
    // constant that neither claims keeps the value it came with.
    if (view.has_camera && WriteNativePassCameraConstant(view.camera, entry)) continue;
    if (!IsNativePassAnimationConstant(entry)) continue;
    if (!view.has_animation) throw std::runtime_error("native full-frame static material needs the world animation");
    ApplyNativePassAnimationConstant(view.animation, entry);
  }
}

NativeStaticPassRenderState BuildNativeStaticPassRenderState(const NativeFullFramePassTargets& targets) {
  const NativeDrawMaterialState base = BuildNativeFullFramePassState(targets);
  // The cast needs a trivially copyable state whose size is a multiple of four bytes, or it does
  // not compile. The 96 copied bytes are words 0 to 23, which makes word 24 the one stored as
  // word_after.
  const auto words = std::bit_cast<std::array<std::uint32_t, sizeof(NativeMaterialState) / 4>>(base.state);
  NativeStaticPassRenderState state;
  std::memcpy(state.state.data(), words.data(), state.state.size());
  state.word_after = words[state.state.size() / 4];
  for (std::size_t slot = 0; slot < state.fetch.size(); ++slot) {
    // Each slot is copied as raw bytes, so a sampler state that is not exactly 24 bytes must stop
    // the build here.
    static_assert(sizeof(NativeMaterialSamplerState) == sizeof(state.fetch[slot]));
    std::memcpy(state.fetch[slot].data(), &base.samplers[slot], sizeof(NativeMaterialSamplerState));
  }
  return state;
}

std::vector<NativeMaterialConstantRecord> BuildStaticPassConstants(const NativeSceneMaterialProgram& program,
                                                                   const NativeStaticPassView& view) {
  return BuildStaticPassConstants(std::span<const NativeMaterialConstantRecord>(program.constants), view);
}

std::vector<NativeMaterialConstantRecord> BuildStaticPassConstants(std::span<const NativeMaterialConstantRecord> constants,
                                                                   const NativeStaticPassView& view) {
  // Works on a copy, so the source records stay unchanged and can serve another view. If the
  // animation is missing, the exception discards the half-written copy.
  std::vector<NativeMaterialConstantRecord> written(constants.begin(), constants.end());
  ApplyStaticPassDynamicConstants(written, view);
  return written;
}

NativeStaticWorldDraw BuildNativeStaticWorldDraw(const NativeSceneMaterialProgram& program,
                                                 const NativeStaticGeometryLayout& geometry,
                                                 const NativeFullFramePassTargets& targets,
                                                 const NativeStaticPassRenderState& render_state,
                                                 std::span<const NativeMaterialConstantRecord> constants,
                                                 const NativeStaticWorldHooks& hooks) {
  // The null test comes first because two missing backends would otherwise compare equal and pass.
  if (!geometry.backend || geometry.backend != program.backend) {
    throw std::runtime_error("native full-frame static geometry and material backends differ");
  }
  if (targets.color_format == 0) throw std::runtime_error("native full-frame static pass has no color target");
  // The translation is run only for its errors and its result is dropped: state words it cannot
  // translate stop the draw before anything is bound.
  const std::array<std::uint32_t, 6> words = StateWords(render_state.state);
  (void)TranslateGuestBlendRasterState(words);

  // The request borrows the program, the input elements and the constants through a pointer and
  // spans, so all three must stay alive while the bind runs.
  NativeStaticBindRequest request;
  request.program = &program;
  request.pipeline.input_layout = geometry.elements;
  request.pipeline.input_layout_key = HashNativeInputElements(geometry.elements);
  // Doubling keeps the low bit free for the depth flag: a first word of 3 gives 6, or 7 when
  // reversed_depth is 1.
  request.pipeline.variant = 2 * program.pipeline_words[0] + targets.reversed_depth;
  request.pipeline.second_word = program.pipeline_words[1];
  request.pipeline.color_format = targets.color_format;
  request.pipeline.further_targets = targets.further_targets;
  request.pipeline.depth = targets.depth;
  request.reversed_depth = targets.reversed_depth != 0;
  request.constants = constants;
  request.render_state = render_state;
  request.anisotropy = targets.anisotropy;
  request.palette = hooks.palette;
  // Calling an empty std::function would throw bad_function_call, so a missing hook is reported
  // with the same message as a bind that returns no material.
  if (!hooks.bind) throw std::runtime_error("native full-frame static material has no bind");
  NativeStaticBoundMaterial bound = hooks.bind(request);
  if (!bound.material) throw std::runtime_error("native full-frame static material has no bind");
  // Only the material is moved out. The view, world and render state are still read from the bound
  // result below, even when map_material swaps the material.
  std::shared_ptr<const NativeSceneMaterial> material = std::move(bound.material);
  if (hooks.map_material) material = hooks.map_material(std::move(material));
  if (!material) throw std::runtime_error("native full-frame static material has no bind");

  // Counts over all buffers of the mapped material, since that is the one drawn. The transposed
  // flag is unambiguous because no more than one world gets past the check below, and it stays 0
  // for a palette material without a world.
  std::uint32_t worlds = 0;
  std::uint8_t transposed = 0;
  for (const NativeSceneConstantBuffer& buffer : material->constants()) {
    for (const NativeSceneMatrixBinding& binding : buffer.matrices) {
      if (binding.kind != static_cast<std::uint32_t>(NativeSceneMatrixKind::World)) continue;
      if (buffer.stage != kVertexStage)
        throw std::runtime_error("native full-frame static world is not a vertex matrix");
      transposed = binding.transposed;
      ++worlds;
    }
  }
  if (worlds != 1 && !(hooks.palette && worlds == 0)) throw std::runtime_error("native full-frame static material needs exactly one world matrix");

  NativeStaticWorldDraw draw;
  draw.material = std::move(material);
  draw.view = bound.view;
  draw.world = bound.world;
  draw.world_transposed = transposed;
  // Reads through the draw because the local pointer was emptied by the move above.
  draw.bindings = NativeStaticDrawBindings(*draw.material);
  // Keeps the first 24 bytes of the state the bind returned, which need not equal the state that
  // was requested.
  std::memcpy(draw.pipeline_state.data(), bound.render_state.data(), draw.pipeline_state.size());
  return draw;
}

}  // namespace qel::native
