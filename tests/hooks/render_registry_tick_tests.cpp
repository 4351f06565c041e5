/*
 * Ticks a native render registry against a small scene written into guest memory, and checks its
 * records, entries, published snapshots, counters and log lines. The fixture writes objects and
 * node lists as guest words, queues events, then calls Tick, and the queued events take effect in
 * that tick. A full tick refreshes objects, while a light one (render_only) reads just those that
 * are due or likely to change. The tick counters, audit counters and coverage tracker live outside
 * the registry, so tests reset them or compare with a value taken at the start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bridge/guest_memory_fixture.h"
#include "guest_records.h"
#include "guest_records_model_entries.h"
#include "guest_records_passing_tree.h"
#include "guest_records_render_list.h"
#include "guest_records_render_registry.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/native_guest_classes.h"
#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/diagnostics/native_coverage_census.h"
#include "native_graphics/hooks/frame/native_model_layout_capture.h"
#include "native_graphics/hooks/frame/native_render_registry_audits.h"
#include "native_graphics/hooks/frame/native_render_registry_tick.h"
#include "test_support/log_capture.h"

namespace qel::native::test {
namespace {

using demo::GuestPoker;
using S = NativeRenderStat;

// 4 MiB of read-write guest memory: the scene, list nodes, objects and one
// shared model.
constexpr std::uint32_t kArena = 0x00400000;
constexpr std::uint32_t kArenaSize = 0x00400000;
constexpr std::uint32_t kScene = kArena;
constexpr std::uint32_t kOtherScene = kArena + 0x1000;
constexpr std::uint32_t kNodes = kArena + 0x2000;  // render list; the update list 0x8000 on
// A node takes 0x10 bytes, so the render list has room for 0x800 nodes before this address, and
// the update list for 0x600 before kModel, end nodes included.
constexpr std::uint32_t kUpdateNodes = kNodes + 0x8000;
constexpr std::uint32_t kModel = kArena + 0x10000;
constexpr std::uint32_t kPoses = kArena + 0x11000;
constexpr std::uint32_t kObjects = kArena + 0x20000;
constexpr std::uint32_t kObjectStride = 0x400;
constexpr std::uint32_t kTreeClass = 0x820028F8;
// This and kTreePoses are offsets inside a tree object, not addresses. The pose vector has the 16
// bytes from 0x190 up to the model's place at 0x1A0.
constexpr std::uint32_t kTreeModel = 0x1A0;
constexpr std::uint32_t kTreePoses = 0x190;

// Object(0) is 0x00420000, the address that the failure log test expects in its text, and
// Object(3) is 0x00420C00.
constexpr std::uint32_t Object(std::uint32_t i) { return kObjects + kObjectStride * i; }

class RenderRegistryTickTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    Commit(kArena, kArenaSize, kReadWrite);
    demo::WriteRenderModel(poker, Object(0) + kTreeModel, kModel, 1, 1);
    poker.Matrix(kPoses, demo::kIdentityMatrix);
    // Both lists start empty but well formed. The first tick walks the render list, and a list
    // without a reachable end would fail it.
    SetList({});
    SetUpdates({});
    RenderTickCounters().enabled_ticks = 100;  // past the first lines
    // This count is shared by the tests in the process. A value left by an earlier one could hold
    // back the failure line that a later test looks for.
    RenderTickCounters().object_failures_logged = 0;
    options.enabled = true;
  }

  // A tree on the scene: transform, one pose and an instance of the model.
  void WriteTree(std::uint32_t object, std::uint32_t owner = kScene, std::uint32_t seed = 100) {
    // Zeroing the whole stride first makes a second write a full reset: class, state or pose words
    // that a test changed do not survive WriteTrees.
    poker.Zero(object, kObjectStride);
    demo::WriteRenderObject(poker, object, kTreeClass, owner, seed);
    demo::WritePoseVector(poker, object + kTreePoses, kPoses, 1);
    demo::WriteRenderModel(poker, object + kTreeModel, kModel, 1, 1);
  }
  // Writes the list head at scene + 84 with its nodes 0x10 apart and the end node right behind the
  // last one. Three objects use kNodes, +0x10 and +0x20 and end at +0x30; with none, the first
  // node is the end node.
  void SetList(const std::vector<std::uint32_t>& objects) {
    demo::WriteDemoGuestList(poker, kScene + 84, kNodes, kNodes + 0x10 * static_cast<std::uint32_t>(objects.size()),
                             objects.data(), static_cast<std::uint32_t>(objects.size()));
  }
  void SetUpdates(const std::vector<std::uint32_t>& objects) {
    demo::WriteDemoGuestList(poker, kScene + 100, kUpdateNodes,
                             kUpdateNodes + 0x10 * static_cast<std::uint32_t>(objects.size()), objects.data(),
                             static_cast<std::uint32_t>(objects.size()));
  }
  // `count` trees on the render list.
  void WriteTrees(std::uint32_t count) {
    // Puts the trees into guest memory and on the list but queues no event, so a registry that has
    // already walked its list does not learn of new ones from this call.
    std::vector<std::uint32_t> objects;
    for (std::uint32_t i = 0; i < count; ++i) {
      WriteTree(Object(i), kScene, 100 + 0x20 * i);
      objects.push_back(Object(i));
    }
    SetList(objects);
  }

  // The tick value is the caller's choice and may repeat. Passing the same value twice is how
  // tests get two reads within one tick. render_only asks for a light tick.
  void Tick(std::uint64_t tick, bool render_only = false) {
    NativeRenderTickInputs inputs;
    inputs.memory_base = memory.virtual_membase();
    inputs.memory = &memory;
    inputs.buffers = &buffers;
    inputs.scene = kScene;
    inputs.tick = tick;
    inputs.render_only = render_only;
    RunNativeRenderRegistryTick(registry, inputs, options);
  }
  std::uint64_t Stat(S stat) const { return registry.stats[stat]; }
  // Copies the shared pointer under snapshot_mutex, so the caller's snapshot stays alive after a
  // later tick publishes another or withdraws it.
  std::shared_ptr<const NativeRenderRegistrySnapshot> Snapshot() {
    const std::lock_guard<std::mutex> lock(registry.snapshot_mutex);
    return registry.snapshot;
  }
  // Queues an event that the next tick handles. Kind 0 is a construction, 1 a release and 2 a
  // state event.
  void Event(std::uint32_t object, std::uint8_t kind) { RecordRenderObjectEvent(registry, object, kind); }

  GuestPoker poker{memory.virtual_membase()};
  NativeRenderRegistry registry{32, 32};
  NativeModelBufferSource buffers;
  NativeRenderTickOptions options;
};

TEST_F(RenderRegistryTickTest, TheFirstTickSeedsTheRenderListAndPublishesEveryEntry) {
  WriteTrees(3);
  Tick(1);
  EXPECT_EQ(Stat(S::kSeeded), 3u);
  EXPECT_EQ(Stat(S::kBirths), 3u);
  EXPECT_EQ(Stat(S::kChanged), 3u);
  EXPECT_EQ(Stat(S::kReadFailures), 0u);
  ASSERT_NE(Snapshot(), nullptr);
  EXPECT_EQ(Snapshot()->entries.size(), 3u);
  EXPECT_EQ(Snapshot()->generation, 1u);
  EXPECT_TRUE(registry.list_walked);
  {
    const std::lock_guard<std::mutex> lock(registry.event_mutex);
    // Seeding also enters the objects in known_objects. That map is guarded by event_mutex because
    // recording an event touches it as well.
    EXPECT_EQ(registry.known_objects.size(), 3u);
  }
  // Later objects arrive through events only.
  WriteTrees(4);
  Tick(2);
  // Object 3 is on the guest list by now, but list_walked is set and the list is not seeded from
  // again. Its birth event below brings it in at tick 3.
  EXPECT_EQ(Stat(S::kSeeded), 3u);
  Event(Object(3), 0);
  Tick(3);
  EXPECT_EQ(Snapshot()->entries.size(), 4u);
}

TEST_F(RenderRegistryTickTest, ARenderListThatDoesNotEndFailsTheTickUntilItEnds) {
  struct Case {
    const char* name;
    std::uint32_t next;  // the last node's next word
  };
  for (const Case& c : {Case{"a node of 0", 0}, Case{"a cycle", kNodes}}) {
    // Each case needs its own registry: once list_walked is true, the broken list would no longer
    // be walked.
    NativeRenderRegistry fresh{32, 32};
    WriteTrees(2);
    // This is the second of two nodes, whose next word normally leads to the end node at kNodes +
    // 0x20. The value 0 leads nowhere, and kNodes leads back to the first node.
    poker.U32(kNodes + 0x10, c.next);
    qel::test::LogCapture log;
    NativeRenderTickInputs inputs{memory.virtual_membase(), &memory, nullptr, kScene, 1, false};
    RunNativeRenderRegistryTick(fresh, inputs, options);
    EXPECT_TRUE(log.Contains("native render list does not reach its end")) << c.name << log.Text();
    EXPECT_TRUE(log.Contains("Native render registry tick failed (")) << c.name;
    EXPECT_FALSE(fresh.list_walked) << c.name;
    // Rewriting the list restores the next word. As the failed tick left list_walked false, tick 2
    // walks again and picks up both trees.
    WriteTrees(2);
    inputs.tick = 2;
    RunNativeRenderRegistryTick(fresh, inputs, options);
    EXPECT_TRUE(fresh.list_walked) << c.name;
    EXPECT_EQ(fresh.entries.size(), 2u) << c.name;
  }
}

TEST_F(RenderRegistryTickTest, TheRenderListWalkStopsAt131072Nodes) {
  // 131,072 nodes of object 0 end at their end node; one more fails.
  constexpr std::uint32_t kCount = kNativeMaxRenderListNodes;
  const std::uint32_t nodes = 0x01000000;
  // 131,074 nodes of 16 bytes need 0x200020 bytes, far more than the arena keeps for nodes, so
  // they get memory of their own beyond the arena's end at 0x00800000.
  Commit(nodes, (kCount + 2) * 0x10, kReadWrite);
  for (std::uint32_t extra : {0u, 1u}) {
    const std::uint32_t count = kCount + extra;
    // The head and end words are written by hand here. With extra = 0 the walk meets the end node
    // after exactly 131,072 nodes; with extra = 1 the end lies one node past the limit.
    poker.U32(kScene + 84, nodes);
    poker.U32(kScene + 96, nodes + 0x10 * count);
    for (std::uint32_t i = 0; i < count; ++i) poker.U32(nodes + 0x10 * i, nodes + 0x10 * (i + 1));
    NativeRenderRegistry fresh{32, 32};
    qel::test::LogCapture log;
    RunNativeRenderRegistryTick(fresh, {memory.virtual_membase(), &memory, nullptr, kScene, 1, false}, options);
    EXPECT_EQ(fresh.list_walked, extra == 0) << count;
    EXPECT_EQ(log.Contains("native render list does not reach its end"), extra == 1) << count;
  }
}

TEST_F(RenderRegistryTickTest, AGuestMemoryOfAnotherBaseFailsTheTick) {
  qel::test::LogCapture log;
  // The base is 0x1000 away from the one that belongs to the memory object. The tick must notice
  // the mismatch and publish nothing.
  RunNativeRenderRegistryTick(registry, {memory.virtual_membase() + 0x1000, &memory, nullptr, kScene, 1, false},
                              options);
  EXPECT_TRUE(log.Contains("native bridge guest memory mismatch")) << log.Text();
  EXPECT_EQ(Snapshot(), nullptr);
}

TEST_F(RenderRegistryTickTest, EventsBirthKillAndRebirthRecords) {
  WriteTrees(2);
  Tick(1);
  // Kept to show that the rebirth below gives the same address a new record with a higher serial.
  const std::uint64_t serial = registry.records.at(Object(0)).serial;
  const NativeRenderEntry* before = registry.FindEntry(Object(0));
  ASSERT_NE(before, nullptr);

  Event(Object(0), 0);  // constructed again: a rebirth
  Event(Object(1), 1);  // released
  Event(Object(9), 1);  // released, never seen
  Event(Object(9), 2);  // state event without a record
  Tick(2);
  // Each of the four events lands in a different counter. Object 9 has no record, so its release
  // is an unknown death and not a death, and its state event does not create a record.
  EXPECT_EQ(Stat(S::kRebirths), 1u);
  EXPECT_EQ(Stat(S::kDeaths), 1u);
  EXPECT_EQ(Stat(S::kUnknownDeaths), 1u);
  EXPECT_EQ(Stat(S::kStateEventsWithoutRecord), 1u);
  ASSERT_TRUE(registry.records.contains(Object(0)));
  EXPECT_GT(registry.records.at(Object(0)).serial, serial);
  EXPECT_FALSE(registry.records.contains(Object(1)));
  EXPECT_EQ(registry.FindEntry(Object(1)), nullptr);
  ASSERT_NE(registry.FindEntry(Object(0)), nullptr);
  EXPECT_EQ(registry.FindEntry(Object(0))->serial, registry.records.at(Object(0)).serial);
  {
    const std::lock_guard<std::mutex> lock(registry.event_mutex);
    // known_objects maps an address to the serial of its current record, so a rebirth must update
    // it together with the record.
    EXPECT_EQ(registry.known_objects.at(Object(0)), registry.records.at(Object(0)).serial);
    EXPECT_FALSE(registry.known_objects.contains(Object(1)));
  }
  // Ring items of the old serial and of the dead object go when visited.
  for (std::uint64_t tick = 3; tick < 6; ++tick) Tick(tick);
  // A ring item carries the serial it was queued with. That is how an item for an earlier object
  // at the same address is told from the live one, and just the live one remains.
  EXPECT_EQ(registry.refresh_ring.size(), 1u);
  EXPECT_EQ(registry.refresh_ring[0].serial, registry.records.at(Object(0)).serial);
}

TEST_F(RenderRegistryTickTest, ForeignObjectsAreCountedAndWithdrawn) {
  WriteTrees(2);
  // The list still names object 1 while its owner word names another scene. Ownership is therefore
  // judged by the object's own word, not by the list that led to it.
  WriteTree(Object(1), kOtherScene);
  Tick(1);
  EXPECT_EQ(Stat(S::kForeign), 1u);
  EXPECT_EQ(registry.FindEntry(Object(1)), nullptr);
  ASSERT_NE(registry.FindEntry(Object(0)), nullptr);
  // An object read as the scene's whose record turns out foreign loses
  // the entry it had.
  registry.records.at(Object(0)).owner = kOtherScene;
  Tick(2);
  EXPECT_EQ(registry.FindEntry(Object(0)), nullptr);
  // The entry must leave the published snapshot too, not just the registry's own map, or a
  // snapshot reader would still find it.
  EXPECT_EQ(Snapshot()->entries.size(), 0u);
}

TEST_F(RenderRegistryTickTest, UnfinishedObjectsAreRetriedAfter1To64TicksAndKeepTheirEntry) {
  WriteTrees(1);
  Tick(1);
  const NativeRenderEntry* published = registry.FindEntry(Object(0));
  ASSERT_NE(published, nullptr);
  // A base class word marks an object whose construction has not reached its final class. The tick
  // defers such an object and keeps the last good entry instead of reading it half built.
  poker.U32(Object(0), kNativeRenderObjectBaseClasses[0]);
  // A full tick reads it from the refresh ring; light ticks only when due.
  Tick(2);
  EXPECT_EQ(Stat(S::kDeferred), 1u);
  std::vector<std::uint64_t> reads;
  for (std::uint64_t tick = 3; tick <= 400; ++tick) {
    const std::uint64_t before = Stat(S::kDeferred);
    Tick(tick, true);
    // A rise of the counter means the object was read at this tick, so the list holds the ticks at
    // which a retry came due.
    if (Stat(S::kDeferred) != before) reads.push_back(tick);
  }
  const std::vector<std::uint64_t> deltas = [&] {
    std::vector<std::uint64_t> d;
    std::uint64_t last = 2;
    // The comma expression moves last along with each push. The first difference is measured from
    // tick 2, where the full tick deferred the object for the first time.
    for (std::uint64_t r : reads) d.push_back(r - last), last = r;
    return d;
  }();
  // The wait doubles up to 64 and then stays there. The retries fall on ticks 3, 5, 9, 17, 33, 65,
  // 129, 193, 257, 321 and 385.
  EXPECT_EQ(deltas, (std::vector<std::uint64_t>{1, 2, 4, 8, 16, 32, 64, 64, 64, 64, 64}));
  EXPECT_EQ(registry.FindEntry(Object(0)), published);
  // Finished: read at its due tick, deferrals cleared.
  poker.U32(Object(0), kTreeClass);
  // The last retry was at tick 385, so the next is due at 449, inside this range. Until then the
  // finished object waits, as light ticks do not read it early.
  for (std::uint64_t tick = 401; tick <= 480; ++tick) Tick(tick, true);
  EXPECT_EQ(registry.records.at(Object(0)).deferrals, 0u);
  EXPECT_FALSE(registry.retry_due.contains(Object(0)));
}

TEST_F(RenderRegistryTickTest, FailedReadsAreRetriedAfter1To1024TicksAndWithdrawTheEntry) {
  WriteTrees(1);
  Tick(1);
  ASSERT_NE(registry.FindEntry(Object(0)), nullptr);
  poker.U32(Object(0) + kTreePoses + 8, 0xFFFFFFF0);  // a pose extent past its limit
  qel::test::LogCapture log;
  std::vector<std::uint64_t> reads;
  for (std::uint64_t tick = 2; tick <= 1100; ++tick) {
    const std::uint64_t before = Stat(S::kReadFailures);
    Tick(tick, tick > 2);  // the full tick's refresh finds it, then only its retries
    if (Stat(S::kReadFailures) != before) reads.push_back(tick);
  }
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.front(), 2u);
  std::vector<std::uint64_t> deltas;
  for (std::size_t i = 1; i < reads.size(); ++i) deltas.push_back(reads[i] - reads[i - 1]);
  // Failures fall on ticks 2, 3, 5, 9 and so on up to 1025, which is 2 plus the sum 1023. The next
  // wait of 1024 would end at 2049, after the loop.
  EXPECT_EQ(deltas, (std::vector<std::uint64_t>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512}));
  // Unlike a deferred object, one that cannot be read loses its entry.
  EXPECT_EQ(registry.FindEntry(Object(0)), nullptr);
  EXPECT_TRUE(log.Contains("Native render registry read of object 0x00420000 failed (")) << log.Text();
  const std::string text = log.Text();
  // Eleven reads failed, but the log has fewer than eleven lines, so the failures cannot all have
  // been logged.
  EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 11);
}

TEST_F(RenderRegistryTickTest, UnchangedReadsKeepTheEntryPointerAndChangesReplaceIt) {
  WriteTrees(2);
  Tick(1);
  const NativeRenderEntry* first = registry.FindEntry(Object(0));
  const NativeRenderEntry* second = registry.FindEntry(Object(1));
  Tick(2);
  // The same pointer means the second read compared equal and the entry was kept, not rebuilt with
  // equal content. Consumers can thus use the pointer to see that nothing changed.
  EXPECT_EQ(registry.FindEntry(Object(0)), first);
  EXPECT_EQ(registry.FindEntry(Object(1)), second);
  EXPECT_GE(Stat(S::kUnchanged), 2u);
  const std::uint64_t changed = Stat(S::kChanged);
  // Changing one transform word is enough to replace this entry. The new one carries the transform
  // it replaced as previous_transform.
  poker.U32(Object(1) + demo::kRenderObjectTransform, 7);
  Tick(3);
  EXPECT_EQ(registry.FindEntry(Object(0)), first);
  EXPECT_NE(registry.FindEntry(Object(1)), second);
  EXPECT_EQ(Stat(S::kChanged), changed + 1);
  EXPECT_TRUE(registry.FindEntry(Object(1))->previous_transform.valid);
  // The snapshot shares what it did not replace.
  const auto snapshot = Snapshot();
  EXPECT_EQ(snapshot->keyed_entries.FindByKey(Object(0))->second.get(), first);
}

TEST_F(RenderRegistryTickTest, LightAndFullTicksKeepOrReplaceTheGeneration) {
  WriteTrees(2);
  Tick(1);
  const auto full = Snapshot();
  Tick(1, true);  // light, same tick value, nothing changed
  const auto light = Snapshot();
  // A light tick with a repeated tick value and no change publishes nothing, so even the snapshot
  // pointer stays the same. Both such ticks count as idle.
  EXPECT_EQ(light, full);
  Tick(1, true);
  EXPECT_EQ(Snapshot(), light);
  EXPECT_EQ(Stat(S::kIdleTicks), 2u);
  Tick(2, true);  // a new tick value
  // A new tick value is enough for a new generation, even when no object changed.
  EXPECT_EQ(Snapshot()->generation, light->generation + 1);
  Tick(2);  // full: always a new generation
  EXPECT_EQ(Snapshot()->generation, light->generation + 2);
  EXPECT_EQ(Stat(S::kLightTicks), 3u);
  // Two full and three light ticks make five.
  EXPECT_EQ(Stat(S::kEnabledTicks), 5u);
}

TEST_F(RenderRegistryTickTest, LightTicksReadOnlyWhatCanHaveChanged) {
  WriteTrees(3);
  // Object 2 is subscribed (state word 1): an update member, probed.
  poker.U32(Object(2) + demo::kRenderObjectState, 1);
  Tick(1);
  EXPECT_TRUE(registry.update_members.contains(Object(2)));
  // Taken after the full tick, so the difference below belongs to the light tick alone.
  const std::uint64_t builds = Stat(S::kBuilds);
  Tick(2, true);
  // Only the probe of object 2 (32 visits of a one-item ring, read once).
  EXPECT_EQ(Stat(S::kBuilds), builds + 1);
  EXPECT_EQ(Stat(S::kProbes), 32u);
  // A change of an unsubscribed object waits for a full tick.
  poker.U32(Object(0) + demo::kRenderObjectTransform, 9);
  const NativeRenderEntry* before = registry.FindEntry(Object(0));
  Tick(3, true);
  // Object 0 has state word 0 and no retry due, so the light tick has no reason to read it and the
  // changed word goes unseen. The full tick 4 reaches it through the refresh ring.
  EXPECT_EQ(registry.FindEntry(Object(0)), before);
  Tick(4);
  EXPECT_NE(registry.FindEntry(Object(0)), before);
}

TEST_F(RenderRegistryTickTest, AnObjectChangingWithinATickGoesLiveAndAgesOut) {
  WriteTrees(1);
  poker.U32(Object(0) + demo::kRenderObjectState, 1);
  Tick(1);
  Tick(2);
  // Changed and read again at tick 2: a same-tick change.
  poker.U32(Object(0) + demo::kRenderObjectTransform, 5);
  // The object was already read for tick value 2, and this second read at the same value finds
  // another transform. That makes it live, to be read on each light tick for a while.
  Tick(2, true);
  EXPECT_EQ(Stat(S::kSameTickChanges), 1u);
  EXPECT_TRUE(registry.live.contains(Object(0)));
  // One unchanged read short of the limit keeps the object live, and the next one drops it.
  // Together they make kNativeLiveAgeLimit live reads, so the tick that made it live is not
  // counted.
  for (std::uint32_t i = 0; i < kNativeLiveAgeLimit - 1; ++i) Tick(2, true);
  EXPECT_TRUE(registry.live.contains(Object(0)));
  Tick(2, true);
  EXPECT_FALSE(registry.live.contains(Object(0)));
  EXPECT_EQ(Stat(S::kLiveReads), kNativeLiveAgeLimit);
}

TEST_F(RenderRegistryTickTest, ReuseOffMakesEveryTickFullAndEveryEntryNew) {
  struct Case {
    const char* name;
    bool option;
    bool helper;
  };
  for (const Case& c : {Case{"option", true, false}, Case{"render helper", false, true}}) {
    NativeRenderRegistry fresh{32, 32};
    // Both switches are set in each row, so that each is tried with the other off.
    options.reuse_off = c.option;
    fresh.helper_reuse_off = c.helper;
    // Both runs ask for a light tick, yet kLightTicks stays 0 because either switch turns them
    // into full ticks.
    NativeRenderTickInputs inputs{memory.virtual_membase(), &memory, nullptr, kScene, 1, true};
    WriteTrees(1);
    RunNativeRenderRegistryTick(fresh, inputs, options);
    const NativeRenderEntry* first = fresh.FindEntry(Object(0));
    inputs.tick = 2;
    RunNativeRenderRegistryTick(fresh, inputs, options);
    EXPECT_EQ(fresh.stats[S::kLightTicks], 0u) << c.name;
    EXPECT_NE(fresh.FindEntry(Object(0)), first) << c.name;
    // Guest memory is the same at both ticks. With reuse off no read counts as unchanged, so one
    // object gives two changes in two ticks.
    EXPECT_EQ(fresh.stats[S::kChanged], 2u) << c.name;
    EXPECT_EQ(fresh.stats[S::kUnchanged], 0u) << c.name;
    EXPECT_EQ(fresh.stats[S::kSameTickChanges], 0u) << c.name;
  }
}

TEST_F(RenderRegistryTickTest, SwitchingTheRegistryOffClearsItAndKeepsTheCounters) {
  WriteTrees(2);
  Tick(1);
  const std::uint64_t births = Stat(S::kBirths);
  options.enabled = false;
  Tick(2);
  EXPECT_FALSE(registry.active);
  EXPECT_TRUE(registry.records.empty());
  EXPECT_TRUE(registry.entries.empty());
  EXPECT_EQ(Snapshot(), nullptr);
  EXPECT_EQ(Stat(S::kBirths), births);
  options.enabled = true;
  Tick(3);
  // The records were dropped, so switching on again walks the list once more. The counter was kept
  // and goes from 2 to 4.
  EXPECT_EQ(Stat(S::kSeeded), 4u);
  // The numbering goes on from the snapshot that was withdrawn, and the disabled tick used up no
  // generation.
  EXPECT_EQ(Snapshot()->generation, 2u);
}

TEST_F(RenderRegistryTickTest, UnknownClassesAreCountedAndReportedToTheCoverageCensus) {
  WriteTrees(3);
  poker.U32(Object(1), 0x82300000);
  poker.U32(Object(2), 0x82300000);
  // Memory is committed at the class address itself. Nothing is written there, and the census
  // detail below shows a slot of 0.
  Commit(0x82300000, 0x1000, kReadWrite);
  Tick(1);
  EXPECT_EQ(registry.unknown_classes.at(0x82300000), 2u);
  EXPECT_EQ(Stat(S::kUnknownClasses), 2u);
  EXPECT_EQ(registry.entries.size(), 1u);
  const auto list = NativeRenderUnknownClassList(registry);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (std::pair<std::uint32_t, std::uint32_t>{0x82300000, 2}));

  NativeCoverageTracker& tracker = NativeCoverageTrackerInstance();
  options.coverage_census = true;
  Tick(2);
  {
    // The lock ends with its block, before the next Tick, because the tick itself changes
    // tracker.retained.
    const std::lock_guard<std::mutex> lock(tracker.mutex);
    ASSERT_TRUE(tracker.retained.contains("registry"));
    const auto& items = tracker.retained.at("registry");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].vtable, 0x82300000u);
    EXPECT_EQ(items[0].count, 2u);
    EXPECT_EQ(items[0].detail, "slot=0x00000000");
  }
  // Switching the census off must also take back what was reported. The next tick removes the
  // registry's list and clears coverage_reported.
  options.coverage_census = false;
  Tick(3);
  {
    const std::lock_guard<std::mutex> lock(tracker.mutex);
    EXPECT_FALSE(tracker.retained.contains("registry"));
  }
  EXPECT_FALSE(RenderAuditCounters().coverage_reported);

  // A class change back to a known class releases the unknown count.
  poker.U32(Object(1), kTreeClass);
  Tick(4);
  // The count follows the objects: one changed class, so 2 becomes 1. The release of the other
  // then removes the key itself instead of leaving it at 0.
  EXPECT_EQ(registry.unknown_classes.at(0x82300000), 1u);
  Event(Object(2), 1);
  Tick(5);
  EXPECT_TRUE(registry.unknown_classes.empty());
}

TEST_F(RenderRegistryTickTest, TheIdleAuditLeavesTheCountersAsTheyWere) {
  // Two registries ticked alike; only one audits.
  WriteTrees(3);
  poker.U32(Object(1) + demo::kRenderObjectState, 1);
  NativeRenderRegistry plain{32, 32};
  // Ticks both registries from the same guest memory with the same inputs. A difference in their
  // counters can then come just from the audit.
  const auto both = [&](std::uint64_t tick, bool render_only) {
    NativeRenderTickInputs inputs{memory.virtual_membase(), &memory, nullptr, kScene, tick, render_only};
    NativeRenderTickOptions quiet = options;
    quiet.idle_audit = false;
    RunNativeRenderRegistryTick(plain, inputs, quiet);
    NativeRenderTickOptions audited = options;
    audited.idle_audit = true;
    RunNativeRenderRegistryTick(registry, inputs, audited);
  };
  both(1, false);
  // The audit counters are shared by the process, so the checks compare with this copy instead of
  // with fixed numbers.
  const NativeRenderAuditCounters start = RenderAuditCounters();
  qel::test::LogCapture log;
  both(2, true);
  EXPECT_EQ(registry.stats.values, plain.stats.values);
  EXPECT_EQ(RenderAuditCounters().idle_audits, start.idle_audits + 1);
  EXPECT_EQ(RenderAuditCounters().idle_mismatched_audits, start.idle_mismatched_audits);

  // An update member whose class word changed is a difference unread.
  poker.U32(Object(1), 0x820077F4);  // clBrokenPiece
  // With no probes the light tick does not read object 1, and the audit alone can find the changed
  // class word. Both budgets are cleared so that the two sets of counters stay comparable.
  registry.probe_budget = 0;
  plain.probe_budget = 0;
  both(3, true);
  EXPECT_EQ(registry.stats.values, plain.stats.values);
  EXPECT_EQ(RenderAuditCounters().idle_mismatched_audits, start.idle_mismatched_audits + 1);
  EXPECT_EQ(RenderAuditCounters().idle_total_changed, start.idle_total_changed + 1);
  EXPECT_TRUE(log.Contains("Native render registry idle audit mismatch: tick=3 changed_entries=1")) << log.Text();
}

TEST_F(RenderRegistryTickTest, TheListAuditComparesBothListsWithTheRecords) {
  WriteTrees(3);
  poker.U32(Object(2) + demo::kRenderObjectState, 1);
  // The update list agrees with the state word written above, so the first audit must find no
  // subscription difference.
  SetUpdates({Object(2)});
  options.audit = true;
  Tick(1);
  GuestPageCache cache(reader, nullptr);
  NativeRenderListAudit audit = AuditNativeRenderLists(registry, cache, kScene, false);
  EXPECT_EQ(audit.guest, 3u);
  EXPECT_EQ(audit.guest_updates, 1u);
  EXPECT_EQ(audit.registry, 3u);
  EXPECT_EQ(audit.missing + audit.extra + audit.subscription, 0u);

  // A new object on the list before its event, one gone from it, and a
  // subscription the registry did not hear of.
  WriteTree(Object(3));
  SetList({Object(1), Object(2), Object(3)});
  SetUpdates({Object(1), Object(2)});
  // A cache made after the guest writes cannot hold the lists as they were before. No tick runs in
  // between, so the registry still has its old view.
  GuestPageCache fresh(reader, nullptr);
  audit = AuditNativeRenderLists(registry, fresh, kScene, false);
  // Object 3 is on the guest list without a record (missing), object 0 has a record but left the
  // list (extra), and object 1 is on the update list while its record is not subscribed.
  EXPECT_EQ(audit.missing, 1u);
  EXPECT_EQ(audit.extra, 1u);
  EXPECT_EQ(audit.subscription, 1u);
}

TEST_F(RenderRegistryTickTest, StatisticsLinesFollowTheirSchedule) {
  WriteTrees(1);
  // SetUp places the counter past the first lines, so it goes back to 0 to see the schedule from
  // its start.
  RenderTickCounters().enabled_ticks = 0;
  qel::test::LogCapture log;
  for (std::uint64_t tick = 1; tick <= 6; ++tick) Tick(tick);
  const std::string text = log.Text();
  std::size_t lines = 0;
  for (std::size_t at = text.find("Native render registry: "); at != std::string::npos;
       at = text.find("Native render registry: ", at + 1)) {
    // Counts each occurrence of the prefix, searching on from one character past the last hit. Six
    // ticks must give four lines.
    ++lines;
  }
  EXPECT_EQ(lines, 4u);
  EXPECT_TRUE(log.Contains("Native render registry: generation=1 tick=1 entries=1 light_ticks=0 idle_ticks=0 "
                           "records=1 subscribed=0 births=1 seeded=1"))
      << text;
}

// Random words in the render objects cost their entries, never the tick.
TEST_F(RenderRegistryTickTest, RandomWordsInRenderObjectsNeverCrash) {
  // The fixed seed gives the same words on each run, so a failure can be repeated.
  std::mt19937 random(2029);
  const auto classes = NativeGuestClassesForTest();
  const auto word = [&](std::uint32_t object) -> std::uint32_t {
    // Mixes raw words with ones that get further into the reader: small numbers, known class words
    // and the scene as owner. Two cases in six fall to the default, an aligned address inside the
    // same object, with offsets from 0 to 0x3FC.
    switch (random() % 6) {
      case 0:
        return static_cast<std::uint32_t>(random());
      case 1:
        return static_cast<std::uint32_t>(random() % 64);
      case 2:
        return classes[random() % classes.size()].vtable;
      case 3:
        return kScene;
      default:
        return object + (static_cast<std::uint32_t>(random()) % kObjectStride & ~3u);
    }
  };
  std::vector<std::uint32_t> objects;
  for (std::uint32_t i = 0; i < 64; ++i) objects.push_back(Object(i));
  SetList(objects);
  for (std::uint64_t tick = 1; tick <= 24; ++tick) {
    for (std::uint32_t i = 0; i < 64; ++i) {
      for (std::uint32_t at = 0; at < kObjectStride; at += 4) poker.U32(Object(i) + at, word(Object(i)));
      // About one object in three gets an event, of kinds 0 to 4. Objects are thus also born,
      // released and changed while their words are random.
      if (random() % 3 == 0) Event(Object(i), static_cast<std::uint8_t>(random() % 5));
    }
    Tick(tick, tick % 2 == 0);
  }
  // Guards the test itself: the random words must have reached both the builds and the failing
  // reads.
  EXPECT_GT(Stat(S::kReadFailures), 0u);
  EXPECT_GT(Stat(S::kBuilds), 0u);
  // A sound list afterwards reads whole.
  NativeRenderRegistry fresh{32, 32};
  WriteTrees(2);
  RunNativeRenderRegistryTick(fresh, {memory.virtual_membase(), &memory, nullptr, kScene, 1, false}, options);
  EXPECT_EQ(fresh.entries.size(), 2u);
}

// The demo title's render list, read from its image.
TEST_F(RenderRegistryTickTest, TheDemoTitlesRenderListTicks) {
  // Rounds the address down to a 64 KiB boundary, so the commit covers the whole block around the
  // records.
  const std::uint32_t page = demo::kDemoRenderRecordsAddress & ~0xFFFFu;
  Commit(page, 0x10000, kReadWrite);
  const std::vector<std::uint8_t> file = demo::BuildDemoBaseFile(0, 0);
  const std::uint32_t from = demo::kDemoRenderRecordsAddress;
  const std::uint32_t to = demo::kDemoRenderListEndAddress;
  // An image address becomes an offset into the file by subtracting the image base. The copies
  // below use the same rule.
  std::memcpy(Host(from), file.data() + (from - demo::kDemoImageBase), to - from);
  Commit(demo::kDemoModelRecordsAddress, demo::kDemoModelRecordsSize, kReadWrite);
  std::memcpy(Host(demo::kDemoModelRecordsAddress),
              file.data() + (demo::kDemoModelRecordsAddress - demo::kDemoImageBase), demo::kDemoModelRecordsSize);
  // The sorted, the far, the hidden and the blended tree, linked in after
  // the broken object.
  const std::uint32_t entries = demo::kDemoModelEntriesAddress;
  Commit(entries & ~0xFFFFu, 0x10000, kReadWrite);
  std::memcpy(Host(entries), file.data() + (entries - demo::kDemoImageBase), demo::kDemoModelEntriesEnd - entries);
  const std::uint32_t records = demo::kDemoModelEntryRecordsAddress;
  std::memcpy(Host(records), file.data() + (records - demo::kDemoImageBase),
              demo::kDemoModelEntryRecordsEnd - records);
  // The bit with its colour and the person carrying a weapon, linked in
  // after them (same 64 KiB).
  static_assert((demo::kDemoPeopleObject & ~0xFFFFu) == (demo::kDemoModelEntriesAddress & ~0xFFFFu));
  static_assert((demo::kDemoTintCarrier & ~0xFFFFu) == (demo::kDemoModelEntriesAddress & ~0xFFFFu));
  std::memcpy(Host(demo::kDemoPeopleObject), file.data() + (demo::kDemoPeopleObject - demo::kDemoImageBase),
              demo::kDemoPeopleRecordsEnd - demo::kDemoPeopleObject);
  std::memcpy(Host(demo::kDemoTintCarrier), file.data() + (demo::kDemoTintCarrier - demo::kDemoImageBase),
              demo::kDemoTintRecordsEnd - demo::kDemoTintCarrier);
  // The tree that goes behind the camera, linked in last.
  const std::uint32_t passing = demo::kDemoPassingTree;
  std::memcpy(Host(passing), file.data() + (passing - demo::kDemoImageBase), demo::kDemoPassingTreeEnd - passing);
  // The scene manager's frame record lies outside; the registry reads none.
  NativeRenderTickInputs inputs{memory.virtual_membase(), &memory, nullptr, demo::kDemoSceneManagerAddress, 1, false};
  options.audit = true;
  RunNativeRenderRegistryTick(registry, inputs, options);
  EXPECT_EQ(Stat(S::kSeeded), 11u);
  EXPECT_EQ(Stat(S::kReadFailures), 0u);
  EXPECT_EQ(registry.entries.size(), 11u);
  // The bit's colour is its one constant; the person sets none.
  const NativeRenderEntry* bit = registry.FindEntry(demo::kDemoTintCarrier);
  ASSERT_NE(bit, nullptr);
  ASSERT_NE(bit->constants, nullptr);
  ASSERT_EQ(bit->constants->size(), 1u);
  EXPECT_EQ(bit->constants->at(0).name, "g_vObjectColor");
  // The value keeps the guest's big-endian bytes, so it is loaded as such and compared by bit
  // pattern with the float.
  EXPECT_EQ(kuv::LoadBE32(bit->constants->at(0).value.data()), std::bit_cast<std::uint32_t>(demo::kDemoTintCarrierColour[0]));
  // The person's weapon is one attachment of one pose; the dummy's sphere
  // model one instanced part of three matrices.
  const NativeRenderEntry* person = registry.FindEntry(demo::kDemoPeopleObject);
  ASSERT_NE(person, nullptr);
  ASSERT_EQ(person->attachments.size(), 1u);
  // pose_vector is a guest address inside the person object, not a pointer to the poses that were
  // read.
  EXPECT_EQ(person->attachments[0].pose_vector, demo::kDemoPeopleObject + demo::kPeopleWeaponPoseOffset);
  ASSERT_NE(person->attachments[0].layout, nullptr);
  EXPECT_EQ(person->attachments[0].layout->instanced, 0);
  ASSERT_NE(person->attachments[0].poses, nullptr);
  EXPECT_EQ(person->attachments[0].poses->size(), 1u);
  ASSERT_NE(person->models.at(0).layout, nullptr);
  EXPECT_TRUE(person->instanced_parts.empty());
  // An object that sets no constants has a null pointer here, not an empty list, so readers must
  // test for it.
  EXPECT_EQ(person->constants, nullptr);
  EXPECT_EQ(person->attachments[0].constants, nullptr);
  const NativeRenderEntry* dummy = registry.FindEntry(demo::kDemoPartsObject);
  ASSERT_NE(dummy, nullptr);
  ASSERT_EQ(dummy->instanced_parts.size(), 1u);
  ASSERT_NE(dummy->instanced_parts[0].layout, nullptr);
  EXPECT_EQ(dummy->instanced_parts[0].layout->instanced, 1);
  ASSERT_NE(dummy->instanced_parts[0].matrices, nullptr);
  EXPECT_EQ(dummy->instanced_parts[0].matrices->size(), demo::kDemoPartsSpheres);
  const NativeRenderEntry* sorted = registry.FindEntry(demo::kDemoSortedEntry);
  const NativeRenderEntry* far = registry.FindEntry(demo::kDemoFarEntry);
  const NativeRenderEntry* hidden = registry.FindEntry(demo::kDemoHiddenEntry);
  ASSERT_NE(sorted, nullptr);
  ASSERT_NE(far, nullptr);
  ASSERT_NE(hidden, nullptr);
  const NativeRenderEntry* blended = registry.FindEntry(demo::kDemoBlendedEntry);
  ASSERT_NE(blended, nullptr);
  EXPECT_EQ(blended->guest_word_52, 1u);
  EXPECT_FALSE(blended->guest_flag_64);
  EXPECT_NE(blended->models.at(0).layout, nullptr);
  // The far tree reads its own words.
  EXPECT_EQ(far->guest_word_76, std::bit_cast<std::uint32_t>(-1.0f));
  EXPECT_EQ(sorted->guest_word_76, 0u);
  EXPECT_EQ(far->transform, sorted->transform);
  ASSERT_NE(far->models.at(0).layout, nullptr);
  ASSERT_NE(far->poses, nullptr);
  EXPECT_EQ(far->poses->size(), 1u);
  EXPECT_EQ(sorted->guest_word_52, 2u);
  EXPECT_FALSE(sorted->guest_flag_64);
  EXPECT_EQ(hidden->guest_word_52, 0u);
  EXPECT_TRUE(hidden->guest_flag_64);
  EXPECT_NE(sorted->models.at(0).layout, nullptr);
  // The broken object is both an update member and animated, so it is tracked in two sets besides
  // its entry.
  EXPECT_TRUE(registry.update_members.contains(demo::kDemoBrokenObject));
  EXPECT_TRUE(registry.animated.contains(demo::kDemoBrokenObject));
  const NativeRenderEntry* broken = registry.FindEntry(demo::kDemoBrokenObject);
  ASSERT_NE(broken, nullptr);
  ASSERT_NE(broken->poses, nullptr);
  EXPECT_EQ(broken->poses->size(), 1u);
  EXPECT_NE(broken->models.at(0).layout, nullptr);
  // It starts behind the camera, with a draw distance of its own.
  const NativeRenderEntry* behind = registry.FindEntry(demo::kDemoPassingTree);
  ASSERT_NE(behind, nullptr);
  EXPECT_EQ(behind->guest_word_76, std::bit_cast<std::uint32_t>(demo::kDemoPassingTreeDrawDistance));
  // The third transform word starts as the negated bound. The second tick below expects the same
  // value without the minus sign.
  EXPECT_EQ(behind->transform[2], std::bit_cast<std::uint32_t>(-demo::kDemoPassingTreeBounds[2]));
  ASSERT_NE(behind->models.at(0).layout, nullptr);
  ASSERT_NE(behind->poses, nullptr);
  EXPECT_EQ(behind->poses->size(), 1u);
  GuestPageCache cache(reader, nullptr);
  const NativeRenderListAudit audit = AuditNativeRenderLists(registry, cache, demo::kDemoSceneManagerAddress, false);
  EXPECT_EQ(audit.missing + audit.extra + audit.subscription, 0u);

  // The objects move as the render list step moves them: three change, the
  // first tree stays shared.
  const NativeRenderEntry* still = registry.FindEntry(demo::kDemoRenderObjectAddress);
  const GuestPoker guest(memory.virtual_membase());
  const auto objects = demo::DemoRenderListObjects();
  // Starts at 1 to leave the first tree as it is, which the pointer comparison with still relies
  // on.
  for (std::uint32_t i = 1; i < objects.size(); ++i) {
    guest.Matrix(objects[i] + demo::kRenderObjectTransform, demo::DemoRenderListPlacement(i, 7));
  }
  // The broken object is moved through the matrix at its root offset, not through the transform
  // word block used for the others.
  guest.Matrix(demo::kDemoBrokenObject + demo::kBrokenRootOffset, demo::DemoRenderListPlacement(3, 7));
  // The passing tree comes in front: its previous tick's bounds stay behind.
  demo::WriteDemoPassingTreeBounds(
      demo::GuestPoker({Host(passing), demo::kDemoPassingTreeEnd - passing}, passing), 60);
  const std::uint64_t changed = Stat(S::kChanged);
  inputs.tick = 2;
  RunNativeRenderRegistryTick(registry, inputs, options);
  // The three moved objects and the passing tree make four.
  EXPECT_EQ(Stat(S::kChanged), changed + 4);
  const NativeRenderEntry* in_front = registry.FindEntry(demo::kDemoPassingTree);
  ASSERT_NE(in_front, nullptr);
  EXPECT_EQ(in_front->transform[2], std::bit_cast<std::uint32_t>(demo::kDemoPassingTreeBounds[2]));
  EXPECT_TRUE(in_front->previous_transform.valid);
  // The previous transform is stamped with the tick that replaced it, here 2, while its words are
  // those read at tick 1.
  EXPECT_EQ(in_front->previous_transform.tick, 2u);
  EXPECT_EQ(in_front->previous_transform.transform[2], std::bit_cast<std::uint32_t>(-demo::kDemoPassingTreeBounds[2]));
  EXPECT_EQ(registry.FindEntry(demo::kDemoRenderObjectAddress), still);
  EXPECT_EQ(Stat(S::kFramePosesComposed), 2u);
}

}  // namespace
}  // namespace qel::native::test
