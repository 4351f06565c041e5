/*
 * Guards the shared motion map with its mutex, gives each thread its own motion and override
 * records, and hashes poses. A step published between frames is copied out whole by each reader.
 */
#include "native_graphics/world/native_model_motion_map.h"

#include <bit>

#include "kuv/thread/thread_slot.h"

namespace qel::native {

NativeModelMotionMap& ProcessModelMotionMap() {
  static NativeModelMotionMap map;
  return map;
}

void PublishNativeModelMotion(NativeModelMotionMap& map, const NativeModelMotionPublished& step) {
  const std::lock_guard lock(map.mutex);
  // Read before the assignment overwrites it; the caller's render_tick is ignored, so 7 becomes 8
  // whatever the step holds.
  const std::uint64_t render_tick = map.published.render_tick + 1;
  map.published = step;
  map.published.render_tick = render_tick;
}

NativeModelMotionPublished CopyNativeModelMotion(NativeModelMotionMap& map) {
  const std::lock_guard lock(map.mutex);
  return map.published;
}

void ForgetNativeModelMotion(NativeModelMotionMap& map, std::uint32_t key) {
  const std::lock_guard lock(map.mutex);
  const auto found = map.states.find(key);
  if (found == map.states.end()) return;
  // The total is lowered while the entry still exists, since erasing it invalidates the iterator.
  map.bytes -= found->second.bytes;
  map.states.erase(found);
}

void ResetNativeModelMotionMapForTest(NativeModelMotionMap& map) {
  const std::lock_guard lock(map.mutex);
  map.states.clear();
  map.bytes = 0;
  map.traced = 0;
  map.published = NativeModelMotionPublished{};
}

NativeThreadModelMotion& ThisThreadModelMotion() {
  static kuv::thread::ThreadSlot<NativeThreadModelMotion> motion;
  return motion.Get();
}

NativeModelMotionOverride& ThisThreadModelMotionOverride() {
  static kuv::thread::ThreadSlot<NativeModelMotionOverride> current;
  return current.Get();
}

std::uint64_t HashNativePoseWords(std::span<const NativePoseMatrix> poses) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (const NativePoseMatrix& matrix : poses) {
    for (const float value : matrix) {
      // Hashes the stored bits, so 0.0 and -0.0 differ, as in SameNativePoseMatrix. An empty span
      // returns the starting value.
      hash ^= std::bit_cast<std::uint32_t>(value);
      hash *= 0x100000001B3ull;
    }
  }
  return hash;
}

}  // namespace qel::native
