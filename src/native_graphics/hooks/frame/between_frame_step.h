#pragma once

// The between-frame engine step: around the guest's own step it reports
// the engine's loading transitions to the load trace, collects the pose
// vectors the guest updated, runs the render registry's tick (on its own
// worker beside the rest unless qel_native_registry_overlap is off, always
// joined), publishes changed camera views, runs the scene stage (trees,
// membership, static preloads, scene publication) unless the iteration is
// render-only, and publishes model poses. Nothing is drawn here.
//
// The retained scene (trees, membership, publication) and the model
// publications belong to later subsystems; they are reached through
// BetweenFrameScene and BetweenFrameModels.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "native_graphics/hooks/frame/native_camera_views.h"
#include "native_graphics/hooks/frame/native_engine_step_grant.h"
#include "native_graphics/hooks/frame/static_geometry_preload.h"
#include "native_graphics/hooks/frame/static_material_preload.h"

namespace kuv::memory {
class Memory;
}

namespace qel::native {

class GuestReader;
struct LoadTraceState;
class NativeWorkerPool;

class BetweenFrameScene {
 public:
  virtual ~BetweenFrameScene() = default;
  // Before the bridge mutex: re-acquires every cached tree root except the
  // ones this step published with a current image.
  virtual void RefreshTrees(const GuestReader& reader, const std::vector<std::uint32_t>& published_roots) = 0;
  // Under the bridge mutex from here on.
  virtual void RefreshMembership() = 0;
  virtual bool HasSomethingToPublish() const = 0;
  virtual void Publish(std::uint64_t scene_tick, bool membership_owned, bool sources_owned) = 0;
};

struct NativePosePublication {
  std::uint64_t generation = 0;
  std::uint64_t tick = 0;
  std::uint64_t published = 0;
  std::uint64_t registered = 0;
  std::uint64_t failures = 0;
};

class BetweenFrameModels {
 public:
  virtual ~BetweenFrameModels() = default;
  virtual std::uint64_t RegisteredModels() const = 0;
  // Reads each distinct registered pose vector of `poses` and publishes its
  // matrices; a failing vector costs only its own poses.
  virtual NativePosePublication PublishPoses(const GuestReader& reader, std::uint64_t tick,
                                             const std::vector<std::uint32_t>& poses) = 0;
  virtual void Reset() = 0;
};

// The options and gates the step reads at every call.
struct BetweenFrameOptions {
  bool load_trace = false;
  bool load_timings = false;
  bool registry_overlap = true;
  bool camera = false;
  bool scene_queued = false;
  bool trees = false;
  bool visibility = false;
  bool preload = false;
  bool membership_owned = false;
  bool sources_owned = false;
  bool model_publication = false;
  bool full_frame = false;
  std::int32_t ab_alternate = 0;
  std::int32_t shadow_render = 0;
  bool shader_bridge_ready = false;
  // The verification options of the geometry preload.
  StaticGeometryVerifySettings verify;

  static BetweenFrameOptions Current();
};

using NativeRegistryTickFunction =
    std::function<void(const std::uint8_t* base, std::uint32_t scene, std::uint64_t tick, bool render_only)>;

// Everything the step keeps across calls, and what it reaches.
struct BetweenFrameState {
  LoadTraceState* load_trace = nullptr;
  std::mutex* bridge_mutex = nullptr;
  BetweenFrameScene* scene = nullptr;
  BetweenFrameModels* models = nullptr;
  StaticGeometryPreloadServices* geometry = nullptr;
  StaticMaterialPreloadServices* materials = nullptr;
  // Guards what the preloads read of the scene (taken inside bridge_mutex
  // around both preloads); null for none.
  std::mutex* scene_mutex = nullptr;
  // Takes the preloads' inputs as they are now, under scene_mutex.
  std::function<void()> refresh_preload_inputs;
  NativeRegistryTickFunction registry_tick;
  // Null: the preload workers of the process.
  NativeWorkerPool* preload_workers = nullptr;

  NativeCameraViewStore cameras;
  NativeCameraViewPublisher camera_publisher;
  StaticGeometryPreloadState geometry_state;
  StaticMaterialPreloadState material_state;
  // Made by the first overlapped tick: one thread.
  std::unique_ptr<NativeWorkerPool> registry_worker;
  std::uint64_t scene_tick = 0;
  std::uint64_t pose_publications = 0;
  std::uint64_t camera_steps = 0;
  std::uint64_t camera_publications = 0;
};

struct BetweenFrameCall {
  std::uint8_t* base = nullptr;
  // Null: the runtime's memory.
  const kuv::memory::Memory* memory = nullptr;
  std::uint32_t scene = 0;
  std::uint32_t fpscr = 0;
  // The translated guest step.
  std::function<void()> guest;
  // The engine step grant after the guest step.
  std::function<NativeEngineStepGrant()> grant;
};

void RunBetweenFrameStep(BetweenFrameState& state, const BetweenFrameOptions& options, const BetweenFrameCall& call);

// The pose sink of the calling thread while the step's guest call runs:
// the skinning-palette builder's override appends the pose vector headers
// it filled; null outside the call or when poses are not collected.
std::vector<std::uint32_t>*& ThisThreadPoseSink();
// The tree roots the tree producer published during this step.
std::vector<std::uint32_t>& ThisThreadPublishedRoots();

}  // namespace qel::native
