#pragma once

// The holds of a shadow render's guest route: set on the render-helper
// thread only while the route runs, so hooks that see it know they draw the
// extra render (and keep the tone history, the lifetimes and the frame's
// publication the native frame's).

#include <cstdint>

#include "kuv/thread/thread_slot.h"

namespace qel::native {

struct NativeHoldCounters {
  std::uint64_t tone = 0;
  std::uint64_t lifetime = 0;
};

struct NativeHoldCountersSlot {
  NativeHoldCounters* counters = nullptr;
};

// Null outside a shadow render's guest route.
inline NativeHoldCounters*& ThisThreadHoldCounters() {
  static kuv::thread::ThreadSlot<NativeHoldCountersSlot> slot;
  return slot.Get().counters;
}

}  // namespace qel::native
