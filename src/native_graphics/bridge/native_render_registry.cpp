/*
 * Keeps the two entry tables in step and takes in object events for the registry tick. Storing or
 * withdrawing an entry touches the keyed and the plain table together and raises tables_changed.
 * Events and the known-object map share one mutex, while the entry tables are read and written
 * here without a lock.
 */
#include "native_graphics/bridge/native_render_registry.h"

#include "native_graphics/backend/native_fnv.h"

namespace qel::native {
namespace {

template <typename V>
NativeRenderRegistryMap<V> EmptyMap() {
  // With 8 buckets and a load factor of 1, eight objects fit before the ninth forces a rehash. A
  // rehash invalidates iterators but not references to elements.
  NativeRenderRegistryMap<V> map(NativeRenderRegistry::kInitialBuckets);
  map.max_load_factor(1.0f);
  return map;
}

NativeRenderRegistrySet EmptySet() {
  NativeRenderRegistrySet set(NativeRenderRegistry::kInitialBuckets);
  set.max_load_factor(1.0f);
  return set;
}

}  // namespace

std::size_t NativeRenderRegistryAddressHash::operator()(std::uint32_t address) const {
  return static_cast<std::size_t>(Fnv1a64Append(kFnv1a64OffsetBasis, address));
}

std::string_view NativeRenderStatName(NativeRenderStat stat) {
  // Indexed by enumerator value, so a new counter needs its name at the same position: kBirths is
  // 3 and yields "births".
  static constexpr std::string_view kNames[] = {
      "",
      "light_ticks",
      "idle_ticks",
      "births",
      "seeded",
      "rebirths",
      "deaths",
      "unknown_deaths",
      "",
      "",
      "unknown_classes",
      "",
      "deferred",
      "foreign",
      "builds",
      "changed",
      "unchanged",
      "pose_reuses",
      "read_failures",
      "layouts",
      "layout_failures",
      "",
      "frame_poses",
      "frame_poses",
      "frame_poses",
      "constant_changes",
      "probes",
      "live_reads",
      "same_tick_changes",
      "captures_pruned",
      "",
      "",
      "",
      "",
      "",
  };
  // Catches a missing or extra name, but not two names in the wrong order.
  static_assert(std::size(kNames) == static_cast<std::size_t>(NativeRenderStat::kCount));
  const auto index = static_cast<std::size_t>(stat);
  return index < std::size(kNames) ? kNames[index] : std::string_view();
}

NativeRenderRegistry::NativeRenderRegistry(std::uint64_t refresh_budget, std::uint64_t probe_budget)
    : refresh_budget(refresh_budget),
      probe_budget(probe_budget),
      known_objects(EmptyMap<std::uint64_t>()),
      records(EmptyMap<NativeRenderRecord>()),
      dirty(EmptySet()),
      update_members(EmptySet()),
      animated(EmptySet()),
      retry_due(EmptyMap<std::uint64_t>()),
      unknown_classes(EmptyMap<std::uint32_t>()),
      live(EmptyMap<std::uint32_t>()) {}

void NativeRenderRegistry::StoreEntry(std::uint32_t object, NativeRenderEntryPtr entry) {
  // Copies the pointer because the next line moves from it; both tables then share one entry.
  entries.InsertOrAssign(NativeRenderEntryPtr(entry));
  keyed_entries.InsertOrAssign(object, std::move(entry));
  tables_changed = true;
}

bool NativeRenderRegistry::WithdrawEntry(std::uint32_t object) {
  const bool had = keyed_entries.Erase(object);
  entries.Erase(object);
  if (had) tables_changed = true;
  return had;
}

void RecordRenderObjectEvent(NativeRenderRegistry& registry, std::uint32_t object, std::uint8_t kind) {
  {
    const std::lock_guard<std::mutex> lock(registry.event_mutex);
    registry.events.push_back({object, kind});
    // Forgetting the object under the same lock as the push keeps HoldsEntry from finding it known
    // once its event is queued.
    if (kind == 0 || kind == 1) registry.known_objects.erase(object);
  }
  // Stored after the push, with release order, so an acquire load that sees true also sees the
  // queued event.
  registry.active.store(true, std::memory_order_release);
}

const NativeRenderEntry* NativeRenderRegistry::FindEntry(std::uint32_t object) const {
  const auto* found = keyed_entries.FindByKey(object);
  // The pointer is borrowed: it does not keep the entry alive once the tables let go of it.
  return found ? found->second.get() : nullptr;
}

bool NativeRenderRegistry::HoldsEntry(std::uint32_t object, std::uint64_t value) {
  std::lock_guard lock(event_mutex);
  const auto found = known_objects.find(object);
  // An address in use again under serial 7 does not match a caller still holding serial 5.
  return found != known_objects.end() && found->second == value;
}

}  // namespace qel::native
