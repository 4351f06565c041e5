#pragma once

// Scheduling quality for the engine and render-helper threads, chosen by
// qel_native_thread_qos: 0 leaves the system's default, 1 opts the thread
// out of execution-speed throttling, 2 also selects the performance cores'
// CPU sets on a hybrid processor.

#include <cstdint>
#include <span>

#include "kuv/thread/thread_slot.h"

namespace qel::native {

enum class NativeThreadRole : std::uint8_t { engine = 0, render_helper = 1 };
const char* NativeThreadRoleName(NativeThreadRole role);

namespace detail {
inline bool& ThisThreadQosApplied() {
  static kuv::thread::ThreadSlot<bool> applied;
  return applied.Get();
}
void ApplyNativeThreadQosFirst(NativeThreadRole role);
}  // namespace detail

// Once per thread; later calls on the thread do nothing (inline: the
// engine calls it at every step dispatch).
inline void ApplyNativeThreadQos(NativeThreadRole role) {
  if (!detail::ThisThreadQosApplied()) detail::ApplyNativeThreadQosFirst(role);
}

// The two system calls, found at run time; false when missing or refused.
// Tests put their own in place (null restores).
struct ThreadQosPlatform {
  bool (*disable_execution_speed_throttling)();
  bool (*select_cpu_sets)(std::span<const std::uint32_t> cpu_sets);
  std::uint64_t (*thread_id)();
};
void SetThreadQosPlatformForTest(const ThreadQosPlatform* platform);
// For tests: the calling thread may apply again, and the process line is
// logged again.
void ResetThreadQosForTest();

}  // namespace qel::native
