#pragma once

// Storage of the registry of guest objects native records depend on; the
// model hooks define what the tables hold. A free of an untracked address is
// recognised without the mutex when event recording is off and the
// address's bucket counter is 0.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qel::native {

inline constexpr std::size_t kTrackedObjectBuckets = 16384;

struct NativeTrackedObjectEntry {
  std::shared_ptr<void> record;
};

struct NativeTrackedObjectRegistry {
  std::mutex mutex;
  std::atomic<std::uint64_t> tracked_count{0};
  std::atomic<std::int32_t> event_recording{0};
  std::array<std::atomic<std::int32_t>, kTrackedObjectBuckets> buckets{};
  std::unordered_map<std::uint32_t, NativeTrackedObjectEntry> entries;
  std::unordered_multimap<std::uint32_t, std::uint32_t> owner_links;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> keyed_addresses;
  std::unordered_map<std::uint32_t, std::uint32_t> key_entries;
  std::unordered_set<std::uint32_t> tracked_addresses;
  std::unordered_map<std::uint32_t, std::uint64_t> address_data;
  std::map<std::uint32_t, std::uint32_t> ordered;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> release_events;
  std::uint64_t release_sequence = 0;
  std::uint64_t forgotten = 0;

  static std::size_t BucketOf(std::uint32_t address) {
    return static_cast<std::uint32_t>(address * 0x9E3779B1u) >> 18;
  }
};

// The process's registry, made on first use and never destroyed before exit.
NativeTrackedObjectRegistry* BridgeFrameTraceState();

}  // namespace qel::native
