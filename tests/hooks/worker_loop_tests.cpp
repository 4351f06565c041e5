// The CPU worker loop, its command interpreter, the command audit and the
// signal service on the submission fixture's device.

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "hooks/submission_test_fixture.h"
#include "kuv/system/xthread.h"
#include "native_graphics/hooks/diagnostics/timed_guest_waits.h"
#include "test_support/log_capture.h"

namespace qel::native::submission_test {
namespace {

// The log texts checked below print this address as 0x82102a3c, so the worker record lies 0x2A3C
// bytes into the device at 0x82100000.
constexpr std::uint32_t kWorker = kDevice + kWorkerDeviceOffset;
// The loop receives this address in r3 and reaches the worker through the slot's first word, which
// SetUp fills.
constexpr std::uint32_t kSlot = kDevice + 0x2BBC;
constexpr std::uint32_t kList = 0x82140000;
constexpr std::uint32_t kStateSource = 0x82141000;
constexpr std::uint32_t kStateDestination = 0x82142000;

// Tests below expect exact counts, such as 40 history entries or 11 reports, so the loop's native
// state is reset both before and after a test. The base fixture is set up first and torn down
// last, so guest memory is there when SetUp writes the slot.
class WorkerLoopTest : public SubmissionTest {
 protected:
  void SetUp() override {
    SubmissionTest::SetUp();
    ResetNativeWorkerLoopForTest();
    SetWord(kSlot, kWorker);
    SetWord(kSlot + 4, 1);
  }
  void TearDown() override {
    ResetNativeWorkerLoopForTest();
    SubmissionTest::TearDown();
  }
  // Word n of a list lands at address + 4 * n. The cursors expected in the tests are counted that
  // way, so inserting a word shifts the expectations behind it.
  void SetList(std::uint32_t address, std::initializer_list<std::uint32_t> words) {
    for (const std::uint32_t word : words) {
      SetWord(address, word);
      address += 4;
    }
  }
  // A signal captured and submitted on the device; complete when the
  // back end says so.
  void SubmitSignal(std::uint32_t argument) {
    ResetCursor(0);
    const std::uint32_t command = kRing + 0x100;
    // The top byte of the flags names CPUs 0 and 1. With no bits outside the CPU mask the packet
    // takes 100 bytes.
    PPCContext signal = Context(kDevice, command, 0x03000000);
    signal.r6.u64 = kWorkerSignalCallback;
    signal.r7.u64 = argument;
    Call(kSignalCommandAddress, signal);
    // The signal's own bytes begin 4 past the command and run for 100, so a range of 104 from the
    // command's physical address, with the top three bits cleared, just covers them. A range that
    // cut the packet would be refused.
    EXPECT_EQ(SubmitNativeWorkerSignalsForTest(kDevice, command & 0x1FFFFFFF, 104), 1u);
  }
};

// Words with the top bit clear are jobs, kind 0. Top bytes 0x80 to 0x8C give the byte minus 0x7F
// whatever the low bits hold, so 0x83 gives 4 and 0x8C0000FF gives 13. Kind 14 needs exactly
// 0xC0000000: with one low bit set it falls to 15, the kind for unknown words.
TEST(WorkerCommandKind, KindsFollowTheTopByte) {
  struct Case {
    std::uint32_t word;
    std::uint32_t kind;
  };
  const Case cases[] = {{0x83000000, 4},  {0xC0000000, 14}, {0x90000000, 15}, {0x00050002, 0},
                        {0x7FFFFFFF, 0},  {0x80000000, 1},  {0x8C0000FF, 13}, {0x8D000000, 15},
                        {0xC0000001, 15}, {0xFFFFFFFF, 15}, {0x82000010, 3}};
  for (const Case& c : cases) EXPECT_EQ(NativeWorkerCommandKind(c.word), c.kind) << std::hex << c.word;
}

// One list takes the loop through a job, a skipped command and a copy up to the end word. In the
// job header the low half is the number of calls, here 2, and the bits from 16 up are the number
// of data words, here 1. The callback and its argument follow the header, then the data.
TEST_F(WorkerLoopTest, TheLoopRunsJobsCommandsAndTheStateCopyAndGivesTheWorkerBack) {
  SetWord(kWorker + kWorkerList, kList);
  SetList(kList, {0x00010002, kWorkerJob, 0xA46, 0x77,      // job: two calls, one data word
                  0x83000001, 0x1234,                       // skipped with its payload word
                  0x80000000, kStateSource, kStateDestination,  // state copy
                  kWorkerCommandEnd});
  // A different value in each word shows that the copy keeps order: the last one copied, at offset
  // 244, must read 0x57F4.
  for (std::uint32_t i = 0; i < kWorkerStateCopyBytes; i += 4) SetWord(kStateSource + i, 0x5700 + i);
  const PPCContext done = Call(kGuestWorkerLoop, Context(kSlot));
  EXPECT_EQ(done.r3.u32, 1u);
  EXPECT_EQ(done.r1.u64, test::kGuestStackTop);
  EXPECT_EQ(Seen::jobs.load(), 2);
  EXPECT_EQ(Seen::last_job.r3.u32, 0xA46u);
  EXPECT_EQ(Seen::last_job.r4.u32, 1u);
  // r5 points at the job's data, behind the header, callback and argument: three words, so kList +
  // 12.
  EXPECT_EQ(Seen::last_job.r5.u32, kList + 12);
  EXPECT_EQ(Seen::state_applies.load(), 1);
  EXPECT_EQ(Word(kStateDestination + kWorkerStateCopyBytes - 4), 0x5700u + kWorkerStateCopyBytes - 4);
  EXPECT_EQ(Word(kStateDestination + kWorkerStateCopyBytes), 0u) << "248 bytes, no more";
  // The run must end with claim and nesting at 0. A claim left set would make the next call return
  // 0 without touching the list.
  EXPECT_EQ(Word(kWorker + kWorkerClaim), 0u);
  EXPECT_EQ(Word(kWorker + kWorkerNesting), 0u);
  // Zero here means the list was finished; a list that stops early leaves the address to resume
  // from.
  EXPECT_EQ(Word(kWorker + kWorkerContinuation), 0u);
  // The cursor rests behind the job's one data word, four words into the list, and the later
  // commands do not move it.
  EXPECT_EQ(Word(kWorker + kWorkerJobCursor), kList + 16);
  EXPECT_EQ(Seen::guest_calls.load(), 0) << "the translated loop did not run";
}

// The loop's own wait command: the worker's wait at 0x8214E328, reached
// through its timed-wait override, which marks the thread while it waits.
TEST_F(WorkerLoopTest, TheLoopsWaitCommandRunsTheWorkersWaitThroughItsTimedWaitOverride) {
  InstallTimedGuestWaits();  // only the waits this image has stand in the table
  SetWord(kWorker + kWorkerList, kList);
  // The wait command has no operand, so the word straight after it is already the next job's
  // header, with one call and no data.
  SetList(kList, {0x81000000, 0x00000001, kWorkerJob, 0x5, kWorkerCommandEnd});
  // The override has to be in the table before this call, because the loop reaches the wait
  // through the table.
  const PPCContext done = Call(kGuestWorkerLoop, Context(kSlot));
  EXPECT_EQ(done.r3.u32, 1u);
  EXPECT_EQ(Seen::event_waits.load(), 1);
  EXPECT_EQ(Seen::last_event_wait.r3.u32, kWorker);
  EXPECT_EQ(Seen::last_event_wait.lr, 0x8214E9B0u);
  EXPECT_EQ(Seen::event_wait_hook, kGuestWorkerEventWait) << "the timed wait marked its thread";
  EXPECT_EQ(Seen::jobs.load(), 1) << "the list goes on after the wait";
  EXPECT_EQ(Word(kWorker + kWorkerContinuation), 0u);
}

// Damaged commands reach the Parts' refusals or the guest path, never a
// crash: a range past the ring's limit, a list that runs past 4 GiB.
TEST_F(WorkerLoopTest, DamagedCommandsAreRefusedWithTheirTextsNeverACrash) {
  constexpr std::uint32_t kRanges = 0x82143000;
  // At 4 bytes a word this count makes 0x100000000 bytes, which no longer fits 32 bits.
  SetWord(kRanges, 0x40000000);  // more words than any ring holds
  SetWord(kRanges + 4, kRing);
  SetList(kList, {0x82000001, kRanges, kWorkerCommandEnd});
  {
    qel::test::LogCapture log;
    // The interpreter takes the list in r3 and the worker in r4. It hands back the address it
    // stopped at, here the end word behind the two words of the submission.
    PPCContext ctx = Context(kList, kWorker);
    RunGuestBody8214E640(ctx, base());
    EXPECT_EQ(ctx.r3.u32, kList + 8);
    EXPECT_TRUE(log.Contains("native signal submission range overflow")) << log.Text();
    EXPECT_EQ(Seen::guest_calls.load(), 1) << "the guest's own submission ran instead";
  }
  // Only 8 bytes remain below 4 GiB from this address. The body is called directly, without the
  // override's boundary, so the exception reaches the test.
  PPCContext past = Context(0xFFFFFFF8u, kWorker);
  EXPECT_THROW(RunGuestBody8214E640(past, base()), std::runtime_error);
}

// A claimed worker answers 0 and its list is not started. Once free, the loop steps over
// 0x83000000, which has no payload here, and stops at 0x90000000. The call still returns 1, and
// the continuation holds that word's address, kList + 4.
TEST_F(WorkerLoopTest, AClaimedWorkerIsLeftAloneAndAnUnknownCommandStaysTheContinuation) {
  SetWord(kWorker + kWorkerList, kList);
  SetList(kList, {0x83000000, 0x90000000, kWorkerCommandEnd});
  SetWord(kWorker + kWorkerClaim, 0x1);
  EXPECT_EQ(Call(kGuestWorkerLoop, Context(kSlot)).r3.u32, 0u);
  EXPECT_EQ(Word(kWorker + kWorkerContinuation), 0u);
  SetWord(kWorker + kWorkerClaim, 0);
  EXPECT_EQ(Call(kGuestWorkerLoop, Context(kSlot)).r3.u32, 1u);
  EXPECT_EQ(Word(kWorker + kWorkerContinuation), kList + 4);
}

// The gate is checked for the loop but not for the interpreter. The guest's loop therefore
// accounts for the single guest call, and the later direct call must leave that count at 1.
TEST_F(WorkerLoopTest, WithTheGateOffTheLoopIsTheGuestsAndTheInterpreterStaysNative) {
  FLAGS_qel_native_host_storage_() = false;
  EXPECT_EQ(Call(kGuestWorkerLoop, Context(kSlot)).r3.u32, 1u);
  EXPECT_EQ(Seen::guest_calls.load(), 1);
  SetList(kList, {0x80000000, kStateSource, kStateDestination, 0x00000001});
  // The copy command takes three words, so the interpreter stops at kList + 12, the job header.
  // Running jobs is left to the loop.
  EXPECT_EQ(Call(kGuestWorkerCommands, Context(kList, kWorker)).r3.u32, kList + 12);
  EXPECT_EQ(Seen::state_applies.load(), 1);
  EXPECT_EQ(Seen::guest_calls.load(), 1);
}

// Even steps hold kind 4 and odd steps kind 0. The 16th visit of kind 4 is step 30, whose cursor
// is kList + 120, or 0x82140078. After 40 steps a history of 32 entries reaches back to step 8.
TEST_F(WorkerLoopTest, TheAuditCountsKindsAndDumpsTheLastThirtyTwoCommandsBeforeAnInvalidCursor) {
  FLAGS_qel_native_hook_timings_storage_() = true;
  const test::LogCapture capture;
  PPCContext ctx = Context();
  for (std::uint32_t step = 0; step < 40; ++step) {
    SetWord(kList + 4 * step, step % 2 == 0 ? 0x83000000 : 0x00010000);
    qel_native_audit_worker_command(ctx, base(), kWorker, kList + 4 * step);
  }
  EXPECT_EQ(NativeWorkerHistoryCountForTest(), 40u);
  EXPECT_TRUE(capture.Contains("Native worker command coverage: kind=4, visits=16, worker=0x82102a3c, cursor=0x82140078"))
      << capture.Text();
  // Visits are logged for 1 to 8 and then at powers of two, so the 12th leaves no line.
  EXPECT_FALSE(capture.Contains("kind=4, visits=12,"));
  // 0xFFFF is one below the lowest cursor the audit accepts. The history must be dumped oldest
  // first, with the line on the bad cursor last.
  qel_native_audit_worker_command(ctx, base(), kWorker, 0x10000 - 1);
  const std::string text = capture.Text();
  EXPECT_EQ(text.find("Native worker history: step=7,"), std::string::npos);
  const auto first = text.find("Native worker history: step=8, worker=0x82102a3c, cursor=0x82140020, word=0x83000000");
  const auto last = text.find("Native worker history: step=39, worker=0x82102a3c, cursor=0x8214009c, word=0x10000");
  const auto invalid = text.find("Native invalid worker cursor: LR=0x82151500, worker=0x82102a3c, cursor=0xffff");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(last, std::string::npos) << text;
  ASSERT_NE(invalid, std::string::npos) << text;
  EXPECT_LT(first, last);
  EXPECT_LT(last, invalid);
  EXPECT_EQ(NativeWorkerHistoryCountForTest(), 40u) << "an invalid cursor is not recorded";
  // The page has to be committed before the write. The word at 0x10000 then counts as a valid
  // cursor, so the limit itself is inside the range.
  Commit(0x10000, 0x1000);
  SetWord(0x10000, 0xC0000000);
  qel_native_audit_worker_command(ctx, base(), kWorker, 0x10000);
  EXPECT_EQ(NativeWorkerHistoryCountForTest(), 41u);
}

// The cursor 0x100 would be reported with timings on, so silence here shows that the flag is
// tested before the cursor.
TEST_F(WorkerLoopTest, WithoutHookTimingsNothingIsAudited) {
  const test::LogCapture capture;
  PPCContext ctx = Context();
  qel_native_audit_worker_command(ctx, base(), kWorker, 0x100);
  EXPECT_EQ(NativeWorkerHistoryCountForTest(), 0u);
  EXPECT_FALSE(capture.Contains("Native invalid worker cursor"));
}

// The header asks for one call with no data, so data and cursor both point at kList + 12, where
// the dump finds the end word 0xc0000000. The loop still returns 1: a null callback costs the
// call, not the list.
TEST_F(WorkerLoopTest, ANullJobIsReportedWithItsWordsAndSkipped) {
  const test::LogCapture capture;
  SetWord(kWorker + kWorkerList, kList);
  SetList(kList, {0x00000001, 0, 0x99, kWorkerCommandEnd});
  EXPECT_EQ(Call(kGuestWorkerLoop, Context(kSlot)).r3.u32, 1u);
  EXPECT_EQ(Seen::jobs.load(), 0);
  EXPECT_TRUE(capture.Contains("Native null worker job: LR=0x82151500, worker=0x82102a3c, callback=0x0, "
                               "job_argument=0x99, index=0, count=1, data=0x8214000c, cursor=0x8214000c"))
      << capture.Text();
  EXPECT_TRUE(capture.Contains("Native null worker memory: field=84, address=0x8214001c, word=0x0")) << capture.Text();
  EXPECT_TRUE(capture.Contains("Native null worker memory: field=32, address=0x8214000c, word=0xc0000000"));
}

TEST_F(WorkerLoopTest, RepeatedNullJobsAndBadCursorsAreReportedAtIntervals) {
  FLAGS_qel_native_hook_timings_storage_() = true;
  const test::LogCapture capture;
  PPCContext ctx = Context();
  // The report on null jobs takes the worker from r31, not from an argument.
  ctx.r31.u64 = kWorker;
  for (int i = 0; i < 100; ++i) {
    qel_native_null_worker_job(ctx, base());
    qel_native_audit_worker_command(ctx, base(), kWorker, 0x100);
  }
  // The first eight, then the 16th, 32nd and 64th.
  EXPECT_EQ(capture.Count("Native null worker job:"), 11u) << capture.Text();
  EXPECT_EQ(capture.Count("Native invalid worker cursor:"), 11u);
}

// The signal is submitted but not complete, so the loop must keep polling until the other thread
// completes it. The elapsed time proves that it waited.
TEST_F(WorkerLoopTest, TheServiceKeepsPollingUntilTheDeliveryPublishesTheArgument) {
  SubmitSignal(0x5150);
  // Taken before the completer starts: it may sleep out its 30 ms before
  // this thread runs again on a loaded machine.
  const auto start = std::chrono::steady_clock::now();
  std::thread completer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The bridge lock is held while the back end changes, because the loop is polling on the
    // test's thread meanwhile.
    const BridgeLock lock(BridgeInstance());
    backend->CompleteAll();
  });
  EXPECT_EQ(Call(kGuestWorkerLoop, Context(kSlot)).r3.u32, 1u);
  completer.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_EQ(Word(kDevice + kWorkerArgumentOffset), 0x5150u);
  EXPECT_FALSE(NativeOverridesStopped());
}

// Nothing completes the signal, so the 40 ms limit runs out. The direct call lets the exception
// out, which makes its text and the pending count readable.
TEST_F(WorkerLoopTest, AServiceWithoutProgressFailsAtTheDeadlineNamingTheDevice) {
  FLAGS_qel_native_wait_stall_ms_storage_() = 40;
  SubmitSignal(0x5150);
  const test::LogCapture capture;
  PPCContext ctx = Context();
  EXPECT_EQ(ErrorOf([&] { ServeNativeWorkerSignals(ctx, base(), kWorker); }),
            "native CPU worker service on device 0x82100000 made no progress for 40 ms");
  EXPECT_TRUE(capture.Contains("Native CPU worker service stalled: device=82100000 worker=82102A3C pending=1"))
      << capture.Text();
  // Through the override the failure ends at the boundary, not in the guest.
  Call(kGuestWorkerLoop, Context(kSlot));
  EXPECT_EQ(Word(kWorker + kWorkerClaim), 0u) << "the run itself gave the worker back";
}

// The fixed seed makes the 24 rounds repeat exactly. A std::exception is an accepted refusal;
// anything else thrown by the two direct calls counts as a failure.
TEST_F(WorkerLoopTest, RandomWordsNeverCrash) {
  FLAGS_qel_native_hook_timings_storage_() = true;
  FLAGS_qel_native_wait_stall_ms_storage_() = 5;
  std::mt19937 random(28);
  for (int round = 0; round < 24; ++round) {
    for (std::uint32_t i = 0; i < 64; ++i) {
      std::uint32_t word = random();
      // Flipping the lowest bit of the top byte turns 0x80 into 0x81, 0x82 into 0x83 and 0x8A into
      // 0x8B.
      const std::uint32_t top = word >> 24;
      // No submission, wait or copy on random addresses; small jobs.
      if (top == 0x80 || top == 0x82 || top == 0x8A) word ^= 0x01000000;
      // This leaves a job at most 15 calls and 3 data words: 0x7FFFFFFF becomes 0x0003000F.
      if ((word & 0x80000000u) == 0) word &= 0x0003000F;
      SetWord(kList + 4 * i, word);
    }
    // Jobs call the test's stand-in, or 0.
    for (std::uint32_t i = 0; i + 1 < 64; ++i) {
      // A 0 written here has its top bit clear, so the next step treats it as a job header and
      // replaces the word behind it too.
      if ((Word(kList + 4 * i) & 0x80000000u) == 0) SetWord(kList + 4 * i + 4, random() % 2 ? kWorkerJob : 0);
    }
    // Rounds 0, 4, 8 and so on use a random worker address, which tests reads through a bad
    // record.
    const std::uint32_t worker = round % 4 == 0 ? static_cast<std::uint32_t>(random()) : kWorker;
    PPCContext ctx = Context(kList, worker);
    ctx.r31.u64 = worker;
    try {
      RunGuestBody8214E640(ctx, base());
    } catch (const std::exception&) {
    } catch (...) {
      ADD_FAILURE() << "interpreter";
    }
    try {
      qel_native_null_worker_job(ctx, base());
    } catch (const std::exception&) {
    } catch (...) {
      ADD_FAILURE() << "null job";
    }
    // A claim left by the last round would turn the loop call away at once. The random
    // continuation makes the loop start in the middle of the list, possibly on a payload word.
    SetWord(kWorker + kWorkerClaim, 0);
    SetWord(kWorker + kWorkerContinuation, kList + 4 * (random() % 64));
    try {
      Call(kGuestWorkerLoop, Context(kSlot));
    } catch (const kuv::system::GuestThreadExit&) {
      // A job at a word that is no function's: the guest's own call ends
      // its thread, as the runtime does for any untranslated call.
    }
  }
  SUCCEED();
}

}  // namespace
}  // namespace qel::native::submission_test
