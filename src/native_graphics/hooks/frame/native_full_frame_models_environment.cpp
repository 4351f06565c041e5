// The models pass's environment over the program's bridge: the render
// registry, the thread's view camera, the target slices, the recording of
// the opaque items and the retention, the source memo's program builds and
// geometry resolution, the shared effect parameters.

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "kuv/logging.h"
#include "native_graphics/backend/native_reuse_switch.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_post_memory.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/diagnostics/native_coverage_census.h"
#include "native_graphics/diagnostics/native_full_frame_declines.h"
#include "native_graphics/hooks/draw/native_model_geometry.h"
#include "native_graphics/hooks/draw/native_model_pass_program.h"
#include "native_graphics/hooks/frame/native_full_frame_model_capture.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_frame_effects.h"
#include "native_graphics/hooks/frame/native_full_frame_host.h"
#include "native_graphics/hooks/frame/native_full_frame_material_intern.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/hooks/frame/native_map_effect_draws.h"
#include "native_graphics/hooks/frame/native_timed_bridge_slice.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/passes/native_full_frame_models_pass.h"
#include "native_graphics/post/native_post_inputs.h"
#include "native_graphics/scene/native_scene_recording.h"
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {
namespace {

constexpr int kPhaseModelsVisibility = 108;  // "frame.native.models.visibility"; +1 programs, +2 resolve
constexpr int kPhaseModelsRecord = 111;      // "frame.native.models.record"


// The view-projection is taken from the camera as it stands and not multiplied again from view and
// projection, so the draws use exactly the matrix the pass was given.
NativeSceneView PassSceneView(const NativeScenePassCamera& camera, const NativeViewport& viewport) {
  NativeSceneView view;
  view.view = camera.view;
  view.projection = camera.projection;
  view.view_projection = camera.view_projection;
  view.view_projection_engaged = true;
  const NativeBackendViewport& port = viewport.viewport;
  view.viewport = {port.x, port.y, port.width, port.height, port.min_depth, port.max_depth};
  return view;
}

// Every item of the frame recorded at camera scale 1.0; the sum of the
// recorder's draws.
std::uint64_t RecordNativeFullFrameModelItems(NativeSceneRecordContext& context, NativeRenderBackend& backend,
                                              const NativeFullFrameModelFrame& frame, const NativeSceneView& view) {
  std::uint64_t draws = 0;
  for (const NativeFullFrameModelItem& item : frame.items) {
    // An item without a snapshot records nothing and adds nothing to the sum.
    if (!item.snapshot) continue;
    // A fresh result for each item keeps the counts apart: items of 3 and 2 draws return 5.
    NativeSceneRecordResult result;
    RecordNativeSceneSnapshot(context, result, backend, *item.snapshot, view, 1.0f);
    draws += result.draws;
  }
  return draws;
}

// Answers the models pass from the bridge, the thread's view state and the option flags.
// DescribeTargets has to run before Publish, because it stores the targets, viewport, back end and
// camera that Publish checks against and records with. Methods that are handed the pass's locks
// enter the bridge through a NativeTimedBridgeSlice over them, and in_slice_ tells Intern when
// RunLocked has already done so.
class BridgeModelsEnvironment final : public NativeModelsPassEnvironment {
 public:
  explicit BridgeModelsEnvironment(const GuestReader& reader) : reader_(reader), cache_(reader_, nullptr) {}

  bool StillRegistered(const NativeRenderEntry& entry) override {
    // The serial is matched along with the object, so an object address registered again under
    // another serial does not pass for the old entry.
    return GetNativeRenderRegistry().HoldsEntry(entry.object, entry.serial);
  }
  bool PassCamera(NativeViewCamera& camera) override {
    const std::optional<NativeViewCamera>& view = ThisThreadViewState().view_camera;
    // Without a view camera on this thread the output is left untouched, so the caller must test
    // the result before using it.
    if (!view) return false;
    camera = *view;
    return true;
  }
  std::uint32_t FrameSlot() override { return ThisThreadViewState().frame_slot; }
  // A relaxed load gives the count alone; it orders no other memory, so nothing else written by
  // another thread may be inferred from it.
  std::uint64_t GlobalFrame() override { return FullFrameCounters().runs.load(std::memory_order_relaxed); }
  std::uint64_t GuestFrames() override { return FullFrameCounters().guest_frames.load(std::memory_order_relaxed); }
  bool CensusOn() override { return FLAGS_qel_native_coverage_census_storage_(); }
  bool MotionVectors() override { return FLAGS_qel_native_motion_vectors_storage_(); }
  bool ReuseOff() override { return NativeReuseSwitchedOff() || FLAGS_qel_native_reuse_off_storage_(); }
  bool AuditOn() override { return FLAGS_qel_native_model_source_audit_storage_(); }
  std::optional<std::array<std::uint8_t, 16>> SharedParameter(const std::string& name) override {
    // A read that throws gives the same empty result as a parameter that is not found, so one
    // unreadable parameter does not end the pass, and the caller cannot tell the two cases apart.
    try {
      const GuestPostMemory memory(reader_);
      const std::optional<std::array<std::uint32_t, 4>> words = ReadSharedEffectParameter(memory, name.c_str());
      if (!words) return std::nullopt;
      std::array<std::uint8_t, 16> bytes{};
      // Four 32-bit words fill the 16 bytes exactly. They are copied as the host holds them, with
      // no byte swap here.
      std::memcpy(bytes.data(), words->data(), bytes.size());
      return bytes;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // Fills the pass's targets, viewport and camera even when it returns false, so only the result
  // tells whether they may be drawn with.
  bool DescribeTargets(const NativeFrameContext& context, NativeFullFrameModelPass& pass,
                       NativeEffectPassLocks& locks) override {
    Bridge& bridge = BridgeInstance();
    NativeTimedBridgeSlice slice(bridge, locks);
    target_ = RecordedDrawTargetsLocked(bridge);
    viewport_ = MakeNativeViewport(context.viewport_x, context.viewport_y, context.viewport_width,
                                   context.viewport_height, context.depth_min, context.depth_max, false, {});
    pass.colour_count = target_.count;
    pass.viewport = viewport_;
    backend_ = bridge.scene_backend;
    camera_ = CurrentNativeFullFramePassCamera();
    pass.camera = camera_;
    pass.targets = {};
    // Slot 0 is read whatever the count is; with no colour target the return below refuses the
    // pass.
    pass.targets.color_format = target_.formats[0];
    pass.targets.colour_count = target_.count;
    pass.targets.depth_target = target_.depth != nullptr ? 1 : 0;
    pass.targets.reversed_depth = viewport_.depth_inverted ? 1 : 0;
    pass.targets.anisotropy = static_cast<std::uint32_t>(FLAGS_qel_native_anisotropic_filtering_storage_());
    // True needs all four: the context's scene is the open one, at least one colour target, a
    // depth target and a back end.
    return FullSceneStateLocked(bridge).open_owner == context.scene && target_.count != 0 &&
           target_.depth != nullptr && backend_ != nullptr;
  }

  // The bridge is entered afresh here, so the state DescribeTargets saw may have changed since. A
  // different open scene, back end or target description returns false before anything is
  // recorded, counted or retained.
  bool Publish(const NativeFrameContext& context, const std::shared_ptr<NativeFullFrameModelFrame>& frame,
               const std::shared_ptr<const NativeRenderRegistrySnapshot>& snapshot, std::uint64_t& renderer_draws,
               NativeEffectPassLocks& locks) override {
    Bridge& bridge = BridgeInstance();
    NativeTimedBridgeSlice slice(bridge, locks);
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    if (scenes.open_owner != context.scene || bridge.scene_backend != backend_ ||
        !SameNativeTargetDescription(RecordedDrawTargetsLocked(bridge), target_)) {
      return false;
    }
    // A frame with neither items nor batches skips the recording and leaves the bound state and
    // the epoch alone, but it is still retained below and reported as published.
    if (!frame->items.empty() || !frame->batches.empty()) {
      const auto record = scenes.scenes.find(context.scene);
      if (record != scenes.scenes.end()) {
        HookTiming timing(kPhaseModelsRecord);
        NativeBackendRecorder& recorder = SceneRecorderLocked(bridge);
        NativeBackendRenderTarget* const colours[] = {record->second.render_surface.target.get()};
        // The targets go to the recorder before the draws, since neither recording call below is
        // given any.
        recorder.SetRenderTargets(colours, record->second.depth_target.target.get());
        // Both recordings add to the caller's count instead of replacing it: a count of 10 with 4
        // item draws and 2 batch draws ends at 16.
        renderer_draws += RecordNativeFullFrameModelItems(context_, *bridge.scene_backend, *frame,
                                                          PassSceneView(camera_, viewport_));
        renderer_draws += RecordNativeFullFrameModelBatches(frame->batches, context_, *bridge.scene_backend).draws;
        // The recording above changed what is bound, so the epoch moves and a value remembered
        // from before it no longer matches.
        ++bridge.bound_state_epoch;
      }
    }
    // The bridge takes a share of the frame and of the registry snapshot, so both outlive this
    // call even if the caller drops its own. The const cast only serves to store the snapshot in
    // this list; nothing here writes through it.
    bridge.frame_retained.push_back(frame);
    bridge.frame_retained.push_back(std::const_pointer_cast<NativeRenderRegistrySnapshot>(snapshot));
    return true;
  }

  // The returned functions hold this object and the addresses of `locks` and `probe_failures`, so
  // they must not be called once any of the three is gone.
  NativeModelSourceServices Services(NativeEffectPassLocks& locks, std::uint64_t& probe_failures) override {
    NativeModelSourceServices services;
    NativeEffectPassLocks* held = &locks;
    std::uint64_t* probes = &probe_failures;
    services.build_group = [this, probes](std::uint32_t pass_object, bool probe) {
      Bridge& bridge = BridgeInstance();
      // A probe's failure is counted and noted only, while a real build's failure is reported as a
      // decline, so trying a source out does not show up among the declines.
      const auto failed = [probe, probes](const std::string& text) {
        if (probe) {
          ++*probes;
          NativeFullFrameNoted("models source probe", text);
        } else {
          NativeFullFrameDeclined("models", text);
        }
      };
      // Opens no slice of its own: the bridge mutex must already be held, and a second slice would
      // lock it twice.
      return NativeModelPassProgramLocked(bridge, cache_, pass_object, true, failed);
    };
    services.build_draw = [this](const NativeModelBatchLayout& layout,
                                 std::uint32_t pass_object) -> std::shared_ptr<const NativeRetainedDraw> {
      Bridge& bridge = BridgeInstance();
      // Works in two steps: the draw's layout is read from guest memory for this pass object, then
      // resolved to the retained draw that is returned.
      const NativeModelDrawLayout draw = ReadNativeModelLayout(reader_, layout, pass_object);
      return ResolveNativeModelGeometry(bridge, reader_, draw, layout);
    };
    services.same_key = [](const NativeSceneGroupMaterial& a, const NativeSceneGroupMaterial& b) {
      // Programs are compared by pointer, so two separate program objects make different keys even
      // if their contents are equal.
      return a.program == b.program && a.constants == b.constants && a.values == b.values;
    };
    services.program_of = [](const NativeSceneGroupMaterial& material) -> const void* {
      // Serves as an identity only: the raw pointer holds no share, so it means something only
      // while the program is alive.
      return material.program.get();
    };
    services.slice = [held](const std::function<void(NativeModelSourceServices::Identity)>& work) {
      Bridge& bridge = BridgeInstance();
      NativeTimedBridgeSlice slice(bridge, *held);
      // The back end with the output surface's generation: the draw-state
      // epoch moves with every recording and would advance every frame.
      work({bridge.scene_backend.get(), bridge.surface_generation});
    };
    services.warn = [](const std::string& line) {
      // Without a core logger the line is dropped.
      if (spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"))) core->warn("{}", line);
    };
    return services;
  }

  NativeModelCaptureRecord Capture(const NativeModelCaptureRequest& request) override {
    // Takes no locks argument and opens no slice, so the caller must hold the bridge mutex, for
    // instance by calling from work given to RunLocked.
    return CaptureNativeFullFrameModelRowLocked(request);
  }

  std::shared_ptr<const NativeSceneMaterial> Intern(std::shared_ptr<const NativeSceneMaterial> material,
                                                    NativeEffectPassLocks& locks) override {
    // Returned before the bridge is entered, so a null material costs no lock.
    if (!material) return material;
    Bridge& bridge = BridgeInstance();
    // The build interns inside its locked work too; the bridge mutex is
    // not recursive.
    if (in_slice_) return InternNativeFullFrameMaterialLocked(bridge, std::move(material));
    NativeTimedBridgeSlice slice(bridge, locks);
    return InternNativeFullFrameMaterialLocked(bridge, std::move(material));
  }
  // Runs the work with the bridge mutex held. Work must not call RunLocked again, or any other
  // method here that opens a slice; Intern is the exception, as it looks at in_slice_.
  void RunLocked(const std::function<void()>& work, NativeEffectPassLocks& locks) override {
    Bridge& bridge = BridgeInstance();
    NativeTimedBridgeSlice slice(bridge, locks);
    in_slice_ = true;
    try {
      work();
    } catch (...) {
      // Cleared on the throwing way out too: left true, it would let the next Intern reach the
      // store without the mutex.
      in_slice_ = false;
      throw;
    }
    in_slice_ = false;
  }
  void Phase(int phase) override {
    // The running timing ends before the next one starts, so phases never overlap. Phases 0, 1 and
    // 2 record under 108, 109 and 110; any other number, such as -1, just stops the timing.
    timing_.reset();
    if (phase >= 0 && phase <= 2) timing_.emplace(kPhaseModelsVisibility + phase);
  }
  void Declined(const char* subject, const std::string& text) override { NativeFullFrameDeclined(subject, text); }
  void Census(NativeCoverageState state, const std::string& class_name, const std::string& reason,
              std::uint64_t count) override {
    NoteNativeCoverage(NativeCoverageTrackerInstance(), state, 0, class_name, reason, count, "");
  }
  void CensusBatch(std::span<const NativeCoverageObservation> batch) override {
    NoteNativeCoverageBatch(NativeCoverageTrackerInstance(), batch);
  }
  void Log(const std::string& line) override {
    if (spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"))) core->info("{}", line);
  }

 private:
  // Must stay declared before cache_, which is constructed over this member; members are built in
  // declaration order.
  GuestReader reader_;
  GuestPageCache cache_;
  // True only while RunLocked's work runs; the slice service leaves it as it is.
  bool in_slice_ = false;
  NativeRecordedTargets target_{};
  NativeViewport viewport_{};
  // Holding a share keeps the described back end alive until the next DescribeTargets, so the
  // pointer comparison in Publish cannot match a new back end at a reused address.
  std::shared_ptr<NativeRenderBackend> backend_;
  NativeScenePassCamera camera_{};
  // One context serves the items and then the batches, and stays with the environment from one
  // Publish to the next.
  NativeSceneRecordContext context_;
  std::optional<HookTiming> timing_;
};

}  // namespace

std::unique_ptr<NativeModelsPassEnvironment> MakeNativeModelsPassBridgeEnvironment(std::uint8_t* base) {
  return std::make_unique<BridgeModelsEnvironment>(GuestReader(base));
}

std::unique_ptr<NativeFramePass> CreateNativeFullFrameModelsPass(
    std::uint8_t* base, const std::shared_ptr<NativeFullFrameModelsShared>& shared) {
  std::unique_ptr<NativeFramePass> pass =
      MakeNativeFullFrameModelsPass(GuestReader(base), shared, MakeNativeModelsPassBridgeEnvironment(base));
  // The builder gets the same test as the environment's ReuseOff, and the two must be changed
  // together. It is a function and not a stored value, so each call reads the switches as they are
  // then.
  NativeModelsPassBuilderOf(*pass).state().reuse_off = [] { return NativeReuseSwitchedOff() || FLAGS_qel_native_reuse_off_storage_(); };
  return pass;
}

}  // namespace qel::native
