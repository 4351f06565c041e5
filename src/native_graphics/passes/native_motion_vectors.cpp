#include "native_graphics/passes/native_motion_vectors.h"

#include <fmt/format.h>

namespace qel::native {

NativeMotionVectors& NativeMotionVectorsInstance() {
  // First made after the bridge (the host reaches the bridge before it asks
  // for this), so destroyed before it: the resources go before their back end.
  static NativeMotionVectors state;
  return state;
}

void CountNativeMotionScene(NativeMotionVectors& state, std::uint64_t frame) {
  if (state.scene_frame == frame) return;
  state.scene_frame = frame;
  ++state.scenes;
}

std::string NativeMotionVectorsLine(const NativeMotionVectors& state, std::size_t this_view_velocity) {
  return fmt::format(
      "Native motion vectors: records={} resets={} last_reset={} declined={} velocity_draws={} instances={} "
      "skipped={} this_view_velocity={} scenes={} reasons first/gap/viewport/size/cut/invalid={}/{}/{}/{}/{}/{}",
      state.records, state.resets, NativeMotionResetName(static_cast<std::uint32_t>(state.last_reset)),
      state.declined, state.velocity_draws, state.instances, state.skipped, this_view_velocity, state.scenes,
      state.reasons[1], state.reasons[2], state.reasons[3], state.reasons[4], state.reasons[5], state.reasons[6]);
}

}  // namespace qel::native
