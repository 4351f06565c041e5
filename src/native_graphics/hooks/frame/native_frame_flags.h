#pragma once

// What a guest thread's hooks know of the frame being drawn: whether it is
// drawn natively (false in the guest frames of the render helper's A/B
// alternation) and whether it advances the game (false while a frame
// repeats the previous scene, or while a shadow render replays one); and
// the render helper's process-wide call count.

#include <atomic>
#include <cstdint>

#include "kuv/thread/thread_slot.h"

namespace qel::native {

struct NativeFrameFlags {
  bool native_frame = true;
  bool frame_advances = true;
};

// True, true outside the render helper.
inline NativeFrameFlags& ThisThreadFrameFlags() {
  static kuv::thread::ThreadSlot<NativeFrameFlags> slot;
  return slot.Get();
}

// Advanced once per render-helper call. Any thread.
inline std::atomic<std::uint64_t>& NativeRenderHelperFrameNumber() {
  static std::atomic<std::uint64_t> frames{0};
  return frames;
}

// Sets the thread's flags for a scope and puts the previous ones back.
class ScopedNativeFrameFlags final {
 public:
  ScopedNativeFrameFlags() : saved_(ThisThreadFrameFlags()) {}
  ~ScopedNativeFrameFlags() { ThisThreadFrameFlags() = saved_; }
  ScopedNativeFrameFlags(const ScopedNativeFrameFlags&) = delete;
  ScopedNativeFrameFlags& operator=(const ScopedNativeFrameFlags&) = delete;

 private:
  NativeFrameFlags saved_;
};

}  // namespace qel::native
