#pragma once

// The two rules every render entry reader applies to what it read: share
// an unchanged constant list with the previous entry, and carry the
// previous poses for motion across reads.

#include <cstdint>

#include "native_graphics/bridge/native_render_registry.h"

namespace qel::native {

// The registry's scratch constants as a shared list: null when empty, the
// previous list when equal (and reuse is on), else a new list (counted).
NativeRenderObjectConstantsPtr ShareNativeRenderObjectConstants(NativeRenderRegistry& registry,
                                                                const NativeRenderObjectConstantsPtr& previous);

// Whether the previous read of the object continues into this one.
struct NativeReadContinuity {
  // The previous entry exists and has the record's serial.
  bool same_serial = false;
  // The record's `built` and `last_built_tick` as the last read left them.
  bool has_last = false;
  std::uint64_t last = 0;
};

struct NativePreviousPoses {
  NativePoseListPtr previous_poses;
  std::uint64_t tick = 0;
  bool snap = false;
};

// The previous holder's side of the rule; `poses` null when there is none.
struct NativePoseHolder {
  const NativePoseListPtr* poses = nullptr;
  NativePreviousPoses previous;
};

// `holder` null: no previous holder. `unchanged`: the holder is otherwise
// unchanged (the caller's condition).
NativePreviousPoses ApplyNativePreviousPoseRule(const NativePoseListPtr& current, const NativePoseHolder* holder,
                                                bool unchanged, const NativeReadContinuity& continuity,
                                                std::uint64_t tick);

}  // namespace qel::native
