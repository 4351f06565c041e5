/*
 * Checks the overrides around the guest's loading routines: each runs its guest routine once and,
 * depending on two options, adds timing lines, trace events and counts. `Call()` enters an
 * override with chosen registers, while `GuestCalls` stands in for the guest side and records what
 * it saw, such as the map load depth during the call. `FakeClock` and `duration_ns` make the
 * measured times exact. The counters and snapshots persist between calls, so many checks compare
 * values from before and after a call.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "guest_records_loading.h"
#include "hooks/loading_test_table.h"
#include "native_graphics/bridge/native_load_trace.h"
#include "native_graphics/hooks/loading/resource_callback_snapshot.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using namespace loading_test;

constexpr std::uint32_t kMapBuilding = 0x821B8090;
// Indexes `phase_stats`. The worker timing test also checks that this number still carries the
// name its log line shows.
constexpr std::uint32_t kPhaseLoadResourceOneshot = 142;

// Moves on by one character after each match, so overlapping matches count too.
std::size_t Count(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

// `lr` plays the guest return address, which the hooks print as `caller` or `detail`. A test picks
// its own value to recognise its call in the log.
PPCContext Registers(std::uint32_t r3, std::uint32_t r4 = 0, std::uint32_t lr = 0x82400010) {
  PPCContext ctx{};
  ctx.r3.u64 = r3;
  ctx.r4.u64 = r4;
  ctx.lr = lr;
  return ctx;
}

// The script dispatchers take the mode from r6 and the index from r7.
PPCContext Script(std::uint64_t mode, std::uint64_t index) {
  PPCContext ctx{};
  ctx.r6.u64 = mode;
  ctx.r7.u64 = index;
  return ctx;
}

using LoadingOverridesTest = LoadingTableTest;

TEST_F(LoadingOverridesTest, AllTakeTheirSlotsAndRunTheGuestRoutineOnce) {
  const std::vector<std::uint32_t> addresses = LoadingAddresses();
  EXPECT_EQ(addresses.size(), 42u);
  for (const std::uint32_t address : addresses) {
    // An address that still resolves to the original function would mean that its override was
    // never installed.
    EXPECT_NE(kuv::runtime::ResolveIndirectFunction(address), kuv::runtime::GetOriginalFunction(address))
        << std::hex << address;
  }
  qel::test::LogCapture log;
  for (const std::uint32_t address : addresses) Call(address);
  // The map load has a counter of its own, so 42 addresses give 41 routines and one map load.
  EXPECT_EQ(GuestCalls::routines.load(), 41);
  EXPECT_EQ(GuestCalls::map_loads.load(), 1);
  // Both options off: no clock read, no line.
  EXPECT_EQ(FakeClock::reads.load(), 0u);
  EXPECT_EQ(log.Text(), "");
}

// Two conditions besides the option decide on a line: the routine must run within a map load, and
// it must take at least 1 ms. The rows at 0.9 ms and 1.0 ms sit on either side of that limit.
TEST_F(LoadingOverridesTest, AMapBuildingRoutineIsTimedInsideMapLoadsOnly) {
  struct Case {
    const char* name;
    bool inside_map_load;
    bool load_timings;
    std::int64_t duration_ns;
    bool logged;
  };
  const Case cases[] = {
      {"outside a map load", false, true, 5 * kMs, false},
      {"inside, 0.9 ms", true, true, 900'000, false},
      {"inside, 1.0 ms", true, true, kMs, true},
      {"inside, timings off", true, false, 5 * kMs, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuestCalls::Reset();
    // Reset for each row, so that the check for no clock reads concerns this call alone.
    FakeClock::reads = 0;
    Options(c.load_timings, false);
    GuestCalls::duration_ns = c.duration_ns;
    qel::test::LogCapture log;
    if (c.inside_map_load) {
      // Makes the fake map load call this routine from its body, so the routine's override runs at
      // depth 1.
      GuestCalls::inside_map_load = kMapBuilding;
      Call(kGuestMapLoadAddress);
      EXPECT_EQ(GuestCalls::depth_seen.load(), 1u);
    } else {
      Call(kMapBuilding);
      EXPECT_EQ(GuestCalls::depth_seen.load(), 0u);
      EXPECT_EQ(FakeClock::reads.load(), 0u) << "never timed outside a map load";
    }
    EXPECT_EQ(GuestCalls::routines.load(), 1);
    // The depth must be back at 0 after each row, or later routines would be timed as if a map
    // load were still running.
    EXPECT_EQ(MapLoadDepthForTest(), 0u);
    EXPECT_EQ(log.Contains("Native script timing: api=map.821B8090 mode=0 index=0 total_ms=1 (inclusive, calls "
                           "below 1ms omitted)"),
              c.logged)
        << log.Text();
    if (!c.logged) {
      EXPECT_FALSE(log.Contains("Native script timing")) << log.Text();
    }
  }
}

// Unlike the map building routines, the dispatchers are timed at depth 0 as well.
TEST_F(LoadingOverridesTest, TheDispatchersTimeEveryCallInsideAMapLoadOrNot) {
  Options(true, false);
  GuestCalls::duration_ns = 2 * kMs;
  qel::test::LogCapture log;
  Call(kGuestMenuScriptDispatcherAddress, Script(3, 9));
  // The mode has bits set above the low 32, yet the line shows `mode=1`: only the low word is
  // reported.
  Call(kGuestMissionScriptDispatcherAddress, Script(0xFFFFFFFF00000001ull, 40));
  GuestCalls::inside_map_load = kGuestMissionScriptDispatcherAddress;
  // The nested dispatcher sees the registers given to the map load, so its line carries mode 1 and
  // index 41.
  Call(kGuestMapLoadAddress, Script(1, 41));
  const std::string text = log.Text();
  EXPECT_NE(text.find("Native script timing: api=menu mode=3 index=9 total_ms=2 (inclusive"), std::string::npos)
      << text;
  EXPECT_NE(text.find("api=mission mode=1 index=40 total_ms=2 "), std::string::npos) << text;
  EXPECT_NE(text.find("api=mission mode=1 index=41 total_ms=2 "), std::string::npos) << text;
  // Two direct dispatches and one from within the map load make three; the map load itself is
  // counted elsewhere.
  EXPECT_EQ(GuestCalls::routines.load(), 3);
}

TEST_F(LoadingOverridesTest, AMissionDispatchCountsUnderItsScriptNative) {
  struct Case {
    std::uint64_t r7;
    std::size_t slot;
  };
  // Indexes up to 2047 have their own slot and larger ones share the last: 5 stays 5, while 5000
  // becomes 2047. 0xFFFFFFFF also lands there, so it must be compared as unsigned and not taken
  // for -1.
  const Case cases[] = {{5, 5}, {2047, 2047}, {5000, 2047}, {0xFFFFFFFF, 2047}};
  LoadTraceState& trace = NativeLoadTraceState();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r7);
    Options(false, true);
    GuestCalls::duration_ns = 3 * kMs;
    // The trace counters are not cleared between rows, and three rows use slot 2047, so only the
    // differences are meaningful.
    const std::uint64_t calls = trace.native_calls[c.slot].load();
    const std::uint64_t ns = trace.native_ns[c.slot].load();
    const std::uint64_t calls_5000 = trace.native_calls[4].load();
    Call(kGuestMissionScriptDispatcherAddress, Script(0, c.r7));
    EXPECT_EQ(trace.native_calls[c.slot].load() - calls, 1u);
    EXPECT_EQ(trace.native_ns[c.slot].load() - ns, static_cast<std::uint64_t>(3 * kMs));
    // No row maps to slot 4, so it must not move.
    EXPECT_EQ(trace.native_calls[4].load(), calls_5000);
  }
  // Trace off: nothing counted.
  Options(true, false);
  const std::uint64_t calls = trace.native_calls[2047].load();
  Call(kGuestMissionScriptDispatcherAddress, Script(0, 5000));
  EXPECT_EQ(trace.native_calls[2047].load(), calls);
}

TEST_F(LoadingOverridesTest, TheMapLoadAddsToItsCategoryAndTraces) {
  Options(false, true);
  GuestCalls::duration_ns = 4 * kMs;
  constexpr auto kMapLoad = static_cast<std::size_t>(LoadTimingCategory::MapLoad);
  const LoadTimingSnapshot before = ReadLoadTimingSnapshot();
  qel::test::LogCapture log;
  Call(kGuestMapLoadAddress, Registers(0, 0, 0x8243A12C));
  const LoadTimingSnapshot after = ReadLoadTimingSnapshot();
  EXPECT_EQ(after[kMapLoad] - before[kMapLoad], 1u);
  // The snapshot is three blocks of `kLoadTimingCategories` values: the counts first, then two
  // blocks of nanoseconds. The time may fall in either of the latter, so both differences are
  // added and the sum must be the 4 ms of the call.
  const std::uint64_t ns = (after[kLoadTimingCategories + kMapLoad] - before[kLoadTimingCategories + kMapLoad]) +
                           (after[2 * kLoadTimingCategories + kMapLoad] -
                            before[2 * kLoadTimingCategories + kMapLoad]);
  EXPECT_EQ(ns, static_cast<std::uint64_t>(4 * kMs));
  EXPECT_TRUE(log.Contains("Native load trace: event=map_load_begin detail=0x8243a12c")) << log.Text();
  EXPECT_TRUE(log.Contains("Native load trace: event=map_load_end detail=0x8243a12c")) << log.Text();
}

TEST_F(LoadingOverridesTest, AThrowingMapLoadRestoresTheDepth) {
  Options(true, true);
  // The guest ending its thread passes through; any other failure stays at
  // the override's boundary. Either way the depth is as before.
  GuestCalls::map_load_throws = GuestCalls::Throw::kThreadExit;
  // Ending a guest thread relies on this exception reaching the code outside the override, so it
  // must not be swallowed there.
  EXPECT_THROW(Call(kGuestMapLoadAddress), kuv::system::GuestThreadExit);
  EXPECT_EQ(MapLoadDepthForTest(), 0u);
  GuestCalls::map_load_throws = GuestCalls::Throw::kHostError;
  EXPECT_NO_THROW(Call(kGuestMapLoadAddress));
  EXPECT_EQ(MapLoadDepthForTest(), 0u);
  EXPECT_TRUE(NativeOverridesStopped()) << "the guest had seen the routine run";
  // The host error has stopped the overrides. Without this reset, the nested call below would
  // start with them still stopped.
  ResetNativeOverridesStoppedForTest();
  EXPECT_EQ(GuestCalls::map_loads.load(), 2) << "the guest routine ran once each";
  // Nested: an outer map load's depth survives an inner one that throws.
  GuestCalls::map_load_throws = GuestCalls::Throw::kNothing;
  GuestCalls::inside_map_load = kMapBuilding;
  Call(kGuestMapLoadAddress);
  EXPECT_EQ(GuestCalls::depth_seen.load(), 1u);
  EXPECT_EQ(MapLoadDepthForTest(), 0u);
}

// Mode 0 is the menu and the other modes tried count as a mission. 0x80000000 shows that the test
// is for nonzero, not for a positive signed value.
TEST_F(LoadingOverridesTest, ALoadRequestsModeNamesItsTraceEvent) {
  struct Case {
    std::uint32_t mode;
    const char* event;
  };
  for (const Case& c : {Case{0, "begin_loading_menu"}, Case{1, "begin_loading_mission"},
                        Case{0x80000000, "begin_loading_mission"}}) {
    SCOPED_TRACE(c.event);
    Options(true, true);
    qel::test::LogCapture log;
    Call(kGuestLoadRequestBeginAddress, Registers(0x40001000, c.mode, 0x8243A124));
    Call(kGuestLoadRequestFinishAddress, Registers(0x40001000, 0, 0x8243A140));
    const std::string text = log.Text();
    char begin[128];
    std::snprintf(begin, sizeof(begin), "Native load request: begin manager=0x40001000 mode=%u caller=0x8243a124",
                  c.mode);
    EXPECT_NE(text.find(begin), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("Native load trace: event=") + c.event + " detail=0x8243a124"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Native load request: armed manager=0x40001000"), std::string::npos) << text;
    EXPECT_NE(text.find("Native load request: finish manager=0x40001000 caller=0x8243a140"), std::string::npos);
    EXPECT_NE(text.find("Native load trace: event=end_loading detail=0x8243a140"), std::string::npos);
    EXPECT_NE(text.find("Native load request: disarmed manager=0x40001000"), std::string::npos);
    // `armed manager=` also occurs inside `disarmed manager=`, but `find` returns the first match.
    // It lies before the finish line only if the arming was logged before the finish began.
    EXPECT_LT(text.find("armed manager="), text.find("finish manager="));
  }
  // Three modes with one begin and one finish each make six calls.
  EXPECT_EQ(GuestCalls::routines.load(), 6);
}

TEST_F(LoadingOverridesTest, ThePresenterFlagHoldsWhileThePresenterRuns) {
  Options(false, true);
  qel::test::LogCapture log;
  Call(kGuestLoadingPresenterAddress, Registers(0, 0x2A));
  // The fake guest routine recorded the flag while it ran; the next check reads it after the
  // return, when it must be clear again.
  EXPECT_TRUE(GuestCalls::presenter_seen.load());
  EXPECT_FALSE(InLoadingPresenterForTest());
  EXPECT_TRUE(log.Contains("Native load trace: event=presenter_start detail=0x2a")) << log.Text();
  EXPECT_TRUE(log.Contains("Native load trace: event=presenter_exit detail=0x0")) << log.Text();
  Call(kGuestMissionBeginAddress, Registers(0, 0, 0x820CBD48));
  // A mission begin outside the presenter must see the flag clear, which would fail if the earlier
  // call had left it set.
  EXPECT_FALSE(GuestCalls::presenter_seen.load());
  EXPECT_TRUE(log.Contains("event=mission_begin detail=0x820cbd48")) << log.Text();
  EXPECT_TRUE(log.Contains("event=mission_begin_end detail=0x820cbd48")) << log.Text();
}

// A manager at the start of the test area with `count` callbacks.
constexpr demo::ResourceManagerLayout kManager{kGuestArea,          kGuestArea + 0x900,  kGuestArea + 0x910,
                                               kGuestArea + 0x940,  kGuestArea + 0x1000, kGuestArea + 0x3000,
                                               kGuestArea + 0x980,  0x11111111,          0x22222222,
                                               0x33333333};

TEST_F(LoadingOverridesTest, TheResourceWorkerListsItsCallbacks) {
  struct Case {
    std::uint32_t callbacks;
    std::size_t listed;
    bool truncated;
  };
  // The limit is 256 records. Exactly 256 are listed without the truncation line, 300 give 256 and
  // the line, and 0 gives neither records nor the line.
  for (const Case& c : {Case{3, 3, false}, Case{256, 256, false}, Case{300, 256, true}, Case{0, 0, false}}) {
    SCOPED_TRACE(c.callbacks);
    Options(true, false);
    demo::WriteResourceManager(base(), kManager, c.callbacks);
    qel::test::LogCapture log;
    // The routine count runs on through the rows, so each row checks the increase only.
    const int before = GuestCalls::routines;
    Call(kGuestResourceWorkerAddress, Registers(kManager.manager));
    EXPECT_EQ(GuestCalls::routines - before, 1);
    const std::string text = log.Text();
    EXPECT_NE(text.find("Native resource worker: begin manager=0x40000000"), std::string::npos) << text;
    EXPECT_NE(text.find("Native resource callbacks: manager=0x40000000 owner=0x40000900 enter=0x11111111 "
                        "leave=0x22222222"),
              std::string::npos)
        << text;
    EXPECT_EQ(Count(text, "Native resource callback: manager=0x40000000 index="), c.listed);
    if (c.listed) {
      EXPECT_NE(text.find("Native resource callback: manager=0x40000000 index=0 object=0x40003000 "
                          "vtable=0x40000980 slot6=0x33333333"),
                std::string::npos)
          << text;
      // The last listed index is one below the number listed, so 300 callbacks end at index 255.
      EXPECT_NE(text.find("index=" + std::to_string(c.listed - 1) + " object="), std::string::npos);
    }
    // The trailing space ties the match to the whole number, and index 256 would be the first
    // record past the limit.
    EXPECT_EQ(text.find("index=256 "), std::string::npos);
    EXPECT_EQ(Count(text, "Native resource callback snapshot truncated at 256 records"), c.truncated ? 1u : 0u);
    EXPECT_NE(text.find("Native resource worker: end manager=0x40000000"), std::string::npos) << text;
  }
}

TEST_F(LoadingOverridesTest, TheWorkerPassIsTimedInItsLoadPhase) {
  EXPECT_STREQ(HookPhaseName(kPhaseLoadResourceOneshot), "load.resource.oneshot");
  demo::WriteResourceManager(base(), kManager, 1);
  GuestCalls::duration_ns = 2 * kMs;
  // Hook statistics are kept per thread. A fresh thread starts with none, so `last_log` can be
  // checked for 0 and the logged line shows `calls=1`.
  OnFreshThread([this] {
    qel::test::LogCapture log;
    Call(kGuestResourceWorkerAddress, Registers(kManager.manager));
    // With timings off, the pass must leave the phase untouched.
    EXPECT_EQ(ThisThreadHookState().phase_stats[kPhaseLoadResourceOneshot].last_log, 0);
    Options(true, false);
    Call(kGuestResourceWorkerAddress, Registers(kManager.manager));
    // A load phase logs each scope.
    EXPECT_EQ(Count(log.Text(), "Native hook timing: phase=load.resource.oneshot calls=1 total_ms=2 "), 1u)
        << log.Text();
  });
}

// Bad guest records: the snapshot stops with the reader's complaint, the
// worker runs once and nothing the loading hooks keep changes.
TEST_F(LoadingOverridesTest, ABadCallbackRecordEndsOnlyTheSnapshot) {
  struct Case {
    const char* name;
    std::uint32_t manager;
    std::string expected;
  };
  const std::uint32_t looping = kGuestArea + 0x9000;
  const std::uint32_t bad_object = kGuestArea + 0xA000;
  const std::uint32_t past_end = kGuestArea + 0xB000;
  const Case cases[] = {
      {"a list looping past its head", looping, "Native resource callback snapshot truncated at 256 records"},
      {"a manager near the end of the address space", 0xFFFFFF80,
       "Native resource callback snapshot unavailable: guest shader reference overflow"},
      {"a node whose object is unreadable", bad_object, "Native resource callback snapshot unavailable: "},
      {"an owner past 2^32", past_end, "Native resource callback snapshot unavailable: guest shader reference "
                                       "overflow"},
      {"an unmapped manager", 0x7F000000, "Native resource callback snapshot unavailable: "},
  };
  // Looping: the one node points at itself.
  demo::ResourceManagerLayout loop = kManager;
  loop.manager = looping;
  loop.head = looping + 0x8C0;
  demo::WriteResourceManager(base(), loop, 2);
  // Written after the manager, which lays out a proper list first. The second node's link is
  // replaced by its own address, so the walk never returns to the head and only the limit of 256
  // ends it.
  demo::GuestRecordWriter(base(), loop.nodes + demo::kResourceNodeSize, 4).U32(loop.nodes + demo::kResourceNodeSize);
  // Its object at an address no heap holds.
  demo::ResourceManagerLayout unreadable = kManager;
  unreadable.manager = bad_object;
  unreadable.head = bad_object + 0x8C0;
  // Separate nodes are needed because the looping manager keeps the default ones; writing this
  // list over them would undo the loop.
  unreadable.nodes = kGuestArea + 0xD000;
  demo::WriteResourceManager(base(), unreadable, 1);
  demo::GuestRecordWriter(base(), unreadable.nodes + 12, 4).U32(0x7F000000);
  // The owner's methods word at the last word of the address space.
  demo::ResourceManagerLayout past = kManager;
  past.manager = past_end;
  // An owner of its own, since the other two managers share the default one and would fail on the
  // bad word written below.
  past.owner = kGuestArea + 0xC000;
  demo::WriteResourceManager(base(), past, 0);
  // 16 bytes remain from this address to 2^32, so reading a method at offset 16 or beyond
  // overflows.
  demo::GuestRecordWriter(base(), past.owner, 4).U32(0xFFFFFFF0);

  Options(true, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = GuestCalls::routines;
    const LoadTimingSnapshot timings = ReadLoadTimingSnapshot();
    qel::test::LogCapture log;
    Call(kGuestResourceWorkerAddress, Registers(c.manager));
    EXPECT_EQ(GuestCalls::routines - before, 1);
    const std::string text = log.Text();
    EXPECT_EQ(Count(text, c.expected), 1u) << text;
    // The end line must appear although the snapshot failed, so the failure did not cut the
    // worker's override short.
    EXPECT_NE(text.find("Native resource worker: end manager="), std::string::npos) << text;
    EXPECT_EQ(MapLoadDepthForTest(), 0u);
    EXPECT_FALSE(InLoadingPresenterForTest());
    // The worker pass adds nothing to the load timing categories, even with both options on.
    EXPECT_EQ(ReadLoadTimingSnapshot(), timings);
    // A bad record is handled within the snapshot, so the overrides stay active, in contrast to a
    // host error thrown by the map load.
    EXPECT_FALSE(NativeOverridesStopped());
  }
}

}  // namespace
}  // namespace qel::native
