/*
 * Turns a list of sky draws into scene instances and records them, reusing bound materials between
 * views. RecordSkyInstances first prepares each draw: it resolves program, geometry and render
 * state, then either accepts the cached entry for that list position through SameEntry and
 * HitCamera or binds a new material and replaces the entry. Only after that loop are the prepared
 * instances recorded, each with its own view. The cache, its step counter and the instance
 * sequence live in the caller's NativeSkyInstanceState, and SweepNativeSkyMaterials drops entries
 * that have gone unused.
 */
#include "native_graphics/hooks/frame/native_sky_instances.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kuv/byte_order.h"

#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/scene/native_static_world_draw.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/diagnostics/native_full_frame_declines.h"
#include "native_graphics/hooks/draw/native_model_geometry.h"
#include "native_graphics/hooks/draw/native_model_pass_program.h"
#include "native_graphics/hooks/draw/native_queued_group_material.h"
#include "native_graphics/hooks/draw/native_queued_instance_append.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_map_effect_draws.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/scene/native_pass_camera.h"
#include "native_graphics/scene/native_retained_scene_store.h"
#include "native_graphics/scene/native_scene_recording.h"
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {
namespace {

void Decline(NativeSkyInstanceState& state, const std::string& reason) {
  ++state.sky_declined;
  NativeFullFrameDeclined("sky", reason);
}

constexpr std::size_t kMatrixBytes = 64;
constexpr std::string_view kWorldConstant = "g_mWorld";

// One of the program's constants as the pass draws it (before the camera).
struct ConstantView {
  std::uint32_t register_class = 0;
  std::string_view name;
  std::span<const std::uint8_t> bytes;
  std::uint32_t final_word = 0;
  std::uint8_t per_frame = 0;
};

// A material lists its constants in one of two forms; a non-empty `values` takes precedence over
// `constants`. ConstantAt makes the same choice, so an index below this count is valid there.
std::size_t ConstantCount(const NativeSceneGroupMaterial& material) {
  return material.values.empty() ? material.constants.size() : material.values.size();
}

// As NativeGroupMaterialPassConstants lists them, without copying.
ConstantView ConstantAt(const NativeSceneGroupMaterial& material, std::size_t i) {
  if (material.values.empty()) {
    const NativeMaterialConstantRecord& c = material.constants[i];
    return {c.register_class, c.name, c.bytes, c.final_word, c.per_frame};
  }
  const NativeMaterialConstantValue& v = material.values[i];
  // Bit 1 is the stage and bit 0 the global flag, so a non-global constant of a nonzero stage gets
  // class 2. This form has no final word, and ConstantAt reports 0 for it.
  const std::uint32_t register_class = (v.stage != 0 ? 2u : 0u) + (v.global != 0 ? 1u : 0u);
  return {register_class, v.name, v.bytes, 0, NativeConstantRefreshedPerFrame(register_class, v.name)};
}

bool IsPassCameraName(std::string_view name) {
  return name == "g_mView" || name == "g_mProjection" || name == "g_mViewTranspose" || name == "g_mViewProjection";
}

// Reads big-endian floats and stops at the last whole word of a short span: 10 bytes give two
// words to test.
bool NaNAmongFirstSixteen(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < 16 && 4 * i + 4 <= bytes.size(); ++i) {
    if (std::isnan(std::bit_cast<float>(kuv::LoadBE32(bytes.data() + 4 * i)))) return true;
  }
  return false;
}

// A matrix with a NaN in it does not qualify. Such a constant stays unmarked in the entry and is
// later compared byte for byte like an ordinary one.
bool IsWorldConstant(const NativeMaterialConstantRecord& constant) {
  return constant.register_class == 0 && constant.name == kWorldConstant && constant.bytes.size() >= kMatrixBytes &&
         !NaNAmongFirstSixteen(constant.bytes);
}

// The entry stands for this draw: the same program, geometry and state, and
// item by item the same constants; a camera item by its shape alone (the
// recording writes the pass camera), the world item past its matrix (with
// no NaN in it), every other item byte for byte.
bool SameEntry(const NativeSkyMaterialEntry& entry, const std::shared_ptr<const NativeSceneGroupMaterial>& program,
               const std::shared_ptr<const void>& geometry, const NativeDrawMaterialState& resolved) {
  // Program and geometry are compared by pointer. The entry owns both, so a new object cannot turn
  // up at the same address while the entry lives.
  if (entry.program != program || entry.geometry != geometry || !(entry.render_state == resolved.state) ||
      entry.samplers != resolved.samplers) {
    return false;
  }
  const std::size_t count = ConstantCount(*program);
  if (count != entry.constants.size()) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const ConstantView now = ConstantAt(*program, i);
    const NativeMaterialConstantRecord& kept = entry.constants[i];
    // Equal sizes are settled here first; the three-iterator std::equal calls below rely on it to
    // stay inside the kept bytes.
    if (now.register_class != kept.register_class || now.per_frame != kept.per_frame || now.name != kept.name ||
        now.bytes.size() != kept.bytes.size()) {
      return false;
    }
    // The kept bytes hold the camera of an earlier view, so comparing them would turn each camera
    // move into a miss.
    if (entry.camera_marks[i] != 0) continue;
    if (entry.world_marks[i] != 0) {
      // The matrix itself may differ, because each instance gets its world from the draw. For an
      // 80-byte constant only the last 16 bytes are compared. A NaN forces a miss, since a fresh
      // entry would not mark this constant as the world.
      if (NaNAmongFirstSixteen(now.bytes) ||
          !std::equal(now.bytes.begin() + kMatrixBytes, now.bytes.end(), kept.bytes.begin() + kMatrixBytes)) {
        return false;
      }
      continue;
    }
    if (now.final_word != kept.final_word || !std::equal(now.bytes.begin(), now.bytes.end(), kept.bytes.begin())) {
      return false;
    }
  }
  return true;
}

// The view a draw is recorded with, unless a hit with camera constants replaces its matrices
// through TakeCamera.
NativeSceneView RecordingView(const NativeSkyRecordInputs& inputs) {
  NativeSceneView view;
  view.view = inputs.camera.view;
  view.projection = inputs.camera.projection;
  view.view_projection = inputs.camera.view_projection;
  view.view_projection_engaged = true;
  const NativeBackendViewport& v = inputs.viewport.viewport;
  view.viewport = {v.x, v.y, v.width, v.height, v.min_depth, v.max_depth};
  const NativeBackendScissor& s = inputs.viewport.scissor;
  view.scissor = {s.left, s.top, s.right, s.bottom};
  return view;
}

// The camera of a hit, read back through the bound material's matrix
// bindings from the entry's constants with this view's camera written in.
// None when the read-back fails, or when a camera constant is not one of
// the material's matrix bindings: the recorder would not rewrite it, so
// the bound bytes would keep the camera of the bind.
std::optional<NativeConstantCamera> HitCamera(NativeSkyMaterialEntry& entry, const NativeScenePassCamera& camera,
                                              std::vector<std::uint8_t>& flags) {
  // Overwrites the entry's own constants. That does not disturb later lookups, as SameEntry skips
  // the bytes of camera items; if the read-back then fails, the caller treats the draw as a miss
  // and replaces the entry.
  for (std::size_t i = 0; i < entry.constants.size(); ++i) {
    if (entry.camera_marks[i] != 0) WriteNativePassCameraConstant(camera, entry.constants[i]);
  }
  std::optional<NativeConstantCamera> read = RecoverNativeCameraFromConstants(entry.camera_groups, entry.constants, &flags);
  if (!read || flags.size() != entry.constants.size()) return std::nullopt;
  for (std::size_t i = 0; i < entry.constants.size(); ++i) {
    if (entry.camera_marks[i] != 0 && flags[i] == 0) return std::nullopt;
  }
  return read;
}

// Without a recovered view-projection the flag is cleared, and the matrix already in `view` stays
// there unengaged.
void TakeCamera(NativeSceneView& view, const NativeConstantCamera& camera) {
  view.view = camera.view;
  view.projection = camera.projection;
  view.view_projection_engaged = camera.view_projection.has_value();
  if (camera.view_projection) view.view_projection = *camera.view_projection;
}

}  // namespace

// Sweeps on every 256th step. An entry last used at step 255 is 257 steps old at step 512 and
// goes; one last used at step 256 is exactly 256 old there, stays, and goes at step 768 if still
// unused.
bool SweepNativeSkyMaterials(NativeSkyInstanceState& state) {
  ++state.uses;
  if ((state.uses & 0xFF) != 0) return false;
  std::size_t removed = 0;
  for (auto it = state.materials.begin(); it != state.materials.end();) {
    if (state.uses - it->second.last_use > kNativeSkyCacheIdleSteps) {
      it = state.materials.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  if (removed != 0) ++state.sweeps;
  return removed != 0;
}

// Both outputs are cleared before the first check, so a false return leaves no hits or instances
// from an earlier view.
bool RecordSkyInstances(Bridge& bridge, const GuestReader& reader, const NativeSkyRecordInputs& inputs,
                        const NativeSkyOutcome& outcome, NativeSkyInstanceState& state, std::uint64_t& hits,
                        std::vector<NativeSceneInstanceRef>& instances) {
  hits = 0;
  instances.clear();
  if (FullSceneStateLocked(bridge).open_owner != inputs.renderer || bridge.scene_backend != inputs.backend ||
      !SameNativeTargetDescription(RecordedDrawTargetsLocked(bridge), inputs.targets)) {
    Decline(state, "scene targets changed during the pose walk");
    return false;
  }
  if (!bridge.retained_scene) bridge.retained_scene = std::make_shared<NativeRetainedSceneStore>();
  NativeRetainedSceneStore& store = *bridge.retained_scene;
  GuestPageCache cache(reader, nullptr);
  const NativeSceneView pass_view = RecordingView(inputs);
  // Runs parallel to `instances`: views[i] belongs to instances[i]. Declined draws add to neither,
  // so these indices can differ from the draw's place in the list.
  std::vector<NativeSceneView> views;

  for (std::size_t index = 0; index < outcome.draws.size(); ++index) {
    const NativeSkyDraw& draw = outcome.draws[index];
    try {
      // Receives the text the program lookup reports, so that a decline can give that reason
      // instead of the general one.
      std::string kept;
      const std::shared_ptr<const NativeSceneGroupMaterial> program = NativeModelPassProgramLocked(
          bridge, cache, draw.pass, false, [&kept](const std::string& text) { kept = text; });
      if (!program || !program->program) {
        Decline(state, kept.empty() ? "sky pass has no program" : kept);
        continue;
      }
      bool scissor = false;
      for (const NativeMaterialStateOverride& write : program->program->state_overrides) {
        scissor = scissor || write.id == kNativeScissorStateId;
      }
      if (scissor) {
        Decline(state, "sky pass needs a scissor rectangle");
        continue;
      }
      const NativeModelDrawLayout layout = ReadNativeModelLayout(reader, *draw.layout, draw.pass);
      const std::shared_ptr<const NativeRetainedDraw> geometry =
          ResolveNativeModelGeometry(bridge, reader, layout, *draw.layout);
      // Geometry retained for a back end other than the bridge's current one is declined as well.
      if (!geometry || geometry->backend() != bridge.scene_backend) {
        Decline(state, "sky geometry not retained");
        continue;
      }

      NativeDrawMaterialState resolved;
      draw.render_state.ResolveNativeMaterialRenderState(resolved, *program->program);
      // A camera item of other than four registers fails the draw, hit or
      // not.
      for (std::size_t i = 0, count = ConstantCount(*program); i < count; ++i) {
        const ConstantView constant = ConstantAt(*program, i);
        // The throw lands in this draw's own catch, which declines it and goes on with the next
        // draw.
        if (constant.per_frame == 1 && constant.bytes.size() != kMatrixBytes && IsPassCameraName(constant.name)) {
          throw std::runtime_error("native pass camera requires four registers");
        }
      }

      // The key is the position in the full draw list, declined draws included, so a decline does
      // not shift the entries of later draws. With reuse off the lookup is skipped, yet the new
      // bind is still stored.
      const auto found = inputs.reuse_off ? state.materials.end() : state.materials.find(static_cast<std::uint32_t>(index));
      const NativeSkyMaterialEntry* entry = nullptr;
      NativeSceneView view = pass_view;
      bool hit = found != state.materials.end() && SameEntry(found->second, program, geometry, resolved);
      if (hit && found->second.has_camera) {
        const std::optional<NativeConstantCamera> camera = HitCamera(found->second, inputs.camera, state.recovered_flags);
        hit = camera.has_value();
        if (hit) TakeCamera(view, *camera);
      }
      if (hit) {
        found->second.last_use = state.uses;
        entry = &found->second;
        ++hits;
        ++state.material_hits_total;
      } else {
        // The entry is built aside and moved into the map only when complete; an exception during
        // the bind leaves the earlier entry as it was.
        NativeSkyMaterialEntry now;
        now.program = program;
        now.geometry = geometry;
        now.render_state = resolved.state;
        now.samplers = resolved.samplers;
        now.constants = NativeGroupMaterialPassConstants(*program);
        now.camera_marks.assign(now.constants.size(), 0);
        now.world_marks.assign(now.constants.size(), 0);
        for (std::size_t i = 0; i < now.constants.size(); ++i) {
          // The marks record what was actually written here, and SameEntry and HitCamera index
          // them alongside the constants. A camera mark excludes a world mark.
          now.camera_marks[i] = WriteNativePassCameraConstant(inputs.camera, now.constants[i]) ? 1 : 0;
          now.world_marks[i] = now.camera_marks[i] == 0 && IsWorldConstant(now.constants[i]) ? 1 : 0;
          now.has_camera = now.has_camera || now.camera_marks[i] != 0;
        }
        NativeQueuedSceneGroup group;
        group.groupMaterial = program;
        // Copied after the camera was written, so the bind sees this view's camera and not the
        // program's stored values.
        group.passConstants = now.constants;
        group.renderState = now.render_state;
        group.samplers = now.samplers;
        const NativeQueuedGroupBound bound = BindQueuedGroupMaterialLocked(store, group, *geometry, false);
        now.material = bound.material;
        if (now.has_camera && now.material) now.camera_groups = NativeStaticDrawBindings(*now.material);
        now.world_transposed = bound.world_transposed;
        now.last_use = state.uses;
        ++state.material_misses;
        entry = &(state.materials[static_cast<std::uint32_t>(index)] = std::move(now));
      }

      auto instance = std::make_shared<NativeSceneInstance>();
      // The sequence runs on across views, so keys do not repeat from one view to the next: the
      // first is 0x7000000000000001, the second ends in 2.
      instance->key = kNativeSkyInstanceBase + state.sequence++;
      instance->desc.geometry = geometry;
      instance->desc.material = entry->material;
      // The world is taken fresh from the draw on hits too; only its orientation comes from the
      // cached bind.
      instance->desc.world = NativeInstanceWorldFromGuest(draw.world, entry->world_transposed);
      // Both worlds are equal, so the instance carries no movement between them.
      instance->previous_world = instance->desc.world;
      instances.push_back(std::move(instance));
      views.push_back(view);
    } catch (const std::exception& error) {
      Decline(state, error.what());
    }
  }
  // Entries used in the loop above are one step old by now and cannot be swept. The instances hold
  // their own material references, so they do not depend on the cache entries staying.
  SweepNativeSkyMaterials(state);

  if (!instances.empty()) {
    NativeBackendRecorder& recorder = SceneRecorderLocked(bridge);
    recorder.SetRenderTargets(std::span(inputs.targets.colors.data(), inputs.targets.count), inputs.targets.depth);
    // Kept between calls and shared by them, which relies on the bridge gate and mutex being held.
    static NativeSceneRecordContext context;
    for (std::size_t i = 0; i < instances.size(); ++i) {
      // Each instance goes in a list of its own because a recording takes a single view, and the
      // views can differ by draw. The bridge also keeps the list, so the instance with its
      // geometry and material outlives this call.
      auto one = std::make_shared<std::vector<NativeSceneInstanceRef>>(1, instances[i]);
      bridge.frame_retained.push_back(one);
      NativeSceneRecordResult result;
      RecordNativeSceneInstances(context, result, *inputs.backend, *one, views[i]);
    }
  }
  // Advances even when no draw was recorded; only the early return for changed targets leaves it
  // alone.
  ++bridge.bound_state_epoch;
  return true;
}

}  // namespace qel::native
