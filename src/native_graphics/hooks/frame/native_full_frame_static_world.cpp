/*
 * Connects the static world pass to the running program through one environment object that the
 * pass calls back into. BeginRoutes sets up a page cache and a live route lookup. DescribeTargets
 * then takes the open scene's targets and the walk table, BuildDraw prepares draws, and Record
 * puts them on the scene back end. The bridge is locked only in short timed slices, so the scene
 * can change between two calls; Record therefore describes the targets again and refuses if they
 * differ from those the draws were built for. RouteCounts and StaticWalkTable report what the
 * earlier calls left behind.
 */
#include "native_graphics/hooks/frame/native_full_frame_static_world.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/diagnostics/native_coverage_census.h"
#include "native_graphics/hooks/draw/native_static_world_bind.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/full_frame_static_census.h"
#include "native_graphics/hooks/frame/full_frame_static_routes.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_frame_host.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/scene/native_full_frame_pass_state.h"
#include "native_graphics/passes/guest_list_walks.h"
#include "native_graphics/passes/native_full_frame_static_world_pass.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kViewMatrix = 96;
constexpr std::uint32_t kViewPlanes = 288;
// Covers the plane floats in the first 96 bytes, then the near distance at 96 and the far distance
// at 100, so 104 bytes in one read.
constexpr std::uint32_t kViewPlaneBytes = 104;
constexpr std::uint32_t kViewDistanceScale = 400;
// The pass draws into the scene's colour target; its format is the bind's
// to complete.
constexpr std::uint32_t kPassColorFormat = 28;

[[noreturn]] void ThrowOverflow() { throw std::runtime_error("guest shader reference overflow"); }

// The reader refuses a range that wraps; the sum itself is checked here.
std::uint32_t At(std::uint32_t view, std::uint32_t offset) {
  // The sum is made in 64 bits because a 32-bit sum would wrap to a small address that looks
  // valid. With offset 400, view 0xFFFFFE6F gives 0xFFFFFFFF and passes, while 0xFFFFFE70 throws.
  if (std::uint64_t{view} + offset > 0xFFFFFFFFull) ThrowOverflow();
  return view + offset;
}


// Gate and mutex with the hold added to the call's statistics.
class TimedSlice {
 public:
  // Members are initialised in the order they are declared, so the locks are taken before the
  // clock starts and the time spent waiting for them is not counted as hold.
  TimedSlice(Bridge& bridge, NativeStaticWorldLockStats& stats)
      : locks_(bridge), stats_(stats), start_(std::chrono::steady_clock::now()) {}
  ~TimedSlice() {
    // The destructor body runs before the members are destroyed, so the statistics are updated
    // while the locks are still held.
    const auto held = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count());
    ++stats_.slices;
    stats_.total_ns += held;
    stats_.longest_ns = std::max(stats_.longest_ns, held);
  }

 private:
  // Must stay the first member: moved below start_, the measured time would include the wait for
  // the locks.
  BridgeGateAndMutex locks_;
  NativeStaticWorldLockStats& stats_;
  std::chrono::steady_clock::time_point start_;
};

// One instance serves one pass and carries state between its calls: the cache and routes of the
// last BeginRoutes, the walk table of the last DescribeTargets, and the camera that PassCamera
// points to.
class ProgramEnvironment final : public NativeStaticWorldPassEnvironment {
 public:
  explicit ProgramEnvironment(std::uint8_t* base) : reader_(base) {}

  NativeVisibilityView ReadView(std::uint32_t view) override { return ReadNativeStaticPassView(reader_, view); }
  // Returns null when the thread has no view camera, and prefers the jittered camera when there is
  // one. The result points into this object, so the next call overwrites it.
  const NativeScenePassCamera* PassCamera() override {
    const NativeViewThreadState& thread = ThisThreadViewState();
    if (!thread.view_camera) return nullptr;
    const NativeViewCamera& camera = thread.jittered_camera ? *thread.jittered_camera : *thread.view_camera;
    camera_ = NativeScenePassCamera{camera.projection, camera.view, camera.view_projection, {}, 0};
    return &camera_;
  }
  std::int32_t ViewMipBias() override { return ThisThreadViewState().lod_bias; }
  std::int32_t AnisotropicFiltering() override { return FLAGS_qel_native_anisotropic_filtering_storage_(); }
  bool ReuseOff() override { return FLAGS_qel_native_reuse_off_storage_(); }
  bool CensusOn() override { return FLAGS_qel_native_coverage_census_storage_(); }
  // Each call replaces the cache, so pages kept by an earlier call are not used for the new
  // lookups. The cache comes first because the routes are built over it.
  NativeStaticRouteLookup BeginRoutes() override {
    cache_.emplace(reader_, nullptr);
    routes_.emplace(*cache_);
    return routes_->Lookup();
  }
  // The counts belong to the routes of the last BeginRoutes; before the first one there is nothing
  // to count.
  NativeStaticWorldRouteCounts RouteCounts() override {
    if (!routes_) return {};
    return {routes_->route_reads, routes_->slot_reads, routes_->route_failures};
  }
  NativeStaticWorldTargets DescribeTargets(std::uint32_t scene, NativeStaticWorldLockStats& stats) override {
    Bridge& bridge = BridgeInstance();
    TimedSlice slice(bridge, stats);
    // Taken in the same locked slice as the targets and held by shared pointer, so StaticWalkTable
    // can hand it out later without a lock.
    walk_table_ = SceneMirror().walk_plans.PublishedTable();
    return TargetsLocked(bridge, scene);
  }
  std::shared_ptr<const NativeStaticWalkTable> StaticWalkTable() override { return walk_table_; }
  NativeStaticGroupGather GatherStaticGroups(std::uint32_t owner) override {
    // A cache of its own, so this walk neither needs BeginRoutes nor touches cache_.
    GuestPageCache cache(reader_, nullptr);
    NativeStaticGroupCollector collector{cache, {}, {}};
    WalkNativeWorldList(
        cache, At(owner, kWorldListFirst),
        [&](std::uint32_t object) { CollectNativeStaticGroupsOfObject(collector, object); }, kStaticWorldListLimit);
    return {std::move(collector.groups.order), collector.world_end};
  }
  NativeStaticWorldDraw BuildDraw(const NativeSceneMaterialProgram& program, const NativeRetainedDraw& geometry,
                                  const NativeFullFramePassTargets& targets,
                                  std::span<const NativeMaterialConstantRecord> constants,
                                  NativeStaticWorldLockStats& stats) override {
    // Without an input layout the element list is an empty span. This is prepared before the slice
    // starts, to keep the locked part to the build itself.
    const NativeStaticGeometryLayout layout{
        geometry.backend(),
        geometry.input_layout() ? geometry.input_layout()->elements() : std::span<const NativeBackendInputElement>{}};
    NativeStaticWorldHooks hooks;
    hooks.bind = &BindNativeStaticWorldMaterial;
    Bridge& bridge = BridgeInstance();
    TimedSlice slice(bridge, stats);
    return BuildNativeStaticWorldDraw(program, layout, targets, BuildNativeStaticPassRenderState(targets), constants, hooks);
  }
  bool Record(std::uint32_t scene, const NativeStaticWorldTargets& taken,
              std::span<const NativeStaticWorldFrameDraw> draws, bool, std::uint64_t& renderer_draws,
              std::uint64_t& uniform_draws, NativeStaticWorldLockStats& stats) override {
    Bridge& bridge = BridgeInstance();
    TimedSlice slice(bridge, stats);
    // The lock was released since the targets were described. If they changed, nothing has been
    // bound or recorded yet, so returning here needs no restore.
    if (!(TargetsLocked(bridge, scene) == taken)) return false;
    NativeFullScene& full = FullSceneStateLocked(bridge).scenes.at(scene);
    NativeBackendRecorder& recorder = SceneRecorderLocked(bridge);
    NativeBackendRenderTarget* const colours[] = {full.render_surface.target.get()};
    recorder.SetRenderTargets(colours, full.depth_target.target.get());
    NativeRenderBackend& backend = *bridge.scene_backend;
    for (const NativeStaticWorldFrameDraw& draw : draws) {
      // An entry lacking its geometry, material or worlds is skipped and adds to neither counter.
      if (!draw.geometry || !draw.material || !draw.worlds) continue;
      NativeSceneRecordResult result;
      RecordNativeSceneSnapshotInstanced(context_, result, backend, *draw.geometry, *draw.material, *draw.worlds,
                                         draw.view);
      // The two counters differ: an entry whose recording reports 3 draws adds 3 here and 1 to
      // uniform_draws.
      renderer_draws += result.draws;
      ++uniform_draws;
    }
    // The recording bound its own state.
    ++bridge.bound_state_epoch;
    // Recording replaced the bound render targets, so the guest's are put back before the lock is
    // released, if the service is there.
    if (NativeSceneServices services = BridgeSceneServicesLocked(bridge); services.restore_guest_targets) {
      services.restore_guest_targets();
    }
    return true;
  }
  void CensusObjects(const NativeSceneTree& tree) override {
    // Reuses the cache of BeginRoutes if there is one, so the census also works when no routes
    // were begun.
    if (!cache_) cache_.emplace(reader_, nullptr);
    const NativeStaticCensusReport report = BuildNativeStaticCensusReport(*cache_, tree);
    std::vector<NativeCoverageObservation> batch;
    batch.reserve(report.batch.size());
    for (const NativeStaticCensusEntry& entry : report.batch) {
      // The batch holds raw pointers into the report's strings, so the report must outlive the
      // NoteNativeCoverageBatch call below. An empty class name is passed as null.
      batch.push_back({entry.state, entry.vtable, entry.class_name.empty() ? nullptr : entry.class_name.c_str(),
                       entry.reason.c_str(), entry.slot4});
    }
    NativeCoverageTracker& tracker = NativeCoverageTrackerInstance();
    for (const NativeStaticCensusNote& note : report.notes) {
      NoteNativeCoverage(tracker, note.state, 0, note.class_name, note.reason, note.count, note.detail);
    }
    NoteNativeCoverageBatch(tracker, batch);
  }
  void Census(std::span<const NativeStaticWorldCensusNote> notes) override {
    NativeCoverageTracker& tracker = NativeCoverageTrackerInstance();
    for (const NativeStaticWorldCensusNote& note : notes) {
      NoteNativeCoverage(tracker, static_cast<NativeCoverageState>(note.state), 0, note.class_name, note.reason,
                         note.count, "");
    }
  }
  void Log(const std::string& line) override {
    // The line goes in as an argument, not as the format, so braces in it are printed as they
    // stand. Without a logger the line is dropped.
    if (spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"))) core->info("{}", line);
  }

 private:
  // The caller must hold the bridge locks. The result keeps found unset unless the scene is the
  // open one, has a record with a colour target, and a back end exists.
  static NativeStaticWorldTargets TargetsLocked(Bridge& bridge, std::uint32_t scene) {
    NativeStaticWorldTargets targets;
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    const auto record = scenes.scenes.find(scene);
    // Zero is tested by itself because open_owner is also 0 while no scene is open, so the
    // comparison alone would let it through.
    if (scene == 0 || scenes.open_owner != scene || record == scenes.scenes.end() || !bridge.scene_backend ||
        !record->second.render_surface.target) {
      return targets;
    }
    targets.found = true;
    targets.backend = bridge.scene_backend.get();
    targets.target = record->second.render_surface.target.get();
    targets.targets.color_format = kPassColorFormat;
    targets.targets.depth_target = record->second.depth_target.target ? 1u : 0u;
    return targets;
  }

  // The order matters on destruction: routes_ is declared after cache_ and so goes first, while
  // the cache it was built over still exists.
  GuestReader reader_;
  std::optional<GuestPageCache> cache_;
  std::shared_ptr<const NativeStaticWalkTable> walk_table_;
  std::optional<NativeFullFrameLiveRoutes<>> routes_;
  NativeScenePassCamera camera_{};
  NativeSceneRecordContext context_;
};

}  // namespace

NativeVisibilityView ReadNativeStaticPassView(const GuestReader& reader, std::uint32_t view) {
  NativeVisibilityView result;
  // Every offset is checked before the first read.
  const std::uint32_t matrix_at = At(view, kViewMatrix);
  const std::uint32_t planes_at = At(view, kViewPlanes);
  const std::uint32_t scale_at = At(view, kViewDistanceScale);
  // All three ranges are fetched before any value is decoded, so a reader error leaves no
  // half-filled result. The 64 bytes hold 16 floats.
  const std::uint8_t* matrix = reader.Bytes(matrix_at, 64);
  const std::uint8_t* planes = reader.Bytes(planes_at, kViewPlaneBytes);
  const std::uint8_t* scale = reader.Bytes(scale_at, 4);
  // Guest floats are big-endian, so each is loaded by byte order and not copied.
  for (std::size_t i = 0; i < result.matrix.size(); ++i) result.matrix[i] = kuv::LoadBEFloat(matrix + 4 * i);
  for (std::size_t i = 0; i < result.planes.size(); ++i) result.planes[i] = kuv::LoadBEFloat(planes + 4 * i);
  result.near_distance = kuv::LoadBEFloat(planes + 96);
  result.far_distance = kuv::LoadBEFloat(planes + 100);
  result.distance_scale = kuv::LoadBEFloat(scale);
  return result;
}

std::unique_ptr<NativeFramePass> CreateNativeFullFrameStaticWorldPass(std::uint8_t* base) {
  return MakeNativeFullFrameStaticWorldPass(std::make_unique<ProgramEnvironment>(base));
}

void InstallNativeFullFrameStaticWorldPass() {
  SetNativeFullFramePassFactory(NativeFullFramePassSlot::kStaticWorld,
                                [](std::uint8_t* base, const std::shared_ptr<NativeFullFrameModelsShared>&) {
                                  // The shared models state the factory is offered is not used by
                                  // this pass; it needs only the guest base.
                                  return CreateNativeFullFrameStaticWorldPass(base);
                                });
}

}  // namespace qel::native
