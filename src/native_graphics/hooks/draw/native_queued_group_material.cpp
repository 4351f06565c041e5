/*
 * Turns a queued group's recorded state into a bound scene material and merges the camera found by
 * that bind with the group's own view. Render-state words, sampler words and pass constants are
 * packed into the form the static world draw takes, and the draw built from them yields the
 * material, the view and the transposition flag. The group is only read, so its constants must be
 * complete before the bind.
 */
#include "native_graphics/hooks/draw/native_queued_group_material.h"

#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "native_graphics/bridge/scene/native_static_world_draw.h"
#include "native_graphics/hooks/draw/native_static_world_bind.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/scene/native_retained_scene_store.h"
#include "native_graphics/scene/native_scene_publication.h"

namespace qel::native {
namespace {

// The scene's colour format, as the static world pass binds for it.
constexpr std::uint32_t kSceneColorFormat = 28;

// Word 24 starts at byte 96 of the state. The size assertion keeps each sampler copy within its
// fetch slot.
NativeStaticPassRenderState PassState(const NativeQueuedSceneGroup& group) {
  // The state's words in field order, as the static world bind reads them.
  const auto words = std::bit_cast<std::array<std::uint32_t, sizeof(NativeMaterialState) / 4>>(group.renderState);
  NativeStaticPassRenderState state;
  std::memcpy(state.state.data(), words.data(), state.state.size());
  state.word_after = words[24];
  for (std::size_t slot = 0; slot < state.fetch.size(); ++slot) {
    static_assert(sizeof(NativeMaterialSamplerState) == sizeof(state.fetch[slot]));
    std::memcpy(state.fetch[slot].data(), &group.samplers[slot], sizeof(NativeMaterialSamplerState));
  }
  return state;
}

// Entries 2 and 3 are width and height; zero or less in either counts as no viewport.
bool HasViewport(const NativeSceneView& view) { return view.viewport[2] > 0.0f && view.viewport[3] > 0.0f; }

}  // namespace

NativeQueuedGroupBound BindQueuedGroupMaterialLocked(NativeRetainedSceneStore& store,
                                                     const NativeQueuedSceneGroup& group,
                                                     const NativeRetainedDraw& geometry, bool palette,
                                                     bool reversed_depth) {
  if (!group.groupMaterial || !group.groupMaterial->program) {
    throw std::runtime_error("native queued group has no published program");
  }
  // Geometry without an input layout passes an empty element list; it is not refused at this
  // point.
  const NativeStaticGeometryLayout layout{
      geometry.backend(),
      geometry.input_layout() ? geometry.input_layout()->elements() : std::span<const NativeBackendInputElement>{}};
  NativeFullFramePassTargets targets;
  targets.color_format = kSceneColorFormat;
  targets.reversed_depth = reversed_depth ? 1 : 0;
  targets.anisotropy = static_cast<std::uint32_t>(FLAGS_qel_native_anisotropic_filtering_storage_());
  NativeStaticWorldHooks hooks = NativeStaticWorldBindHooks();
  hooks.palette = palette;
  NativeStaticWorldDraw draw = BuildNativeStaticWorldDraw(*group.groupMaterial->program, layout, targets,
                                                          PassState(group), group.passConstants, hooks);
  NativeQueuedGroupBound bound;
  // Only the material is moved out of the draw; the view and the transposition flag are still read
  // from it below.
  bound.material = InternNativeSceneMaterial(store, std::move(draw.material));
  bound.view = draw.view;
  bound.world_transposed = draw.world_transposed != 0;
  bound.reversed_depth = reversed_depth;
  return bound;
}

NativeSceneView QueuedGroupBatchView(const NativeSceneView& group, const NativeSceneView& bound, std::uint32_t width,
                                     std::uint32_t height) {
  // Fields not named below keep the group's values. The camera's four fields move together, so the
  // combined matrix and its engaged flag stay in step.
  NativeSceneView view = group;
  view.view = bound.view;
  view.projection = bound.projection;
  view.view_projection = bound.view_projection;
  view.view_projection_engaged = bound.view_projection_engaged;
  // Viewport, scissor and its enable flag come from one source. If the bound width is 0 and the
  // group has 1280x720, the group's three stay; if neither has a size and the target is 640x480,
  // the viewport is 0, 0, 640, 480 with depth 0 to 1 and no scissor test.
  if (HasViewport(bound)) {
    view.viewport = bound.viewport;
    view.scissor = bound.scissor;
    view.scissor_enable = bound.scissor_enable;
  } else if (!HasViewport(group)) {
    view.viewport = {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
    view.scissor = {0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    view.scissor_enable = false;
  }
  return view;
}

}  // namespace qel::native
