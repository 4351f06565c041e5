#pragma once

// The heartbeat's grant of simulation steps to the engine thread, read by
// the step dispatch and, through the model-motion log, by the render side.

#include <cstdint>

#include "kuv/thread/thread_slot.h"

namespace qel::native {

struct NativeEngineStepGrant {
  // Free-running mode granted this iteration: the step dispatch takes
  // `steps` from here.
  bool active = false;
  std::uint32_t steps = 0;
  std::uint64_t tick = 0;
  float fraction = 0.0f;
  std::int32_t divisor = 1;
};

// What the frame hooks keep per engine thread, behind one thread slot: the
// step dispatch reads both at every call.
struct NativeEngineThreadState {
  NativeEngineStepGrant grant;
  // The step dispatch applied the engine role's thread QoS here.
  bool qos_applied = false;
};
inline kuv::thread::ThreadSlot<NativeEngineThreadState>& EngineThreadStateSlot() {
  static kuv::thread::ThreadSlot<NativeEngineThreadState> state;
  return state;
}
inline NativeEngineThreadState& ThisEngineThreadState() { return EngineThreadStateSlot().Get(); }
// The thread's state if it has one yet, else null; makes nothing, so
// that a path with no room for a failure may ask.
inline NativeEngineThreadState* FindEngineThreadState() noexcept { return EngineThreadStateSlot().Find(); }

// Written by the heartbeat on the engine thread. Inline: the step
// dispatch and the heartbeat read it at every call.
inline NativeEngineStepGrant& ThisThreadEngineStepGrant() { return ThisEngineThreadState().grant; }

}  // namespace qel::native
