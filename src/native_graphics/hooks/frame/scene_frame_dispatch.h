#pragma once

// Whether the frame hooks' native frame dispatch is running on this thread.
// The native bucket insert and the static world pass act only inside it:
// outside, nothing guarantees the buckets and groups are drawn this frame.

#include "kuv/thread/thread_slot.h"

namespace qel::native {

inline bool& SceneFrameDispatchActive() {
  static kuv::thread::ThreadSlot<bool> active;
  return active.Get();
}

// Sets the flag for one dispatch and puts the previous value back.
class SceneFrameDispatchScope final {
 public:
  SceneFrameDispatchScope() : previous_(SceneFrameDispatchActive()) { SceneFrameDispatchActive() = true; }
  ~SceneFrameDispatchScope() { SceneFrameDispatchActive() = previous_; }
  SceneFrameDispatchScope(const SceneFrameDispatchScope&) = delete;
  SceneFrameDispatchScope& operator=(const SceneFrameDispatchScope&) = delete;

 private:
  bool previous_;
};

}  // namespace qel::native
