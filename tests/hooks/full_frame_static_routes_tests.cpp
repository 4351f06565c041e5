/*
 * Checks how a guest object's route is derived from its own words and, when those are zero, from
 * slot 4 of its class's vtable. The tests write objects and vtables into fake guest memory, run
 * the live routes over a page cache and compare both the route and the counters of reads and
 * failures. The class pair reader and the list walk share that cache in the random test. Results
 * are optional: an unreadable object gives no route and adds a failure.
 */
#include "native_graphics/hooks/frame/full_frame_static_routes.h"

#include <gtest/gtest.h>

#include <random>

#include "native_graphics/hooks/frame/full_frame_static_census.h"

#include "scene/scene_guest_memory.h"

namespace qel::native {
namespace {

using scene_test::SceneGuestMemory;

constexpr std::uint32_t kObject = 0x82001000;
constexpr std::uint32_t kDirectClass = 0x82002000;
constexpr std::uint32_t kAlternateClass = 0x82002100;
constexpr std::uint32_t kOtherClass = 0x82002200;

class FullFrameStaticRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Slot 4 lies at +16 because vtable entries are four bytes wide. Its value alone tells the
    // classes apart, so kOtherClass needs just some word that matches neither constant.
    guest.SetWord(kDirectClass + 16, kNativeStaticDirectSlot4);
    guest.SetWord(kAlternateClass + 16, kNativeStaticAlternateSlot4);
    guest.SetWord(kOtherClass + 16, 0x82000004);
  }
  void Object(std::uint32_t at, std::uint32_t vtable, std::uint32_t route_word = 0, std::uint8_t first = 0,
              std::uint8_t second = 0) {
    // The route reads four things: the vtable at +0, a word at +52 and two bytes at +64 and +65.
    // Tests that reuse an address must write all of them, which the zero defaults do.
    guest.SetWord(at, vtable);
    guest.SetWord(at + 52, route_word);
    guest.Host(at + 64)[0] = first;
    guest.Host(at + 65)[0] = second;
  }
  SceneGuestMemory guest;
};

TEST_F(FullFrameStaticRoutesTest, RoutesFromTheObjectAndItsClass) {
  struct Case {
    std::uint32_t vtable, route_word;
    std::uint8_t first, second;
    bool direct, alternate;
    std::uint32_t expected_route_word;
    std::uint16_t expected_mode;
    std::uint64_t slot_reads;
  };
  const Case cases[] = {
      {kDirectClass, 0, 0, 0, true, false, 0, 0, 1},
      {kAlternateClass, 0, 0, 0, false, true, 0, 0, 1},
      {kOtherClass, 0, 0, 0, false, false, 0, 0, 1},
      // Mode bytes alone decide: no vtable read.
      {kDirectClass, 0, 0x01, 0x02, false, false, 0, 0x0102, 0},
      {kDirectClass, 7, 0, 0, false, false, 7, 0, 0},
  };
  // In the route, mode carries the word at +52 and hidden carries the two bytes, first one high:
  // 0x01 and 0x02 give 0x0102. If either is nonzero the class is not consulted, so a kDirectClass
  // object with word 7 is not a static_object and slot_reads stays 0.
  for (const Case& c : cases) {
    GuestPageCache cache = guest.Cache();
    const NativeFullFrameLiveRoutes<> routes(cache);
    Object(kObject, c.vtable, c.route_word, c.first, c.second);
    const auto route = routes(kObject);
    ASSERT_TRUE(route.has_value()) << std::hex << c.vtable;
    EXPECT_EQ(route->static_object, c.direct) << std::hex << c.vtable;
    EXPECT_EQ(route->fixed_source, c.alternate) << std::hex << c.vtable;
    EXPECT_EQ(route->mode, c.expected_route_word);
    EXPECT_EQ(route->hidden, c.expected_mode);
    EXPECT_EQ(routes.route_reads, 1u);
    EXPECT_EQ(routes.slot_reads, c.slot_reads) << std::hex << c.vtable;
    EXPECT_EQ(routes.route_failures, 0u);
  }
}

TEST_F(FullFrameStaticRoutesTest, ObjectsOutsideOnePageAreReadDirectly) {
  struct Case {
    std::uint32_t object;
    bool readable;
  };
  // Page 0 is never cached; 4029 bytes into a page the 68 bytes cross it.
  const Case cases[] = {{0x00000FF0u, false}, {kObject + 4029, true}, {kObject + 4028, true}};
  for (const Case& c : cases) {
    GuestPageCache cache = guest.Cache();
    const NativeFullFrameLiveRoutes<> routes(cache);
    if (c.readable) Object(c.object, kDirectClass);
    const auto route = routes(c.object);
    EXPECT_EQ(route.has_value(), c.readable) << std::hex << c.object;
    EXPECT_EQ(routes.route_failures, c.readable ? 0u : 1u);
    const GuestPageCache::Slot& slot = cache.slots[GuestPageCache::SlotIndex(c.object)];
    // An object takes 68 bytes, so 4028 is the last offset that fits: 4028 + 68 = 4096. At 4029
    // the read still succeeds but must leave the page out of its cache slot.
    const bool inside_one_page = c.object >= 4096 && (c.object & 0xFFF) <= 4028;
    EXPECT_EQ(slot.page == (c.object & ~0xFFFu), inside_one_page) << std::hex << c.object;
  }
}

TEST_F(FullFrameStaticRoutesTest, UnreadableObjectsCountFailures) {
  GuestPageCache cache = guest.Cache();
  const NativeFullFrameLiveRoutes<> routes(cache);
  // The object itself is readable here, but its vtable + 16 passes 2^32, so it counts both as a
  // read and as a failure. The two objects below fail before they are read, hence 3 failures but 1
  // read.
  Object(kObject, 0xFFFFFFF4u);
  EXPECT_FALSE(routes(kObject).has_value());
  EXPECT_FALSE(routes(0).has_value());
  EXPECT_FALSE(routes(0xFFFFFFE0u).has_value());
  EXPECT_EQ(routes.route_failures, 3u);
  EXPECT_EQ(routes.route_reads, 1u);
}

TEST_F(FullFrameStaticRoutesTest, OneSlotReadForTwoObjectsOfAClass) {
  GuestPageCache cache = guest.Cache();
  const NativeFullFrameLiveRoutes<> routes(cache);
  Object(kObject, kDirectClass);
  Object(kObject + 0x100, kDirectClass);
  Object(kObject + 0x200, kOtherClass);
  Object(kObject + 0x300, kDirectClass);
  // Calls through the lookup move the counters of routes itself, so both ways of asking share one
  // class map.
  const NativeStaticRouteLookup lookup = routes.Lookup();
  EXPECT_TRUE(lookup(kObject)->static_object);
  EXPECT_TRUE(lookup(kObject + 0x100)->static_object);
  EXPECT_EQ(routes.slot_reads, 1u);
  EXPECT_FALSE(lookup(kObject + 0x200)->static_object);
  // Back to a class already in the map: no further read.
  guest.SetWord(kDirectClass + 16, 0);
  // Zeroing slot 4 did not change the answer: a class is read once for the life of routes, and
  // later writes to its vtable go unseen. Four objects of two classes thus cost 4 route reads and
  // 2 slot reads.
  EXPECT_TRUE(lookup(kObject + 0x300)->static_object);
  EXPECT_EQ(routes.slot_reads, 2u);
  EXPECT_EQ(routes.route_reads, 4u);
}

TEST_F(FullFrameStaticRoutesTest, ClassPairs) {
  Object(kObject, kAlternateClass);
  Object(kObject + 0x100, 0);
  Object(kObject + 0x200, 0xFFFFFFF4u);
  struct Case {
    std::uint32_t object;
    std::pair<std::uint32_t, std::uint32_t> expected;
  };
  // The pair is all or nothing. An object whose vtable is 0xFFFFFFF4 gives {0, 0}, not the vtable
  // with a zero slot, so callers need to test only one half.
  const Case cases[] = {{0, {0, 0}},
                        {kObject, {kAlternateClass, kNativeStaticAlternateSlot4}},
                        {kObject + 0x100, {0, 0}},
                        {kObject + 0x200, {0, 0}},
                        {0x10, {0, 0}}};
  for (const Case& c : cases) {
    GuestPageCache cache = guest.Cache();
    EXPECT_EQ(ReadGuestClassPair(cache, c.object), c.expected) << std::hex << c.object;
  }
  GuestPageCache cache = guest.Cache();
  ReadGuestClassPair(cache, 0);
  // A null object must return before the cache is touched, so no slot gains a host pointer.
  for (const GuestPageCache::Slot& slot : cache.slots) EXPECT_EQ(slot.host, nullptr);
}

// Random guest words as objects, vtables, lists and nodes: every read gives
// a route, no route or a list failure, never a crash.
TEST_F(FullFrameStaticRoutesTest, RandomGuestWordsNeverCrash) {
  std::mt19937 random(64);
  std::uniform_int_distribution<std::uint32_t> word;
  std::uniform_int_distribution<std::uint32_t> inside(0, scene_test::kGuestSize / 4 - 1);
  for (int round = 0; round < 2; ++round) {
    for (std::uint32_t i = 0; i < 4096; ++i) {
      // One word in three points back into guest memory. With purely random words nearly all
      // chains would stop at the first read and the deeper paths would hardly run.
      const std::uint32_t value = (i % 3 == 0) ? scene_test::kGuestBase + 4 * inside(random) : word(random);
      guest.SetWord(scene_test::kGuestBase + 4 * inside(random), value);
    }
    GuestPageCache cache = guest.Cache();
    const NativeFullFrameLiveRoutes<> routes(cache);
    std::uint64_t routed = 0;
    for (int i = 0; i < 2048; ++i) {
      const std::uint32_t object = (i % 2 == 0) ? scene_test::kGuestBase + 4 * inside(random) : word(random);
      routed += routes(object).has_value() ? 1 : 0;
      (void)ReadGuestClassPair(cache, object);
      // A walk may run to its limit in a cycle: a few a round.
      if (i % 512 != 0) continue;
      // The walk runs for i = 0, 512, 1024 and 1536, four times a round. Only std::runtime_error
      // counts as a list failure; another exception type would fail the test.
      try {
        WalkNativeStaticMapList(cache, object, [](std::uint32_t) {});
      } catch (const std::runtime_error&) {
      }
    }
    // An object read whose class read fails counts as read and as failed.
    EXPECT_EQ(routed + routes.route_failures, 2048u);
    // The reads can exceed the routes, since an object whose class is unreadable was still read.
    EXPECT_LE(routed, routes.route_reads);
  }
}

}  // namespace
}  // namespace qel::native
