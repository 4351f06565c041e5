/*
 * Keeps each thread's walk state and the scopes that lend it the bridge mutex. GuestCallGap
 * releases and detaches the current scope around a guest call, then reattaches it unlocked.
 */
#include "native_graphics/hooks/scene/scene_walk_thread.h"

#include "kuv/thread/thread_slot.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"

namespace qel::native {

NativeSceneWalkThread& ThisThreadSceneWalk() {
  static kuv::thread::ThreadSlot<NativeSceneWalkThread> state;
  return state.Get();
}

BridgeLockScope::BridgeLockScope(std::mutex& mutex) : mutex_(&mutex), previous_(ThisThreadSceneWalk().lock_scope) {
  ThisThreadSceneWalk().lock_scope = this;
}

BridgeLockScope::~BridgeLockScope() {
  // Unlocks before the outer scope becomes current again.
  Release();
  ThisThreadSceneWalk().lock_scope = previous_;
}

void BridgeLockScope::Hold() {
  if (owns_) return;
  LockBridgeMutexTimed(*mutex_);
  owns_ = true;
  hold_count = 0;
}

void BridgeLockScope::Release() {
  if (!owns_) return;
  mutex_->unlock();
  owns_ = false;
}

void BridgeLockScope::CountHeld() {
  if (!owns_) return;
  // Objects 1 to 63 keep the lock; the 64th releases it, and the next Hold starts again from 0.
  if (++hold_count > 63) Release();
}

GuestCallGap::GuestCallGap() : scope_(ThisThreadSceneWalk().lock_scope) {
  NativeSceneWalkThread& thread = ThisThreadSceneWalk();
  if (scope_ != nullptr) scope_->Release();
  // Hides the outer scope from hooks that run inside the guest call.
  thread.lock_scope = nullptr;
  ++thread.guest_call_epoch;
}

GuestCallGap::~GuestCallGap() { ThisThreadSceneWalk().lock_scope = scope_; }

}  // namespace qel::native
