/*
 * Wraps one guest engine step with the native work that depends on it. Loading state is sampled
 * first, then the guest runs with a thread-local sink collecting pose vectors, and the grant read
 * afterwards decides what follows: registry tick, camera views, model motion, scene stage and pose
 * stage. The registry tick may run on a worker beside the later stages and is joined before the
 * step ends. Counters, the scene tick and preload state persist in the state object, and what the
 * render side reads is written under the bridge mutex when there is one.
 */
#include "native_graphics/hooks/frame/between_frame_step.h"
#include "native_graphics/hooks/frame/native_model_motion_step.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <stdexcept>

#include "kuv/logging.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/engine_region.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/bridge/native_load_trace.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/native_loop_trace.h"
#include "native_graphics/hooks/frame/static_geometry_preload.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_worker_pool.h"

namespace qel::native {
namespace {

spdlog::logger* CoreLogger() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

constexpr int kPhaseResourceTransition = 145;
constexpr int kPhaseEngineFrameTransition = 68;
constexpr int kPhaseTrees = 121;
constexpr int kPhaseLockWait = 125;
constexpr int kPhaseMembership = 122;
constexpr int kPhasePreloadGeometry = 119;
constexpr int kPhasePreloadMaterial = 120;
constexpr int kPhasePublish = 123;
constexpr int kPhasePoses = 124;

GuestReader MakeReader(const BetweenFrameCall& call) {
  return call.memory ? GuestReader(call.base, call.memory) : GuestReader(call.base);
}

// The pose sink has the value it had before, however the guest call ends.
class PoseSinkScope final {
 public:
  explicit PoseSinkScope(std::vector<std::uint32_t>* sink) : saved_(ThisThreadPoseSink()) {
    ThisThreadPoseSink() = sink;
  }
  ~PoseSinkScope() { ThisThreadPoseSink() = saved_; }
  PoseSinkScope(const PoseSinkScope&) = delete;
  PoseSinkScope& operator=(const PoseSinkScope&) = delete;

 private:
  std::vector<std::uint32_t>* saved_;
};

// What runs however the step ends: the registry task is joined, the
// published roots are cleared and the step's times are added.
class StepEnd final {
 public:
  // Worker and job are held by reference because both are assigned after this object is made; the
  // destructor must see their values at the end of the step.
  StepEnd(NativeWorkerPool*& worker, std::uint64_t& job, LoadTraceState* trace, std::int64_t t0, std::int64_t t1)
      : worker_(worker), job_(job), trace_(trace), t0_(t0), t1_(t1) {}
  ~StepEnd() {
    // A job still pending here means the step ended early, since the normal path joins it and sets
    // the number to 0.
    if (job_ != 0 && worker_) worker_->WaitFor(std::exchange(job_, 0));
    ThisThreadPublishedRoots().clear();
    if (trace_) AddLoadTiming(LoadTimingCategory::EngineTransition, static_cast<std::uint64_t>(HookClockNow() - t0_));
    // A start time of 0 means frame tracing was off when the step began, so no time is added.
    if (t1_ != 0) {
      FrameLoopTotals().frame_transition_ns.fetch_add(static_cast<std::uint64_t>(HookClockNow() - t1_),
                                                      std::memory_order_relaxed);
    }
  }
  StepEnd(const StepEnd&) = delete;
  StepEnd& operator=(const StepEnd&) = delete;

 private:
  NativeWorkerPool*& worker_;
  std::uint64_t& job_;
  LoadTraceState* trace_;
  std::int64_t t0_;
  std::int64_t t1_;
};

template <typename Body>
void TimedPreload(bool traced, LoadTimingCategory category, Body&& body) {
  const std::int64_t start = traced ? HookClockNow() : 0;
  body();
  if (traced) AddLoadTiming(category, static_cast<std::uint64_t>(HookClockNow() - start));
}

void RunSceneStage(BetweenFrameState& state, const BetweenFrameOptions& options, const BetweenFrameCall& call,
                   const NativeEngineStepGrant& grant) {
  const GuestReader reader = MakeReader(call);
  if (options.trees && state.scene) {
    HookTiming phase(kPhaseTrees);
    state.scene->RefreshTrees(reader, ThisThreadPublishedRoots());
  }
  // Declared outside the branch so that the mutex stays held to the end of the stage, including
  // the publication. Without a bridge mutex it stays empty.
  std::unique_lock<std::mutex> lock;
  if (state.bridge_mutex) {
    HookTiming phase(kPhaseLockWait);
    LockBridgeMutexTimed(*state.bridge_mutex);
    // The timed helper has already locked the mutex, so the guard only takes over the unlocking;
    // locking again here would deadlock.
    lock = std::unique_lock<std::mutex>(*state.bridge_mutex, std::adopt_lock);
  }
  // The scene tick moves by at least one each time this stage runs. From tick 10, a grant of 3
  // steps gives 13 and a grant of 0 steps gives 11.
  const std::uint64_t advanced = grant.steps != 0 ? grant.steps : 1;
  state.scene_tick += advanced;
  if (options.visibility && state.scene) {
    HookTiming phase(kPhaseMembership);
    state.scene->RefreshMembership();
  }
  bool geometry_published = false;
  if (options.preload) {
    // Taken after the bridge mutex and released at the end of the preload block, before the
    // publication. Other code that needs both must lock them in this order.
    std::unique_lock<std::mutex> scene_lock;
    if (state.scene_mutex) scene_lock = std::unique_lock<std::mutex>(*state.scene_mutex);
    if (state.refresh_preload_inputs) state.refresh_preload_inputs();
    {
      HookTiming phase(kPhasePreloadGeometry);
      if (options.shader_bridge_ready && state.geometry) {
        TimedPreload(options.load_trace, LoadTimingCategory::PreloadGeometry, [&] {
          // The call carries a pointer to the local reader and a callback that captures by
          // reference, so neither may be kept after the preload returns. The callback prunes the
          // material preloads against the groups the geometry preload passes to it.
          StaticGeometryPreloadCall preload{&reader, state.preload_workers, options.verify, state.scene_tick, advanced,
                                            [&](const std::vector<StaticSceneGroup>& groups) {
                                              PruneStaticMaterialPreloads(state.material_state, groups);
                                            }};
          PreloadStaticSceneGeometryLocked(state.geometry_state, *state.geometry, preload);
        });
      }
    }
    HookTiming phase(kPhasePreloadMaterial);
    if (state.materials) {
      TimedPreload(options.load_trace, LoadTimingCategory::PreloadMaterial, [&] {
        PreloadStaticSceneMaterialsLocked(state.material_state, *state.materials,
                                          {&reader, state.preload_workers, state.scene_tick, advanced});
      });
    }
    // Stays false when preloading is off, and then only the scene's own answer decides whether to
    // publish.
    geometry_published = state.geometry && state.geometry->PublishedGeometryCount() != 0;
    // Under the bridge mutex, which the render helper reads it under.
    PublishedRenderSources().identity = PreloadedFrameIdentity(state.scene_tick);
  }
  HookTiming phase(kPhasePublish);
  if (state.scene && (geometry_published || state.scene->HasSomethingToPublish())) {
    state.scene->Publish(state.scene_tick, options.membership_owned, options.sources_owned);
  }
}

void RunPoseStage(BetweenFrameState& state, const BetweenFrameOptions& options, const BetweenFrameCall& call,
                  bool collect, const std::vector<std::uint32_t>& poses, std::uint64_t tick) {
  if (!state.models) return;
  if (!collect) {
    // Models are dropped only when their publication is switched off. When it is on but nothing
    // was collected, the registry is left as it is.
    if (!options.model_publication && state.models->RegisteredModels() != 0) {
      state.models->Reset();
      // The models the identity covered are gone.
      std::unique_lock<std::mutex> lock;
      // The scene stage has released this mutex by the time it returns. Calling this function with
      // the mutex held would deadlock here.
      if (state.bridge_mutex) lock = std::unique_lock<std::mutex>(*state.bridge_mutex);
      PublishedRenderSources().identity = {};
    }
    return;
  }
  HookTiming phase(kPhasePoses);
  try {
    const NativePosePublication publication = state.models->PublishPoses(MakeReader(call), tick, poses);
    const std::uint64_t n = ++state.pose_publications;
    // Logs the first four publications and then every thousandth, so 1 to 4, 1000, 2000 and so on.
    if (n <= 4 || n % 1000 == 0) {
      if (spdlog::logger* core = CoreLogger()) {
        core->info("Native model poses: generation={} tick={} dirty={} published={} registered={} pose_failures={}",
                   publication.generation, publication.tick, poses.size(), publication.published,
                   publication.registered, publication.failures);
      }
    }
  } catch (const std::exception& error) {
    if (spdlog::logger* core = CoreLogger()) core->warn("Native model pose publication failed: {}", error.what());
  }
}

}  // namespace

// Returns a reference to the thread's own slot, so PoseSinkScope can swap the pointer and put the
// old one back.
std::vector<std::uint32_t>*& ThisThreadPoseSink() {
  static kuv::thread::ThreadSlot<std::vector<std::uint32_t>*> sink;
  return sink.Get();
}

std::vector<std::uint32_t>& ThisThreadPublishedRoots() {
  static kuv::thread::ThreadSlot<std::vector<std::uint32_t>> roots;
  return roots.Get();
}

BetweenFrameOptions BetweenFrameOptions::Current() {
  BetweenFrameOptions options;
  options.load_trace = FLAGS_qel_native_load_trace_storage_();
  options.load_timings = FLAGS_qel_native_load_timings_storage_();
  options.registry_overlap = FLAGS_qel_native_registry_overlap_storage_();
  options.camera = NativeGateEnabled(NativeGate::kSceneCameraOwned);
  options.scene_queued = NativeGateEnabled(NativeGate::kSceneQueued);
  options.trees = NativeGateEnabled(NativeGate::kSceneTreePublished);
  options.visibility = NativeGateEnabled(NativeGate::kSceneVisibility);
  options.preload = NativeGateEnabled(NativeGate::kScenePreload);
  options.membership_owned = NativeGateEnabled(NativeGate::kSceneMembershipOwned);
  options.sources_owned = NativeGateEnabled(NativeGate::kSceneSourcesOwned);
  options.model_publication = NativeGateEnabled(NativeGate::kModelPublication);
  options.full_frame = NativeGateEnabled(NativeGate::kFullFrame);
  options.ab_alternate = FLAGS_qel_native_ab_alternate_storage_();
  options.shadow_render = FLAGS_qel_native_shadow_render_storage_();
  options.shader_bridge_ready = NativeGateEnabled(NativeGate::kShaderBridge);
  options.verify = MakeStaticGeometryVerifySettings(FLAGS_qel_native_geometry_verify_initial_storage_(),
                                                    FLAGS_qel_native_geometry_verify_interval_storage_(),
                                                    FLAGS_qel_native_retirement_audit_storage_(),
                                                    // The application keeps the mesh-watch audit alive
                                                    // exactly while its option is on.
                                                    FLAGS_qel_native_mesh_watch_audit_storage_());
  return options;
}

void RunBetweenFrameStep(BetweenFrameState& state, const BetweenFrameOptions& options, const BetweenFrameCall& call) {
  LoadTraceState* trace = options.load_trace ? state.load_trace : nullptr;
  if (trace) {
    trace->RegisterEngineThread();
    LoadTraceTick(*trace);
  }

  // Both stay 0 when neither load option is on or the read fails, so the step then sees no
  // transition.
  std::uint8_t actual = 0;
  std::uint8_t desired = 0;
  if (options.load_trace || options.load_timings) {
    try {
      // The sum is made in 64 bits because it could wrap in 32: scene 0xFFFFF800 plus 0x8D5 would
      // become 0xD5. The highest scene address that passes is 0xFFFFF729, whose two bytes end
      // exactly at the 4 GiB limit.
      if (std::uint64_t{call.scene} + 0x8D5 + 2 > 0x100000000ull) {
        throw std::runtime_error("guest shader reference overflow");
      }
      const std::uint8_t* bytes = MakeReader(call).Bytes(call.scene + 0x8D5, 2);
      actual = bytes[0];
      desired = bytes[1];
    } catch (const std::exception& error) {
      if (spdlog::logger* core = CoreLogger()) {
        core->warn("Native resource transition snapshot unavailable: {}", error.what());
      }
    }
  }
  // Decided once, before the guest runs. The closing messages reuse these values, so a begin is
  // matched by an end on the normal path even if the guest changes the bytes meanwhile.
  const bool transition = actual != desired;
  if (transition) {
    if (options.load_timings) {
      if (spdlog::logger* core = CoreLogger()) {
        core->info("Native resource transition: begin manager={:#x} actual={} desired={}", call.scene, actual, desired);
      }
    }
    if (state.load_trace) {
      LoadTraceEvent(*state.load_trace, desired == 0 ? "transition_to_play" : "transition_to_loading", call.scene,
                     false, false);
    }
  }
  const std::int64_t t0 = trace ? HookClockNow() : 0;
  ProbeEngineRegionCore(kEngineRegionTransition);
  HookTiming resource_phase(kPhaseResourceTransition, transition && options.load_timings);
  HookTiming frame_phase(kPhaseEngineFrameTransition);
  const std::int64_t t1 = FrameTraceOn() ? HookClockNow() : 0;

  std::uint64_t job = 0;
  NativeWorkerPool* worker = nullptr;
  std::vector<std::uint32_t> poses;
  {
    // Made before the region scope and the guest call, so a throw from either still runs the
    // clean-up. Worker, job and poses are declared outside this block and therefore outlive it.
    const StepEnd end(worker, job, trace, t0, t1);
    EngineRegionScope region(kEngineRegionTransition, call.grant().steps, call.fpscr);

    // Without full_frame, poses are collected whenever model publication is on. With it, they are
    // needed only if frames alternate, shadow rendering is on or a model is registered; full_frame
    // with both numbers at 0 and no models collects nothing.
    const bool collect =
        options.model_publication && (!options.full_frame || options.ab_alternate > 0 || options.shadow_render > 0 ||
                                      (state.models && state.models->RegisteredModels() != 0));
    {
      // Installed even when nothing is collected, since the null pointer then hides a sink that an
      // outer scope may have set. The braces end it right after the guest call.
      const PoseSinkScope sink(collect ? &poses : nullptr);
      call.guest();
    }
    // Read again because the guest step may have changed the grant that was used for the region
    // above.
    const NativeEngineStepGrant grant = call.grant();
    const std::uint64_t tick = grant.tick;
    // Needs an active grant. An inactive grant with 0 steps is not render-only, so the scene stage
    // still runs and counts it as one step.
    const bool render_only = grant.active && grant.steps == 0;

    if (options.registry_overlap && state.registry_tick) {
      if (!state.registry_worker) state.registry_worker = std::make_unique<NativeWorkerPool>(1);
      worker = state.registry_worker.get();
      // The job owns copies of the function and its arguments, so it does not touch the step's
      // locals or state. Guest memory behind base is still shared with the stages running beside
      // it.
      job = worker->Enqueue([tick_function = state.registry_tick, base = call.base, scene = call.scene, tick,
                             render_only] { tick_function(base, scene, tick, render_only); });
    }
    if (options.camera && state.bridge_mutex) {
      ++state.camera_steps;
      if (state.camera_publisher.Step(MakeReader(call), call.scene, state.cameras, *state.bridge_mutex)) {
        {
          // The render helper takes the frame's cameras from here.
          const std::lock_guard lock(*state.bridge_mutex);
          // The lock is taken only after the publisher's step has returned, because that step is
          // handed the same mutex.
          PublishedRenderSources().camera = state.cameras.current;
        }
        const std::uint64_t n = ++state.camera_publications;
        // Logs the first four and then powers of two: 8 & 7 is 0, so 8 is logged, while 6 & 5 is
        // 4, so 6 is not.
        if (n <= 4 || (n & (n - 1)) == 0) {
          if (spdlog::logger* core = CoreLogger()) {
            core->info("Native camera views: published={} steps={} views={}", n, state.camera_steps,
                       state.cameras.current->size());
          }
        }
      }
    }
    // Runs for render-only iterations too, unlike the scene stage below.
    PublishNativeModelMotion(ProcessModelMotionMap(), NativeModelMotionOfGrant(grant));
    if (options.scene_queued && !render_only) RunSceneStage(state, options, call, grant);
    RunPoseStage(state, options, call, collect, poses, tick);
    // A queued tick is joined here, and clearing the number keeps StepEnd from waiting for it a
    // second time. With no job queued, the same tick runs on this thread instead, after the other
    // stages.
    if (job != 0) {
      worker->WaitFor(std::exchange(job, 0));
    } else if (state.registry_tick) {
      state.registry_tick(call.base, call.scene, tick, render_only);
    }
  }
  // Finished by hand so that the closing log and trace calls are not counted in the transition's
  // time.
  resource_phase.Finish();

  if (transition) {
    if (options.load_timings) {
      if (spdlog::logger* core = CoreLogger()) core->info("Native resource transition: end manager={:#x}", call.scene);
    }
    if (state.load_trace) {
      LoadTraceEvent(*state.load_trace, desired == 0 ? "play_resumed" : "loading_started", call.scene, false,
                     desired == 0);
    }
  }
}

}  // namespace qel::native
