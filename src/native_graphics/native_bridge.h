#pragma once

// The native renderer's shared state: one object per process that every
// renderer hook, the start-up and the presentation entry points reach.
//
// Two locks guard it: the recursive gate, taken around whole frame-level
// phases, and the mutex, taken around every access to a member. The gate is
// always taken before the mutex. A function whose name ends in `Locked`
// takes the bridge by reference and expects the caller to hold the mutex.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/presentation/native_display_layout.h"
#include "native_graphics/presentation/native_frame_kind.h"
#include "native_graphics/presentation/native_presentation_queue.h"

struct ID3D11Device;
struct ID3D11DeviceContext;

namespace qel::native {

class GuestMeshWatchAudit;
class NativeD3D12Preview;
class NativeFrameHandoff;
class NativeRecordedStateMemory;
struct BridgeResources;
struct NativeBridgeUpscaling;
struct NativeRenderStateTables;
struct NativeRetainedSceneStore;

// The material and declaration registries, the generated-index cache (64
// patterns, 4 MiB), the static-geometry publication (a copy of the empty
// default), the general (64 MiB, 1,024 meshes) and immediate (4 MiB, 256
// meshes, no last-hit shortcut) mesh caches, the resource registries and the
// contract-rejection tally (4,096 contracts), built with the bridge in that
// order and released in the reverse one, also after a failure part-way
// (resources/native_bridge_resources.h defines them).
std::shared_ptr<BridgeResources> MakeBridgeResources();
std::shared_ptr<NativeRenderStateTables> MakeNativeRenderStateTables();
std::shared_ptr<NativeRecordedStateMemory> MakeNativeRecordedStateMemory();

// The threads that use the bridge (ticker, hosts, workers, writers), each
// with a name and a function that stops and joins it. The bridge runs them
// before anything of its state goes away, so no thread can use the bridge
// while it is torn down. Its mutex is a leaf: stop functions run with no
// lock held.
class BridgeUsers {
 public:
  using Token = std::uint64_t;

  // std::logic_error "the native bridge has shut down" once StopAll ran, so
  // a thread started after shutdown cannot go unjoined.
  Token Register(std::string name, std::function<void()> stop_and_join);
  Token Register(std::function<void()> stop_and_join) { return Register("a bridge user", std::move(stop_and_join)); }
  // For a thread stopped by its owner; true when the token was still
  // registered. While StopAll runs this token's stop on another thread,
  // waits until it has finished, so the owner may go right afterwards.
  bool Unregister(Token token);
  // Runs every stop function once, the newest first, and logs each as
  // "Native bridge shutdown: stopped {}"; an exception of one is logged and
  // the others still run. Registrations are refused afterwards.
  void StopAll();
  bool Stopped() const;

 private:
  struct User {
    std::string name;
    std::function<void()> stop;
  };
  mutable std::mutex mutex_;
  std::condition_variable stopped_one_;
  std::map<Token, User> stops_;
  Token next_ = 1;
  Token running_ = 0;
  std::thread::id running_thread_;
  bool stopped_ = false;
};

// Members owned by later subsystems are added with them, each in its place:
// frame-host state and full-frame view lists, the upscaler and the armed
// upscaling frame, the frame hand-off, fence tracking and registered
// shaders, the scene mirror, the resource registries, the GPU timer,
// material statistics, the recorder's bound-state cache, the preview, the
// effect programs, the draw-hook counters and maps, the sampler cache, the
// owned render state, the resource and material maps, the model state, the
// mesh caches, the fence and completion state and the trailing statistics.
struct Bridge {
  Bridge() = default;
  // Stops every registered user first; the members go afterwards.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  std::recursive_mutex gate;
  std::mutex mutex;
  BridgeUsers users;

  std::filesystem::path game_folder;
  // Written with a release store once start-up created the device state.
  std::atomic<bool> device_ready{false};
  std::string scene_backend_name;
  // Owned COM references; declared in this order so that the context is
  // released before the device.
  std::shared_ptr<ID3D11Device> d3d11_device;
  std::shared_ptr<ID3D11DeviceContext> d3d11_context;

  std::unique_ptr<NativeRenderBackend> draw_backend;
  std::shared_ptr<NativeRenderBackend> scene_backend;

  // Objects the open scene frame uses; dropped after each submission.
  std::vector<std::shared_ptr<void>> frame_retained;
  std::set<std::string> logged_once_keys;

  std::weak_ptr<GuestMeshWatchAudit> mesh_watch_audit;
  std::optional<NativeDisplayGamma> captured_gamma;
  // The display device the captured gamma belongs to (0: none) and the
  // captures so far.
  std::uint32_t gamma_device = 0;
  std::atomic<std::uint64_t> gamma_captures{0};
  std::int32_t output_word = 0;
  // Set by the movie draw, cleared by the frame hooks; read without the
  // lock by the presentation side.
  std::atomic<bool> movie_frame{false};

  // Native draws recorded into full scenes so far; a scene that drew is
  // one whose count moved since its begin.
  std::uint64_t native_indexed_draws = 0;

  // The scene frame.
  bool frame_open = false;
  std::uint64_t frames_begun = 0;
  std::uint64_t frame_operations = 0;
  std::uint64_t frame_splits = 0;

  // Shared scene surfaces, one per presentation slot. The destination
  // texture is the slot's surface opened on the scene back end, which is
  // what the publication copy writes into.
  std::shared_ptr<NativeBackendSharedSurface> current_surface;
  std::shared_ptr<NativeBackendTexture> current_surface_texture;
  std::array<std::shared_ptr<NativeBackendSharedSurface>, NativePresentationFrameQueue::kSlotCount> slot_surfaces;
  std::array<std::shared_ptr<NativeBackendTexture>, NativePresentationFrameQueue::kSlotCount> slot_textures;
  std::array<std::uint64_t, NativePresentationFrameQueue::kSlotCount> slot_generations{};
  std::optional<std::size_t> acquired_slot;
  std::uint64_t surface_generation = 0;

  NativePresentationFrameQueue presentation_queue;

  // Publication state.
  std::uint32_t shared_width = 0;
  std::uint32_t shared_height = 0;
  bool publish_pending = false;
  std::uint64_t published_frames = 0;
  std::uint64_t published_generation = 0;
  std::optional<NativeDisplayGamma> published_gamma;
  NativeFrameKind publish_kind = NativeFrameKind::Scene;
  bool sharing_unavailable = false;

  // Advanced whenever the scene recorder's bindings are disturbed.
  std::uint64_t bound_state_epoch = 0;
  // What the last recorded draw left bound on the scene recorder, trusted
  // for one frame serial (frames_begun) and bound_state_epoch, so a
  // submission, which advances the epoch, leaves nothing of it trusted;
  // under the mutex (hooks/draw/native_recorded_draw.h).
  std::shared_ptr<NativeRecordedStateMemory> recorded_state = MakeNativeRecordedStateMemory();

  // Set by shutdown: no back end is built again afterwards.
  bool shut_down = false;

  // Guest resource registries and mesh caches, under the mutex.
  std::shared_ptr<BridgeResources> resources = MakeBridgeResources();

  // The retained native scene, made on first use; under the mutex.
  std::shared_ptr<NativeRetainedSceneStore> retained_scene;

  // What the render-state and shader setters published per device; under
  // the mutex.
  std::shared_ptr<NativeRenderStateTables> render_state = MakeNativeRenderStateTables();

  // The upscaler and the frame armed for it, made on first use; under the
  // mutex; disarmed and reset when the demo frame's draws are released.
  std::shared_ptr<NativeBridgeUpscaling> upscaling;

  // The Direct3D 11 road's frame hand-off, made at start-up; under the
  // mutex; dropped by shutdown, since it holds the Direct3D 11 device.
  std::shared_ptr<NativeFrameHandoff> frame_handoff;

  // The back-end preview (--qel_native_backend_preview), last so that it
  // goes first; its thread is a registered user, stopped before any member
  // goes. Replaced outside the mutex: its thread takes the mutex.
  std::shared_ptr<NativeD3D12Preview> preview;
};

// The one bridge, constructed on first use (thread-safe) and destroyed at
// process exit.
inline Bridge& BridgeInstance() {
  static Bridge bridge;
  return bridge;
}

// The gate, then the mutex (timed_bridge_locks.h); release in the reverse
// order.
inline void LockBridgeGateAndMutexTimed(Bridge& bridge) {
  LockBridgeGateAndMutexTimed(BridgeMutexPair{bridge.mutex, bridge.gate});
}

// A scoped lock over the bridge mutex taken with LockBridgeMutexTimed.
// Locking without a mutex throws std::system_error operation_not_permitted,
// locking an owned lock resource_deadlock_would_occur.
class BridgeLock {
 public:
  BridgeLock() = default;
  explicit BridgeLock(std::mutex& mutex);
  explicit BridgeLock(Bridge& bridge) : BridgeLock(bridge.mutex) {}
  ~BridgeLock();
  BridgeLock(const BridgeLock&) = delete;
  BridgeLock& operator=(const BridgeLock&) = delete;

  void lock();
  void unlock();
  bool owns_lock() const { return owns_; }

 private:
  std::mutex* mutex_ = nullptr;
  bool owns_ = false;
};

// Replaces the bridge's weak reference to the application's audit.
void AttachMeshWatchAudit(std::weak_ptr<GuestMeshWatchAudit> audit);

}  // namespace qel::native
