/*
 * Hands the registry a callback that reads one pose vector's matrices from guest memory, then
 * keeps the publication it returns and reports its counts.
 */
#include "native_graphics/hooks/frame/between_frame_model_poses.h"

#include <cstring>

#include "native_graphics/hooks/frame/native_model_pose_read.h"

namespace qel::native {

NativePosePublication NativeTrackedModelPoses::PublishPoses(const GuestReader& reader, std::uint64_t tick,
                                                            const std::vector<std::uint32_t>& poses) {
  const NativeTrackedPoseResult result =
      PublishNativeTrackedModelPoses(registry_, tick, poses, [&reader](std::uint32_t pose_vector) {
        NativeTrackedPoseRead read;
        const std::vector<NativePoseMatrixWords> words =
            ReadNativeModelPoseMatrices(reader, pose_vector, &read.storage);
        read.matrices.resize(words.size());
        // The bytes of each matrix are copied unchanged, so both types must have the same size, or
        // the copy below would overrun or leave part of a matrix unset.
        static_assert(sizeof(NativePoseMatrixWords) == sizeof(NativePoseMatrix));
        for (std::size_t m = 0; m < words.size(); ++m) {
          std::memcpy(read.matrices[m].data(), words[m].data(), sizeof(NativePoseMatrix));
        }
        return read;
      });
  current_ = result.publication;
  return {result.publication->generation, result.publication->tick, result.publication->poses.size(), result.registered,
          result.failures};
}

}  // namespace qel::native
