#pragma once

// Each view's camera of the last two frames and whether the previous one may
// be reprojected onto the current one; the big-endian matrix conversion the
// models' velocity records use.

#include <array>
#include <cstdint>
#include <map>
#include <span>

#include "native_graphics/post/native_motion_reprojection.h"

namespace qel::native {

// One view's camera in one frame.
using NativeMotionCameraSnapshot = NativeMotionHistoryEntry;

// 0 none, 1 first, 2 gap, 3 viewport, 4 size, 5 cut, 6 invalid.
enum class NativeMotionResetReason : std::uint8_t {
  None = 0,
  First = 1,
  Gap = 2,
  Viewport = 3,
  Size = 4,
  Cut = 5,
  Invalid = 6,
};

// "none" ... "invalid"; "?" for any other value.
const char* NativeMotionResetName(std::uint32_t reason);

struct NativeMotionRemembered {
  NativeMotionResetReason reason = NativeMotionResetReason::First;
  // All zero without one.
  NativeMotionCameraSnapshot previous{};
};

class NativeMotionHistory {
 public:
  struct Entry {
    NativeMotionCameraSnapshot previous{};
    NativeMotionCameraSnapshot current{};
    bool has_previous = false;
    bool has_current = false;
  };

  // A second snapshot of one frame replaces the current one and is compared
  // with the one before that frame. Once 9 keys or more are held, keys not
  // seen for more than two frames are dropped.
  NativeMotionRemembered Remember(std::uint32_t key, const NativeMotionCameraSnapshot& snapshot);

  void Clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }
  const std::map<std::uint32_t, Entry>& entries() const { return entries_; }

 private:
  std::map<std::uint32_t, Entry> entries_;
};

}  // namespace qel::native
