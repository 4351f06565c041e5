/*
 * Drives RenderNativeStaticWorldPass over a fake guest and checks which groups it records
 * natively, which it leaves to the guest callback, and when recorded groups are handed off. World
 * builds the guest memory, the native queues and the published group order, and its Services()
 * supplies callbacks that act out one behaviour per group and log what the pass asked for. A test
 * adds groups, runs the pass, then reads World's logs, the captured log text and the pass's own
 * counters and cache. Those counters and that cache outlive a World, so the fixture resets them
 * around each test, and loops that build several Worlds reset them again.
 */
#include "native_graphics/hooks/scene/native_static_world_hooked_pass.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kuv/runtime/export_resolver.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/hooks/scene/native_scene_queue_registry.h"
#include "scene/scene_guest_memory.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using scene_test::SceneGuestMemory;

constexpr std::uint32_t kDevicePage = 0x8257B000;
constexpr std::uint32_t kDeviceRecord = 0x82010000;
constexpr std::uint32_t kDevice = 0x82020000;
constexpr std::uint32_t kGroups = 0x82030000;
constexpr std::uint32_t kStack = 0x82080000;
constexpr std::uint32_t kOwner = 0x82040000;
constexpr std::uint32_t kRead = 0x82050000;

// Groups lie 0x100 bytes apart, so GroupAt(3) is 0x82030300. The spacing leaves room for the
// offsets Add uses inside a group, the highest being the instance address at 0x90.
std::uint32_t GroupAt(std::uint32_t index) { return kGroups + 0x100 * index; }

// The guest, the published scene and the recorder as the pass sees them;
// each group's behaviour set by the test.
struct World {
  // kNative takes the recorded path and kEmpty draws nothing. The other seven kinds each make the
  // pass fall back to the guest callback, at different steps: some before the recorder is called,
  // kUnresolved and kRecordThrows from within it.
  enum class Kind { kNative, kGuestQueue, kEmpty, kUnpublished, kScissor, kIneligible, kPassState, kUnresolved,
                    kRecordThrows };

  World() {
    memory.memory.LookupHeap(kDevicePage)
        ->AllocFixed(kDevicePage, 0x1000, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                     kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
    // The device is found through two reads: the global pointer gives kDeviceRecord, and the word
    // 8 bytes into that record gives kDevice. The eligibility fake checks that the pass arrived at
    // kDevice.
    memory.SetWord(kGuestRenderDevicePointer, kDeviceRecord);
    memory.SetWord(kDeviceRecord + 8, kDevice);
    memory.SetWord(kRead, 0xABCD0123);
    ctx.r1.u64 = kStack;
  }

  // The group's address follows from how many were added before it, so the first is GroupAt(0).
  // Groups must come through here to get an entry in kinds, since the fakes look them up with
  // at(), which throws for an unknown address.
  void Add(Kind kind) {
    const std::uint32_t group = GroupAt(static_cast<std::uint32_t>(order.size()));
    order.push_back(group);
    kinds[group] = kind;
    // An empty guest queue: its head is its end.
    memory.SetWord(group + 4, group + 0x40);
    // The guest queue counts as empty when this word equals the end stored at group + 4. For group
    // 0x82030000 the end is 0x82030040, and kGuestQueue stores 0x82030044 to make the two differ.
    memory.SetWord(group + 8, kind == Kind::kGuestQueue ? group + 0x44 : group + 0x40);
    // Two native instances are queued, so a recorded group counts two instances in its first pass.
    // A kGuestQueue group gets them too, which shows that a filled guest queue alone is enough for
    // the fallback.
    if (kind != Kind::kEmpty) {
      queues.Append(group, group + 0x80);
      queues.Append(group, group + 0x90);
    }
  }

  // The callbacks capture this, so the World must stay alive and in place for as long as the
  // returned services are used. Tests may replace single callbacks in the returned copy without
  // changing the World.
  NativeStaticWorldPassServices Services() {
    NativeStaticWorldPassServices s;
    s.group_order = [this](std::uint32_t owner) -> std::shared_ptr<const std::vector<std::uint32_t>> {
      EXPECT_EQ(owner, kOwner);
      if (!published) return nullptr;
      return FindPublishedStaticGroupOrder(&publication(), &queues, owner);
    };
    s.queues = [this] { return &queues; };
    s.published_group = [this](std::uint32_t group) -> std::optional<NativeStaticWorldPublishedGroup> {
      const Kind kind = kinds.at(group);
      if (kind == Kind::kUnpublished) return std::nullopt;
      NativeStaticWorldPublishedGroup p;
      // try_emplace keeps the first pointer stored for a group, so the record has the same
      // identity in later passes. The program object below is built anew on each call, and a
      // second pass is still expected to hit the cache.
      p.record = records.try_emplace(group, std::make_shared<int>(1)).first->second;
      auto program = std::make_shared<NativeSceneMaterialProgram>();
      program->vertex_shader = 0x82060000;
      program->pixel_shader = 0x82060100;
      // One state override is the only thing that sets a kScissor group's published data apart
      // from a kNative group's.
      if (kind == Kind::kScissor) program->state_overrides.push_back({200, 1});
      program->constants = program_constants;
      p.program = program;
      p.program_record = program_record;
      p.draw_key = std::array<std::uint8_t, 32>{};
      p.geometry = geometry;
      p.constants = group_constants;
      p.draw_item = draw_item;
      return p;
    };
    s.eligibility = [this](std::uint32_t device, std::uint32_t stack_top,
                           const NativeStaticWorldPublishedGroup&) -> std::optional<NativeStaticGroupEligibility> {
      EXPECT_EQ(device, kDevice);
      EXPECT_EQ(stack_top, kStack - kStaticWorldPassStackFrame);
      eligibility_tests += 1;
      if (kinds.at(current_group) == Kind::kIneligible) return std::nullopt;
      NativeStaticGroupEligibility e;
      // Names the guest word at kRead as one the verdict depends on. The cached entry is good only
      // while that word is unchanged, which the cache test checks by overwriting it.
      e.reads = {{kRead, 4}};
      return e;
    };
    s.snapshot = [this](const GuestReader&, std::uint32_t device) {
      snapshots += 1;
      NativeStaticPassCursor cursor;
      cursor.device = device;
      return cursor;
    };
    s.pass_constants = [this](std::vector<NativeMaterialConstantRecord>& constants) {
      // The exception stands for pass state that cannot be built. The pass is expected to catch it
      // and fall back for this group, not to let it out.
      if (kinds.at(current_group) == Kind::kPassState) throw std::runtime_error("missing native animation pass");
      if (colour != 0) constants.push_back({1, "g_vColour", std::vector<std::uint8_t>(16, colour), 0, 0});
    };
    s.record = [this](const NativeStaticWorldRecordRequest& request) {
      const Kind kind = kinds.at(request.group);
      if (kind == Kind::kRecordThrows) throw std::runtime_error("native recorder failed");
      recorded.push_back(request.group);
      for (const NativeMaterialConstantRecord& constant : request.constants) recorded_constants.push_back(constant.name);
      // Counts all instances as misses and none as reused, so two passes over two instances give
      // the instance_allocations=4 seen in the statistics line.
      if (request.instance_cache != nullptr) request.instance_cache->misses += request.instances.size();
      hits += request.cached_binding != nullptr ? 1 : 0;
      NativeStaticWorldRecording r;
      // With the two instances from Add, an unresolved group reports 1 of 2, which is enough to
      // reject the whole group. The subtraction and the back() call below need at least one
      // instance in the request.
      r.resolved = kind == Kind::kUnresolved ? request.instances.size() - 1 : request.instances.size();
      r.has_binding = true;
      // A new binding is returned only when the pass supplied none from its cache, so hits counts
      // the recordings that reused one.
      if (request.cached_binding == nullptr) r.binding.emplace().valid = true;
      r.resolved_geometry = geometry.get();
      r.batches = 1;
      r.draws = 1;
      r.world_register = 4;
      // Keeps the low byte of the last instance address as a marker for its world: an instance at
      // group + 0x90 gives 0x90, which final_worlds later shows at the handoff.
      r.last_world[0] = static_cast<std::uint8_t>(request.instances.back());
      return r;
    };
    s.handoff = [this](PPCContext& context, std::uint8_t*, const NativeStaticWorldHandoffRequest& request) {
      EXPECT_EQ(context.r1.u32, kStack - kStaticWorldPassStackFrame);
      std::vector<std::uint32_t> groups;
      for (const NativeStaticWorldPendingGroup& pending : request.pending) {
        groups.push_back(pending.group);
        draw_items.push_back(pending.draw_item);
      }
      handoffs.push_back(groups);
      final_worlds.push_back(request.final_world != nullptr ? request.final_world->world[0] : 0);
      events.push_back("handoff");
      // Echoes the cursor's own state, which is how a handoff agrees with the pass. A result that
      // differs from the cursor makes the pass throw, as a later test shows by flipping one bit.
      return NativeStaticWorldHandoffResult{request.cursor->material.state, 0, 0};
    };
    s.group_callback = [this](PPCContext& context, std::uint8_t*) {
      EXPECT_EQ(context.lr, kGroupCallbackReturn);
      EXPECT_EQ(context.r1.u32, kStack - kStaticWorldPassStackFrame);
      callbacks.push_back(context.r3.u32);
      // Logged before the possible throw below, so a failing callback still appears in callbacks
      // and events.
      events.push_back("callback");
      if (callback_throws) throw std::runtime_error("guest callback failed");
    };
    s.filtering = [this] { return filtering; };
    s.shader_set = [] { return 1; };
    s.backend = [this] { return backend; };
    // The group being stepped, for the fakes that need it.
    auto inner_published = s.published_group;
    // The eligibility and pass_constants callbacks are not told which group they serve, so they
    // depend on this lookup having run first for the same group. current_group stays 0 until the
    // first lookup.
    s.published_group = [this, inner_published](std::uint32_t group) {
      current_group = group;
      return inner_published(group);
    };
    return s;
  }

  // Stores a fresh copy of order on each call, so groups added since the last pass are seen, while
  // a pass already holding the earlier list keeps it unchanged.
  NativeScenePublication& publication() {
    scene.group_orders[kOwner] = std::make_shared<const std::vector<std::uint32_t>>(order);
    return scene;
  }

  // The result is returned by value, so it is lost if the pass throws. Tests that inspect
  // drawn_groups after a failure call the pass directly with their own run object.
  NativeStaticWorldPassRun Run() {
    NativeStaticWorldPassRun run;
    const NativeStaticWorldPassServices services = Services();
    RenderNativeStaticWorldPass(ctx, memory.memory.virtual_membase(), kOwner, run, services);
    return run;
  }

  // Members are initialised in declaration order. kernel is built from memory and exports, so both
  // must stay above it.
  SceneGuestMemory memory;
  kuv::runtime::ExportResolver exports;
  kuv::system::KernelState kernel{nullptr, memory.memory, exports};
  PPCContext ctx{};
  NativeSceneQueueRegistry queues;
  NativeScenePublication scene;
  std::vector<std::uint32_t> order;
  std::map<std::uint32_t, Kind> kinds;
  std::map<std::uint32_t, std::shared_ptr<const void>> records;
  std::shared_ptr<const void> program_record = std::make_shared<int>(2);
  std::shared_ptr<const void> geometry = std::make_shared<int>(3);
  std::shared_ptr<const void> backend = std::make_shared<int>(4);
  bool published = true;
  bool callback_throws = false;
  std::uint8_t colour = 0;
  std::int32_t filtering = -1;
  std::uint32_t current_group = 0;
  int eligibility_tests = 0;
  int snapshots = 0;
  int hits = 0;
  // These logs and the counts above are not cleared by Run, so they add up over repeated passes on
  // one World.
  std::vector<std::uint32_t> recorded;
  std::vector<std::string> recorded_constants;
  std::vector<std::uint32_t> draw_items;
  std::optional<std::vector<NativeMaterialConstantRecord>> group_constants;
  std::uint32_t draw_item = 0;
  std::vector<NativeMaterialConstantRecord> program_constants;
  std::vector<std::uint32_t> callbacks;
  std::vector<std::vector<std::uint32_t>> handoffs;
  std::vector<std::uint8_t> final_worlds;
  std::vector<std::string> events;
};

class StaticWorldHookedPassTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetNativeStaticWorldPassForTest(); }
  void TearDown() override { ResetNativeStaticWorldPassForTest(); }
};

TEST_F(StaticWorldHookedPassTest, WithoutAGroupOrderTheGuestTraversalRuns) {
  qel::test::LogCapture log;
  World world;
  world.Add(World::Kind::kNative);
  world.published = false;
  const NativeStaticWorldPassRun run = world.Run();
  EXPECT_TRUE(run.rest_to_guest);
  // A pass left entirely to the guest counts as original and not as a pass.
  EXPECT_EQ(StaticWorldPassCounters().original, 1u);
  EXPECT_EQ(StaticWorldPassCounters().passes, 0u);
  EXPECT_TRUE(log.Contains("Native static world pass: original traversal owner=0x82040000 count=1 (no publication, "
                           "group order, camera or native queues)"));
  EXPECT_TRUE(world.callbacks.empty());
}

TEST_F(StaticWorldHookedPassTest, AQueuedGroupOutsideThePublishedOrderRunsTheGuestTraversal) {
  World world;
  world.Add(World::Kind::kNative);
  // Fills the scene by hand, as no pass runs here. The three lookups below then fail for different
  // reasons: a queued group missing from the order, no scene at all, and an owner that has no
  // order.
  world.publication();
  world.queues.Append(0x82070000, 0x82070080);
  const NativeScenePublication& scene = world.scene;
  EXPECT_EQ(FindPublishedStaticGroupOrder(&scene, &world.queues, kOwner), nullptr);
  EXPECT_EQ(FindPublishedStaticGroupOrder(nullptr, &world.queues, kOwner), nullptr);
  EXPECT_EQ(FindPublishedStaticGroupOrder(&scene, &world.queues, kOwner + 4), nullptr);
}

TEST_F(StaticWorldHookedPassTest, EachFallbackReasonRunsTheGuestCallbackForItsGroup) {
  struct Case {
    World::Kind kind;
    const char* reason;
    std::uint32_t value;
  };
  const Case cases[] = {
      {World::Kind::kGuestQueue, "guest_queue", kStaticFallbackGuestQueue},
      {World::Kind::kUnpublished, "program", kStaticFallbackProgram},
      {World::Kind::kScissor, "scissor", kStaticFallbackScissor},
      {World::Kind::kIneligible, "eligibility", kStaticFallbackEligibility},
      {World::Kind::kPassState, "pass_state", kStaticFallbackPassState},
      {World::Kind::kUnresolved, "instance", kStaticFallbackInstance},
      {World::Kind::kRecordThrows, "instance", kStaticFallbackInstance},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // SetUp runs once for the whole loop. Two cases share the same group address and the reason
    // "instance", so without this reset the second would not start from a count of 1.
    ResetNativeStaticWorldPassForTest();
    qel::test::LogCapture log;
    World world;
    world.Add(c.kind);
    const std::uint32_t group = world.order[0];
    const NativeStaticWorldPassRun run = world.Run();
    EXPECT_FALSE(run.rest_to_guest);
    EXPECT_EQ(world.callbacks, std::vector<std::uint32_t>{group});
    EXPECT_EQ(StaticWorldPassCounters().fallbacks[c.value], 1u);
    EXPECT_EQ(StaticWorldPassCounters().native_groups, 0u);
    // Holds for kUnresolved as well, where the recorder did return a recording: a rejected group
    // must not reach the handoff.
    EXPECT_TRUE(world.handoffs.empty());
    EXPECT_TRUE(log.Contains("Native static world fallback: group=" + fmt::format("{:#x}", group) +
                             " reason=" + c.reason + " count=1"));
    // A group whose guest queue is not empty is decided before anything
    // published is read.
    if (c.kind == World::Kind::kGuestQueue) {
      EXPECT_EQ(world.current_group, 0u);
    }
    // Instances taken for the recording went back to the native queue,
    // appended from the last to the first.
    if (c.value == kStaticFallbackInstance) {
      EXPECT_EQ(world.queues.TakeNativeSceneQueue(group), (std::vector<std::uint32_t>{group + 0x90, group + 0x80}));
    }
    if (c.kind == World::Kind::kPassState || c.kind == World::Kind::kRecordThrows) {
      EXPECT_TRUE(log.Contains("Native static world group declined: "));
    }
    // One group that falls back costs two cursor snapshots, whatever the reason.
    EXPECT_EQ(world.snapshots, 2);
  }
}

TEST_F(StaticWorldHookedPassTest, AnEmptyGroupLogsZeroBatchesWithoutTheGuest) {
  qel::test::LogCapture log;
  World world;
  world.Add(World::Kind::kEmpty);
  world.Run();
  EXPECT_TRUE(world.callbacks.empty());
  EXPECT_EQ(StaticWorldPassCounters().empty_groups, 1u);
  EXPECT_TRUE(log.Contains("Native static group execution: group=0x82030000 completed=true recorded_batches=0 "
                           "compatibility_calls=0 boundary_mask=0x0 occurrences=1"));
}

TEST_F(StaticWorldHookedPassTest, NativeGroupsAreHandedOffBeforeTheGuestAndAtTheEnd) {
  World world;
  world.Add(World::Kind::kNative);
  world.Add(World::Kind::kNative);
  world.Add(World::Kind::kScissor);
  world.Add(World::Kind::kNative);
  const NativeStaticWorldPassRun run = world.Run();
  EXPECT_EQ(world.recorded, (std::vector<std::uint32_t>{GroupAt(0), GroupAt(1), GroupAt(3)}));
  ASSERT_EQ(world.handoffs.size(), 2u);
  EXPECT_EQ(world.handoffs[0], (std::vector<std::uint32_t>{GroupAt(0), GroupAt(1)}));
  EXPECT_EQ(world.handoffs[1], (std::vector<std::uint32_t>{GroupAt(3)}));
  // The first two groups must be handed off before the guest draws the third, or the draw order
  // would change. The last group waits for the flush at the end of the pass.
  EXPECT_EQ(world.events, (std::vector<std::string>{"handoff", "callback", "handoff"}));
  // The last native instance's world is the one written at the end.
  EXPECT_EQ(world.final_worlds.back(), static_cast<std::uint8_t>(GroupAt(3) + 0x90));
  const NativeStaticWorldPassCounters& c = StaticWorldPassCounters();
  EXPECT_EQ(c.native_groups, 3u);
  // Three native groups with two instances each. The scissor group's instances are not counted,
  // though the group is still named in drawn_groups below because its guest callback ran.
  EXPECT_EQ(c.instances, 6u);
  EXPECT_EQ(c.batches, 3u);
  EXPECT_EQ(c.handoffs, 2u);
  EXPECT_EQ(c.composed, 3u);
  EXPECT_EQ(c.fallbacks[kStaticFallbackScissor], 1u);
  EXPECT_EQ(run.drawn_groups, (std::vector<std::uint32_t>{GroupAt(0), GroupAt(1), GroupAt(2), GroupAt(3)}));
}

TEST_F(StaticWorldHookedPassTest, TheSecondPassHitsTheGroupCache) {
  qel::test::LogCapture log;
  World world;
  world.Add(World::Kind::kNative);
  world.Run();
  // The first pass took the queued instances, so they are queued again. Otherwise the group would
  // be empty and the cache would not be consulted for a recording.
  for (const std::uint32_t group : world.order) {
    world.queues.Append(group, group + 0x80);
    world.queues.Append(group, group + 0x90);
  }
  world.Run();
  EXPECT_EQ(world.eligibility_tests, 1);
  EXPECT_EQ(world.hits, 1);
  const NativeStaticWorldCacheCounters& k = StaticWorldGroupCache().counters();
  EXPECT_EQ(k.hits, 1u);
  EXPECT_EQ(k.misses, 1u);
  EXPECT_EQ(k.stores, 1u);
  EXPECT_TRUE(log.Contains("Native static world cache miss: events=1 group=0x82030000 reasons=[absent]"));
  EXPECT_TRUE(log.Contains("Native static world pass: passes=2 native_groups=2 empty_groups=0 instances=4 draws=2 "
                           "batches=2 fallback_groups=0 guest_queue=0 program=0 scissor=0 eligibility=0 pass_state=0 "
                           "instance=0 handoffs=2 replays=0 binds=0 composed=2 original=0 cache_hits=1 "
                           "cache_misses=1 cache_stores=1 cache_entries=1 instance_reuses=0 instance_allocations=4"));
  // A recorded read that changed sends the group through the full path.
  world.memory.SetWord(kRead, 0);
  for (const std::uint32_t group : world.order) world.queues.Append(group, group + 0x80);
  world.Run();
  EXPECT_EQ(world.eligibility_tests, 2);
  EXPECT_TRUE(log.Contains("reasons=[reads] read=0x82050000"));
}

TEST_F(StaticWorldHookedPassTest, AnEntryWhoseConstantsChangedIsStoredAgain) {
  qel::test::LogCapture log;
  World world;
  world.Add(World::Kind::kNative);
  const auto requeue = [&] {
    for (const std::uint32_t group : world.order) world.queues.Append(group, group + 0x80);
  };
  world.Run();
  // A non-zero colour makes pass_constants append g_vColour, which the stored entry lacks.
  world.colour = 0x40;
  requeue();
  world.Run();
  EXPECT_TRUE(log.Contains("events=2 group=0x82030000 reasons=[constants] read=- constant=- totals:"));
  requeue();
  world.Run();
  const NativeStaticWorldCacheCounters& k = StaticWorldGroupCache().counters();
  EXPECT_EQ(k.stores, 2u);
  EXPECT_EQ(k.hits, 1u);
  // The changed constants force a new store but not a new eligibility test, so the first verdict
  // is kept. The third pass sees the same colour and hits.
  EXPECT_EQ(world.eligibility_tests, 1);
}

TEST_F(StaticWorldHookedPassTest, AFilteringChangeMissesOnceThenHitsAgain) {
  qel::test::LogCapture log;
  World world;
  world.Add(World::Kind::kNative);
  world.Add(World::Kind::kNative);
  const auto requeue = [&] {
    for (const std::uint32_t group : world.order) world.queues.Append(group, group + 0x80);
  };
  world.Run();
  world.filtering = 3;
  requeue();
  world.Run();
  EXPECT_EQ(log.Count("reasons=[filtering]"), 2u);
  requeue();
  world.Run();
  const NativeStaticWorldCacheCounters& k = StaticWorldGroupCache().counters();
  // Two groups miss as absent in the first pass and two for filtering in the second, giving 4. The
  // third pass keeps the value 3, and both groups hit.
  EXPECT_EQ(k.misses, 4u);
  EXPECT_EQ(k.hits, 2u);
  EXPECT_EQ(k.reasons[kStaticCacheFiltering], 2u);
}

TEST_F(StaticWorldHookedPassTest, WhenEveryGroupFallsBackNothingIsHandedOff) {
  World world;
  world.Add(World::Kind::kScissor);
  world.Add(World::Kind::kGuestQueue);
  world.Run();
  EXPECT_TRUE(world.handoffs.empty());
  EXPECT_EQ(StaticWorldPassCounters().handoffs, 0u);
  EXPECT_EQ(world.callbacks.size(), 2u);
}

TEST_F(StaticWorldHookedPassTest, StatisticsAndFallbackLinesAreSampled) {
  qel::test::LogCapture log;
  World world;
  world.Add(World::Kind::kScissor);
  // Nothing is queued again between runs: the callback fake takes no instances, and the group is
  // expected to fall back for the same reason each time.
  for (int i = 0; i < 1000; ++i) world.Run();
  EXPECT_EQ(log.Count("Native static world pass: passes="), 5u);
  EXPECT_TRUE(log.Contains("passes=4 "));
  EXPECT_TRUE(log.Contains("passes=1000 "));
  // Fallback counts 1 to 4, then powers of two up to 512.
  EXPECT_EQ(log.Count("Native static world fallback: group="), 4u + 7u);
  EXPECT_TRUE(log.Contains("reason=scissor count=512"));
  // The line break ends the number. Without it the text would also match the expected count=512
  // line.
  EXPECT_FALSE(log.Contains("reason=scissor count=5\n"));
}

TEST_F(StaticWorldHookedPassTest, AFailureAfterRecordedGroupsHandsThemOffAndNamesThemDrawn) {
  World world;
  world.Add(World::Kind::kNative);
  world.Add(World::Kind::kNative);
  world.Add(World::Kind::kScissor);
  world.Add(World::Kind::kNative);
  // The guest callback of the third group fails after the first two were
  // recorded and handed off; the fourth is never reached.
  world.callback_throws = true;
  NativeStaticWorldPassRun run;
  const NativeStaticWorldPassServices services = world.Services();
  EXPECT_THROW(RenderNativeStaticWorldPass(world.ctx, world.memory.memory.virtual_membase(), kOwner, run, services),
               std::runtime_error);
  // The third group is absent because its callback threw before finishing, unlike a fallback that
  // completes.
  EXPECT_EQ(run.drawn_groups, (std::vector<std::uint32_t>{GroupAt(0), GroupAt(1)}));
  ASSERT_EQ(world.handoffs.size(), 1u);

  // A recording failure of the guest's own making (the handoff diverging)
  // after a native group leaves with that group named drawn and not
  // handed off a second time.
  ResetNativeStaticWorldPassForTest();
  World second;
  second.Add(World::Kind::kNative);
  NativeStaticWorldPassServices diverging = second.Services();
  int handoff_calls = 0;
  diverging.handoff = [&](PPCContext&, std::uint8_t*, const NativeStaticWorldHandoffRequest& request) {
    ++handoff_calls;
    NativeStaticWorldHandoffResult result{request.cursor->material.state, 0, 0};
    // Flipping the lowest bit of one state word is enough to make the returned state differ from
    // the cursor.
    result.state.blend_control ^= 1;
    return result;
  };
  NativeStaticWorldPassRun second_run;
  try {
    RenderNativeStaticWorldPass(second.ctx, second.memory.memory.virtual_membase(), kOwner, second_run, diverging);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "native static world handoff diverged from the pass cursor");
  }
  EXPECT_EQ(handoff_calls, 1);
  EXPECT_EQ(second_run.drawn_groups, std::vector<std::uint32_t>{GroupAt(0)});
}

TEST_F(StaticWorldHookedPassTest, AFailureBeforeTheFlushHandsOffThePendingGroups) {
  World world;
  world.Add(World::Kind::kNative);
  world.Add(World::Kind::kNative);
  // A group address past the guest range leaves the pass from the group
  // step, with two groups recorded and not yet handed off.
  world.order.push_back(0xFFFFFFF8u);
  NativeStaticWorldPassRun run;
  NativeStaticWorldPassServices services = world.Services();
  services.group_order = [&](std::uint32_t) { return std::make_shared<const std::vector<std::uint32_t>>(world.order); };
  try {
    RenderNativeStaticWorldPass(world.ctx, world.memory.memory.virtual_membase(), kOwner, run, services);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "guest shader reference overflow");
  }
  ASSERT_EQ(world.handoffs.size(), 1u);
  EXPECT_EQ(world.handoffs[0], (std::vector<std::uint32_t>{GroupAt(0), GroupAt(1)}));
  EXPECT_EQ(run.drawn_groups, (std::vector<std::uint32_t>{GroupAt(0), GroupAt(1)}));
}

TEST_F(StaticWorldHookedPassTest, BadStackAndDeviceWordsLeaveThePass) {
  World world;
  world.Add(World::Kind::kNative);
  world.ctx.r1.u64 = 64;
  EXPECT_EQ(scene_test::ErrorOf([&] { world.Run(); }), "invalid native static world pass stack");
  World device;
  device.Add(World::Kind::kNative);
  // The device is read 8 bytes past this pointer, and 0xFFFFFFF8 + 8 overflows a 32-bit address.
  device.memory.SetWord(kGuestRenderDevicePointer, 0xFFFFFFF8u);
  EXPECT_EQ(scene_test::ErrorOf([&] { device.Run(); }), "guest shader reference overflow");
  World owner;
  owner.published = false;
  NativeStaticWorldPassRun run;
  NativeStaticWorldPassServices services = owner.Services();
  // Replaces the default fake, which expects kOwner. With no order to use, the bad owner address
  // itself must raise the error: from 0xFFFFFF10, any offset of 0xF0 or more passes the 32-bit
  // limit.
  services.group_order = [](std::uint32_t) { return nullptr; };
  EXPECT_EQ(scene_test::ErrorOf([&] {
              RenderNativeStaticWorldPass(owner.ctx, owner.memory.memory.virtual_membase(), 0xFFFFFF10u, run, services);
            }),
            "guest shader reference overflow");
}

}  // namespace
}  // namespace qel::native

namespace qel::native {
namespace {

// A group whose record carries its own constant items is recorded with
// those (the program's are not the group's), and its handoff replays the
// draw item the record names, the group itself when it names none.
TEST_F(StaticWorldHookedPassTest, TheGroupsOwnConstantsAreRecordedAndItsDrawItemHandedOff) {
  const struct {
    const char* name;
    bool own_constants;
    std::uint32_t draw_item;
    std::vector<std::string> constants;
  } cases[] = {
      {"the program's", false, 0, {"g_mProgram"}},
      {"the group's", true, 0x82061000, {"g_mViewProjection"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetNativeStaticWorldPassForTest();
    World world;
    world.Add(World::Kind::kNative);
    const std::uint32_t group = world.order.back();
    if (c.own_constants) {
      world.group_constants = std::vector<NativeMaterialConstantRecord>{
          {1, "g_mViewProjection", std::vector<std::uint8_t>(64, 1), 1, 0}};
    }
    world.draw_item = c.draw_item;
    // Set in both cases, so the second proves that the group's own constants replace the program's
    // instead of being added to them. The colour stays 0, so pass_constants adds no name of its
    // own.
    world.program_constants = {{1, "g_mProgram", std::vector<std::uint8_t>(64, 2), 0, 0}};
    world.Run();
    EXPECT_EQ(world.recorded_constants, c.constants);
    ASSERT_EQ(world.draw_items.size(), 1u);
    EXPECT_EQ(world.draw_items[0], c.draw_item != 0 ? c.draw_item : group);
  }
}

}  // namespace
}  // namespace qel::native
