/*
 * Connects the full-frame effect and transparent passes to the bridge: its targets, camera,
 * recorder, locks and diagnostics. BeginTargets notes the open scene's targets and backend in one
 * lock slice; each later Hold takes a slice of its own and lends out the recorder only if they are
 * still the same. Effect and model items are recorded inside such a hold, with the camera and
 * viewport noted at the start. The factories at the end give each pass an environment of its own,
 * and the install function registers them.
 */
#include "native_graphics/hooks/frame/native_full_frame_effects.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "kuv/logging.h"
#include "tsc_steady_clock.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/diagnostics/native_coverage_census.h"
#include "native_graphics/diagnostics/native_full_frame_declines.h"
#include "native_graphics/hooks/draw/native_effect_draws.h"
#include "native_graphics/hooks/draw/native_effect_item_encoding.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_frame_host.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/hooks/frame/native_map_effect_draws.h"
#include "native_graphics/hooks/frame/native_timed_bridge_slice.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/passes/native_full_frame_effect_passes.h"
#include "native_graphics/passes/native_full_frame_model_frame.h"
#include "native_graphics/scene/native_full_frame_pass_targets.h"
#include "native_graphics/scene/native_scene_recording.h"
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {
namespace {

constexpr int kPhaseEffectEncode = 116;  // "frame.native.effect_encode"
// A technique owner's records: the last sampler list ends at +332.
constexpr std::uint64_t kOwnerRecordBytes = 0x150;


// Holds the state of one pass between its lock slices. BeginTargets must have succeeded before
// Hold or the record methods are used, since they compare with or draw from what it stored.
class BridgeEffectEnvironment final : public NativeEffectPassEnvironment {
 public:
  explicit BridgeEffectEnvironment(const GuestReader& reader) : reader_(reader) {}

  bool HasPassCamera() override { return ThisThreadViewState().view_camera.has_value(); }
  NativeMatrix PassView() override {
    const std::optional<NativeViewCamera>& camera = ThisThreadViewState().view_camera;
    // Without a camera this is a default matrix, which the caller can tell from a real view only
    // through HasPassCamera.
    return camera ? camera->view : NativeMatrix{};
  }
  bool CensusOn() override { return FLAGS_qel_native_coverage_census_storage_(); }
  bool ShareActivations() override { return FLAGS_qel_native_effect_activation_share_storage_(); }
  std::int32_t LockSliceUs() override { return FLAGS_qel_native_effect_lock_slice_us_storage_(); }
  // Read after every item: the time-stamp clock, not the performance
  // counter (~100 ns a read under Wine).
  std::int64_t NowNs() override { return SteadyClockNowNs(); }

  bool BeginTargets(const NativeFrameContext& context, NativeEffectPassLocks& locks) override {
    Bridge& bridge = BridgeInstance();
    {
      // The slice ends with this block. What follows works on the copies in the members and needs
      // no bridge lock.
      NativeTimedBridgeSlice hold(bridge, locks);
      target_ = RecordedDrawTargetsLocked(bridge);
      viewport_ = MakeNativeViewport(context.viewport_x, context.viewport_y, context.viewport_width,
                                     context.viewport_height, context.depth_min, context.depth_max, false, {});
      backend_ = bridge.scene_backend;
      // An empty backend_ is the one sign of failure: no backend, another scene open, or no colour
      // target bound all end in the same false return.
      if (FullSceneStateLocked(bridge).open_owner != context.scene || target_.count == 0) backend_.reset();
    }
    if (!backend_) return false;
    targets_ = {};
    targets_.color_format = target_.formats[0];
    targets_.colour_count = target_.count;
    targets_.reversed_depth = viewport_.depth_inverted ? 1 : 0;
    targets_.depth_target = target_.depth != nullptr ? 1 : 0;
    // The jittered camera while one is armed for the view.
    camera_ = CurrentNativeFullFramePassCamera();
    return true;
  }

  bool Hold(const NativeFrameContext& context, const std::function<void(NativeBackendRecorder&)>& draw,
            NativeEffectPassLocks& locks) override {
    Bridge& bridge = BridgeInstance();
    NativeTimedBridgeSlice hold(bridge, locks);
    // The locks are free between slices, so the scene may have closed or its targets changed since
    // BeginTargets. On false, draw has not run and nothing was recorded.
    if (bridge.scene_backend != backend_ || FullSceneStateLocked(bridge).open_owner != context.scene ||
        !SameNativeTargetDescription(RecordedDrawTargetsLocked(bridge), target_)) {
      return false;
    }
    // The window over guest records lives for one hold at most. It is dropped after the draw, and
    // also before it, because a draw that throws skips the second reset.
    window_.reset();
    NativeBackendRecorder& recorder = SceneRecorderLocked(bridge);
    draw(recorder);
    window_.reset();
    return true;
  }

  // Starts a new carry with fresh counters and reads the sharing option once, so a change of the
  // option in mid-pass does not reach RecordEffectItem.
  void BeginCarry() override {
    carry_.emplace();
    share_ = ShareActivations();
  }
  void ResetCarry() override {
    if (carry_) carry_->Reset();
  }
  // Activations first, then shared; both are zero before BeginCarry.
  std::array<std::uint64_t, 2> CarryCounters() override {
    return carry_ ? std::array<std::uint64_t, 2>{carry_->activations, carry_->shared}
                  : std::array<std::uint64_t, 2>{};
  }

  // Does the vertex encoding ahead of recording and takes no bridge lock itself, which shortens
  // the work left for the holds. With sharing off it does nothing, and encoding is left to the
  // recording step.
  void EncodeVertices(std::vector<NativeEffectItem>& items) override {
    if (!ShareActivations() || items.empty()) return;
    HookTiming timing(kPhaseEffectEncode);
    for (NativeEffectItem& item : items) {
      for (NativeEffectDraw& draw : item.draws) {
        // Caught per draw, so one bad draw does not cost the others their early encoding. Clearing
        // the calls also removes any that were encoded before the failure.
        try {
          EncodeNativeEffectItemVertices(draw);
        } catch (const std::exception&) {
          // Encoded again under the locks, where a failure is declined.
          draw.encodedCalls.clear();
        }
      }
    }
  }

  std::uint64_t RecordEffectItem(const char* pass, const NativeEffectItem& item, std::uint64_t& declined) override {
    if (item.draws.empty()) return 0;
    // Built by the first item with draws in each hold, from its first draw's technique owner, and
    // used by the later items of that hold.
    if (!window_) {
      try {
        window_.emplace(reader_, item.draws.front().techniqueOwner, kOwnerRecordBytes);
      } catch (const std::exception& error) {
        // Declines the whole item and counts it once, however many draws it has. The window stays
        // empty, so the next item tries again with its own owner.
        NativeFullFrameDeclined(pass, error.what());
        ++declined;
        return 0;
      }
    }
    const auto decline = [pass, &declined](const std::exception& error) {
      NativeFullFrameDeclined(pass, error.what());
      ++declined;
    };
    // A null carry turns activation sharing off for these draws; that is so when the option was
    // off at BeginCarry or no carry was begun.
    return RecordNativeEffectDraws(BridgeInstance(), reader_, *window_, item.draws, camera_, viewport_, targets_,
                                   decline, share_ && carry_ ? &*carry_ : nullptr);
  }

  // Must run inside a hold, as it reads the locked scene state and uses the backend directly. An
  // item without a snapshot, or no open scene on record, is skipped silently; an index out of
  // range throws.
  void RecordModelItem(NativeBackendRecorder& recorder, const std::shared_ptr<NativeFullFrameModelFrame>& frame,
                       std::size_t index) override {
    const NativeFullFrameModelItem& item = frame->items.at(index);
    if (!item.snapshot) return;
    Bridge& bridge = BridgeInstance();
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    const auto record = scenes.scenes.find(scenes.open_owner);
    if (record == scenes.scenes.end()) return;
    NativeBackendRenderTarget* const colours[] = {record->second.render_surface.target.get()};
    recorder.SetRenderTargets(colours, record->second.depth_target.target.get());
    NativeSceneView view;
    // The camera noted by BeginTargets, the same one the effect items use, so models and effects
    // of a pass share one projection.
    view.view = camera_.view;
    view.projection = camera_.projection;
    view.view_projection = camera_.view_projection;
    view.view_projection_engaged = true;
    const NativeBackendViewport& port = viewport_.viewport;
    view.viewport = {port.x, port.y, port.width, port.height, port.min_depth, port.max_depth};
    NativeSceneRecordResult result;
    RecordNativeSceneSnapshot(context_, result, *bridge.scene_backend, *item.snapshot, view, 1.0f);
    // The record above has bound targets and state of its own, so the epoch moves on to mark
    // earlier bindings as out of date.
    ++bridge.bound_state_epoch;
  }

  void Retain(const std::shared_ptr<NativeFullFrameModelFrame>& frame, NativeEffectPassLocks& locks) override {
    Bridge& bridge = BridgeInstance();
    NativeTimedBridgeSlice hold(bridge, locks);
    // The added reference keeps the model frame alive for as long as the bridge's list holds it,
    // even after the pass has let go.
    bridge.frame_retained.push_back(frame);
  }

  void Declined(const char* pass, const std::string& text) override { NativeFullFrameDeclined(pass, text); }
  void Census(NativeCoverageState state, std::uint32_t vtable, const std::string& class_name, const std::string& reason,
              std::uint64_t count, const std::string& detail) override {
    NoteNativeCoverage(NativeCoverageTrackerInstance(), state, vtable, class_name, reason, count, detail);
  }
  void CensusBatch(std::span<const NativeCoverageObservation> batch) override {
    NoteNativeCoverageBatch(NativeCoverageTrackerInstance(), batch);
  }
  void Log(const std::string& line) override {
    // The raw lookup may give null, in which case the line is dropped.
    if (spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"))) core->info("{}", line);
  }
  void PublishStatistics(std::uint32_t visited, std::uint32_t filed, std::uint32_t drawn) override {
    NativeEffectsStatistics& statistics = EffectsStatistics();
    // Three separate relaxed stores: a reader on another thread may see numbers from two different
    // passes together, so they suit display but not arithmetic between them.
    statistics.visited.store(visited, std::memory_order_relaxed);
    statistics.filed.store(filed, std::memory_order_relaxed);
    statistics.drawn.store(drawn, std::memory_order_relaxed);
  }

 private:
  // A copy, since the factory's reader is a local that ends when the factory returns.
  GuestReader reader_;
  NativeRecordedTargets target_{};
  NativeViewport viewport_{};
  NativeFullFramePassTargets targets_{};
  // Shared ownership keeps the noted backend alive between holds, so the comparison in Hold cannot
  // match a new backend placed at the old address.
  std::shared_ptr<NativeRenderBackend> backend_;
  NativeScenePassCamera camera_{};
  std::optional<NativeFullFrameEffectCarry> carry_;
  bool share_ = true;
  std::optional<NativeSceneCpuWindow<GuestReader>> window_;
  NativeSceneRecordContext context_;
};

}  // namespace

// The pass and its environment each get the reader, and the environment is made anew, so targets,
// carry and window are not shared with the transparent pass. What the passes do share goes through
// the shared argument.
std::unique_ptr<NativeFramePass> CreateNativeFullFrameEffectsPass(
    std::uint8_t* base, const std::shared_ptr<NativeFullFrameModelsShared>& shared) {
  const GuestReader reader(base);
  return MakeNativeFullFrameEffectsPass(reader, shared, std::make_unique<BridgeEffectEnvironment>(reader));
}

std::unique_ptr<NativeFramePass> CreateNativeFullFrameTransparentPass(
    std::uint8_t* base, const std::shared_ptr<NativeFullFrameModelsShared>& shared) {
  const GuestReader reader(base);
  return MakeNativeFullFrameTransparentPass(reader, shared, std::make_unique<BridgeEffectEnvironment>(reader));
}

// Stores factory functions and builds no pass here.
void InstallNativeFullFrameEffectPasses() {
  SetNativeFullFramePassFactory(NativeFullFramePassSlot::kModels, &CreateNativeFullFrameModelsPass);
  SetNativeFullFramePassFactory(NativeFullFramePassSlot::kEffects, &CreateNativeFullFrameEffectsPass);
  SetNativeFullFramePassFactory(NativeFullFramePassSlot::kTransparent, &CreateNativeFullFrameTransparentPass);
}

}  // namespace qel::native
