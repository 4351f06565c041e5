// The console's game side on a small synthetic guest world: the readers,
// guest calls and scratch, the sphere query's override, the upkeep and the
// game commands run through a console service.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/console_game.h"
#include "console/console_service.h"
#include "console/game_commands.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/simulation_tick_counter.h"
#include "present_hook/frame_stats.h"
#include "test_support/guest_test_world.h"

namespace qel::console {
namespace {

using test::GuestTestWorld;

// Objects live from 0x40000000 up to, but not including, 0x50000000. The first megabyte is
// committed for Alloc, and the last 64 KB for records placed right at the upper end. kTypes is
// where Class writes its virtual tables.
constexpr std::uint32_t kHeap = 0x40000000;
constexpr std::uint32_t kHeapSize = 0x100000;
constexpr std::uint32_t kHeapEnd = 0x50000000;
constexpr std::uint32_t kTypes = 0x82100000;
constexpr std::uint32_t kVirtualDeath = 0x821A8D00;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// What the stand-ins of the guest saw.
struct GuestLog {
  std::vector<std::uint32_t> sphere_objects;  // reported by the query
  std::vector<float> radii;
  int sphere_queries = 0;
  int callback_originals = 0;
  std::set<std::uint32_t> survivors;  // the kill reports 1 for these
  std::vector<std::uint32_t> killed, removed, hit, died, cast;
  bool cast_fails = false;
  int rays = 0;
  std::vector<std::uint32_t> created;
  std::vector<std::pair<float, float>> placed;
  std::vector<float> explosion_heights, explosion_scales;
};
// Global because the guest functions below are plain function pointers and have no other place to
// report to. SetUp empties it before each test.
GuestLog g_log;

// Takes the centre's address in r4, the callback in r6 and the radius in f1, and calls back for
// each listed object whose position at +0xA0 is within the radius, the edge included. An object
// listed twice is reported twice. The callback is looked up by its guest address, so an installed
// override is reached, and it gets a copy of the registers.
void SphereQuery(PPCContext& ctx, std::uint8_t* base) {
  ++g_log.sphere_queries;
  g_log.radii.push_back(static_cast<float>(ctx.f[1].f64));
  const auto callback = static_cast<std::uint32_t>(ctx.r6.u64);
  const auto centre = static_cast<std::uint32_t>(ctx.r4.u64);
  const double radius = ctx.f[1].f64;
  for (std::uint32_t object : g_log.sphere_objects) {
    double d2 = 0;
    for (std::uint32_t i = 0; i < 3; ++i) {
      const double d = ReadF32(base, object + 0xA0 + 4 * i) - ReadF32(base, centre + 4 * i);
      d2 += d * d;
    }
    if (d2 > radius * radius) continue;
    PPCContext call = ctx;
    call.r3.u64 = object;
    kuv::runtime::ResolveIndirectFunction(callback)(call, base);
  }
}
void SphereCallback(PPCContext&, std::uint8_t*) { ++g_log.callback_originals; }
void Kill(PPCContext& ctx, std::uint8_t*) {
  const auto object = static_cast<std::uint32_t>(ctx.r3.u64);
  g_log.killed.push_back(object);
  ctx.r3.u64 = g_log.survivors.count(object) ? 1 : 2;
}
void Remove(PPCContext& ctx, std::uint8_t*) { g_log.removed.push_back(static_cast<std::uint32_t>(ctx.r3.u64)); }
// On success r3 is left alone, so the object passed in is also the result of the cast.
void Cast(PPCContext& ctx, std::uint8_t*) {
  g_log.cast.push_back(static_cast<std::uint32_t>(ctx.r3.u64));
  if (g_log.cast_fails) ctx.r3.u64 = 0;
}
void Hit(PPCContext& ctx, std::uint8_t*) { g_log.hit.push_back(static_cast<std::uint32_t>(ctx.r3.u64)); }
// Reports ground at height 7 in the record r10 points to and returns 1 for a hit. The effects
// tests tell this height from the player's own, which is 0.
void GroundRay(PPCContext& ctx, std::uint8_t* base) {
  ++g_log.rays;
  WriteF32(base, ctx.r10.u32 + 20, 7.0f);
  ctx.r3.u64 = 1;
}
void Explosion(PPCContext& ctx, std::uint8_t* base) {
  g_log.explosion_heights.push_back(ReadF32(base, ctx.r4.u32 + 4));
  g_log.explosion_scales.push_back(static_cast<float>(ctx.f[1].f64));
}
void Nothing(PPCContext&, std::uint8_t*) {}
// Reads x and z of the requested place from the record in r4 and returns a new address each time,
// 0x40080100 for the first object. The spawn test relies on this, since it counts the objects in a
// set.
void Create(PPCContext& ctx, std::uint8_t* base) {
  g_log.created.push_back(static_cast<std::uint32_t>(ctx.r4.u64));
  g_log.placed.emplace_back(ReadF32(base, ctx.r4.u32 + 48), ReadF32(base, ctx.r4.u32 + 56));
  ctx.r3.u64 = 0x40080000 + 0x100 * static_cast<std::uint32_t>(g_log.created.size());
}
void Death(PPCContext& ctx, std::uint8_t*) { g_log.died.push_back(static_cast<std::uint32_t>(ctx.r3.u64)); }

// Maps guest addresses to the functions above. kVirtualDeath is listed too because the death
// routine is reached through an object's virtual table. The entry with address 0 ends the table.
const PPCFuncMapping kFunctions[] = {
    {0x820A0858, &Nothing}, {0x820A0D10, &Nothing}, {0x820AFAC0, &Nothing}, {0x820D4A00, &Nothing},
    {0x820D5430, &Nothing}, {0x820D5ED0, &Nothing}, {0x821A6E08, &Create},
    {0x820B3818, &Hit},    {0x820B3B10, &SphereCallback}, {0x820D59D0, &Kill}, {kVirtualDeath, &Death},
    {0x8210FF78, &Explosion}, {0x821AD100, &GroundRay},
    {0x821C0ED8, &Remove}, {0x821C5AC0, &SphereQuery},    {0x821E9348, &Cast}, {0, nullptr},
};

class ConsoleGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = {};
    world.Start(test::GuestTestImage(kFunctions));
    world.Commit(kHeap, kHeapSize);
    world.Commit(kHeapEnd - 0x10000, 0x10000);
    ASSERT_TRUE(InstallConsoleGameOverride());
    std::memset(&engine, 0, sizeof(engine));
    // Guest calls derive their scratch and call stack from r1. The value in r13 is a marker that a
    // later test expects to find unchanged inside a called function.
    engine.r1.u64 = test::kGuestStackTop;
    engine.r13.u64 = 0x1234;
    ResetGameCommandsForTest();
    SetMissionProbeForTest(nullptr);
    SetTimeScale(1.0);
    // Frame() uses the same tick, and the effects command names it in its "done at tick 100" line.
    SimulationTickCounter().store(100);
  }
  // Step tasks, the time scale and the tick counter outlive the fixture, so they are reset here.
  void TearDown() override {
    ClearEngineStepCallbacksForTest();
    ResetGameCommandsForTest();
    SetTimeScale(1.0);
    SimulationTickCounter().store(0);
    world.Stop();
  }

  std::uint8_t* base() { return world.base(); }
  EngineFrame Frame() { return EngineFrame{&engine, base(), 100}; }
  void SetF(std::uint32_t address, float value) { WriteF32(base(), address, value); }
  float F(std::uint32_t address) { return ReadF32(base(), address); }

  // Hands out addresses in steps of 0x100 and frees nothing: a request for 4 bytes takes 0x100,
  // one for 0x900 takes exactly that.
  std::uint32_t Alloc(std::uint32_t size) {
    const std::uint32_t address = next_;
    next_ += (size + 0xFF) & ~0xFFu;
    return address;
  }
  // A class with its type information; the virtual table's first entry is
  // the death routine.
  std::uint32_t Class(const std::string& name, const char* prefix = ".?AV") {
    // The word before the table leads to a record at +0x40, whose field at +0x0C leads to the type
    // descriptor at +0x60; the name starts 8 bytes into that. "clGiantAnt" is stored as
    // ".?AVclGiantAnt@@". Classes lie 0x100 apart, which leaves 0x98 bytes for the decorated name.
    const std::uint32_t vtable = kTypes + 0x100 * classes_++;
    world.SetWord(vtable - 4, vtable + 0x40);
    world.SetWord(vtable, kVirtualDeath);
    world.SetWord(vtable + 0x40 + 0x0C, vtable + 0x60);
    const std::string decorated = prefix + name + "@@";
    std::memcpy(world.Host(vtable + 0x68), decorated.c_str(), decorated.size() + 1);
    return vtable;
  }
  std::uint32_t Object(std::uint32_t vtable, std::uint32_t size = 0x800) {
    const std::uint32_t object = Alloc(size);
    world.SetWord(object, vtable);
    return object;
  }
  // Faction list `list` holds `objects` in order.
  void Faction(int list, const std::vector<std::uint32_t>& objects) {
    // The manager is found through two pointers, slot to cell to manager, and is created at the
    // first call. Its 200 bytes hold five list heads, 40 bytes apart.
    if (manager_ == 0) {
      const std::uint32_t cell = Alloc(4);
      manager_ = Alloc(200);
      world.SetWord(cell, manager_);
      world.SetWord(kFactionManagerSlot, cell);
    }
    std::uint32_t next = 0;
    // Built from the back so that each node can point to the one after it. Links lead to the node
    // inside the next object, not to the object's start. Since an object has one such node,
    // putting it on a second list relinks it.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
      world.SetWord(*it + kFactionNodeOffset, next);
      next = *it + kFactionNodeOffset;
    }
    world.SetWord(manager_ + 40 * list, next);
  }
  // A mission running, a camera, a player with two weapons at (10, 0, 20).
  std::uint32_t Mission() {
    // The camera hangs off the mission through a node, the player off faction list 0. A soldier
    // stands before the player in that list, so a search has to look at classes and not take the
    // first entry. The mission's address is returned for tests that set its flags.
    const std::uint32_t mission = Alloc(0x900);
    world.SetWord(kMissionObjectSlot, mission);
    const std::uint32_t node = Alloc(16);
    camera = Object(Class("clPlayerCamera"));
    world.SetWord(mission, node);
    world.SetWord(node + 8, camera);
    player = Object(Class("clPlayerObject"));
    SetF(player + kPlayerPosition, 10.0f);
    SetF(player + kPlayerPosition + 8, 20.0f);
    SetF(player + kPlayerHealth, 40.0f);
    SetF(player + kPlayerMaxHealth, 100.0f);
    weapons = Alloc(2 * kWeaponRecordSize);
    world.SetWord(player + kPlayerWeapons, weapons);
    world.SetWord(player + kPlayerWeaponCount, 2);
    Faction(0, {Object(Class("clFriendSoldier")), player});
    return mission;
  }
  // A map grid 4 x 250 on a side from (-500, -500, -500).
  void Grid() {
    // The edge count 4 and edge length 250 sit in a layout record, the corner in the grid record
    // itself. The map is therefore 1000 wide with its middle at 0.
    const std::uint32_t grid = Alloc(0x60);
    const std::uint32_t layout = Alloc(0x10);
    world.SetWord(kMapGridSlot, grid);
    world.SetWord(grid + 0x40, layout);
    world.SetWord(layout + 8, 4);
    SetF(layout + 0x0C, 250.0f);
    for (std::uint32_t i = 0; i < 3; ++i) SetF(grid + 0x50 + 4 * i, -500.0f);
  }
  std::uint32_t Building(float x, float z, float durability) {
    static std::uint32_t vtable = 0;
    if (vtable == 0 || world.Word(vtable) != kVirtualDeath) vtable = Class("clBuilding");
    const std::uint32_t object = Object(vtable);
    SetF(object + 0xA0, x);
    SetF(object + 0xA8, z);
    SetF(object + 0x188, durability);
    // The sphere query reports what is in this list, so a building is found by the commands once
    // it is added here.
    g_log.sphere_objects.push_back(object);
    return object;
  }

  // One command through a console service and the engine step that runs it.
  std::vector<ScrollbackLine> Run(const std::string& line) {
    if (!service_started_) {
      service.Initialize(HostCallbacks{});
      service_started_ = true;
    }
    // Clearing first means the result holds this command's output alone. A step task that the
    // command adds gets its first turn in this same step: after "spawn GiantAnt01 50", 20 objects
    // have already been created when Run returns. The echo of the typed line is dropped.
    service.ClearScrollback();
    service.Submit(line, "console");
    service.EngineStepBegin(&engine, base(), 1);
    service.EngineStepEnd();
    std::vector<ScrollbackLine> lines;
    service.CopyScrollback(~0ull, lines, Service::kScrollbackLimit);
    std::erase_if(lines, [](const ScrollbackLine& l) { return l.severity == Severity::Echo; });
    return lines;
  }
  std::string Text(const std::string& line) {
    std::string all;
    for (const ScrollbackLine& l : Run(line)) all += (all.empty() ? "" : "\n") + l.text;
    return all;
  }

  GuestTestWorld world;
  PPCContext engine;
  Service service;
  std::uint32_t player = 0, camera = 0, weapons = 0;

 private:
  std::uint32_t next_ = kHeap + 0x100;
  std::uint32_t manager_ = 0;
  int classes_ = 1;
  bool service_started_ = false;
};

TEST_F(ConsoleGameTest, GuestRecordsAreCheckedForAlignmentRangeAndLength) {
  struct Case {
    std::uint32_t address;
    std::uint64_t bytes;
    // The whole record must fit: 4 bytes at 0x4FFFFFFC end exactly at the limit and pass, 8 bytes
    // there do not. Addresses must also be multiples of 4.
    bool valid;
  } cases[] = {{0x40000000, 4, true},  {0x4FFFFFFC, 4, true},   {0x4FFFFFFC, 8, false}, {0x40000002, 4, false},
               {0x3FFFFFFC, 4, false}, {0x50000000, 4, false}, {0, 4, false},          {0x82000000, 4, false}};
  for (const Case& c : cases) EXPECT_EQ(ValidGuestRecord(c.address, c.bytes), c.valid) << std::hex << c.address;
}

TEST_F(ConsoleGameTest, AForeignMissionPointerMeansNoMissionAndNoHeading) {
  Mission();
  // Null, misaligned, below the range, above it, and in range but so close to the end that the
  // mission's flags at +0x8D4 would lie outside.
  for (std::uint32_t bad : {0u, 0x40000102u, 0x3FFFFF00u, 0x82000000u, 0x4FFFFF00u}) {
    world.SetWord(kMissionObjectSlot, bad);
    EXPECT_FALSE(MissionFlagsClear(base())) << std::hex << bad;
    EXPECT_FALSE(IsMissionRunning(Frame())) << std::hex << bad;
    EXPECT_EQ(PlayerCameraHeading(base()), 0.0f) << std::hex << bad;
  }
}

TEST_F(ConsoleGameTest, TheMissionRunsOnlyWithClearFlagsAndAPlayerInPlay) {
  const std::uint32_t mission = Mission();
  EXPECT_TRUE(IsMissionRunning(Frame()));
  // Being out of play is a property of the player, so the mission's own flags still count as clear
  // while the mission no longer counts as running.
  WriteU8(base(), player + kPlayerOutOfPlay, 1);
  EXPECT_TRUE(MissionFlagsClear(base()));
  EXPECT_FALSE(IsMissionRunning(Frame()));
  WriteU8(base(), player + kPlayerOutOfPlay, 0);
  WriteU8(base(), mission + 0x8D6, 1);
  EXPECT_FALSE(IsMissionRunning(Frame()));
}

TEST_F(ConsoleGameTest, ACyclicFactionListStopsAt20000) {
  const std::uint32_t a = Object(Class("clGiantAnt"));
  const std::uint32_t b = Object(Class("clGiantAnt"));
  Faction(1, {a, b});
  // The last node now points back to the first. Without a limit the walk would not end; with it
  // the result repeats a, b, a, b up to kFactionListLimit entries.
  world.SetWord(b + kFactionNodeOffset, a + kFactionNodeOffset);
  const std::vector<std::uint32_t> objects = CollectFactionObjects(base(), 1);
  ASSERT_EQ(objects.size(), kFactionListLimit);
  EXPECT_EQ(objects[0], a);
  EXPECT_EQ(objects[1], b);
  EXPECT_TRUE(CollectFactionObjects(base(), 5).empty());
}

TEST_F(ConsoleGameTest, ThePlayerIsTheFirstPlayerObjectWhoseWholeRecordIsGuestMemory) {
  Mission();
  EXPECT_EQ(FindPlayerObject(base()), player);
  // A player record that ends past the guest range is not used.
  const std::uint32_t cut = kHeapEnd - 0x400;
  // The record gets the player's own virtual table, so its class is right and the length is what
  // rules it out: 0x400 bytes remain before the end of the range.
  world.SetWord(cut, world.Word(player));
  Faction(0, {cut});
  EXPECT_EQ(FindPlayerObject(base()), 0u);
}

TEST_F(ConsoleGameTest, ClassNamesComeFromTypeInformation) {
  const std::string long_name(100, 'x');
  // A class name longer than 92 characters is cut there. A decorated name that starts with ".?AU"
  // instead of ".?AV" gives no name, and neither does a misaligned table or object.
  EXPECT_EQ(GuestClassName(base(), Object(Class(long_name))), std::string(92, 'x'));
  EXPECT_EQ(GuestClassName(base(), Object(Class("clThing", ".?AU"))), "");
  EXPECT_EQ(GuestClassName(base(), Object(Class("clGiantAnt"))), "clGiantAnt");
  EXPECT_EQ(GuestClassNameOfVtable(base(), 0x82000002), "");
  EXPECT_EQ(GuestClassNameOfVtable(base(), 0x82600000), "");
  EXPECT_EQ(GuestClassName(base(), 0x40000001), "");
}

TEST_F(ConsoleGameTest, TheHeadingNeedsFiniteNonZeroCameraFields) {
  Mission();
  struct Case {
    // The heading is the angle of the two fields as atan2(a, b): (1, 0) gives a quarter turn and
    // (0, -1) a half turn. Both zero, or either one not finite, gives 0.
    float a, b, heading;
  } cases[] = {{0, 0, 0}, {kNaN, 1, 0}, {1, kInf, 0}, {1, 0, 1.5707964f}, {0, -1, 3.1415927f}};
  for (const Case& c : cases) {
    SetF(camera + 0x1C0, c.a);
    SetF(camera + 0x1C8, c.b);
    EXPECT_FLOAT_EQ(PlayerCameraHeading(base()), c.heading) << c.a << " " << c.b;
  }
}

TEST_F(ConsoleGameTest, TheGridNeedsAPositiveFiniteEdge) {
  Grid();
  const std::uint32_t layout = world.Word(world.Word(kMapGridSlot) + 0x40);
  // 4 x 250 = 1000 from the corner at -500 gives a half width of 500 and a centre at 0.
  const std::optional<MapBounds> bounds = MapGridBounds(base());
  ASSERT_TRUE(bounds);
  EXPECT_EQ(bounds->half, 500.0f);
  EXPECT_EQ(bounds->x, 0.0f);
  for (float length : {0.0f, -1.0f, kInf, kNaN}) {
    SetF(layout + 0x0C, length);
    EXPECT_FALSE(MapGridBounds(base())) << length;
  }
  world.SetWord(kMapGridSlot, 0x40000003);
  EXPECT_FALSE(MapGridBounds(base()));
}

TEST_F(ConsoleGameTest, ScratchThatCrossesTheWindowThrowsAndWritesNothing) {
  const EngineFrame frame = Frame();
  GuestCalls calls(frame);
  EXPECT_EQ(calls.scratch_top, test::kGuestStackTop - 512);
  EXPECT_EQ(calls.call_stack, test::kGuestStackTop - 8960);
  // Scratch is handed out downwards from scratch_top, so the first block of 8000 bytes starts 8000
  // below it.
  EXPECT_EQ(AllocGuestScratch(calls, 8000, 16), calls.scratch_top - 8000);
  const std::uint32_t cursor = calls.scratch_cursor;
  // A marker at the lowest scratch address. The refused request must leave it and the cursor
  // unchanged, which is why the smaller request at the end still fits.
  world.SetWord(calls.scratch_limit, 0xAAAAAAAA);
  EXPECT_THROW(AllocGuestScratch(calls, 200, 64), std::runtime_error);
  EXPECT_EQ(calls.scratch_cursor, cursor);
  EXPECT_EQ(world.Word(calls.scratch_limit), 0xAAAAAAAAu);
  // A size this close to 2^32 must be refused as well; in 32-bit arithmetic, subtracting it would
  // wrap around and look like a small request.
  EXPECT_THROW(AllocGuestScratch(calls, 0xFFFFFFF0u, 16), std::runtime_error);
  EXPECT_EQ(AllocGuestScratch(calls, 64, 64) % 64, 0u);
}

TEST_F(ConsoleGameTest, TheSphereQueryListsEachObjectOnceAscending) {
  Grid();
  // Out of order and with one address twice, so both the sorting and the removal of duplicates
  // show in the result.
  g_log.sphere_objects = {0x40000300, 0x40000100, 0x40000300, 0x40000200};
  const EngineFrame frame = Frame();
  GuestCalls calls(frame);
  const std::uint32_t cursor = calls.scratch_cursor;
  EXPECT_EQ(CollectObjectsInSphere(calls, 1, 2, 3, 40),
            (std::vector<std::uint32_t>{0x40000100, 0x40000200, 0x40000300}));
  // The query's own scratch is given back afterwards, so repeated queries in one step do not use
  // up the window.
  EXPECT_EQ(calls.scratch_cursor, cursor);
  EXPECT_EQ(g_log.radii, std::vector<float>{40.0f});
  // The guest's callback count stays 0 here because the override collects the objects itself
  // during a query.
  EXPECT_EQ(g_log.callback_originals, 0);
  // Outside a query the guest's own callback runs.
  PPCContext ctx{};
  sub_820B3B10(ctx, base());
  EXPECT_EQ(g_log.callback_originals, 1);
}

TEST_F(ConsoleGameTest, WithoutAMapGridRecordTheGuestQueryIsNotCalled) {
  const EngineFrame frame = Frame();
  GuestCalls calls(frame);
  // Null, misaligned, and too close to the end for a whole grid record. The last value stays in
  // the slot, so the destroy command below meets it too.
  for (std::uint32_t bad : {0u, 0x40000002u, 0x4FFFFFC0u}) {
    world.SetWord(kMapGridSlot, bad);
    EXPECT_TRUE(CollectObjectsInSphere(calls, 0, 0, 0, 10).empty());
  }
  EXPECT_EQ(g_log.sphere_queries, 0);
  Mission();
  EXPECT_EQ(Text("destroy all"), "destroy: no map grid");
  EXPECT_EQ(g_log.sphere_queries, 0);
}

TEST_F(ConsoleGameTest, AGuestCallGetsItsArgumentsAndHandsBackTheControlWord) {
  // Static so that the lambda needs no capture and can be passed as a plain guest function.
  static PPCContext seen;
  const EngineFrame frame = Frame();
  GuestCalls calls(frame);
  engine.fpscr = 0x1F80;
  double f1 = 0;
  const std::uint32_t r3 = InvokeGuestFunction(
      calls,
      [](PPCContext& ctx, std::uint8_t*) {
        seen = ctx;
        ctx.r3.u64 = 0x1'0000'0007ull;
        ctx.f[1].f64 = 2.5;
        ctx.fpscr = 0x9FC0;
      },
      IntArgs({5, 6}, {1.5}), &f1);
  // The result is the low half of r3: 0x1'0000'0007 comes back as 7. The call runs on a register
  // set of its own with the stack pointer at call_stack, and the floating-point control word is
  // the part that is written back to the engine.
  EXPECT_EQ(r3, 7u);
  EXPECT_EQ(f1, 2.5);
  EXPECT_EQ(seen.r3.u64, 5u);
  EXPECT_EQ(seen.r4.u64, 6u);
  EXPECT_EQ(seen.f[1].f64, 1.5);
  EXPECT_EQ(seen.r1.u64, calls.call_stack);
  EXPECT_EQ(seen.r13.u64, 0x1234u);
  EXPECT_EQ(seen.msr, 0x0200A000u);
  EXPECT_EQ(seen.lr, 0u);
  EXPECT_EQ(engine.fpscr, 0x9FC0u);
  // An address without a function behind it throws instead of being called.
  EXPECT_THROW(CallGuestTarget(calls, 0x820A0004, {}), std::runtime_error);
  EXPECT_THROW(CallGuestTarget(calls, 0x82000000, {}), std::runtime_error);
}

TEST_F(ConsoleGameTest, TasksRunInOrderUntilDoneAndAFailingOneIsDropped) {
  service.Initialize(HostCallbacks{});
  std::vector<std::string> ran;
  int left = 3;
  AddStepTask({"a", [&](GuestCalls&, EngineFrame&) {
                 ran.push_back("a");
                 // A task added while tasks run waits for the next step, so "c" first runs in step
                 // two. Step one runs a and b, where b throws and is dropped; step two runs a and
                 // c; step three runs a for the last time; step four has nothing left.
                 if (--left == 2) AddStepTask({"c", [&](GuestCalls&, EngineFrame&) { ran.push_back("c"); return true; }});
                 return left == 0;
               }});
  AddStepTask({"b", [&](GuestCalls&, EngineFrame&) -> bool {
                 ran.push_back("b");
                 throw std::runtime_error("broken");
               }});
  EngineFrame frame = Frame();
  for (int i = 0; i < 4; ++i) RunGameStepUpkeep(frame);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "a", "c", "a"}));
  std::vector<ScrollbackLine> lines;
  service.CopyScrollback(~0ull, lines, 100);
  // The message carries the task's name, which is how a failing task can be told from others.
  EXPECT_EQ(lines.back(), (ScrollbackLine{Severity::Error, "b: broken"}));
}

TEST_F(ConsoleGameTest, GodKeepsHealthAtItsMaximumAndReleasesOnce) {
  Mission();
  EngineFrame frame = Frame();
  EXPECT_EQ(Text("god"), "god: on");
  EXPECT_EQ(F(player + kPlayerHealth), 100.0f);
  EXPECT_EQ(ReadU8(base(), player + kPlayerInvulnerable), 1);
  // Health above the maximum is left alone: the switch raises health but does not lower it. A
  // maximum that is not a number changes nothing either.
  SetF(player + kPlayerHealth, 120.0f);
  RunGameStepUpkeep(frame);
  EXPECT_EQ(F(player + kPlayerHealth), 120.0f);
  SetF(player + kPlayerMaxHealth, kNaN);
  SetF(player + kPlayerHealth, 10.0f);
  RunGameStepUpkeep(frame);
  EXPECT_EQ(F(player + kPlayerHealth), 10.0f);
  EXPECT_EQ(Text("god"), "god: off");
  EXPECT_EQ(ReadU8(base(), player + kPlayerInvulnerable), 0);
  // Turning god off clears the mark once. A mark set afterwards by something else has to survive
  // the following steps.
  WriteU8(base(), player + kPlayerInvulnerable, 1);
  RunGameStepUpkeep(frame);
  EXPECT_EQ(ReadU8(base(), player + kPlayerInvulnerable), 1);
  EXPECT_EQ(Text("god off"), "god: off");
  // Turning it off when it is already off must not leave a release waiting, or the next step would
  // clear a mark the console did not set.
  EXPECT_FALSE(Switches().god_release_pending.load());
}

TEST_F(ConsoleGameTest, AmmoRefillsOnlyPlausibleMagazines) {
  Mission();
  struct Case {
    std::int32_t capacity, left, after;
  } cases[] = {{30, 3, 30}, {30, 31, 31}, {0, 0, 0}, {100000, 5, 5}, {99999, 1, 99999}};
  for (const Case& c : cases) {
    world.SetWord(weapons + 0x320, static_cast<std::uint32_t>(c.capacity));
    world.SetWord(weapons + 0x324, static_cast<std::uint32_t>(c.left));
    RefillPlayerAmmo(base(), player);
    EXPECT_EQ(static_cast<std::int32_t>(world.Word(weapons + 0x324)), c.after) << c.capacity << " " << c.left;
  }
  world.SetWord(weapons + 0x324, 3);
  // A weapon count of 17 is taken as a bad record, and no magazine is touched.
  world.SetWord(player + kPlayerWeaponCount, 17);
  RefillPlayerAmmo(base(), player);
  EXPECT_EQ(world.Word(weapons + 0x324), 3u);
  // An array whose records run past the guest range is left alone.
  const std::uint32_t late = kHeapEnd - kWeaponRecordSize;
  world.SetWord(late + 0x320, 30);
  world.SetWord(late + 0x324, 3);
  world.SetWord(player + kPlayerWeapons, late);
  world.SetWord(player + kPlayerWeaponCount, 2);
  RefillPlayerAmmo(base(), player);
  EXPECT_EQ(world.Word(late + 0x324), 3u);
}

TEST_F(ConsoleGameTest, TheAmmoCommandTogglesRefillsAndRefusesOtherWords) {
  EXPECT_EQ(Text("ammo refill"), "ammo: no player object (not in a mission)");
  Mission();
  world.SetWord(weapons + 0x320, 30);
  EXPECT_EQ(Text("ammo refill"), "ammo: refilled");
  EXPECT_EQ(world.Word(weapons + 0x324), 30u);
  // A single refill leaves the switch for endless ammunition off.
  EXPECT_FALSE(Switches().infinite_ammo.load());
  EXPECT_EQ(Text("ammo"), "ammo: infinite");
  EXPECT_EQ(Text("ammo"), "ammo: normal");
  EXPECT_EQ(Text("ammo yes"), "ammo: infinite");
  EXPECT_NE(Text("ammo maybe").find("ammo takes on, off or refill"), std::string::npos);
}

TEST_F(ConsoleGameTest, EnemyTypesAndArgumentReaders) {
  ASSERT_NE(FindEnemyType("QUEEN"), nullptr);
  EXPECT_EQ(FindEnemyType("giantantqueen"), FindEnemyType("queen"));
  EXPECT_EQ(FindEnemyType("clGiantAnt"), nullptr);
  struct Case {
    const char* text;
    double number;
    std::int64_t whole;
  } cases[] = {{" +2.5f ", 2.5, -1}, {"1e999", -1, -1}, {"f", -1, -1}, {"+7", 7, 7}, {"7.0", 7, -1},
               {"-3", -3, -3},       {"", -1, -1},      {"nan", -1, -1}, {"+", -1, -1}};
  for (const Case& c : cases) {
    Invocation invocation;
    invocation.args = {c.text};
    EXPECT_EQ(ArgNumber(invocation, 0, -1), c.number) << c.text;
    EXPECT_EQ(ArgWholeNumber(invocation, 0, -1), c.whole) << c.text;
    // Asking for an argument that was not given also returns the fallback.
    EXPECT_EQ(ArgNumber(invocation, 1, -1), -1);
  }
}

TEST_F(ConsoleGameTest, KillallReportsTheKilledAndWarnsOfSurvivors) {
  Mission();
  const std::uint32_t ant = Class("clGiantAnt");
  const std::uint32_t a = Object(ant), b = Object(ant), c = Object(ant);
  const std::uint32_t spider = Object(Class("clGiantSpider"));
  // Kill and Remove log their calls and leave the list alone, so each command below still counts 4
  // enemies.
  Faction(1, {a, b, c, spider});
  g_log.survivors = {b};
  const std::vector<ScrollbackLine> lines = Run("killall ant");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (ScrollbackLine{Severity::Ok, "killall: killed 2 of 4 enemies clGiantAnt=2"}));
  EXPECT_EQ(lines[1], (ScrollbackLine{Severity::Warning, "killall: 1 clGiantAnt survived (invulnerable or "
                                                         "scripted); try 'killall clGiantAnt remove'"}));
  EXPECT_EQ(Text("killall clgiantspider remove"), "killall: removed 1 of 4 enemies clGiantSpider=1");
  EXPECT_EQ(g_log.removed, std::vector<std::uint32_t>{spider});
  // The second address is on no faction list. It must be neither killed nor kept, so the set
  // shrinks to c.
  SpawnedObjects() = {c, 0x40FF0000};
  EXPECT_EQ(Text("killall spawned"), "killall: killed 1 of 4 enemies clGiantAnt=1");
  EXPECT_EQ(SpawnedObjects(), (std::unordered_set<std::uint32_t>{c}));
}

TEST_F(ConsoleGameTest, PosAndTeleportShowAndMoveThePlayer) {
  Mission();
  SetF(camera + 0x1C0, 1.0f);
  EXPECT_EQ(Text("teleport 1 2 3"), "teleport: 1.00 2.00 3.00 (the next step moves the player from there)");
  // Teleport writes both the position the next step starts from and the present one.
  EXPECT_EQ(F(player + kPlayerStepPosition + 4), 2.0f);
  EXPECT_EQ(F(player + kPlayerPosition + 8), 3.0f);
  char expected[160];
  std::snprintf(expected, sizeof(expected),
                "pos: 1.00 2.00 3.00  heading 90.0 deg  health 40/100  (object 0x%08X)", player);
  EXPECT_EQ(Text("pos"), expected);
}

TEST_F(ConsoleGameTest, DestroyCollapsesTheNearestStandingObjects) {
  Mission();
  Grid();
  std::vector<std::uint32_t> near;
  // The player stands at (10, 20) on the ground plane, so these buildings are 30, 60, 90, 120, 150
  // and 180 away, nearest first.
  for (int i = 1; i <= 6; ++i) near.push_back(Building(10.0f + 30.0f * i, 20.0f, 100.0f));
  Building(15.0f, 20.0f, 0.0f);  // already down
  struct Case {
    const char* line;
    const char* report;
    // A bare number is a radius, so "destroy 50 3.5" reaches the building at 30. "radius" alone
    // means 100 and reaches those at 30, 60 and 90. A count of 0 still takes one. Within 5 there
    // is just the building already down, which does not count as standing.
    std::size_t destroyed;
  } cases[] = {
      {"destroy nearest 3", "destroy: 3 of 6 standing map objects within 100000 clBuilding=3", 3},
      {"destroy nearest 0", "destroy: 1 of 6 standing map objects within 100000 clBuilding=1", 1},
      {"destroy 50 3.5", "destroy: 1 of 1 standing map objects within 50 clBuilding=1", 1},
      {"destroy radius", "destroy: 3 of 3 standing map objects within 100 clBuilding=3", 3},
      {"destroy radius 250 5", "destroy: 5 of 6 standing map objects within 250 clBuilding=5", 5},
      {"destroy 5", "destroy: 0 of 0 standing map objects within 5", 0},
  };
  for (const Case& c : cases) {
    // Each row destroys some buildings, so all six stand again before the next one.
    for (std::uint32_t object : near) SetF(object + 0x188, 100.0f);
    g_log.died.clear();
    EXPECT_EQ(Text(c.line), c.report) << c.line;
    ASSERT_EQ(g_log.died.size(), c.destroyed) << c.line;
    // The order of deaths matters as well: a limited count has to take the nearest first.
    for (std::size_t i = 0; i < c.destroyed; ++i) {
      EXPECT_EQ(g_log.died[i], near[i]) << c.line;
      EXPECT_EQ(F(near[i] + 0x188), 0.0f) << c.line;
    }
  }
  EXPECT_NE(Text("destroy -5").find("mode must be radius, all, nearest or a radius"), std::string::npos);
  EXPECT_NE(Text("destroy nan").find("mode must be radius, all, nearest or a radius"), std::string::npos);
  EXPECT_NE(Text("destroy 50 1 2").find("too many arguments"), std::string::npos);
}

TEST_F(ConsoleGameTest, EffectsSpreadTheirExplosionsOverSteps) {
  Mission();
  EXPECT_EQ(Text("effects 10"), "effects: no effect manager");
  EXPECT_TRUE(g_log.explosion_heights.empty());
  // The effects command needs a valid record behind this address before it calls the guest's
  // explosion.
  world.SetWord(0x82578770, Alloc(16));
  // Without a grid record the ground is not asked for: the player's height.
  const std::vector<ScrollbackLine> lines = Run("effects 10");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "effects: 10 explosions within 15 of the player, scale 3.0, 10 per tick");
  EXPECT_EQ(lines[1], (ScrollbackLine{Severity::Ok, "effects: 10 explosions done at tick 100"}));
  // The player's height is 0 and each explosion is set 1 above it.
  EXPECT_EQ(g_log.explosion_heights, std::vector<float>(10, 1.0f));
  EXPECT_EQ(g_log.rays, 0);
  Grid();
  g_log.explosion_heights.clear();
  EXPECT_EQ(Text("effects 100 50 1 5"), "effects: 100 explosions within 50 of the player, scale 1.0, 5 per tick");
  EngineFrame frame = Frame();
  // 100 explosions at 5 a step take 20 steps. The first ran inside Text, so 19 remain.
  for (int step = 1; step < 20; ++step) RunGameStepUpkeep(frame);
  // With a grid each explosion asks for the ground below it: the ray's 7 plus 1 gives 8, at one
  // ray per explosion.
  EXPECT_EQ(g_log.explosion_heights, std::vector<float>(100, 8.0f));
  EXPECT_EQ(g_log.explosion_scales.back(), 1.0f);
  EXPECT_EQ(g_log.rays, 100);
}

TEST_F(ConsoleGameTest, EffectsStopWhenTheMissionEnds) {
  world.SetWord(0x82578770, Alloc(16));
  EngineFrame frame = Frame();
  // Each pass starts from a new mission, because the one before was ended by its flag or by losing
  // its player.
  for (const std::uint32_t flag : {0x8D4u, 0x8D5u, 0x8D6u, 0u}) {  // 0: the player object goes
    SCOPED_TRACE(flag);
    const std::uint32_t mission = Mission();
    g_log.explosion_heights.clear();
    EXPECT_EQ(Text("effects 20 15 3 5"), "effects: 20 explosions within 15 of the player, scale 3.0, 5 per tick");
    ASSERT_EQ(g_log.explosion_heights.size(), 5u);
    service.ClearScrollback();
    if (flag != 0) {
      WriteU8(base(), mission + flag, 1);
    } else {
      // Without its virtual table the object has no class name, so the search for the player no
      // longer finds it.
      world.SetWord(player, 0);
    }
    RunGameStepUpkeep(frame);
    // The second step shows that the task is gone: no further explosion and no second warning.
    RunGameStepUpkeep(frame);
    EXPECT_EQ(g_log.explosion_heights.size(), 5u);
    std::vector<ScrollbackLine> lines;
    service.CopyScrollback(~0ull, lines, Service::kScrollbackLimit);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (ScrollbackLine{Severity::Warning, "effects: mission ended after 5 of 20"}));
  }
}

TEST_F(ConsoleGameTest, RingsHoldPointsAboutFiveApart) {
  const auto ring = RingPositions(0, 0, 30, 50, 0);
  ASSERT_EQ(ring.size(), 50u);
  EXPECT_FLOAT_EQ(ring[0].second, 30.0f);
  // A circle of radius 30 is about 188.5 round, which holds 37 points some 5 apart. Point 36 is
  // therefore the last on the first ring and point 37 the first on the next, at 36.
  EXPECT_FLOAT_EQ(std::hypot(ring[36].first, ring[36].second), 30.0f);
  EXPECT_FLOAT_EQ(std::hypot(ring[37].first, ring[37].second), 36.0f);
  const auto point = RingPositions(100, 200, 0, 3, 0);
  // Radius 0 puts one point on the centre itself, and the next one follows 5 away.
  EXPECT_EQ(point[0], (std::pair<float, float>{100.0f, 200.0f}));
  EXPECT_FLOAT_EQ(point[1].second, 205.0f);
}

TEST_F(ConsoleGameTest, SpawnChecksItsArgumentsAndSpreadsTheWorkOverSteps) {
  EXPECT_EQ(Run("spawn list").size(), 29u);
  EXPECT_NE(Text("spawn list 2").find("spawn list takes no arguments"), std::string::npos);
  EXPECT_NE(Text("spawn ant 1 -5").find("distance must not be negative"), std::string::npos);
  EXPECT_NE(Text("spawn ant 1 10 20").find("give a distance, or all three of x y z"), std::string::npos);
  EXPECT_EQ(Text("spawn ant"), "spawn: not in a mission (start or continue a mission first)");
  Mission();
  // Without the object loader's record no object is asked of the guest.
  const std::vector<ScrollbackLine> refused = Run("spawn ant 3");
  // The command still reports that it queued the work; the failures show in a second line from the
  // task.
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[1].severity, Severity::Warning);
  EXPECT_NE(refused[1].text.find("created 0 (3 failed"), std::string::npos);
  EXPECT_TRUE(g_log.created.empty());
  world.SetWord(0x82578648, Alloc(16));
  EXPECT_EQ(Text("spawn GiantAnt01 50"), "spawn: 50 x ant (GiantAnt01) queued, 20 per tick");
  // 50 objects at 20 a step come as 20, 20 and 10, the first 20 of them in the step that ran the
  // command.
  EXPECT_EQ(g_log.created.size(), 20u);
  EngineFrame frame = Frame();
  RunGameStepUpkeep(frame);
  EXPECT_EQ(g_log.created.size(), 40u);
  RunGameStepUpkeep(frame);
  EXPECT_EQ(g_log.created.size(), 50u);
  EXPECT_EQ(SpawnedObjects().size(), 50u);
  // The first object stands on the ring 30 from the player (10, 0, 20),
  // along the camera's heading 0.
  EXPECT_FLOAT_EQ(g_log.placed[0].first, 10.0f);
  EXPECT_FLOAT_EQ(g_log.placed[0].second, 50.0f);
}

TEST_F(ConsoleGameTest, TimescaleMarksTheRunOnlyWhenNotOne) {
  EXPECT_EQ(Text("timescale 1"),
            "timescale: 1.00 (60 simulation ticks per second; the game is frame-locked, so this is its speed)");
  // Setting the speed to its normal value counts as no cheat. At 2 the 60 ticks a second become
  // 120 and the run is marked.
  EXPECT_FALSE(service.cheats_used());
  EXPECT_EQ(Text("timescale 2"),
            "timescale: 2.00 (120 simulation ticks per second; the game is frame-locked, so this is its speed)");
  EXPECT_EQ(TimeScale(), 2.0);
  EXPECT_TRUE(service.cheats_used());
  EXPECT_EQ(Text("timescale").substr(0, 15), "timescale: 2.00");
}

TEST_F(ConsoleGameTest, StatsReadsTheLastFrameWindow) {
  FrameStats& stats = GetFrameStats();
  stats.fps = 59.9;
  stats.avg_ms = 16.69;
  stats.min_ms = 15.5;
  stats.max_ms = 18.25;
  stats.low_1pct_ms = 18.0;
  stats.frames_total = 1234;
  const std::string text = Text("stats");
  // The statistics are shared by the process, so they are set back to zero before the text is
  // checked.
  for (std::atomic<double>* field : {&stats.fps, &stats.avg_ms, &stats.min_ms, &stats.max_ms, &stats.low_1pct_ms}) {
    field->store(0.0);
  }
  stats.frames_total = 0;
  EXPECT_NE(text.find("frames: 59.9 FPS, avg 16.69 ms, min 15.50, max 18.25, 1% low 18.00 ms (5 s window, 1234 "
                      "frames total)"),
            std::string::npos)
      << text;
}

TEST_F(ConsoleGameTest, StatsShowsSixteenClassesUnlessAskedForAll) {
  Mission();
  std::vector<std::uint32_t> invaders;
  for (int k = 0; k < 20; ++k) {
    const std::uint32_t vtable = Class("clKind" + std::string(1, static_cast<char>('A' + k)));
    // The first two classes get 3 objects and the other 18 one each, 24 in all. The player and the
    // soldier bring that to 26 objects in 22 classes; the camera is on no faction list and is not
    // counted.
    for (int n = 0; n < (k < 2 ? 3 : 1); ++n) invaders.push_back(Object(vtable));
  }
  Faction(1, invaders);
  const std::string some = Text("stats");
  EXPECT_NE(some.find("factions (live): QEL/player=2 invaders=24 faction2=0 civilians=0 faction4=0"),
            std::string::npos);
  EXPECT_NE(some.find("objects: 26 in 22 classes (faction lists and the 0 in the map grid); 'stats all' lists "
                      "every class"),
            std::string::npos);
  // Larger counts come first, and equal counts go by name from the end of the alphabet. After B, A
  // and the player, 13 places remain, which T down to H fill, so clKindC shows up with "all"
  // alone.
  EXPECT_NE(some.find("  clKindB=3  clKindA=3  clPlayerObject=1  clKindT=1\n"), std::string::npos);
  EXPECT_EQ(some.find("clKindC"), std::string::npos);
  EXPECT_NE(some.find("cheats: none"), std::string::npos);
  const std::string all = Text("stats ALL");
  EXPECT_NE(all.find("objects: 26 in 22 classes (faction lists and the 0 in the map grid)\n"), std::string::npos);
  EXPECT_NE(all.find("clKindC=1"), std::string::npos);
}

}  // namespace
}  // namespace qel::console
