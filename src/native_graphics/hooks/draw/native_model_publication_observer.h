#pragma once

// The observation of every guest model draw that fills the model
// publications: an instance is decoded and published the first time it is
// drawn and again when its resource words or pose vector change; a decode
// that fails is rejected until those change; with the audit option an
// instance already published is decoded again and compared, with its live
// pose, against what is published. Guest draws are never changed and no
// failure leaves the observation.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace qel::native {

class NativeWriteSubscriptions;
struct NativeTrackedModelRegistry;

struct NativeModelPublicationCounters {
  std::atomic<std::uint64_t> audited{0};
  std::atomic<std::uint64_t> layout_mismatches{0};
  std::atomic<std::uint64_t> published_poses{0};
  std::atomic<std::uint64_t> pose_mismatches{0};
  std::atomic<std::uint64_t> captures{0};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> rejections{0};
  std::atomic<std::uint64_t> failures{0};
};
NativeModelPublicationCounters& ModelPublicationCounters();

// What the observation reaches; the process's by default.
struct NativeModelPublicationServices {
  std::mutex* bridge_mutex = nullptr;
  const NativeWriteSubscriptions* buffers = nullptr;
  NativeTrackedModelRegistry* registry = nullptr;
};
NativeModelPublicationServices ProcessModelPublicationServices();

// Guest thread; takes the bridge mutex and the registry's mutex, never
// both at once. Never throws.
void ObserveNativeModelPublication(const NativeModelPublicationServices& services, const std::uint8_t* base,
                                   std::uint32_t instance, std::uint32_t pose_vector) noexcept;
void ObserveNativeModelPublication(const std::uint8_t* base, std::uint32_t instance,
                                   std::uint32_t pose_vector) noexcept;

// For tests: the counters start again.
void ResetModelPublicationCountersForTest();

}  // namespace qel::native
