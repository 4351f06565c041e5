#pragma once

// Validated, immutable layouts of guest model instances, cached per render
// object: an instance whose identifying words did not change is neither
// read nor validated again.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "native_graphics/bridge/native_render_registry.h"

namespace qel::native {

class GuestPageCache;
class GuestReader;

class NativeWriteSubscriptions;

struct NativeModelBufferSource {
  // Taken around the validated read; null takes no lock.
  std::mutex* mutex = nullptr;
  // The tracked model buffers, guarded by `mutex`; null: none is tracked.
  const NativeWriteSubscriptions* buffers = nullptr;
};

// Bit 32 of the supplied pose count says that its low half is to be used.
inline constexpr std::uint64_t kNativeSuppliedPoseCount = std::uint64_t{1} << 32;

// Captures stay while used within this many of the record's reads.
inline constexpr std::uint64_t kNativeCaptureKeepReads = 64;

// Fills `result` with the instance of render object `object` and its
// layout (null when the model is not ready, which clears `ok`, or failed to
// validate). With the registry's tracked models set, the decode runs as a
// capture of that registry and registers what it decodes (a failed decode
// is rejected there); a registration refused for memory freed meanwhile
// leaves the model not ready.
void CaptureNativeModelLayout(NativeRenderRegistry& registry, NativeRenderModelRef& result, GuestPageCache& cache,
                              NativeRenderRecord& record, std::uint32_t object, std::uint32_t instance,
                              std::uint32_t pose_vector, const GuestReader& reader,
                              const NativeModelBufferSource& buffers, bool& ok, std::uint64_t supplied_pose_count);

// The validated read alone (steps of the capture after the cache check);
// throws std::runtime_error with the first fault found. A pose vector of 0
// reads an instanced model.
NativeModelLayout DecodeNativeModelLayout(const GuestReader& reader, const NativeWriteSubscriptions* buffers,
                                          std::uint32_t instance, std::uint32_t pose_vector, std::uint32_t pose_count,
                                          std::uint32_t owner);
NativeModelLayoutPtr ReadNativeModelLayout(const GuestReader& reader, const NativeWriteSubscriptions* buffers,
                                           std::uint32_t instance, std::uint32_t pose_vector, std::uint32_t pose_count,
                                           std::uint32_t owner = 0);

}  // namespace qel::native
