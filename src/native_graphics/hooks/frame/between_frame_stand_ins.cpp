/*
 * Reads each distinct pose vector once and throws the matrices away, keeping only counts of what
 * could and could not be read.
 */
#include "native_graphics/hooks/frame/between_frame_stand_ins.h"

#include <algorithm>
#include <exception>

#include "native_graphics/hooks/frame/native_model_pose_read.h"

namespace qel::native {

NativePosePublication BetweenFramePoseStandIn::PublishPoses(const GuestReader& reader, std::uint64_t tick,
                                                            const std::vector<std::uint32_t>& poses) {
  std::vector<std::uint32_t> distinct = poses;
  std::sort(distinct.begin(), distinct.end());
  // std::unique drops only neighbouring duplicates, hence the sort: {8, 4, 8} becomes {4, 8}.
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  NativePosePublication publication{++generation, tick, 0, registered, 0};
  for (const std::uint32_t header : distinct) {
    try {
      std::uint32_t storage = 0;
      ReadNativeModelPoseMatrices(reader, header, &storage);
      ++publication.published;
    } catch (const std::exception&) {
      ++failures;
    }
  }
  // This is the running total over all calls, while published covers this call alone.
  publication.failures = failures;
  return publication;
}

}  // namespace qel::native
