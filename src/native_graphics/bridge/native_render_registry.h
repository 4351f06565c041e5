#pragma once

// The process-wide render-object registry. The guest hooks record
// render-object events into it; the registry tick reads the objects into
// entries, takes at most a budget of items from each of its two rings per
// tick, and publishes snapshots of the entry tables for the render side.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "native_graphics/bridge/native_render_entry.h"
#include "native_graphics/bridge/native_render_record.h"
#include "native_graphics/bridge/native_shared_vector.h"

namespace qel::native {

struct NativeTrackedModelRegistry;

struct NativeRenderEvent {
  std::uint32_t object = 0;
  // 0 constructed, 1 released, 2 subscribed, 3 unsubscribed; kinds 0 and 1
  // remove the object from the known objects.
  std::uint8_t kind = 0;
};

struct NativeRenderRingItem {
  std::uint32_t object = 0;
  // Must match the object's current record.
  std::uint64_t serial = 0;
};

// 64-bit FNV-1a over the four bytes of a guest address, lowest first.
struct NativeRenderRegistryAddressHash {
  std::size_t operator()(std::uint32_t address) const;
};

template <typename V>
using NativeRenderRegistryMap = std::unordered_map<std::uint32_t, V, NativeRenderRegistryAddressHash>;
using NativeRenderRegistrySet = std::unordered_set<std::uint32_t, NativeRenderRegistryAddressHash>;

// The counters, in their logged order.
enum class NativeRenderStat : std::size_t {
  kEnabledTicks,
  kLightTicks,
  kIdleTicks,
  kBirths,
  kSeeded,
  kRebirths,
  kDeaths,
  kUnknownDeaths,
  kStateEventsWithRecord,
  kStateEventsWithoutRecord,
  kUnknownClasses,
  kClassChanges,
  kDeferred,
  kForeign,
  kBuilds,
  kChanged,
  kUnchanged,
  kPoseReuses,
  kReadFailures,
  kLayouts,
  kLayoutFailures,
  kSphereRecords,
  kFramePosesComposed,
  kFramePosesHeld,
  kFramePosesFailed,
  kConstantChanges,
  kProbes,
  kLiveReads,
  kSameTickChanges,
  kCapturesPruned,
  kRecords,
  kSubscribed,
  kEntries,
  kRetrying,
  kLive,
  kCount,
};

struct NativeRenderRegistryStats {
  std::array<std::uint64_t, static_cast<std::size_t>(NativeRenderStat::kCount)> values{};

  std::uint64_t& operator[](NativeRenderStat stat) { return values[static_cast<std::size_t>(stat)]; }
  std::uint64_t operator[](NativeRenderStat stat) const { return values[static_cast<std::size_t>(stat)]; }
};
static_assert(std::tuple_size_v<decltype(NativeRenderRegistryStats::values)> == 35);

// The name a counter is logged under; empty for the counters not logged.
// The three pose counters share "frame_poses".
std::string_view NativeRenderStatName(NativeRenderStat stat);

using NativeKeyedRenderEntries = NativeSharedVector<std::pair<std::uint32_t, NativeRenderEntryPtr>>;
using NativeRenderEntries = NativeSharedVector<NativeRenderEntryPtr>;

struct NativeRenderRegistrySnapshot {
  std::uint64_t tick = 0;
  NativeRenderEntries entries;
  std::uint64_t generation = 0;
  NativeKeyedRenderEntries keyed_entries;
};

class NativeRenderRegistry final {
 public:
  // Every hash container starts with (at least) this many buckets and a
  // maximum load factor of 1.
  static constexpr std::size_t kInitialBuckets = 8;

  NativeRenderRegistry(std::uint64_t refresh_budget, std::uint64_t probe_budget);
  NativeRenderRegistry(const NativeRenderRegistry&) = delete;
  NativeRenderRegistry& operator=(const NativeRenderRegistry&) = delete;

  // Inserts or replaces the object's entry in both published tables.
  void StoreEntry(std::uint32_t object, NativeRenderEntryPtr entry);
  // Removes the object's entry from both tables; false when it had none.
  bool WithdrawEntry(std::uint32_t object);
  // The published entry of `object`, or null.
  const NativeRenderEntry* FindEntry(std::uint32_t object) const;
  // Under the event mutex: whether the registry knows `object` with exactly
  // this stored value (the serial it was seen with).
  bool HoldsEntry(std::uint32_t object, std::uint64_t value);

  // Refresh-ring items a full tick may take.
  std::uint64_t refresh_budget = 0;
  // Probe-ring items a light tick may take.
  std::uint64_t probe_budget = 0;
  // Set by every recorded event and by the tick; cleared by a reset. The
  // hooks set it on the guest threads while the tick reads it.
  std::atomic<bool> active{false};

  // Guards events and known_objects.
  std::mutex event_mutex;
  std::vector<NativeRenderEvent> events;
  NativeRenderRegistryMap<std::uint64_t> known_objects;

  NativeRenderRegistryMap<NativeRenderRecord> records;
  NativeRenderRegistrySet dirty;
  NativeRenderRegistrySet update_members;
  NativeRenderRegistrySet animated;
  // Object -> the tick value at which the tick reads it again.
  NativeRenderRegistryMap<std::uint64_t> retry_due;
  NativeRenderRegistryMap<std::uint32_t> unknown_classes;
  std::vector<NativeRenderRingItem> refresh_ring;
  std::vector<NativeRenderRingItem> probe_ring;
  NativeRenderRegistryMap<std::uint32_t> live;
  // A cursor at or past its ring's end restarts at 0.
  std::uint64_t refresh_cursor = 0;
  std::uint64_t probe_cursor = 0;
  bool list_walked = false;
  bool tables_changed = false;
  std::uint64_t next_serial = 0;
  std::uint64_t next_generation = 0;

  NativeKeyedRenderEntries keyed_entries;
  NativeRenderEntries entries;
  NativeRenderEntry scratch_entry;
  NativeRenderObjectConstants scratch_constants;
  NativePoseList scratch_spheres;

  // Reuse off for this tick, as the tick took it from the option.
  bool reuse_off = false;
  // The render helper's reuse-off alternation, published for the tick's
  // thread: the helper's own flag is thread-local to the helper.
  std::atomic<bool> helper_reuse_off{false};

  NativeRenderRegistryStats stats;

  // Where the layout capture registers what it decodes; null: nowhere. Set
  // by the tick's caller, read by the tick.
  NativeTrackedModelRegistry* tracked_models = nullptr;

  // Guards snapshot.
  std::mutex snapshot_mutex;
  std::shared_ptr<const NativeRenderRegistrySnapshot> snapshot;
};

// Whether the readers must rebuild what they would otherwise share.
inline bool NativeRenderReuseOff(const NativeRenderRegistry& registry) {
  return registry.reuse_off || registry.helper_reuse_off.load(std::memory_order_relaxed);
}

// Appends {object, kind} under the event mutex; kinds 0 (constructed) and
// 1 (released) also forget the object until the tick sees it again.
void RecordRenderObjectEvent(NativeRenderRegistry& registry, std::uint32_t object, std::uint8_t kind);

// The one registry, created on first use and never destroyed.
NativeRenderRegistry& GetNativeRenderRegistry();

}  // namespace qel::native
