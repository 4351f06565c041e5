/*
 * Runs the native full-frame hooks against a guest memory image built by hand and checks their
 * results, limits and failures. The fixture starts the guest world and clears the state the hooks
 * keep between tests. The tests then write objects, records and circular lists word by word from
 * kData, pass an address to a reader, walker or restore, and compare the return value, the log or
 * the notes in the coverage tracker. Size limits are tested on both sides, with the largest input
 * that passes next to the smallest that fails. Walkers and readers report bad input as
 * std::runtime_error, while the census turns it into a note. Pass installation is tested
 * separately, without guest memory.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/diagnostics/native_coverage_census.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/passes/guest_list_walks.h"
#include "native_graphics/hooks/frame/guest_word_restore.h"
#include "native_graphics/hooks/frame/native_sky_pass_state.h"
#include "native_graphics/hooks/frame/sky_object_overrides.h"
#include "native_graphics/hooks/override_boundary.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

// Guest stand-ins of the clSky routines: each counts its calls and what the
// recorded object was while it ran.
int g_constructed = 0;
int g_destroyed = 0;
// Starts at a value that is neither 0 nor a sky address used here, so reading 0 later proves that
// the destructor ran and found the record already cleared.
std::uint32_t g_seen_by_destructor = 0xFFFFFFFF;
void GuestSkyConstructor(PPCContext&, std::uint8_t*) { ++g_constructed; }
void GuestSkyDestructor(PPCContext&, std::uint8_t*) {
  ++g_destroyed;
  g_seen_by_destructor = CurrentGuestSkyObject().load();
}
const PPCFuncMapping kRoutines[] = {{kGuestSkyDestructorAddress, &GuestSkyDestructor},
                                    {kGuestSkyConstructorAddress, &GuestSkyConstructor},
                                    {0, nullptr}};

// Base of the scratch area. Each test lays out its own objects at fixed offsets from here, so a
// new object must not overlap the list headers or nodes already placed.
constexpr std::uint32_t kData = 0x82100000;

class FullFrameHooksTest : public ::testing::Test {
 protected:
  // The stopped flag of the overrides, the recorded sky, the coverage notes and the call counters
  // all live outside the fixture. Without these resets a test would see what an earlier one left,
  // and exact counts such as constructions=2 would depend on test order.
  void SetUp() override {
    world.Start(test::GuestTestImage(kRoutines));
    ResetNativeOverridesStoppedForTest();
    ResetSkyObjectForTest();
    ResetNativeCoverage(NativeCoverageTrackerInstance());
    g_constructed = g_destroyed = 0;
  }
  void TearDown() override { world.Stop(); }

  // Calls the constructor by its guest address with the object in r3, the register that carries
  // the first argument, so an installed override sees the same call the game would make.
  void Construct(std::uint32_t object) {
    PPCContext ctx{};
    ctx.r3.u64 = object;
    world.Call(kGuestSkyConstructorAddress, ctx);
  }
  void Destroy(std::uint32_t object) {
    PPCContext ctx{};
    ctx.r3.u64 = object;
    world.Call(kGuestSkyDestructorAddress, ctx);
  }

  // A circular list of nodes at `nodes` (16 bytes each) holding `objects`,
  // its end marker the header itself; returns the header.
  std::uint32_t List(std::uint32_t header, std::uint32_t first_offset, std::uint32_t end_offset,
                     std::uint32_t nodes, const std::vector<std::uint32_t>& objects) {
    // The header doubles as the end marker: the word at end_offset holds the header's address, and
    // a walk is finished when a link equals it.
    world.SetWord(header + end_offset, header);
    // `previous` is the address of the link to fill in next, first the one in the header and then
    // the word at +0 of each node; the object sits at +8. With nodes at 0x82101000 and two
    // objects, the header links to 0x82101000, that node to 0x82101010, and that one back to the
    // header. With no objects the header's link points at the header itself, which is an empty
    // list.
    std::uint32_t previous = header + first_offset;
    for (std::size_t i = 0; i < objects.size(); ++i) {
      const std::uint32_t node = nodes + 16 * static_cast<std::uint32_t>(i);
      world.SetWord(previous, node);
      world.SetWord(node + 8, objects[i]);
      previous = node;
    }
    world.SetWord(previous, header);
    return header;
  }

  // Adds up the observations of all keys with this reason and state, since one reason can be
  // spread over several keys. The tracker's mutex is held while its frame map is read.
  std::uint64_t Noted(const char* reason, NativeCoverageState state) {
    NativeCoverageTracker& tracker = NativeCoverageTrackerInstance();
    std::lock_guard lock(tracker.mutex);
    std::uint64_t count = 0;
    for (const auto& [key, observation] : tracker.frame) {
      if (key.reason == reason && key.state == state) count += observation.count;
    }
    return count;
  }
  // Returns the detail of the first key with this reason, whatever its state, or an empty string
  // when there is none. It is meant for reasons noted under a single key.
  std::string Detail(const char* reason) {
    NativeCoverageTracker& tracker = NativeCoverageTrackerInstance();
    std::lock_guard lock(tracker.mutex);
    for (const auto& [key, observation] : tracker.frame) {
      if (key.reason == reason) return observation.detail;
    }
    return "";
  }

  test::GuestTestWorld world;
};

TEST_F(FullFrameHooksTest, TheSkyOverridesKeepTheNewestSky) {
  ASSERT_TRUE(InstallSkyObjectOverrides());
  constexpr std::uint32_t a = kData, b = kData + 0x100, unknown = kData + 0x200;
  test::LogCapture log;
  Construct(a);
  Construct(b);
  EXPECT_EQ(CurrentGuestSkyObject().load(), b);
  // Destroying a sky that is not the recorded one must not clear the record. The guest destructor
  // still runs for it, and for the unknown object below, which is why g_destroyed ends at 3 with
  // only two skies constructed.
  Destroy(a);
  EXPECT_EQ(CurrentGuestSkyObject().load(), b) << "the older sky's end leaves the newer one";
  Destroy(unknown);
  EXPECT_EQ(CurrentGuestSkyObject().load(), b);
  Destroy(b);
  EXPECT_EQ(g_seen_by_destructor, 0u) << "cleared before the guest destructor";
  EXPECT_EQ(CurrentGuestSkyObject().load(), 0u);
  EXPECT_EQ(g_constructed, 2);
  EXPECT_EQ(g_destroyed, 3);
  EXPECT_TRUE(log.Contains("Native sky: constructed clSky 0x82100100 (constructions=2)")) << log.Text();

  // Two constructions have happened already, so these fifteen bring the total to 17.
  for (int n = 3; n <= 17; ++n) Construct(a);
  for (int n = 1; n <= 17; ++n) {
    // Logging thins out as the count grows: the first four constructions are logged, and after
    // that, up to 17, only the 8th and the 16th. The closing bracket in the searched text matters,
    // because "(constructions=1" alone would also match 16 and 17.
    const bool logged = n < 5 || n == 8 || n == 16;
    EXPECT_EQ(log.Contains("(constructions=" + std::to_string(n) + ")"), logged) << n;
  }
  EXPECT_EQ(GuestSkyConstructionsForTest(), 17u);
}

TEST_F(FullFrameHooksTest, TheSkyRecordListsItsRenderStates) {
  const GuestReader reader(world.base());
  constexpr std::uint32_t record = kData;
  constexpr std::uint32_t pairs = kData + 0x1000;
  // The record holds the address of its pair array at +96 and the number of pairs at +104. This
  // always writes to `record`, even for the case that reads from another address.
  const auto Set = [&](std::uint32_t array, std::uint32_t count) {
    world.SetWord(record + 96, array);
    world.SetWord(record + 104, count);
  };
  // Each pair is 8 bytes, a state id followed by its value. The ids cycle through 40, 44 and so on
  // up to 128, so pair 1 is {44, 1}. One pair more than the limit is written, so that the 4097
  // case is refused for its count and not for what lies in memory.
  for (std::uint32_t i = 0; i < 4097; ++i) {
    world.SetWord(pairs + 8 * i, 40 + 4 * (i % 23));
    world.SetWord(pairs + 8 * i + 4, i);
  }
  struct Case {
    const char* name;
    std::uint32_t record;
    std::uint32_t array;
    std::uint32_t count;
    std::size_t read;
    const char* error;
  };
  // The two overflow cases fail in different places. A record at 0xFFFFFFA0 has its +96 field at
  // exactly 2^32, so reading the record itself wraps. A pair array at 0xFFFFFFFC has room for only
  // 4 of a pair's 8 bytes, so the record is readable but the pair is not. The last case points
  // past the 4097 pairs to a lone id 132, one step above the highest id in the table.
  const Case cases[] = {
      {"two", record, pairs, 2, 2, ""},
      {"4096", record, pairs, 4096, 4096, ""},
      {"4097", record, pairs, 4097, 0, "native sky pass state count"},
      {"a record at the top", 0xFFFFFFA0u, pairs, 0, 0, "guest shader reference overflow"},
      {"a wrapping pair array", record, 0xFFFFFFFCu, 1, 0, "guest shader reference overflow"},
      {"id 132", record, pairs + 8 * 4096 + 16, 1, 0, "native material state override is not decoded: 132"},
  };
  world.SetWord(pairs + 8 * 4096 + 16, 132);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set(c.array, c.count);
    try {
      const std::vector<NativeMaterialStateOverride> read = ReadNativeSkyPassStateOverrides(reader, c.record);
      EXPECT_STREQ(c.error, "");
      ASSERT_EQ(read.size(), c.read);
      EXPECT_EQ(read[1], (NativeMaterialStateOverride{44, 1}));
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
}

TEST_F(FullFrameHooksTest, TheGatherWalkKeepsEachObjectOnceInGuestOrder) {
  const GuestReader reader(world.base());
  GuestPageCache cache(reader, nullptr);
  constexpr std::uint32_t header = kData;
  struct Case {
    const char* name;
    std::vector<std::uint32_t> objects;
    std::uint32_t limit;
    std::vector<std::uint32_t> order;
    bool ends;
  };
  // The 131072 nodes hold just three distinct objects, so this case shows that the limit counts
  // nodes walked and not objects kept. The longer list adds one node and must fail.
  std::vector<std::uint32_t> long_list(131072, 0);
  for (std::size_t i = 0; i < long_list.size(); ++i) long_list[i] = 0x40000000u + static_cast<std::uint32_t>(i % 3);
  std::vector<std::uint32_t> longer = long_list;
  longer.push_back(7);
  const Case cases[] = {
      {"empty", {}, kModelsGatherLimit, {}, true},
      {"repeats once, object 0 skipped", {5, 6, 0, 5, 7}, kModelsGatherLimit, {5, 6, 7}, true},
      {"object 0 counts against the limit", {5, 0}, 1, {}, false},
      {"131072 nodes", long_list, kModelsGatherLimit, {0x40000000u, 0x40000001u, 0x40000002u}, true},
      {"131073 nodes", longer, kModelsGatherLimit, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List(header, kGatherListFirst, kGatherListEnd, kData + 0x100, c.objects);
    NativeGatherOutput output;
    // Object 7 is marked as seen before the walk, so it must not be gathered again. In the second
    // case {5, 6, 0, 5, 7} therefore gives 5, 6: the 0 and the second 5 are dropped as well. The
    // erase below removes 7 from the expected order to match.
    output.seen.insert(7);  // gathered earlier
    try {
      GatherNativeFullFrameMembers(cache, header, output, c.limit);
      EXPECT_TRUE(c.ends);
      std::vector<std::uint32_t> expected = c.order;
      std::erase(expected, 7u);
      EXPECT_EQ(output.order, expected);
    } catch (const std::runtime_error& error) {
      EXPECT_FALSE(c.ends);
      EXPECT_STREQ(error.what(), "native full-frame gather list does not reach its end");
    }
  }
  // The header is intact here but its only node links to 0 instead of back to the header. A null
  // link does not count as the end of the list; the walk has to fail.
  world.SetWord(header + kGatherListEnd, header);
  world.SetWord(header, kData + 0x100);
  world.SetWord(kData + 0x100, 0);  // a null link
  NativeGatherOutput output;
  EXPECT_THROW(GatherNativeFullFrameMembers(cache, header, output, kModelsGatherLimit), std::runtime_error);
}

TEST_F(FullFrameHooksTest, TheWorldCensusReportsEachObjectAndStopsAtItsBound) {
  const GuestReader reader(world.base());
  GuestPageCache cache(reader, nullptr);
  constexpr std::uint32_t world_object = kData;
  constexpr std::uint32_t effects = kData + 0x40, unlisted = kData + 0x50;
  constexpr std::uint32_t unlisted_vtable = kData + 0x60;
  // The census tells objects apart by their first word. 0x820072D4 is counted as covered, while
  // the other object points to a table whose word at +8 is not handled and ends up in the note's
  // detail as slot=0x82345678.
  world.SetWord(effects, 0x820072D4);
  world.SetWord(unlisted, unlisted_vtable);
  world.SetWord(unlisted_vtable + 8, 0x82345678);
  struct Case {
    const char* name;
    std::size_t objects;
    std::uint64_t covered;
    std::uint64_t unreadable;
  };
  for (const Case& c : {Case{"4096", 4096, 2048, 0}, Case{"4097", 4097, 2048, 1}}) {
    SCOPED_TRACE(c.name);
    ResetNativeCoverage(NativeCoverageTrackerInstance());
    std::vector<std::uint32_t> objects(c.objects);
    // Alternating objects split 4096 nodes into 2048 covered and 2048 unhandled. With 4097 the
    // extra node is a covered kind, yet the covered count must stay at 2048: the walk stops before
    // reporting it and adds one unreadable note, keeping what it noted so far.
    for (std::size_t i = 0; i < objects.size(); ++i) objects[i] = i % 2 == 0 ? effects : unlisted;
    List(world_object, kWorldListFirst, kWorldListEnd, kData + 0x1000, objects);
    CensusNativeWorldList(cache, world_object);
    EXPECT_EQ(Noted("world_list", NativeCoverageState::Covered), c.covered);
    EXPECT_EQ(Noted("world_list_unhandled", NativeCoverageState::Uncovered), 2048u);
    EXPECT_EQ(Noted("world_list_unreadable", NativeCoverageState::Uncovered), c.unreadable);
    EXPECT_EQ(Detail("world_list_unhandled"), "slot=0x82345678");
    if (c.unreadable != 0) {
      EXPECT_EQ(Detail("world_list_unreadable"), "native world list does not terminate");
    }
  }
  ResetNativeCoverage(NativeCoverageTrackerInstance());
  // Neither a header whose fields wrap past the top of the address space nor one in uncommitted
  // memory makes the census throw. Both calls stand outside a try block and are checked through
  // the notes alone.
  CensusNativeWorldList(cache, 0xFFFFFFC8u);
  EXPECT_EQ(Detail("world_list_unreadable"), "guest shader reference overflow");
  ResetNativeCoverage(NativeCoverageTrackerInstance());
  CensusNativeWorldList(cache, 0x90000000u);  // not committed
  EXPECT_EQ(Noted("world_list_unreadable", NativeCoverageState::Uncovered), 1u);
}

// An owner's world list of `count` objects at kData + 0x1000 onwards.
TEST_F(FullFrameHooksTest, TheStaticGatherWalksAtMost256WorldObjects) {
  const GuestReader reader(world.base());
  constexpr std::uint32_t owner = kData;
  constexpr std::uint32_t container = kData + 0x40, static_world = kData + 0x80, other = kData + 0xC0;
  constexpr std::uint32_t vtables = kData + 0x200;
  const std::uint32_t slots[] = {kStaticGroupContainerSlot, kStaticWorldTraversalSlot, 0x82345678};
  const std::uint32_t objects[] = {container, static_world, other};
  // An object's first word leads to its table, and the word at +8 there decides how its groups are
  // collected. The third slot matches neither kind, so `other` serves as filler that adds no
  // groups.
  for (std::uint32_t i = 0; i < 3; ++i) {
    world.SetWord(objects[i], vtables + 16 * i);
    world.SetWord(vtables + 16 * i + 8, slots[i]);
  }
  // The container's groups 1, 2; the static world's 2, 3.
  List(container + 48, 0, 12, kData + 0x400, {0x100, 0x200});
  // The layout is tight. This list header starts at kData + 0x1F4, so its end marker at +12 falls
  // on kData + 0x200, the first word of the first table. They do not clash because only the words
  // at +8 of the tables are used as slots.
  List(static_world + 372, 0, 12, kData + 0x500, {0x200, 0x300});
  struct Case {
    std::size_t objects;
    bool ends;
  };
  for (const Case& c : {Case{256, true}, Case{257, false}}) {
    SCOPED_TRACE(c.objects);
    // The four special entries come first, so both sizes collect the same groups before the limit
    // is reached. The 0 entry must neither add a group nor stop the walk, and the repeated static
    // world must not add its groups twice.
    std::vector<std::uint32_t> list(c.objects, other);
    list[0] = container;
    list[1] = 0;
    list[2] = static_world;
    list[3] = static_world;
    List(owner, kWorldListFirst, kWorldListEnd, kData + 0x1000, list);
    GuestPageCache cache(reader, nullptr);
    NativeStaticGroupCollector groups{cache, {}, {}};
    std::string error;
    try {
      // This walker takes the address of the list's first link, not the owner, so the offset is
      // added here.
      WalkNativeWorldList(
          cache, owner + kWorldListFirst,
          [&](std::uint32_t object) { CollectNativeStaticGroupsOfObject(groups, object); }, kStaticWorldListLimit);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.ends ? "" : "native full-frame gather list does not reach its end");
    // Group 0x200 belongs to both objects and is kept once, at its first place. The groups also
    // survive the failure at 257 nodes, since the collector is filled as the walk goes. world_end
    // equals the length of the order once the static world's groups are in.
    EXPECT_EQ(groups.groups.order, (std::vector<std::uint32_t>{0x100, 0x200, 0x300}));
    EXPECT_EQ(groups.world_end, std::optional<std::size_t>(3));
  }
  // A world list broken by a 0 link.
  List(owner, kWorldListFirst, kWorldListEnd, kData + 0x1000, {other, other});
  world.SetWord(kData + 0x1000, 0);
  GuestPageCache cache(reader, nullptr);
  EXPECT_THROW(WalkNativeWorldList(cache, owner + kWorldListFirst, [](std::uint32_t) {}, kStaticWorldListLimit),
               std::runtime_error);
}

TEST_F(FullFrameHooksTest, TheEffectManagerIsFoundWithin4096WorldNodesAndChecked) {
  const GuestReader reader(world.base());
  constexpr std::uint32_t owner = kData, manager = kData + 0x40, other = kData + 0x80;
  world.SetWord(manager, kEffectObjectManagerClass);
  world.SetWord(other, 0x82001234);
  // The manager is the last node, so the search has to walk the whole list. At position 4096 it is
  // found; at 4097 the bound is hit first and the search throws, leaving `result` at 0. The 0
  // object in front must be passed over.
  for (const auto& [position, found] : {std::pair{4096u, true}, std::pair{4097u, false}}) {
    SCOPED_TRACE(position);
    std::vector<std::uint32_t> list(position, other);
    list.back() = manager;
    list[0] = 0;
    List(owner, kWorldListFirst, kWorldListEnd, kData + 0x1000, list);
    GuestPageCache cache(reader, nullptr);
    std::string error;
    std::uint32_t result = 0;
    try {
      result = FindNativeWorldObjectByClass(cache, owner, kEffectObjectManagerClass);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(result, found ? manager : 0u);
    EXPECT_EQ(error, found ? "" : "native world list does not terminate");
  }
  // A list that ends properly without a match gives 0 and no error, unlike one that runs past the
  // bound.
  List(owner, kWorldListFirst, kWorldListEnd, kData + 0x1000, {other});
  GuestPageCache cache(reader, nullptr);
  EXPECT_EQ(FindNativeWorldObjectByClass(cache, owner, kEffectObjectManagerClass), 0u);
  // An identity function in place of a real list reader shows which address the manager read
  // passes on: the list at manager + 48. The class word is checked first, so an object of another
  // class is refused.
  const auto list_of = [](std::uint32_t list) { return list; };
  EXPECT_EQ(ReadNativeEffectObjectManager<std::uint32_t>(cache, manager, list_of), manager + 48);
  try {
    ReadNativeEffectObjectManager<std::uint32_t>(cache, other, list_of);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "not a clEffectObjectManager");
  }
}

TEST_F(FullFrameHooksTest, TheRestorePutsEveryRangeBackEarliestCaptureLast) {
  const GuestReader reader(world.base());
  constexpr std::uint32_t a = kData;
  for (std::uint32_t i = 0; i < 6; ++i) world.SetWord(a + 4 * i, 100 + i);
  // The ranges overlap at a + 8 and a + 12. They are applied from last to first, so those words
  // become 30 and 40 and are then overwritten with 3 and 4 by the earlier capture.
  const std::vector<NativeGuestWordRange> ranges = {
      {"first", a, {1, 2, 3, 4}},
      {"overlapping", a + 8, {30, 40, 104}},
  };
  const std::vector<RestoredGuestRange> report = RestoreGuestWords(ranges, reader);
  // The report follows the order of the input, not of the writes, and gives the number of words
  // and how many of them changed. The second range changes 102 to 30 and 103 to 40 but finds 104
  // already in place, hence 3 and 2.
  EXPECT_EQ(report, (std::vector<RestoredGuestRange>{{"first", a, 4, 4}, {"overlapping", a + 8, 3, 2}}));
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(world.Word(a + 4 * i), i + 1) << "the first capture wins";
  EXPECT_EQ(world.Word(a + 16), 104u);

  // An unwritable range in the middle: the ranges around it are still put
  // back, each failure is logged, then reported.
  for (std::uint32_t i = 0; i < 4; ++i) world.SetWord(a + 4 * i, 0);
  const std::vector<NativeGuestWordRange> broken = {
      {"before", a, {7}}, {"unmapped", 0x90000000u, {1}}, {"after", a + 4, {8}}};
  test::LogCapture log;
  EXPECT_THROW(RestoreGuestWords(broken, reader), std::runtime_error);
  EXPECT_EQ(world.Word(a), 7u);
  EXPECT_EQ(world.Word(a + 4), 8u);
  EXPECT_TRUE(log.Contains("could not restore unmapped at 0x90000000")) << log.Text();

  // A range whose first words cannot be written: the words after them in
  // the same range still go back, every failing word logged by its range.
  const std::uint32_t image = test::kGuestImageBase;
  world.SetWord(image, 5);
  world.SetWord(image + 4, 6);
  // The range starts 8 bytes below the image, so its first two words fail and its last two, 3 and
  // 4, land on the image's first two words. Those were set to 5 and 6 beforehand so that the write
  // shows.
  const std::vector<NativeGuestWordRange> straddling = {{"first", a, {9}}, {"straddling", image - 8, {1, 2, 3, 4}}};
  EXPECT_THROW(RestoreGuestWords(straddling, reader), std::runtime_error);
  EXPECT_EQ(world.Word(image), 3u);
  EXPECT_EQ(world.Word(image + 4), 4u);
  EXPECT_EQ(world.Word(a), 9u) << "the earlier range after the failing one";
  EXPECT_TRUE(log.Contains("could not restore straddling at 0x81fffff8 (word at 0x81fffff8)")) << log.Text();
  EXPECT_TRUE(log.Contains("could not restore straddling at 0x81fffff8 (word at 0x81fffffc)")) << log.Text();
}

class InstalledPass final : public NativeFramePass {
 public:
  // Keeps the pointer and not a copy, so the name must outlive the pass. The factories below pass
  // string literals, which do.
  explicit InstalledPass(const char* name) : name_(name) {}
  const char* Name() const override { return name_; }
  void Record(NativeFrameContext&) override {}

 private:
  const char* name_;
};

// Holds the shared state that MakeSky was last given. It also tells whether the factory ran at
// all: the test resets it and expects it to stay null when the second install builds nothing.
std::shared_ptr<NativeFullFrameModelsShared> g_shared_seen;
std::unique_ptr<NativeFramePass> MakeSky(std::uint8_t*, const std::shared_ptr<NativeFullFrameModelsShared>& shared) {
  g_shared_seen = shared;
  return std::make_unique<InstalledPass>("sky");
}
std::unique_ptr<NativeFramePass> MakeUnknown(std::uint8_t*, const std::shared_ptr<NativeFullFrameModelsShared>&) {
  return std::make_unique<InstalledPass>("static");
}

TEST(NativeFullFramePassesTest, EachPassThatExistsTakesItsSlotOnceAndARefusalStaysRefused) {
  ResetNativeFullFramePassesForTest();
  EXPECT_TRUE(InstallNativeFullFramePasses(nullptr)) << "no pass yet: the placeholders stay";
  EXPECT_TRUE(NativeFullFrameShared()->map_effects_first);
  EXPECT_EQ(NativeFullFramePlan().view_pass_count(), 5u);

  ResetNativeFullFramePassesForTest();
  SetNativeFullFramePassFactory(NativeFullFramePassSlot::kSky, &MakeSky);
  EXPECT_TRUE(InstallNativeFullFramePasses(nullptr));
  // The cast succeeds only if the plan's first view pass is the test's own class, which proves
  // that the sky pass took the place of the placeholder.
  EXPECT_NE(dynamic_cast<const InstalledPass*>(&NativeFullFramePlan().view_pass(0)), nullptr);
  EXPECT_EQ(g_shared_seen, NativeFullFrameShared());
  g_shared_seen.reset();
  EXPECT_TRUE(InstallNativeFullFramePasses(nullptr));
  EXPECT_EQ(g_shared_seen, nullptr) << "installed once";

  ResetNativeFullFramePassesForTest();
  SetNativeFullFramePassFactory(NativeFullFramePassSlot::kStaticWorld, &MakeUnknown);
  EXPECT_FALSE(InstallNativeFullFramePasses(nullptr));
  EXPECT_FALSE(InstallNativeFullFramePasses(nullptr)) << "every later frame is refused";
  // The factories are set through free functions and no fixture cleans up after this test, so both
  // are removed here before the final reset.
  SetNativeFullFramePassFactory(NativeFullFramePassSlot::kStaticWorld, nullptr);
  SetNativeFullFramePassFactory(NativeFullFramePassSlot::kSky, nullptr);
  ResetNativeFullFramePassesForTest();
}

// Random words over a small window, with addresses pointing back into it,
// outside it and at the top of the address space: every walk and read ends
// with a result or one of its failures.
TEST_F(FullFrameHooksTest, RandomListAndRecordImagesNeverCrash) {
  const GuestReader reader(world.base());
  // The fixed seed gives the same images on every run, so a failing round can be repeated.
  std::mt19937 random(56);
  constexpr std::uint32_t kWindow = 0x2000;
  const std::uint32_t specials[] = {0, 0xFFFFFFF8u, 0xFFFFFFFCu, 0xFFFFFFA0u, 0x90000000u, 0x820072D4u};
  for (int round = 0; round < 200; ++round) {
    for (std::uint32_t offset = 0; offset < kWindow; offset += 4) {
      // Out of eight picks, one gives a special address, one any 32-bit value, one a number below
      // 5000 and the other five an aligned address inside the window. The small numbers can fall
      // on both sides of the 4096 limit when they are read as a count.
      const std::uint32_t pick = random() % 8;
      std::uint32_t word = kData + (random() % kWindow & ~3u);
      if (pick == 0) word = specials[random() % std::size(specials)];
      if (pick == 1) word = static_cast<std::uint32_t>(random());
      if (pick == 2) word = random() % 5000;
      world.SetWord(kData + offset, word);
    }
    GuestPageCache cache(reader, nullptr);
    const std::uint32_t start = kData + (random() % kWindow & ~3u);
    NativeGatherOutput output;
    // Only std::runtime_error is accepted from the walks and reads; any other exception fails the
    // test. The census below has no try block because it must not throw at all.
    try {
      GatherNativeFullFrameMembers(cache, start, output, 4096);
    } catch (const std::runtime_error&) {
    }
    // Holds after a failed walk too, since the walk may visit at most 4096 nodes and each adds at
    // most one object.
    EXPECT_LE(output.order.size(), 4096u);
    CensusNativeWorldList(cache, start);
    NativeStaticGroupCollector groups{cache, {}, {}};
    try {
      WalkNativeWorldList(
          cache, start, [&](std::uint32_t object) { CollectNativeStaticGroupsOfObject(groups, object); },
          kStaticWorldListLimit);
    } catch (const std::runtime_error&) {
    }
    try {
      const std::uint32_t manager = FindNativeWorldObjectByClass(cache, start, kEffectObjectManagerClass);
      if (manager != 0) {
        EXPECT_EQ(ReadNativeEffectObjectManager<std::uint32_t>(cache, manager, [](std::uint32_t list) { return list; }),
                  manager + 48);
      }
    } catch (const std::runtime_error&) {
    }
    try {
      EXPECT_LE(ReadNativeSkyPassStateOverrides(reader, start).size(), 4096u);
    } catch (const std::runtime_error&) {
    }
  }
}

}  // namespace
}  // namespace qel::native
