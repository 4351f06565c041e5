#pragma once

// The process-wide render-object registry. The guest hooks record
// render-object events into it; the registry tick takes at most a budget of
// items from each of its two rotating pending queues per tick, and
// publishes snapshots for the render side.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace qel::native {

class NativeRenderRegistrySnapshot;

struct NativeRenderRegistryEvent {
  std::uint32_t object = 0;
  // 0 to 3; kinds 0 and 1 remove the object from the known objects.
  std::uint8_t kind = 0;
};

struct NativeRenderRegistryPending {
  std::uint32_t object = 0;
  // Must match the object's current entry.
  std::uint64_t value = 0;
};

// 64-bit FNV-1a over the four bytes of a guest address, lowest first.
struct NativeRenderRegistryAddressHash {
  std::size_t operator()(std::uint32_t address) const;
};

template <typename V>
using NativeRenderRegistryMap = std::unordered_map<std::uint32_t, V, NativeRenderRegistryAddressHash>;

class NativeRenderRegistry final {
 public:
  // Every hash container starts with (at least) this many buckets and a
  // maximum load factor of 1.
  static constexpr std::size_t kInitialBuckets = 8;

  NativeRenderRegistry(std::uint64_t refresh_budget, std::uint64_t probe_budget);
  NativeRenderRegistry(const NativeRenderRegistry&) = delete;
  NativeRenderRegistry& operator=(const NativeRenderRegistry&) = delete;

  // Refresh-ring (first pending queue) items a full tick may take.
  std::uint64_t refresh_budget = 0;
  // Probe-ring (second pending queue) items a light tick may take.
  std::uint64_t probe_budget = 0;
  // Set by every recorded event and by the tick; cleared by a reset.
  bool changed = false;

  // Guards events and known_objects.
  std::mutex event_mutex;
  std::vector<NativeRenderRegistryEvent> events;
  NativeRenderRegistryMap<std::uint64_t> known_objects;
  // Object -> the tick counter value at which the tick handles it.
  NativeRenderRegistryMap<std::uint64_t> deferred;

  std::vector<NativeRenderRegistryPending> refresh_queue;
  std::vector<NativeRenderRegistryPending> probe_queue;
  // A cursor at or past its queue's end restarts at 0.
  std::uint64_t refresh_cursor = 0;
  std::uint64_t probe_cursor = 0;
  bool render_list_walked = false;
  bool tick_flag = false;

  // Guards snapshot.
  std::mutex snapshot_mutex;
  std::shared_ptr<const NativeRenderRegistrySnapshot> snapshot;
};

// The one registry, created on first use and never destroyed.
NativeRenderRegistry& GetNativeRenderRegistry();

}  // namespace qel::native
