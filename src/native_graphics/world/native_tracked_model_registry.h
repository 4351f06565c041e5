#pragma once

// The registered model layouts and the guest addresses each depends on
// (its instance, its resource and an optional extra address, the pose
// vector), so that a guest free forgets every layout read from the freed
// memory. One registry for the process, guarded by its mutex; the capture
// counter and the per-bucket counters are read without it, so that a free
// of an address nothing depends on costs two loads.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "native_graphics/world/native_model_layout.h"

namespace qel::native {

inline constexpr std::size_t kNativeTrackedBucketCount = 16384;
inline constexpr std::size_t kNativeMaxRejectedCaptures = 4096;

// The top 14 bits of the 32-bit product.
constexpr std::uint32_t NativeTrackedBucket(std::uint32_t address) {
  return static_cast<std::uint32_t>(address * 0x9E3779B1u) >> 18;
}

struct NativeTrackedModelEntry {
  std::uint64_t serial = 0;
  NativeModelLayoutPtr layout;
  std::uint32_t extra = 0;
};

struct NativeTrackedModelStatistics {
  // Advanced by every free that takes the lock.
  std::uint64_t freeSerial = 0;
  std::uint64_t forgets = 0;
  std::uint64_t refused = 0;
  std::uint64_t registrations = 0;
  // Layouts dropped by resets.
  std::uint64_t resetLayouts = 0;
};

// One published pose: the matrices of a registered instance's pose vector.
struct NativeTrackedModelPose {
  std::uint32_t instance = 0;
  std::uint32_t owner = 0;
  std::uint64_t serial = 0;
  NativePoseListPtr matrices;
};
using NativeTrackedModelPosePtr = std::shared_ptr<const NativeTrackedModelPose>;

// Immutable once installed: readers keep the records they hold.
struct NativeTrackedPosePublication {
  std::uint64_t generation = 0;
  std::uint64_t tick = 0;
  // By instance.
  std::map<std::uint32_t, NativeTrackedModelPosePtr> poses;
};
using NativeTrackedPosePublicationPtr = std::shared_ptr<const NativeTrackedPosePublication>;

struct NativeTrackedModelRegistry {
  // Guards every member but the two atomic counters' reads.
  std::mutex mutex;
  // Refreshed after every change; read without the lock by the frame step.
  std::atomic<std::uint64_t> layoutCount{0};
  // Advanced by every reset (release): a layout registered before it must
  // be registered again.
  std::atomic<std::uint64_t> resets{0};
  // Changed under the lock with release order, read without it with
  // acquire order: non-zero while any capture is being decoded.
  std::atomic<std::int32_t> activeCaptures{0};
  // Per bucket, the tracked dependency addresses and rejected instances in
  // it; changed under the lock (release), read without it (acquire).
  std::array<std::atomic<std::int32_t>, kNativeTrackedBucketCount> bucketCounts{};
  std::unordered_map<std::uint32_t, NativeTrackedModelEntry> layouts;
  std::unordered_multimap<std::uint32_t, std::uint32_t> links;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> owners;
  std::set<std::uint32_t> ownerSet;
  // Instance -> (resource, owner) of a rejected capture.
  std::unordered_map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> rejects;
  std::unordered_map<std::uint32_t, std::uint64_t> posePending;
  // Instance -> publication serial whose pose was seen to depend on
  // rendering (a live pose that differed from the published one).
  std::unordered_map<std::uint32_t, std::uint64_t> renderDependent;
  // (address, free serial) of the frees seen while captures were active.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> freeJournal;
  std::multiset<std::uint64_t> captureStarts;
  std::uint64_t serial = 0;
  NativeTrackedModelStatistics statistics;
  NativeTrackedPosePublicationPtr posePublication;
  std::uint64_t poseFailures = 0;
};

// The process's registry, made on first use and never destroyed.
NativeTrackedModelRegistry& NativeTrackedModelRegistryInstance();

// The caller holds the mutex. False when the instance has no layout.
bool ForgetNativeTrackedObject(NativeTrackedModelRegistry& registry, std::uint32_t instance, bool countIt);

// Takes the lock. Throws std::runtime_error "incomplete native model
// layout" for a zero instance, resource or owner; (0, null) when a free
// during the capture (after `captureContext`) touched what it read.
std::pair<std::uint64_t, NativeModelLayoutPtr> RegisterNativeModelLayout(NativeTrackedModelRegistry& registry,
                                                                         NativeModelLayout capture, std::uint32_t extra,
                                                                         std::optional<std::uint64_t> captureContext);

// Each takes the lock.
bool IsNativeModelLayoutCurrent(NativeTrackedModelRegistry& registry, std::uint32_t instance, std::uint32_t classWord,
                                std::uint32_t resource, std::uint32_t owner);
bool IsNativeModelCaptureRejected(NativeTrackedModelRegistry& registry, std::uint32_t instance, std::uint32_t resource,
                                  std::uint32_t owner);
void RejectNativeModelCapture(NativeTrackedModelRegistry& registry, std::uint32_t instance, std::uint32_t resource,
                              std::uint32_t owner);
void MarkNativeModelPosePending(NativeTrackedModelRegistry& registry, std::uint32_t instance, std::uint64_t serial);
std::uint64_t BeginNativeModelCapture(NativeTrackedModelRegistry& registry);
void EndNativeModelCapture(NativeTrackedModelRegistry& registry, std::uint64_t start);

// The slow path of the free below: under the lock, journals the free for
// active captures, drops a rejection of the address and forgets every
// instance that depends on it.
void ForgetNativeTrackedAddressLocked(NativeTrackedModelRegistry& registry, std::uint32_t address);

// The guest free of `address`: two loads and nothing else when no capture
// is active and nothing tracked shares the address's bucket; otherwise the
// slow path. Returns whether the lock was taken. Any thread.
inline bool ForgetNativeTrackedAddress(NativeTrackedModelRegistry& registry, std::uint32_t address) {
  // Both loads, one branch: the common answer costs no misprediction.
  const std::int32_t captures = registry.activeCaptures.load(std::memory_order_acquire);
  const std::int32_t tracked = registry.bucketCounts[NativeTrackedBucket(address)].load(std::memory_order_acquire);
  if ((captures | tracked) == 0) return false;
  ForgetNativeTrackedAddressLocked(registry, address);
  return true;
}

// Under the lock: counts the layouts dropped, empties the maps, zeroes the
// bucket counters and releases the pose publication. Captures in flight
// keep their start and the journal of their frees.
void ResetNativeTrackedModels(NativeTrackedModelRegistry& registry);

struct NativeTrackedPoseRead {
  NativePoseList matrices;
  // The matrices' guest storage, journaled like the pose vector.
  std::uint32_t storage = 0;
};
// Reads a pose vector's matrices; throws std::exception for a bad vector.
using NativeTrackedPoseReader = std::function<NativeTrackedPoseRead(std::uint32_t pose_vector)>;

struct NativeTrackedPoseResult {
  NativeTrackedPosePublicationPtr publication;
  std::uint64_t registered = 0;
  std::uint64_t failures = 0;
};

// Marks the registered instances of the dirty pose vectors pending, reads
// every pending instance's pose outside the lock and installs a new
// publication tagged with the next serial: a failed read, or a pose freed
// while it was read, withdraws the instance's pose and counts a failure; a
// pose of another bone count than its layout forgets the instance.
NativeTrackedPoseResult PublishNativeTrackedModelPoses(NativeTrackedModelRegistry& registry, std::uint64_t tick,
                                                       std::span<const std::uint32_t> dirty,
                                                       const NativeTrackedPoseReader& read);

}  // namespace qel::native
