/*
 * Exercises the host's replacement for the guest's fence record begin and end. A begin stores six
 * words in a table belonging to the host thread, keyed by the guest thread's PCR and the record
 * address, and leaves guest memory alone; the matching end removes the entry, adds the elapsed
 * ticks to a device counter and may call a guest callback. Tests call the bodies directly to read
 * error texts, or go through the overrides to see fallback to the guest routines. The order
 * matters when overrides close between begin and end: the words must reach guest memory before the
 * guest's end reads them.
 */
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hooks/fence_test_fixture.h"
#include "kuv/system/xthread.h"
#include "native_graphics/hooks/fences/native_fence_records.h"
#include "native_graphics/hooks/fences/native_fence_table.h"
#include "native_graphics/hooks/override_boundary.h"
#include "test_support/log_capture.h"

namespace qel::native::fence_test {
namespace {

using FenceRecordTest = FenceHooksTest;

GuestOverride g_test_site{"fence test", kGuestFenceRecordEnd};

// The end body on its own, as the override runs it.
void End(PPCContext& ctx, std::uint8_t* base) {
  // Nothing here catches what the body throws, so a test can read the error through ErrorOf; a
  // call through the override would log it instead.
  OverrideCall call(g_test_site, ctx, base);
  EndNativeFenceRecord(call);
}

TEST_F(FenceRecordTest, AnEndOnAnotherGuestThreadFindsNoRecord) {
  PPCContext begin = Context(kPcrA, kRecord, kDevice, 3);
  BeginNativeFenceRecord(begin, base());
  std::string error;
  std::thread other([&] {
    PPCContext end = Context(kPcrB, kRecord);
    error = ErrorOf([&] { End(end, base()); });
  });
  // The join has to come before the check, since the other thread writes the error string without
  // a lock.
  other.join();
  EXPECT_EQ(error, "native fence record is not active on this thread");
  // The same guest thread on another host thread has a table of its own too.
  std::thread same([&] {
    PPCContext end = Context(kPcrA, kRecord);
    error = ErrorOf([&] { End(end, base()); });
  });
  same.join();
  EXPECT_EQ(error, "native fence record is not active on this thread");
  PPCContext end = Context(kPcrA, kRecord);
  // Succeeds because neither failed end touched this thread's table.
  EXPECT_EQ(ErrorOf([&] { End(end, base()); }), "");
}

TEST_F(FenceRecordTest, ASecondBeginOfAnOpenRecordFailsAndOneEndClosesIt) {
  SetWord(kFenceBlock, 40);
  PPCContext first = Context(kPcrA, kRecord, kDevice, 3);
  BeginNativeFenceRecord(first, base());
  // The second begin differs in both kind and sequence, so if it overwrote the open record, the
  // checks for 3 and 40 below would see 1 and 42.
  SetWord(kFenceBlock, 42);
  PPCContext second = Context(kPcrA, kRecord, kDevice, 1);
  EXPECT_EQ(ErrorOf([&] { BeginNativeFenceRecord(second, base()); }), "native fence record already active");
  // The open record keeps its own begin.
  const NativeFenceRecord& open = FindActiveFenceRecord(ThisThreadFenceTable(), kPcrA, kRecord);
  EXPECT_EQ(open.words[kFenceWordKind], 3u);
  EXPECT_EQ(open.words[kFenceWordSeenSequence], 40u);
  // The clock stands at tick 1000 and a tick counts as 20 ns, giving 20,000 ns.
  EXPECT_EQ(open.last_progress_ns, 1000 * 20) << "the begin's time, on the injected clock";
  // Another guest thread may hold a record at the same address.
  PPCContext other = Context(kPcrB, kRecord, kDevice, 1);
  EXPECT_EQ(ErrorOf([&] { BeginNativeFenceRecord(other, base()); }), "");

  PPCContext end = Context(kPcrA, kRecord);
  EXPECT_EQ(ErrorOf([&] { End(end, base()); }), "");
  EXPECT_EQ(ErrorOf([&] { End(end, base()); }), "native fence record is not active on this thread");
}

TEST_F(FenceRecordTest, TheKindChoosesTheCounterAndTheTickDifferenceWraps) {
  struct Case {
    std::uint32_t kind;
    std::uint64_t tick_begin;
    std::uint64_t tick_end;
    std::uint64_t busy_before;
    std::uint64_t kind3_before;
    std::uint64_t busy_after;
    std::uint64_t kind3_after;
  };
  // Kind 0 adds to neither counter, exactly 3 adds to the kind 3 counter, and the other kinds here
  // add to the busy counter. The kind is compared whole: 0x80000003 is not 3. From tick 100 to 350
  // is 250, so 7 becomes 257 or 9 becomes 259.
  const Case cases[] = {
      {0, 100, 5000, 7, 9, 7, 9},
      {3, 100, 350, 7, 9, 7, 259},
      {1, 100, 350, 7, 9, 257, 9},
      {0x80000003, 100, 350, 7, 9, 257, 9},
      // The low 32 bits of the tick count wrapped between begin and end.
      {3, 0x1FFFFFFF0, 0x200000010, 0, 0xFFFFFFFF, 0, 0x10000001F},
      {2, 0xFFFFFFFF, 0x100000000, 0xFFFFFFFFFFFFFFFF, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SetWord64(kDevice + kDeviceBusyTicksOffset, c.busy_before);
    SetWord64(kDevice + kDeviceBusyTicksKind3Offset, c.kind3_before);
    Ticks::next = c.tick_begin;
    PPCContext begin = Context(kPcrA, kRecord, kDevice, c.kind);
    BeginNativeFenceRecord(begin, base());
    Ticks::next = c.tick_end;
    PPCContext end = Context(kPcrA, kRecord);
    End(end, base());
    EXPECT_EQ(Word64(kDevice + kDeviceBusyTicksOffset), c.busy_after) << c.kind;
    EXPECT_EQ(Word64(kDevice + kDeviceBusyTicksKind3Offset), c.kind3_after) << c.kind;
    EXPECT_TRUE(ThisThreadFenceTable().empty());
  }
}

TEST_F(FenceRecordTest, TheTokenMustBeAlignedAndLeaveRoomForTheRecord) {
  struct Case {
    std::uint32_t record;
    const char* error;
  };
  // A record is 24 bytes. At 0xFFFFFFE8 it ends exactly at the top of the address space and is
  // accepted; at 0xFFFFFFEC only 20 bytes are left. Alignment is to four bytes, so kRecord + 2
  // fails and kRecord + 4 passes.
  const Case cases[] = {
      {0xFFFFFFE8, ""},
      {0xFFFFFFEC, "invalid native fence record token"},
      {0xFFFFFFFC, "invalid native fence record token"},
      {kRecord + 2, "invalid native fence record token"},
      {kRecord + 4, ""},
  };
  for (const Case& c : cases) {
    PPCContext begin = Context(kPcrA, c.record, kDevice, 3);
    EXPECT_EQ(ErrorOf([&] { BeginNativeFenceRecord(begin, base()); }), c.error) << std::hex << c.record;
  }
  EXPECT_EQ(ThisThreadFenceTable().size(), 2u) << "refused tokens leave no entry";
}

TEST_F(FenceRecordTest, TheGuestRecordBytesStayAsTheyWere) {
  std::array<std::uint8_t, kFenceRecordSize> pattern{};
  // Every byte is different, so even a word written to the wrong place within the record would
  // show.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(0xA0 + i);
  std::memcpy(PPCHostAddress(base(), kRecord), pattern.data(), pattern.size());
  SetWord(kThreadA + kThreadKernelTimeOffset, 5);
  Call(kGuestFenceRecordBegin, Context(kPcrA, kRecord, kDevice, 3));
  EXPECT_EQ(std::memcmp(PPCHostAddress(base(), kRecord), pattern.data(), pattern.size()), 0);
  Ticks::next = 2000;
  Call(kGuestFenceRecordEnd, Context(kPcrA, kRecord));
  EXPECT_EQ(std::memcmp(PPCHostAddress(base(), kRecord), pattern.data(), pattern.size()), 0);
  // The begin was at tick 1000 and the end at 2000.
  EXPECT_EQ(Word64(kDevice + kDeviceBusyTicksKind3Offset), 1000u);
  EXPECT_EQ(Seen::begins.load() + Seen::ends.load(), 0) << "the guest routines did not run";
}

TEST_F(FenceRecordTest, TheCallbackRunsOnACopyWithTheGuestsRegisters) {
  SetWord(kDevice + kDeviceFenceCallbackOffset, kFenceCallback);
  // The callback's f1 is the elapsed ticks times the device's scale times this constant: 1000 *
  // 0.75 / 3, about 250.
  SetWord(kDevice + kDeviceTickScaleOffset, std::bit_cast<std::uint32_t>(0.75f));
  SetWord(kScaleConstant, std::bit_cast<std::uint32_t>(1.0f / 3.0f));
  SetWord(kThreadA + kThreadKernelTimeOffset, 100);
  Ticks::next = 10;
  PPCContext begin = Context(kPcrA, kRecord, kDevice, 5);
  BeginNativeFenceRecord(begin, base());
  // Kernel time runs backwards here, from 100 to 90, to show that the callback gets a signed
  // difference: r6 must be -10 across all 64 bits, not a large 32-bit number.
  SetWord(kThreadA + kThreadKernelTimeOffset, 90);
  Ticks::next = 1010;
  PPCContext caller = Context(kPcrA, kRecord, 0x11, 0x22);
  caller.r6.u64 = 0x66;
  caller.r7.u64 = 0x77;
  caller.r31.u64 = 0x3131;
  caller.f[2].f64 = 2.5;
  // The caller is in vector floating-point mode. The callback must run with those mode bits
  // cleared, both in the context's fpscr and in the host's MXCSR.
  caller.fpscr = 0x1F80 | kPPCVectorFpMask;
  // The end may change this thread's MXCSR, so it is saved and put back; otherwise the mode would
  // carry over into the float arithmetic below and into later tests.
  const std::uint32_t mxcsr = _mm_getcsr();
  End(caller, base());
  _mm_setcsr(mxcsr);

  ASSERT_EQ(Seen::fence_callbacks.load(), 1);
  const PPCContext& seen = Seen::callback_context;
  // The callback gets a stack frame of 96 bytes below the caller's, and the caller's own r1 must
  // be unchanged afterwards.
  EXPECT_EQ(seen.r1.u64, caller.r1.u64 - 96);
  EXPECT_EQ(seen.r3.u64, 0u);
  EXPECT_EQ(seen.r4.u64, 5u);
  EXPECT_EQ(seen.r5.u64, 0x22u) << "the caller's r5";
  EXPECT_EQ(seen.r6.s64, -10);
  EXPECT_EQ(seen.r7.u64, 0x77u);
  EXPECT_EQ(seen.r31.u64, 0x3131u);
  EXPECT_EQ(seen.r13.u64, kPcrA);
  EXPECT_EQ(seen.lr, kFenceCallbackReturnAddress);
  EXPECT_EQ(seen.ctr, kFenceCallback);
  EXPECT_EQ(seen.indirect_call_target, kFenceCallback);
  EXPECT_EQ(seen.fpscr, 0x1F80u);
  EXPECT_EQ(Seen::callback_mxcsr & kPPCVectorFpMask, 0u);
  // Kept as a float between the two multiplications so that rounding happens after each, as in the
  // value under test; the comparison is exact.
  const float product = 1000.0f * 0.75f;
  EXPECT_EQ(seen.f[1].f64, static_cast<double>(product * (1.0f / 3.0f)));
  EXPECT_EQ(seen.f[2].f64, 2.5);
  // Only r3 comes back.
  EXPECT_EQ(caller.r3.u64, 0x1234u);
  EXPECT_EQ(caller.r1.u64, kStackTop - 0x400u);
  EXPECT_EQ(caller.lr, 0x82151500u);
  EXPECT_EQ(caller.r6.u64, 0x66u);
}

TEST_F(FenceRecordTest, BadInputGivesItsTextAndNeverLeavesTheOverride) {
  struct Case {
    const char* name;
    std::uint32_t device;
    std::uint64_t r1;
    std::uint32_t callback;
    const char* error;
  };
  // A stack pointer of 95 cannot hold the 96-byte frame, since the subtraction would go below
  // zero. In the second case the device's fields lie beyond 0xFFFFFFFF, so forming their addresses
  // overflows.
  const Case cases[] = {
      {"stack below the end's frame", kDevice, 95, kFenceCallback, "invalid native fence accounting stack"},
      {"device at the top of the address space", 0xFFFFF000, kStackTop - 0x400, 0, "guest shader reference overflow"},
  };
  for (const Case& c : cases) {
    qel::test::LogCapture log;
    ResetNativeOverridesStoppedForTest();
    // The record is planted in the table directly, so that no begin has to read the bad device
    // first.
    ThisThreadFenceTable()[NativeFenceKey(kPcrA, kRecord)] = NativeFenceRecord{{c.device, 1, 0, 0, 0, 0}, 0};
    SetWord(kDevice + kDeviceFenceCallbackOffset, c.callback);
    PPCContext end = Context(kPcrA, kRecord);
    end.r1.u64 = c.r1;
    EXPECT_EQ(ErrorOf([&] { End(end, base()); }), c.error) << c.name;
    // Planted again for the second pass, because the failing end has already closed the record.
    // This time the override has to log the error and let nothing out.
    ThisThreadFenceTable()[NativeFenceKey(kPcrA, kRecord)] = NativeFenceRecord{{c.device, 1, 0, 0, 0, 0}, 0};
    EXPECT_NO_THROW(Call(kGuestFenceRecordEnd, end)) << c.name;
    EXPECT_TRUE(log.Contains(c.error)) << c.name << log.Text();
    EXPECT_TRUE(ThisThreadFenceTable().empty()) << "a failing end still closes the record";
  }
  // A begin whose device leads nowhere falls back to the guest routine.
  qel::test::LogCapture log;
  ResetNativeOverridesStoppedForTest();
  // The begin reads the fence block through this pointer. When that fails the host must keep no
  // entry, or the later end would be taken for its own although the guest wrote the record.
  SetWord(kDevice + kDeviceFenceBlockOffset, 0x90000000);
  EXPECT_NO_THROW(Call(kGuestFenceRecordBegin, Context(kPcrA, kRecord, kDevice, 3)));
  EXPECT_EQ(Seen::begins.load(), 1);
  EXPECT_TRUE(ThisThreadFenceTable().empty());
  // An end without a begin the host saw is the guest's.
  EXPECT_NO_THROW(Call(kGuestFenceRecordEnd, Context(kPcrA, kRecord)));
  EXPECT_EQ(Seen::ends.load(), 1);
  EXPECT_TRUE(log.Contains("native fence record is not active on this thread")) << log.Text();
}

TEST_F(FenceRecordTest, ACallbackNamingUntranslatedCodeEndsTheGuestThreadAsTranslatedCodeWould) {
  qel::test::LogCapture log;
  SetWord(kDevice + kDeviceFenceCallbackOffset, kUntranslated);
  Call(kGuestFenceRecordBegin, Context(kPcrA, kRecord, kDevice, 1));
  // The exit has to pass through the override boundary as it is. It ends the guest thread and is
  // no override failure, so the overrides stay open.
  EXPECT_THROW(Call(kGuestFenceRecordEnd, Context(kPcrA, kRecord)), kuv::system::GuestThreadExit);
  EXPECT_TRUE(log.Contains("untranslated guest function 82150100 called")) << log.Text();
  EXPECT_FALSE(NativeOverridesStopped());
}

TEST_F(FenceRecordTest, TwoThreadsEndingRecordsAtOnceLoseNoTick) {
  // Each thread's ticks advance by one per read, so every record adds one.
  static thread_local std::uint64_t own_ticks = 0;
  // A begin reads n and its end n + 1, so a record adds exactly one tick whichever thread runs it.
  SetNativeFenceTickSourceForTest([] { return own_ticks++; });
  constexpr int kRecords = 100000;
  const auto run = [this](std::uint32_t pcr) {
    for (int i = 0; i < kRecords; ++i) {
      PPCContext begin = Context(pcr, kRecord, kDevice, 3);
      BeginNativeFenceRecord(begin, base());
      PPCContext end = Context(pcr, kRecord);
      End(end, base());
    }
  };
  // Both threads add to the same device counter, so an addition made of separate load and store
  // steps could lose ticks. The records themselves do not clash, since PCR and table differ per
  // thread.
  std::thread a(run, kPcrA);
  std::thread b(run, kPcrB);
  a.join();
  b.join();
  EXPECT_EQ(Word64(kDevice + kDeviceBusyTicksKind3Offset), 2u * kRecords);
}

TEST_F(FenceRecordTest, TheAuditLogsEachPhaseForCountsUpToEightThenPowersOfTwo) {
  FLAGS_qel_native_retirement_audit_storage_() = true;
  qel::test::LogCapture log;
  for (int i = 0; i < 17; ++i) {
    Call(kGuestFenceRecordBegin, Context(kPcrA, kRecord, kDevice, 0));
    Call(kGuestFenceRecordEnd, Context(kPcrA, kRecord));
  }
  const std::string text = log.Text();
  std::vector<int> logged;
  for (int count = 1; count <= 64; ++count) {
    // The space after the number keeps count=1 from matching count=16. Searching up to 64 also
    // catches lines for counts that should not appear.
    if (text.find("phase=0 count=" + std::to_string(count) + " ") != std::string::npos) logged.push_back(count);
  }
  // Seventeen rounds go one past 16, so 9 to 15 and 17 are shown to be left out.
  EXPECT_EQ(logged, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 16}));
  EXPECT_NE(text.find("phase=2 count="), std::string::npos);
  EXPECT_NE(text.find("record=7000FF00 device=82004000 kind=0 kernel_start=0 kernel_now=0 callback=00000000 "
                      "caller=82151500"),
            std::string::npos)
      << text;
}

// A record begun natively, then a close: the end takes the guest routine,
// which must find the record's words where the guest's begin would have
// written them.
TEST_F(FenceRecordTest, AnEndAfterACloseHandsTheNativeRecordToTheGuestRoutine) {
  struct Case {
    const char* name;
    bool stop_instead;
  };
  const Case cases[] = {{"closed", false}, {"stopped", true}};
  for (const Case& c : cases) {
    ResetNativeOverridesStoppedForTest();
    Seen::Reset();
    std::array<std::uint8_t, kFenceRecordSize> stale{};
    // Bytes that no begin would write: if the words were not handed back, the guest's end would
    // read 0xCDCDCDCD as the device.
    stale.fill(0xCD);
    std::memcpy(PPCHostAddress(base(), kRecord), stale.data(), stale.size());
    SetWord(kFenceBlock, 77);
    SetWord(kThreadA + kThreadKernelTimeOffset, 31);
    Ticks::next = 4000;
    Call(kGuestFenceRecordBegin, Context(kPcrA, kRecord, kDevice, 3));
    ASSERT_EQ(Seen::begins.load(), 0) << c.name << ": the begin was the host's";
    // A copy rather than a reference, because the end below erases the table entry and the words
    // are compared after that.
    const NativeFenceRecord open = FindActiveFenceRecord(ThisThreadFenceTable(), kPcrA, kRecord);
    if (c.stop_instead) {
      // A failure the guest had seen stops every override.
      PPCContext failing_ctx = Context(kPcrB, kRecord);
      OverrideCall failing(g_test_site, failing_ctx, base());
      // Once the guest may have seen an effect, its routine cannot simply be run instead. The
      // failure handler then returns false and stops the overrides for all threads, including the
      // one with the open record.
      failing.MarkGuestVisible();
      qel::test::LogCapture log;
      EXPECT_FALSE(HandleOverrideFailure(failing, "test failure"));
      ASSERT_TRUE(NativeOverridesStopped()) << c.name;
    } else {
      qel::test::LogCapture log;
      EXPECT_TRUE(CloseNativeOverrides(std::chrono::milliseconds(0)));
    }
    const std::uint64_t busy_before = Word64(kDevice + kDeviceBusyTicksKind3Offset);
    Call(kGuestFenceRecordEnd, Context(kPcrA, kRecord));
    EXPECT_EQ(Seen::ends.load(), 1) << c.name;
    EXPECT_EQ(Seen::end_words, open.words) << c.name;
    EXPECT_EQ(Seen::end_words[kFenceWordDevice], kDevice) << c.name;
    EXPECT_EQ(Seen::end_words[kFenceWordKind], 3u) << c.name;
    EXPECT_EQ(Seen::end_words[kFenceWordSeenSequence], 77u) << c.name;
    EXPECT_EQ(Seen::end_words[kFenceWordKernelStart], 31u) << c.name;
    EXPECT_EQ(Seen::end_words[kFenceWordTickBegin], 4000u) << c.name;
    EXPECT_TRUE(ThisThreadFenceTable().empty()) << c.name << ": the guest routine owns the record now";
    EXPECT_EQ(Word64(kDevice + kDeviceBusyTicksKind3Offset), busy_before) << c.name << ": the host counted nothing";
    // An end of a record the host never held leaves the guest's bytes.
    std::memcpy(PPCHostAddress(base(), kRecord), stale.data(), stale.size());
    Call(kGuestFenceRecordEnd, Context(kPcrA, kRecord));
    EXPECT_EQ(Seen::ends.load(), 2) << c.name;
    EXPECT_EQ(std::memcmp(PPCHostAddress(base(), kRecord), stale.data(), stale.size()), 0) << c.name;
  }
}

// A close racing the guest thread's records: each end either runs natively
// or takes the guest routine with the record's words in guest memory,
// wherever between the checks the close comes.
TEST_F(FenceRecordTest, ACloseRacingTheEndsNeverLeavesTheGuestRoutineStaleWords) {
  std::array<std::uint8_t, kFenceRecordSize> stale{};
  stale.fill(0xCD);
  int guest_ends = 0;
  for (int round = 0; round < 100; ++round) {
    ResetNativeOverridesStoppedForTest();
    ThisThreadFenceTable().clear();
    const qel::test::LogCapture log;
    std::atomic<bool> go{false};
    std::thread closer([&] {
      while (!go.load()) std::this_thread::yield();
      // The delay grows with the round, from 0 to 4,950 turns, to move the close across the
      // records. The signal fence keeps the compiler from removing the empty loop.
      for (int spin = 0; spin < round * 50; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
      CloseNativeOverrides(std::chrono::milliseconds(50));
    });
    go = true;
    for (int i = 0; i < 100; ++i) {
      std::memcpy(PPCHostAddress(base(), kRecord), stale.data(), stale.size());
      const int begins = Seen::begins.load();
      const int ends = Seen::ends.load();
      Call(kGuestFenceRecordBegin, Context(kPcrA, kRecord, kDevice, 3));
      // An unchanged count means the host took the begin. The end is judged the same way, and only
      // a native begin followed by a guest end depends on the hand-back.
      const bool native_begin = Seen::begins.load() == begins;
      Call(kGuestFenceRecordEnd, Context(kPcrA, kRecord));
      if (!native_begin || Seen::ends.load() == ends) continue;
      ++guest_ends;
      ASSERT_EQ(Seen::end_words[kFenceWordDevice], kDevice) << "round " << round << " record " << i;
      ASSERT_EQ(Seen::end_words[kFenceWordKind], 3u) << "round " << round << " record " << i;
    }
    // The close has to be finished before the next round resets the overrides, or it could shut
    // them again in the middle of that round.
    closer.join();
    EXPECT_TRUE(ThisThreadFenceTable().empty()) << "round " << round;
  }
  // Timing decides how many ends take this path, possibly none, so the number is recorded and not
  // checked.
  RecordProperty("guest_ends_of_native_records", guest_ends);
}

// Under open overrides the host ends its record itself and the guest's
// bytes stay untouched; the hand-back is for the guest path alone.
TEST_F(FenceRecordTest, AnEndUnderOpenOverridesHandsNothingBack) {
  std::array<std::uint8_t, kFenceRecordSize> stale{};
  stale.fill(0xCD);
  std::memcpy(PPCHostAddress(base(), kRecord), stale.data(), stale.size());
  Call(kGuestFenceRecordBegin, Context(kPcrA, kRecord, kDevice, 3));
  Call(kGuestFenceRecordEnd, Context(kPcrA, kRecord));
  EXPECT_EQ(Seen::ends.load(), 0);
  EXPECT_EQ(std::memcmp(PPCHostAddress(base(), kRecord), stale.data(), stale.size()), 0);
  // Handing back a record the thread does not hold writes nothing either.
  HandBackNativeFenceRecord(Context(kPcrA, kRecord), base());
  EXPECT_EQ(std::memcmp(PPCHostAddress(base(), kRecord), stale.data(), stale.size()), 0);
  // Nor does one whose words cannot be written: the call stays quiet.
  ThisThreadFenceTable()[NativeFenceKey(kPcrA, 0xFFFFFFEC)] = NativeFenceRecord{{kDevice, 1, 0, 0, 0, 0}, 0};
  EXPECT_NO_THROW(HandBackNativeFenceRecord(Context(kPcrA, 0xFFFFFFEC), base()));
}

TEST_F(FenceRecordTest, WithTheHostGateClosedTheGuestRoutinesRun) {
  FLAGS_qel_native_host_storage_() = false;
  if (NativeFenceTrackingOn()) GTEST_SKIP() << "the feature-gate mask opens the host gate in this process";
  Call(kGuestFenceRecordBegin, Context(kPcrA, kRecord, kDevice, 3));
  Call(kGuestFenceRecordEnd, Context(kPcrA, kRecord));
  EXPECT_EQ(Seen::begins.load(), 1);
  EXPECT_EQ(Seen::ends.load(), 1);
  // With the gate closed the host keeps no entry, so begin and end both belong to the guest.
  EXPECT_TRUE(ThisThreadFenceTable().empty());
}

}  // namespace
}  // namespace qel::native::fence_test
