#pragma once

// Per-thread state of the static world walk: the guest-call epoch, the
// thread's bridge-lock scope, the view cache a tree traversal shares with
// its leaf gathers, and the scene queue registry of the native dispatch.
//
// A bridge-lock scope takes the bridge mutex lazily and gives it up before
// every call into translated code (GuestCallGap) and after every 64 objects,
// so that no guest code ever runs under it and other threads get their turn.

#include <cstdint>
#include <memory>
#include <mutex>

namespace qel::native {

class NativeSceneQueueRegistry;
struct NativeScenePublication;
struct NativeVisibilityViewCache;

class BridgeLockScope final {
 public:
  // Becomes the thread's current scope; the previous one comes back at the
  // end (also when unwinding).
  explicit BridgeLockScope(std::mutex& mutex);
  ~BridgeLockScope();
  BridgeLockScope(const BridgeLockScope&) = delete;
  BridgeLockScope& operator=(const BridgeLockScope&) = delete;

  // Takes the mutex unless held; the hold count starts at 0.
  void Hold();
  void Release();
  bool holds() const { return owns_; }
  // One object walked under the lock; past 63 the lock is given up.
  void CountHeld();

  std::uint32_t hold_count = 0;

 private:
  std::mutex* mutex_;
  bool owns_ = false;
  BridgeLockScope* previous_;
};

struct NativeSceneWalkThread {
  std::uint64_t guest_call_epoch = 0;
  BridgeLockScope* lock_scope = nullptr;
  NativeVisibilityViewCache* view_cache = nullptr;
  NativeSceneQueueRegistry* scene_queues = nullptr;
  // The render thread's scene publication for the current frame dispatch
  // (null: the walk reads the live mirror and static-walk state).
  std::shared_ptr<const NativeScenePublication> published_scene;
};
NativeSceneWalkThread& ThisThreadSceneWalk();

// Around one call into translated code: the current scope's lock is given
// up and the scope detached, the epoch advances; the scope comes back at the
// end (the lock is taken again when next needed).
class GuestCallGap final {
 public:
  GuestCallGap();
  ~GuestCallGap();
  GuestCallGap(const GuestCallGap&) = delete;
  GuestCallGap& operator=(const GuestCallGap&) = delete;

 private:
  BridgeLockScope* scope_;
};

}  // namespace qel::native
