/*
 * Keeps a host-side table of drawable guest objects up to date and publishes it as a shared
 * snapshot once per tick. Queued events create, remove or change records, a single walk of the
 * scene's render list adds objects born before that, and a work list then decides which objects
 * are read again. Each read builds an entry in the registry's scratch space and stores it when it
 * differs from the published one. A full tick reads every subscribed and animated object, while a
 * light tick reads the recently moving ones and a rotating sample. The event queue and the
 * snapshot have separate mutexes; the other tables are used without a lock, by the ticking thread.
 */
#include "native_graphics/hooks/frame/native_render_registry_tick.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <bit>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/native_guest_classes.h"
#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/hooks/frame/guest_render_reads.h"
#include "native_graphics/hooks/frame/native_model_layout_capture.h"
#include "native_graphics/hooks/frame/native_render_entry_reader.h"
#include "native_graphics/hooks/frame/native_render_registry_audits.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/world/native_tracked_model_registry.h"

namespace qel::native {
namespace {

constexpr int kPhaseRegistry = 117;
constexpr std::uint32_t kRenderListFirst = 84;
constexpr std::uint32_t kRenderListEnd = 96;
constexpr std::uint32_t kObjectOwner = 0x20;
constexpr std::uint32_t kObjectState = 0x48;
// Caps the wait for a deferred object at 1 << 6 = 64 ticks.
constexpr std::uint32_t kMaxDeferralShift = 6;
// Caps the wait after failed reads at 1 << 10 = 1024 ticks.
constexpr std::uint32_t kMaxFailureShift = 10;

spdlog::logger* CoreLogger() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

// True for counts 1 to 8 and then for powers of two (16, 32, 64), so a lasting failure keeps
// showing up without flooding the log.
bool RateLimited(std::uint64_t count) { return count < 9 || std::has_single_bit(count); }

void Count(NativeRenderRegistry& registry, NativeRenderStat stat) { ++registry.stats[stat]; }

// A class with parts that move without the object's own words changing.
bool AnimatedClass(const NativeGuestClassInfo& info) {
  if ((NativeGuestClassAttachmentFlags(info) & kNativeAttachMotherSpheres) != 0) return true;
  if (NativeGuestClassRootOffset(info) != 0) return true;
  if (NativeGuestClassConstant(info, 0).name_offset != 0 || NativeGuestClassConstant(info, 1).name_offset != 0) {
    return true;
  }
  // The component constants are looked up only when the class has components.
  return NativeGuestClassComponents(info).count != 0 && (NativeGuestClassComponentConstant(info, 0).name_offset != 0 ||
                                                         NativeGuestClassComponentConstant(info, 1).name_offset != 0);
}

// Undoes the increment made in Classify, so unknown_classes holds the number of current records
// per unknown vtable. Needs the record's old class_vtable and class_info, so call it before either
// is overwritten or the record is erased.
void ReleaseUnknownClass(NativeRenderRegistry& registry, const NativeRenderRecord& record) {
  if (record.class_vtable == 0 || record.class_info != nullptr) return;
  const auto found = registry.unknown_classes.find(record.class_vtable);
  if (found != registry.unknown_classes.end() && --found->second == 0) registry.unknown_classes.erase(found);
}

// The flag keeps an object from being in the ring twice. The serial ties the item to this record,
// so an item left by an earlier object at the same address is recognised as stale.
void EnterProbeRing(NativeRenderRegistry& registry, std::uint32_t object, NativeRenderRecord& record) {
  if (record.in_probe_ring) return;
  record.in_probe_ring = true;
  registry.probe_ring.push_back({object, record.serial});
}

// Keeps record.subscribed and update_members in step; the list audit relies on the flag.
void ApplyState(NativeRenderRegistry& registry, std::uint32_t object, NativeRenderRecord& record, bool subscribed) {
  record.subscribed = subscribed;
  if (subscribed) {
    registry.update_members.insert(object);
  } else {
    registry.update_members.erase(object);
  }
  // An object that is neither subscribed nor animated gets one more read through `dirty` but no
  // place in the probe ring. An item it still has there is dropped by VisitRing.
  if (!subscribed && !registry.animated.contains(object)) {
    registry.dirty.insert(object);
    return;
  }
  EnterProbeRing(registry, object, record);
  registry.dirty.insert(object);
}

// Call it when the object has no record: the new serial makes ring items under an older one stale.
// The object is queued for a first read and joins the refresh ring for later full ticks; its class
// stays 0 until that read.
void Birth(NativeRenderRegistry& registry, std::uint32_t object) {
  auto [found, inserted] = registry.records.try_emplace(object);
  if (inserted) found->second = NewNativeRenderRecord(0);
  NativeRenderRecord& record = found->second;
  record.serial = ++registry.next_serial;
  {
    const std::lock_guard<std::mutex> lock(registry.event_mutex);
    // An event since the last ApplyEvents says more than this birth does.
    const bool pending = std::any_of(registry.events.begin(), registry.events.end(), [&](const NativeRenderEvent& e) {
      return e.object == object && e.kind <= 1;
    });
    // Publishes the serial under which Kill may later remove the object from known_objects.
    if (!pending) registry.known_objects.insert_or_assign(object, record.serial);
  }
  registry.dirty.insert(object);
  registry.refresh_ring.push_back({object, record.serial});
  Count(registry, NativeRenderStat::kBirths);
}

// Removes the object from each table keyed by its address. Ring items stay behind and are dropped
// by VisitRing when it finds no record or a different serial.
void Kill(NativeRenderRegistry& registry, std::uint32_t object) {
  const auto found = registry.records.find(object);
  if (found != registry.records.end()) {
    {
      const std::lock_guard<std::mutex> lock(registry.event_mutex);
      const auto known = registry.known_objects.find(object);
      // If the serials differ, something else has registered the address since, and that
      // registration must survive.
      if (known != registry.known_objects.end() && known->second == found->second.serial) {
        registry.known_objects.erase(known);
      }
    }
    // Must come before the erase, as it reads the record's class.
    ReleaseUnknownClass(registry, found->second);
    registry.records.erase(found);
  }
  registry.dirty.erase(object);
  registry.update_members.erase(object);
  registry.animated.erase(object);
  registry.retry_due.erase(object);
  registry.live.erase(object);
  registry.WithdrawEntry(object);
}

void ApplyEvents(NativeRenderRegistry& registry) {
  std::vector<NativeRenderEvent> events;
  {
    const std::lock_guard<std::mutex> lock(registry.event_mutex);
    // Swapping empties the queue with the lock held briefly; events that arrive during this tick
    // wait for the next one.
    events.swap(registry.events);
  }
  for (const NativeRenderEvent& event : events) {
    const bool has_record = registry.records.contains(event.object);
    switch (event.kind) {
      case 0:
        // A birth for an address that still has a record means the address was used again. The old
        // record is removed first, so no class, pose or entry of it carries over.
        if (has_record) {
          Count(registry, NativeRenderStat::kRebirths);
          Kill(registry, event.object);
        }
        Birth(registry, event.object);
        break;
      case 1:
        if (has_record) {
          Count(registry, NativeRenderStat::kDeaths);
          Kill(registry, event.object);
        } else {
          Count(registry, NativeRenderStat::kUnknownDeaths);
        }
        break;
      case 2:
      case 3:
        if (has_record) {
          // Kind 2 subscribes the object to updates and kind 3 unsubscribes it.
          ApplyState(registry, event.object, registry.records.at(event.object), event.kind == 2);
          Count(registry, NativeRenderStat::kStateEventsWithRecord);
        } else {
          Count(registry, NativeRenderStat::kStateEventsWithoutRecord);
        }
        break;
      default:
        break;
    }
  }
}

void SeedFromRenderList(NativeRenderRegistry& registry, GuestPageCache& cache, std::uint32_t scene) {
  std::uint32_t node = CachedU32(cache, GuestAddressAt(scene, kRenderListFirst));
  const std::uint32_t end = CachedU32(cache, GuestAddressAt(scene, kRenderListEnd));
  std::uint64_t visited = 0;
  while (node != end) {
    // The null check and the node limit stop a broken or circular list. The exception ends this
    // tick.
    if (node == 0 || ++visited > kNativeMaxRenderListNodes) {
      throw std::runtime_error("native render list does not reach its end");
    }
    const std::uint32_t object = CachedU32(cache, GuestAddressAt(node, 8));
    // Events are applied before seeding, so objects they already created are not born a second
    // time.
    if (object != 0 && !registry.records.contains(object)) {
      Birth(registry, object);
      Count(registry, NativeRenderStat::kSeeded);
    }
    node = CachedU32(cache, node);
  }
  // Set after the whole walk, so a walk that threw is tried again at the next tick.
  registry.list_walked = true;
}

// Takes up to `budget` visits from the ring at its cursor; an item of a
// dead or reborn record is dropped by moving the last item into its place.
void VisitRing(NativeRenderRegistry& registry, std::vector<NativeRenderRingItem>& ring, std::uint64_t& cursor,
               std::uint64_t budget, bool probe, std::vector<std::uint32_t>& work) {
  for (std::uint64_t used = 0; used < budget && !ring.empty(); ++used) {
    // The cursor can stand past the end after the last visit or after items were dropped, so it
    // wraps here.
    if (cursor >= ring.size()) cursor = 0;
    const NativeRenderRingItem item = ring[cursor];
    const auto found = registry.records.find(item.object);
    bool keep = found != registry.records.end() && found->second.serial == item.serial;
    // Leaving the probe ring is lazy: an object that is no longer subscribed or animated is
    // removed when the cursor meets it. Clearing the flag lets EnterProbeRing add it again later.
    if (keep && probe && !found->second.subscribed && !registry.animated.contains(item.object)) {
      found->second.in_probe_ring = false;
      keep = false;
    }
    if (!keep) {
      // The cursor stays put, so the moved item is seen next: with [A, B, C] at 0 and A dead, the
      // ring becomes [C, B] and C is visited. The drop still uses up one unit of budget.
      ring[cursor] = ring.back();
      ring.pop_back();
      continue;
    }
    work.push_back(item.object);
    ++cursor;
    if (probe) Count(registry, NativeRenderStat::kProbes);
  }
}

std::vector<std::uint32_t> BuildWorkList(NativeRenderRegistry& registry, std::uint64_t tick, bool light) {
  // Dirty objects are read on both kinds of tick. The set is emptied now, so marks made while
  // reading remain for the next tick.
  std::vector<std::uint32_t> work(registry.dirty.begin(), registry.dirty.end());
  registry.dirty.clear();
  if (!light) {
    work.insert(work.end(), registry.update_members.begin(), registry.update_members.end());
    work.insert(work.end(), registry.animated.begin(), registry.animated.end());
  } else {
    // On a light tick the live objects are read each time, and the probe ring samples the rest of
    // the moving ones within its budget.
    for (const auto& [object, age] : registry.live) {
      work.push_back(object);
      Count(registry, NativeRenderStat::kLiveReads);
    }
    VisitRing(registry, registry.probe_ring, registry.probe_cursor, registry.probe_budget, true, work);
  }
  for (auto due = registry.retry_due.begin(); due != registry.retry_due.end();) {
    if (due->second <= tick) {
      work.push_back(due->first);
      // Removed once due; ReadObject enters the object again with a longer wait if it fails or is
      // deferred again.
      due = registry.retry_due.erase(due);
    } else {
      ++due;
    }
  }
  // The refresh ring covers the objects that no event or subscription brings up, a budgeted slice
  // per full tick.
  if (!light) VisitRing(registry, registry.refresh_ring, registry.refresh_cursor, registry.refresh_budget, false, work);
  std::sort(work.begin(), work.end());
  // The sources overlap, and a second read of one object in the same pass would look like a
  // same-tick change to ReadObject.
  work.erase(std::unique(work.begin(), work.end()), work.end());
  return work;
}

// First read or a new class word: classify the object again.
void Classify(NativeRenderRegistry& registry, GuestPageCache& cache, std::uint32_t object, NativeRenderRecord& record,
              std::uint32_t word) {
  // Class 0 marks the first read: owner and subscription state come from the object's own words,
  // which also covers seeded objects that had no state event. A later class change keeps both.
  if (record.class_vtable == 0) {
    record.owner = CachedU32(cache, GuestAddressAt(object, kObjectOwner));
    ApplyState(registry, object, record, CachedU32(cache, GuestAddressAt(object, kObjectState)) == 1);
    // ApplyState has just marked the object dirty, but it is being read right now, so the mark
    // would cost a needless read next tick.
    registry.dirty.erase(object);
  } else {
    Count(registry, NativeRenderStat::kClassChanges);
  }
  // Has to run while the record still carries the old class.
  ReleaseUnknownClass(registry, record);
  record.class_vtable = word;
  record.class_info = FindNativeGuestClass(word);
  record.model_captures.clear();
  // The node tree is rebuilt for the new class, but its recheck interval is carried over the
  // reset.
  const std::uint32_t recheck = record.node_tree.recheck_interval;
  record.node_tree = NativeModelNodeTree{};
  record.node_tree.recheck_interval = recheck;
  record.node_worlds = NativeNodeWorlds{};
  if (record.class_info == nullptr) {
    Count(registry, NativeRenderStat::kUnknownClasses);
    // Word 0 is not tallied, matching ReleaseUnknownClass, which ignores records of class 0.
    if (word != 0) ++registry.unknown_classes[word];
    registry.animated.erase(object);
  } else if (AnimatedClass(*record.class_info)) {
    registry.animated.insert(object);
  } else {
    registry.animated.erase(object);
  }
  registry.live.erase(object);
  // Asked again here because ApplyState ran, if at all, before the animated set was settled for
  // the new class.
  if (record.subscribed || registry.animated.contains(object)) EnterProbeRing(registry, object, record);
}

// Live objects age by one per light read that shows no further same-tick change, and drop out at
// the limit; the probe ring can still find them afterwards.
void AgeLive(NativeRenderRegistry& registry, std::uint32_t object) {
  const auto found = registry.live.find(object);
  if (found != registry.live.end() && ++found->second >= kNativeLiveAgeLimit) registry.live.erase(found);
}

void LogObjectFailure(std::uint32_t object, const char* what) {
  // fetch_add returns the value before the addition, so + 1 makes the first failure number 1.
  const std::uint64_t count = RenderTickCounters().object_failures_logged.fetch_add(1) + 1;
  if (!RateLimited(count)) return;
  if (spdlog::logger* core = CoreLogger()) {
    core->warn("Native render registry read of object 0x{:08X} failed ({}): {}", object, count, what);
  }
}

struct TickContext {
  NativeRenderRegistry& registry;
  GuestPageCache& cache;
  const GuestReader& reader;
  const NativeModelBufferSource& buffers;
  std::uint32_t scene;
  std::uint64_t tick;
  bool light;
};

// Reads the class word, classifies if it changed, builds the entry and then stores or withdraws
// it. Failures are turned into a scheduled retry here, so one bad object does not stop the rest of
// the work list.
void ReadObject(const TickContext& t, std::uint32_t object) {
  NativeRenderRegistry& registry = t.registry;
  const auto found = registry.records.find(object);
  // The work list can name an object that has no record; it is passed over.
  if (found == registry.records.end()) return;
  NativeRenderRecord& record = found->second;
  Count(registry, NativeRenderStat::kBuilds);
  // Taken before last_built_tick is overwritten below; it tells whether an earlier pass already
  // built this object under the same tick number.
  const bool built_this_tick = record.built && record.last_built_tick == t.tick;
  bool ok = true;
  bool build = false;
  try {
    const std::uint32_t word = CachedU32(t.cache, object);
    // An object whose class word is still one of the two base classes is put off, with waits of 1,
    // 2, 4 up to 64 ticks. Returning here leaves a published entry as it is.
    if (word == kNativeRenderObjectBaseClasses[0] || word == kNativeRenderObjectBaseClasses[1]) {
      Count(registry, NativeRenderStat::kDeferred);
      registry.retry_due.insert_or_assign(object,
                                          t.tick + (std::uint64_t{1} << std::min(record.deferrals, kMaxDeferralShift)));
      ++record.deferrals;
      if (t.light) AgeLive(registry, object);
      return;
    }
    record.deferrals = 0;
    if (word != record.class_vtable) Classify(registry, t.cache, object, record, word);
    // `build` stays false for a foreign object, so an entry it had is withdrawn below.
    if (record.owner != t.scene) {
      Count(registry, NativeRenderStat::kForeign);
    } else if (record.class_info != nullptr && !NativeGuestClassSkipped(*record.class_info)) {
      build = true;
      // May clear `ok` without throwing; the entry is then still used, and a retry is scheduled as
      // well.
      ReadNativeRenderEntry(registry, t.cache, t.tick, object, record, t.reader, t.buffers, ok);
    }
  } catch (const std::exception& error) {
    Count(registry, NativeRenderStat::kReadFailures);
    ok = false;
    // After an exception the scratch entry may be half filled, so it must not be stored.
    build = false;
    LogObjectFailure(object, error.what());
  }
  record.built = build;
  record.last_built_tick = t.tick;
  if (ok) {
    record.read_failures = 0;
    registry.retry_due.erase(object);
  } else {
    // Waits double with each failure in a row: 1, 2, 4 up to 1024 ticks. One good read sets the
    // count back to 0.
    registry.retry_due.insert_or_assign(
        object, t.tick + (std::uint64_t{1} << std::min(record.read_failures, kMaxFailureShift)));
    ++record.read_failures;
  }

  const NativeRenderEntry* published = registry.FindEntry(object);
  const bool had_entry = published != nullptr;
  bool stored = false;
  bool forced = false;
  if (build) {
    if (published != nullptr && *published == registry.scratch_entry) {
      // With reuse off an equal entry is stored anyway. `forced` marks it, so that it is not
      // mistaken for movement further down.
      if (NativeRenderReuseOff(registry)) {
        stored = forced = true;
      } else {
        Count(registry, NativeRenderStat::kUnchanged);
      }
    } else {
      stored = true;
    }
    if (stored) {
      // Stores a copy, because the next object read overwrites scratch_entry.
      registry.StoreEntry(object, std::make_shared<const NativeRenderEntry>(registry.scratch_entry));
      Count(registry, NativeRenderStat::kChanged);
    }
  } else if (had_entry) {
    registry.WithdrawEntry(object);
  }

  // The entry changed between two reads under one tick number, so the object moves between frames
  // of the same step. It becomes live with age 0 and light ticks read it directly.
  if (stored && had_entry && built_this_tick && !forced) {
    Count(registry, NativeRenderStat::kSameTickChanges);
    if (record.subscribed || registry.animated.contains(object)) registry.live.insert_or_assign(object, 0u);
    return;
  }
  if (t.light) AgeLive(registry, object);
}

void PublishSnapshot(NativeRenderRegistry& registry, std::uint64_t tick, bool light) {
  // A repeated frame that changed nothing keeps the present snapshot and its generation. The tick
  // number must match too; otherwise a snapshot with the new tick is published.
  if (light && !registry.tables_changed) {
    const std::lock_guard<std::mutex> lock(registry.snapshot_mutex);
    if (registry.snapshot && registry.snapshot->tick == tick) {
      Count(registry, NativeRenderStat::kIdleTicks);
      return;
    }
  }
  auto snapshot = std::make_shared<NativeRenderRegistrySnapshot>();
  snapshot->tick = tick;
  snapshot->entries = registry.entries;
  // Each published snapshot gets a higher generation, so readers can tell them apart even when the
  // tick is the same.
  snapshot->generation = ++registry.next_generation;
  snapshot->keyed_entries = registry.keyed_entries;
  // The snapshot is filled before the lock is taken, so readers wait for a pointer move and not
  // for the copies.
  const std::lock_guard<std::mutex> lock(registry.snapshot_mutex);
  registry.snapshot = std::move(snapshot);
}

// Returns whether the statistics line was due at this tick.
bool LogStatistics(NativeRenderRegistry& registry) {
  const std::uint64_t ticks = RenderTickCounters().enabled_ticks.fetch_add(1) + 1;
  // Due at ticks 1 to 4 and then at each multiple of 1000.
  const bool due = ticks < 5 || ticks % 1000 == 0;
  if (!due) return false;
  spdlog::logger* core = CoreLogger();
  // Still reports the line as due, since the caller uses the result to time the list audit's log.
  if (core == nullptr) return true;
  std::shared_ptr<const NativeRenderRegistrySnapshot> snapshot;
  {
    const std::lock_guard<std::mutex> lock(registry.snapshot_mutex);
    // Holding a reference keeps the snapshot alive while its figures are logged outside the lock.
    snapshot = registry.snapshot;
  }
  const NativeRenderRegistryStats& s = registry.stats;
  using S = NativeRenderStat;
  core->info(
      "Native render registry: generation={} tick={} entries={} light_ticks={} idle_ticks={} records={} "
      "subscribed={} births={} seeded={} deaths={} rebirths={} unknown_deaths={} unknown_classes={} deferred={} "
      "foreign={} builds={} changed={} unchanged={} pose_reuses={} read_failures={} layouts={} layout_failures={} "
      "retrying={} frame_poses={}/{}/{} constant_changes={} probes={} live={} live_reads={} same_tick_changes={} "
      "captures_pruned={}",
      snapshot ? snapshot->generation : 0, snapshot ? snapshot->tick : 0, snapshot ? snapshot->entries.size() : 0,
      s[S::kLightTicks], s[S::kIdleTicks], registry.records.size(), registry.update_members.size(), s[S::kBirths],
      s[S::kSeeded], s[S::kDeaths], s[S::kRebirths], s[S::kUnknownDeaths], s[S::kUnknownClasses], s[S::kDeferred],
      s[S::kForeign], s[S::kBuilds], s[S::kChanged], s[S::kUnchanged], s[S::kPoseReuses], s[S::kReadFailures],
      s[S::kLayouts], s[S::kLayoutFailures], registry.retry_due.size(), s[S::kFramePosesComposed],
      s[S::kFramePosesHeld], s[S::kFramePosesFailed], s[S::kConstantChanges], s[S::kProbes], registry.live.size(),
      s[S::kLiveReads], s[S::kSameTickChanges], s[S::kCapturesPruned]);
  return true;
}

void RunTick(NativeRenderRegistry& registry, const NativeRenderTickInputs& inputs,
             const NativeRenderTickOptions& options) {
  const GuestReader reader = inputs.memory != nullptr ? GuestReader(inputs.memory_base, inputs.memory)
                                                      : GuestReader(inputs.memory_base);
  // Lives for one tick, so pages cached in an earlier tick are not reused. The audits below share
  // it.
  GuestPageCache cache(reader, nullptr);
  static const NativeModelBufferSource kNoBuffers;
  // Gives the readers a valid, empty source when the caller passes none.
  const NativeModelBufferSource& buffers = inputs.buffers ? *inputs.buffers : kNoBuffers;

  registry.reuse_off = options.reuse_off;
  // The helper's alternation reaches this thread through the registry.
  const bool helper_reuse_off = registry.helper_reuse_off.load(std::memory_order_relaxed);
  // A tick is light when it renders without a new simulation step and idle skipping is on. Either
  // reuse-off switch forces a full tick, as comparing with reuse means reading everything.
  const bool light = inputs.render_only && options.idle_skip && !helper_reuse_off && !options.reuse_off;
  registry.active.store(true, std::memory_order_release);
  // Cleared before ApplyEvents, because deaths already withdraw entries there and PublishSnapshot
  // has to see that.
  registry.tables_changed = false;
  ApplyEvents(registry);
  Count(registry, NativeRenderStat::kEnabledTicks);
  if (light) Count(registry, NativeRenderStat::kLightTicks);

  if (!registry.list_walked) SeedFromRenderList(registry, cache, inputs.scene);

  const TickContext context{registry, cache, reader, buffers, inputs.scene, inputs.tick, light};
  for (const std::uint32_t object : BuildWorkList(registry, inputs.tick, light)) ReadObject(context, object);

  PublishSnapshot(registry, inputs.tick, light);
  if (light && options.idle_audit) {
    // Runs after the publication and compares with the entries this light tick settled on; it
    // overwrites scratch_entry, which is no longer needed.
    RunNativeRenderIdleAudit(registry, cache, reader, buffers, inputs.scene, inputs.tick);
  }
  ReportNativeRenderCoverage(registry, cache, options.coverage_census);
  const bool statistics_due = LogStatistics(registry);
  if (options.audit) AuditNativeRenderLists(registry, cache, inputs.scene, statistics_due);
}

void ReportTickFailure(const char* what) {
  const std::uint64_t count = RenderTickCounters().failures.fetch_add(1) + 1;
  if (!RateLimited(count)) return;
  if (spdlog::logger* core = CoreLogger()) core->warn("Native render registry tick failed ({}): {}", count, what);
}

}  // namespace

NativeRenderTickCounters& RenderTickCounters() {
  static NativeRenderTickCounters counters;
  return counters;
}

NativeRenderTickOptions CurrentNativeRenderTickOptions() {
  NativeRenderTickOptions options;
  // The full-frame gate switches the registry on by itself, whatever the registry's own flag says.
  options.enabled = FLAGS_qel_native_render_registry_storage_() || NativeGateEnabled(NativeGate::kFullFrame);
  options.idle_skip = FLAGS_qel_native_render_registry_idle_skip_storage_();
  options.reuse_off = FLAGS_qel_native_reuse_off_storage_();
  options.idle_audit = FLAGS_qel_native_render_registry_idle_audit_storage_();
  options.audit = FLAGS_qel_native_render_registry_audit_storage_();
  options.coverage_census = FLAGS_qel_native_coverage_census_storage_();
  return options;
}

// Empties the tables but leaves next_serial, next_generation and the statistics running, so
// serials and generations from before the reset are not handed out again.
void ResetNativeRenderRegistry(NativeRenderRegistry& registry) {
  {
    const std::lock_guard<std::mutex> lock(registry.event_mutex);
    registry.events.clear();
    registry.known_objects.clear();
  }
  registry.records.clear();
  registry.dirty.clear();
  registry.update_members.clear();
  registry.animated.clear();
  registry.retry_due.clear();
  registry.refresh_ring.clear();
  registry.probe_ring.clear();
  registry.live.clear();
  registry.unknown_classes.clear();
  registry.keyed_entries = NativeKeyedRenderEntries();
  registry.entries = NativeRenderEntries();
  registry.refresh_cursor = 0;
  registry.probe_cursor = 0;
  // Makes the next enabled tick walk the render list again, since the records are gone.
  registry.list_walked = false;
  registry.tables_changed = false;
  {
    const std::lock_guard<std::mutex> lock(registry.snapshot_mutex);
    registry.snapshot.reset();
  }
  // Cleared last, once the tables and the snapshot are empty.
  registry.active.store(false, std::memory_order_release);
}

void RunNativeRenderRegistryTick(NativeRenderRegistry& registry, const NativeRenderTickInputs& inputs,
                                 const NativeRenderTickOptions& options) {
  try {
    if (!options.enabled) {
      // The tables are cleared on the first disabled tick; later ones find `active` false and
      // return at once.
      if (registry.active.load(std::memory_order_acquire)) ResetNativeRenderRegistry(registry);
      return;
    }
    HookTiming timing(kPhaseRegistry);
    try {
      RunTick(registry, inputs, options);
    } catch (const std::exception& error) {
      // If the tick threw before PublishSnapshot, the earlier snapshot stays in place for readers.
      ReportTickFailure(error.what());
    }
  } catch (...) {
    // Nothing may leave the tick, not even a failed report.
  }
}

void TickNativeRenderRegistry(const std::uint8_t* memory_base, std::uint32_t scene, std::uint64_t tick,
                              bool render_only, const NativeModelBufferSource* buffers) {
  // `memory` is left at its default here; RunTick picks the reader's constructor by whether it is
  // null.
  NativeRenderTickInputs inputs;
  inputs.memory_base = memory_base;
  inputs.scene = scene;
  inputs.tick = tick;
  inputs.render_only = render_only;
  inputs.buffers = buffers;
  NativeRenderRegistry& registry = GetNativeRenderRegistry();
  // The capture registers its layouts while the model publications run.
  registry.tracked_models =
      NativeGateEnabled(NativeGate::kModelPublication) ? &NativeTrackedModelRegistryInstance() : nullptr;
  RunNativeRenderRegistryTick(registry, inputs, CurrentNativeRenderTickOptions());
}

}  // namespace qel::native
