/*
 * Keeps two camera snapshots per view key and has CompareNativeMotionHistory judge the older
 * against the newer. Remember must be called once a view's snapshot is complete, as it both stores
 * the snapshot and returns the verdict.
 */
#include "native_graphics/post/native_motion_history.h"

#include <bit>
#include <cstring>
#include <iterator>

#include "native_graphics/post/native_motion_continuity.h"

namespace qel::native {

const char* NativeMotionResetName(std::uint32_t reason) {
  constexpr const char* kNames[] = {"none", "first", "gap", "viewport", "size", "cut", "invalid"};
  return reason < std::size(kNames) ? kNames[reason] : "?";
}

NativeMotionRemembered NativeMotionHistory::Remember(std::uint32_t key, const NativeMotionCameraSnapshot& snapshot) {
  Entry& entry = entries_[key];
  if (!(entry.has_current && entry.current.frame == snapshot.frame)) {
    entry.previous = entry.current;
    entry.has_previous = entry.has_current;
  }
  entry.current = snapshot;
  entry.has_current = true;
  NativeMotionRemembered out;
  if (entry.has_previous) {
    out.previous = entry.previous;
    // The cast relies on the reset reasons and the continuity codes sharing their numbers, as 5
    // for a camera jump and for Cut.
    out.reason = static_cast<NativeMotionResetReason>(CompareNativeMotionHistory(entry.previous, snapshot));
  }
  if (entries_.size() >= 9) {
    // The caller's own entry has frame == snapshot.frame, so it stays.
    for (auto it = entries_.begin(); it != entries_.end();) {
      // At frame 100 a key last seen in 97 goes and one from 98 stays. Adding on the left avoids
      // an unsigned wrap at low frame numbers.
      if (it->second.current.frame + 2 < snapshot.frame) {
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  return out;
}

}  // namespace qel::native
