/*
 * Tracks captured model layouts by instance and publishes their poses, dropping whatever depends
 * on an address once that address is freed. Registration links an instance to its own address, its
 * resource and an optional extra address, and a free of any of these forgets the instance. Work
 * that reads outside the mutex is bracketed by a begin and an end call; frees in between go to a
 * journal, which lets late results be refused. Serials tell a registration from an earlier one of
 * the same instance. The shared containers change only under registry.mutex, while the atomic
 * counters can also be read without it.
 */
#include "native_graphics/world/native_tracked_model_registry.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace qel::native {
namespace {

// Every entry in links and in rejects adds one to the bucket of its address. Adds and removals
// must stay paired, or a bucket would claim entries it lacks or hide ones it has.
void AddToBucket(NativeTrackedModelRegistry& registry, std::uint32_t address, std::int32_t delta) {
  registry.bucketCounts[NativeTrackedBucket(address)].fetch_add(delta, std::memory_order_release);
}

void AddLink(NativeTrackedModelRegistry& registry, std::uint32_t address, std::uint32_t instance) {
  registry.links.emplace(address, instance);
  AddToBucket(registry, address, 1);
}

// Removes one matching link per call. If an instance was linked twice to one address, say because
// extra equals resource, two calls are needed, and ForgetNativeTrackedObject makes them.
void RemoveLink(NativeTrackedModelRegistry& registry, std::uint32_t address, std::uint32_t instance) {
  auto [first, last] = registry.links.equal_range(address);
  for (; first != last; ++first) {
    if (first->second != instance) continue;
    registry.links.erase(first);
    AddToBucket(registry, address, -1);
    return;
  }
}

// Keeps an atomic copy of the layout count; call it after any change to the size of layouts, with
// the mutex held.
void RefreshLayoutCount(NativeTrackedModelRegistry& registry) {
  registry.layoutCount.store(registry.layouts.size(), std::memory_order_release);
}

bool Journaled(const NativeTrackedModelRegistry& registry, std::uint32_t address, std::uint64_t start) {
  // A start is the free serial current when the capture began, so only larger serials fell within
  // it: with start 7, record 7 came before and record 8 during the capture.
  return std::any_of(registry.freeJournal.begin(), registry.freeJournal.end(),
                     [&](const auto& record) { return record.first == address && record.second > start; });
}

bool EraseReject(NativeTrackedModelRegistry& registry, std::uint32_t instance) {
  if (registry.rejects.erase(instance) == 0) return false;
  AddToBucket(registry, instance, -1);
  return true;
}

// A snapshot taken under the lock; the serial later shows whether the instance was registered
// again during the read.
struct PendingPose {
  std::uint32_t instance = 0;
  std::uint64_t serial = 0;
  std::uint32_t pose_vector = 0;
};

// An empty read means that reading failed or that there was no pose vector to read.
struct ReadPose {
  PendingPose pending;
  std::optional<NativeTrackedPoseRead> read;
};

}  // namespace

NativeTrackedModelRegistry& NativeTrackedModelRegistryInstance() {
  // The registry is never deleted, so it stays usable while static objects are destroyed at exit.
  static NativeTrackedModelRegistry* const registry = new NativeTrackedModelRegistry();
  return *registry;
}

// Takes no lock: the caller must hold registry.mutex. A pose already published stays until the
// next publication drops it.
bool ForgetNativeTrackedObject(NativeTrackedModelRegistry& registry, std::uint32_t instance, bool countIt) {
  const auto found = registry.layouts.find(instance);
  if (found == registry.layouts.end()) return false;
  const NativeModelLayout& layout = *found->second.layout;
  RemoveLink(registry, instance, instance);
  RemoveLink(registry, layout.resource, instance);
  if (found->second.extra != 0) RemoveLink(registry, found->second.extra, instance);
  const auto owner = registry.owners.find(layout.owner);
  if (owner != registry.owners.end()) {
    std::erase(owner->second, instance);
    // An owner stays in owners and ownerSet only while it has an instance.
    if (owner->second.empty()) {
      registry.ownerSet.erase(layout.owner);
      registry.owners.erase(owner);
    }
  }
  // Pose publication looks up every pending instance with layouts.at, so a pending mark must not
  // outlive its layout.
  registry.posePending.erase(instance);
  registry.renderDependent.erase(instance);
  // Comes after the last use of layout, which refers into this entry.
  registry.layouts.erase(found);
  RefreshLayoutCount(registry);
  if (countIt) ++registry.statistics.forgets;
  return true;
}

// Throws on a zero instance, resource or owner before taking the lock, and returns serial 0 with a
// null layout when refused. A captureContext is the value from BeginNativeModelCapture and must
// still be open, since ending the capture prunes the journal checked here.
std::pair<std::uint64_t, NativeModelLayoutPtr> RegisterNativeModelLayout(NativeTrackedModelRegistry& registry,
                                                                         NativeModelLayout capture, std::uint32_t extra,
                                                                         std::optional<std::uint64_t> captureContext) {
  if (capture.instance == 0 || capture.resource == 0 || capture.owner == 0) {
    throw std::runtime_error("incomplete native model layout");
  }
  std::unique_lock lock(registry.mutex);
  if (captureContext && !registry.freeJournal.empty()) {
    const std::uint64_t start = *captureContext;
    if (Journaled(registry, capture.instance, start) || Journaled(registry, capture.resource, start) ||
        (extra != 0 && Journaled(registry, extra, start))) {
      ++registry.statistics.refused;
      // Unlocks first so that freeing the batches does not hold up other threads. An earlier
      // registration of the instance is left as it was.
      lock.unlock();
      capture.batches.clear();
      return {0, nullptr};
    }
  }
  const std::uint32_t instance = capture.instance;
  // Removes the old links before new ones are added, so the bucket counts do not grow on
  // re-registration; it is not counted as a forget.
  ForgetNativeTrackedObject(registry, instance, false);
  EraseReject(registry, instance);
  const std::uint64_t serial = ++registry.serial;
  // capture is moved from here on, so the code below reads the shared layout and the instance
  // copied earlier.
  auto layout = std::make_shared<const NativeModelLayout>(std::move(capture));
  AddLink(registry, instance, instance);
  AddLink(registry, layout->resource, instance);
  if (extra != 0) AddLink(registry, extra, instance);
  registry.owners[layout->owner].push_back(instance);
  registry.ownerSet.insert(layout->owner);
  registry.layouts.insert_or_assign(instance, NativeTrackedModelEntry{serial, layout, extra});
  RefreshLayoutCount(registry);
  ++registry.statistics.registrations;
  return {serial, std::move(layout)};
}

bool IsNativeModelLayoutCurrent(NativeTrackedModelRegistry& registry, std::uint32_t instance, std::uint32_t classWord,
                                std::uint32_t resource, std::uint32_t owner) {
  const std::lock_guard lock(registry.mutex);
  const auto found = registry.layouts.find(instance);
  if (found == registry.layouts.end()) return false;
  const NativeModelLayout& layout = *found->second.layout;
  return layout.classWord == classWord && layout.resource == resource && layout.owner == owner;
}

bool IsNativeModelCaptureRejected(NativeTrackedModelRegistry& registry, std::uint32_t instance, std::uint32_t resource,
                                  std::uint32_t owner) {
  const std::lock_guard lock(registry.mutex);
  const auto found = registry.rejects.find(instance);
  // A rejection holds only for the same resource and owner; if either changes, the instance may be
  // captured again.
  return found != registry.rejects.end() && found->second == std::pair{resource, owner};
}

void RejectNativeModelCapture(NativeTrackedModelRegistry& registry, std::uint32_t instance, std::uint32_t resource,
                              std::uint32_t owner) {
  const std::lock_guard lock(registry.mutex);
  if (registry.rejects.size() > kNativeMaxRejectedCaptures - 1) {
    // At the limit the whole set is dropped to keep it bounded. The buckets are lowered one entry
    // at a time because they also count links.
    for (const auto& [rejected, words] : registry.rejects) AddToBucket(registry, rejected, -1);
    registry.rejects.clear();
  }
  const auto [at, inserted] = registry.rejects.insert_or_assign(instance, std::pair{resource, owner});
  // Overwriting an existing rejection must not count again, as EraseReject takes off only one.
  if (inserted) AddToBucket(registry, instance, 1);
}

void MarkNativeModelPosePending(NativeTrackedModelRegistry& registry, std::uint32_t instance, std::uint64_t serial) {
  const std::lock_guard lock(registry.mutex);
  const auto found = registry.layouts.find(instance);
  // A mark from an older registration is ignored, so it cannot attach to the layout that replaced
  // it.
  if (found == registry.layouts.end() || found->second.serial != serial) return;
  registry.posePending.try_emplace(instance, serial);
}

// Returns the token to hand to EndNativeModelCapture. The counter and the start are set under one
// lock, so a free either precedes the start or is journaled.
std::uint64_t BeginNativeModelCapture(NativeTrackedModelRegistry& registry) {
  const std::lock_guard lock(registry.mutex);
  registry.activeCaptures.fetch_add(1, std::memory_order_release);
  const std::uint64_t start = registry.statistics.freeSerial;
  registry.captureStarts.insert(start);
  return start;
}

void EndNativeModelCapture(NativeTrackedModelRegistry& registry, std::uint64_t start) {
  const std::lock_guard lock(registry.mutex);
  const auto found = registry.captureStarts.find(start);
  // A start no capture holds ends nothing: the counter must stay the
  // number of captures in flight.
  if (found == registry.captureStarts.end()) return;
  registry.captureStarts.erase(found);
  if (!registry.captureStarts.empty()) {
    const std::uint64_t oldest = *registry.captureStarts.begin();
    // Records no open capture can match are dropped. If captures 5 and 9 are open and 5 ends,
    // records up to 9 go, since the other capture looks only for larger serials.
    std::erase_if(registry.freeJournal, [&](const auto& record) { return record.second <= oldest; });
  } else {
    registry.freeJournal.clear();
  }
  registry.activeCaptures.fetch_sub(1, std::memory_order_release);
}

// Takes registry.mutex itself, whatever the name suggests.
void ForgetNativeTrackedAddressLocked(NativeTrackedModelRegistry& registry, std::uint32_t address) {
  const std::lock_guard lock(registry.mutex);
  // The serial advances even with no capture open, so that a later capture starts past this free.
  const std::uint64_t serial = ++registry.statistics.freeSerial;
  if (registry.activeCaptures.load(std::memory_order_relaxed) != 0) registry.freeJournal.emplace_back(address, serial);
  EraseReject(registry, address);
  // The instances are copied first because forgetting them erases links, which would invalidate
  // the range being walked. An instance listed twice is counted once, as the second call finds no
  // layout.
  std::vector<std::uint32_t> dependents;
  auto [first, last] = registry.links.equal_range(address);
  for (; first != last; ++first) dependents.push_back(first->second);
  for (const std::uint32_t instance : dependents) ForgetNativeTrackedObject(registry, instance, true);
}

// Open captures, their journal and the serial counter are kept, so captures in flight can still
// end normally and old serials do not match new registrations.
void ResetNativeTrackedModels(NativeTrackedModelRegistry& registry) {
  // Declared before the lock and so destroyed after it, which keeps the release of old poses
  // outside the mutex.
  NativeTrackedPosePublicationPtr released;
  const std::lock_guard lock(registry.mutex);
  registry.statistics.resetLayouts += registry.layouts.size();
  registry.layouts.clear();
  registry.links.clear();
  registry.owners.clear();
  registry.ownerSet.clear();
  registry.rejects.clear();
  registry.posePending.clear();
  registry.renderDependent.clear();
  for (std::atomic<std::int32_t>& count : registry.bucketCounts) count.store(0, std::memory_order_release);
  released = std::move(registry.posePublication);
  registry.poseFailures = 0;
  RefreshLayoutCount(registry);
  registry.resets.fetch_add(1, std::memory_order_release);
}

// Works in three steps: collect the pending poses under the lock, read them without it, then lock
// again and build a new publication from the old one and the reads that are still valid.
NativeTrackedPoseResult PublishNativeTrackedModelPoses(NativeTrackedModelRegistry& registry, std::uint64_t tick,
                                                       std::span<const std::uint32_t> dirty,
                                                       const NativeTrackedPoseReader& read) {
  std::vector<std::uint32_t> vectors(dirty.begin(), dirty.end());
  std::sort(vectors.begin(), vectors.end());
  vectors.erase(std::unique(vectors.begin(), vectors.end()), vectors.end());

  std::vector<ReadPose> reads;
  std::uint64_t start = 0;
  {
    const std::lock_guard lock(registry.mutex);
    for (const std::uint32_t vector : vectors) {
      auto [first, last] = registry.links.equal_range(vector);
      for (; first != last; ++first) {
        const auto found = registry.layouts.find(first->second);
        // A vector address may also be linked as an instance or a resource; only layouts that use
        // it as extra need a new pose.
        if (found != registry.layouts.end() && found->second.extra == vector) {
          registry.posePending.try_emplace(first->second, found->second.serial);
        }
      }
    }
    for (const auto& [instance, serial] : registry.posePending) {
      const NativeTrackedModelEntry& entry = registry.layouts.at(instance);
      reads.push_back({{instance, serial, entry.extra}, std::nullopt});
    }
    // Cleared before reading, so a mark made during the reads waits for the next publication.
    registry.posePending.clear();
    // The reads count as a capture: frees meanwhile are journaled.
    registry.activeCaptures.fetch_add(1, std::memory_order_release);
    start = registry.statistics.freeSerial;
    registry.captureStarts.insert(start);
  }
  // Reads run in ascending instance order, whatever order posePending yields.
  std::sort(reads.begin(), reads.end(),
            [](const ReadPose& a, const ReadPose& b) { return a.pending.instance < b.pending.instance; });

  try {
    for (ReadPose& pose : reads) {
      if (pose.pending.pose_vector == 0) continue;
      try {
        pose.read = read(pose.pending.pose_vector);
      } catch (const std::exception&) {
        pose.read.reset();
      }
    }
  } catch (...) {
    EndNativeModelCapture(registry, start);
    throw;
  }

  NativeTrackedPoseResult result;
  // Outlives the locked block, so the old publication is let go after the mutex is released.
  NativeTrackedPosePublicationPtr replaced;
  {
    const std::lock_guard lock(registry.mutex);
    auto publication = std::make_shared<NativeTrackedPosePublication>();
    // Copies the list of records, not the matrices; holders of the old publication keep an
    // unchanged list.
    if (registry.posePublication) publication->poses = registry.posePublication->poses;
    // Records of forgotten or re-registered instances go; a record whose
    // layout changed owner follows it.
    std::erase_if(publication->poses, [&](const auto& item) {
      const auto found = registry.layouts.find(item.first);
      return found == registry.layouts.end() || found->second.serial != item.second->serial;
    });
    for (auto& [instance, record] : publication->poses) {
      const std::uint32_t owner = registry.layouts.at(instance).layout->owner;
      if (record->owner == owner) continue;
      // The record is shared with the previous publication, so the owner is changed on a copy.
      auto moved = std::make_shared<NativeTrackedModelPose>(*record);
      moved->owner = owner;
      record = std::move(moved);
    }
    for (ReadPose& pose : reads) {
      const auto found = registry.layouts.find(pose.pending.instance);
      // The instance was forgotten or registered again during the read, so the result is dropped
      // without counting a failure.
      if (found == registry.layouts.end() || found->second.serial != pose.pending.serial) continue;
      if (pose.pending.pose_vector == 0) continue;
      // A free of the vector or its storage during the read means the data may come from reused
      // memory, so it counts as a failure even though the read returned.
      const bool freed = pose.read && (Journaled(registry, pose.pending.pose_vector, start) ||
                                       (pose.read->storage != 0 && Journaled(registry, pose.read->storage, start)));
      if (!pose.read || freed) {
        ++registry.poseFailures;
        publication->poses.erase(pose.pending.instance);
        continue;
      }
      const NativeModelLayout& layout = *found->second.layout;
      // Matrices that do not match the bone count discredit the layout itself, so it is forgotten
      // along with its pose. The layout reference is dead after that call.
      if (pose.read->matrices.size() != layout.boneCount) {
        publication->poses.erase(pose.pending.instance);
        ForgetNativeTrackedObject(registry, pose.pending.instance, false);
        continue;
      }
      auto record = std::make_shared<NativeTrackedModelPose>();
      record->instance = pose.pending.instance;
      record->owner = layout.owner;
      record->serial = pose.pending.serial;
      record->matrices = std::make_shared<const NativePoseList>(std::move(pose.read->matrices));
      publication->poses.insert_or_assign(pose.pending.instance, std::move(record));
    }
    // Generations come from the same counter as registration serials, so the two never share a
    // number.
    publication->generation = ++registry.serial;
    publication->tick = tick;
    replaced = std::exchange(registry.posePublication, std::move(publication));
    result.publication = registry.posePublication;
    result.registered = registry.layoutCount.load(std::memory_order_relaxed);
    result.failures = registry.poseFailures;
  }
  // Ends only after the journal checks above, which need the records, and outside the locked block
  // because it takes the mutex itself.
  EndNativeModelCapture(registry, start);
  return result;
}

}  // namespace qel::native
