/*
 * Calls kernel and xam exports the way a guest would: arguments go into PPC registers from r3 on,
 * pointers are guest addresses, mostly into a scratch page, and results come back in r3 and in
 * big-endian guest memory. Three fixtures share this scheme: one for memory, threads, time and
 * locks, one for files in a temporary game folder, one for controller input and achievements. A
 * fixture sets up its runtime first and then allocates the scratch page from that runtime's kernel
 * state. Refused calls are checked by the value they return.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kuv/byte_order.h"
#include "kuv/chrono/clock.h"
#include "kuv/input/input_system.h"
#include "kuv/kernel/kernel.h"
#include "kuv/kernel/xboxkrnl_module.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/status.h"
#include "kuv/system/kernel_state.h"
#include "kuv/system/xthread.h"
#include "kuv/thread/timer_queue.h"
#include "runtime_test_image.h"
#include "kuv/kernel/xam_module.h"
#include "test_support/log_capture.h"

namespace kuv::kernel::xboxkrnl {
namespace {

using namespace qel::test;
using namespace std::chrono_literals;

// gtest builds a new fixture for each test, so each starts with its own runtime and scratch page.
// Guest structures are laid out in that page by hand, at offsets that must not overlap within a
// test.
class KernelExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetUpTestRuntime(runtime), kStatusSuccess);
    scratch = kernel().AllocateKernelMemory(0x1000);
    ASSERT_NE(scratch, 0u);
    // The counter is shared by the whole process; a count from an earlier test would upset the
    // thread test's checks for 0 and 1.
    g_thread_bodies = 0;
  }

  system::KernelState& kernel() { return *runtime.kernel_state(); }
  memory::Memory& memory() { return *runtime.memory(); }
  std::uint8_t* base() { return memory().virtual_membase(); }
  std::uint8_t* Host(std::uint32_t guest_address) { return memory().TranslateVirtual(guest_address); }

  // Copies a zero-terminated string into the scratch page at `offset`.
  std::uint32_t GuestString(std::uint32_t offset, const std::string& text) {
    // One more byte than size() takes the terminator along; offset plus text must stay within the
    // page.
    std::memcpy(Host(scratch + offset), text.c_str(), text.size() + 1);
    return scratch + offset;
  }
  std::uint64_t Call(std::uint32_t ordinal, std::vector<std::uint64_t> args) {
    alignas(64) PPCContext ctx{};
    PPCRegister* registers[] = {&ctx.r3, &ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7, &ctx.r8, &ctx.r9, &ctx.r10};
    // The first argument goes to r3 and the last possible one to r10, so args must not hold more
    // than eight values.
    for (std::size_t i = 0; i < args.size(); ++i) registers[i]->u64 = args[i];
    CallKernelExport(ctx, base(), ordinal);
    return ctx.r3.u64;
  }

  Runtime runtime{"game", "user", "update", "cache", "metadata"};
  std::uint32_t scratch = 0;
};

TEST_F(KernelExportsTest, ExportsAreFoundByOrdinal) {
  struct Case {
    std::uint32_t ordinal;
    const char* name;
    bool variable;
  };
  // The flag marks a variable export, which has a guest address and no host function. A function
  // export is the reverse.
  const Case cases[] = {
      {kOrdinalDbgPrint, "DbgPrint", false},
      {kOrdinalKeDelayExecutionThread, "KeDelayExecutionThread", false},
      {kOrdinalKeQueryPerformanceFrequency, "KeQueryPerformanceFrequency", false},
      {kOrdinalKeQueryPerformanceCounter, "KeQueryPerformanceCounter", false},
      {173, "KeTimeStampBundle", true},
      {kOrdinalExCreateThread, "ExCreateThread", false},
      {kOrdinalNtAllocateVirtualMemory, "NtAllocateVirtualMemory", false},
      {kOrdinalNtFreeVirtualMemory, "NtFreeVirtualMemory", false},
      {kOrdinalKeSetEvent, "KeSetEvent", false},
      {kOrdinalKeSetBasePriorityThread, "KeSetBasePriorityThread", false},
      {kOrdinalKfAcquireSpinLock, "KfAcquireSpinLock", false},
      {kOrdinalKfReleaseSpinLock, "KfReleaseSpinLock", false},
      {kOrdinalKeUnlockL2, "KeUnlockL2", false},
  };
  runtime::ExportResolver& resolver = *runtime.export_resolver();
  for (const Case& c : cases) {
    const runtime::Export* entry = resolver.GetExportByOrdinal("xboxkrnl.exe", c.ordinal);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->ordinal, c.ordinal);
    EXPECT_EQ(entry->name, c.name);
    EXPECT_EQ(entry->function == nullptr, c.variable) << c.name;
    EXPECT_EQ(entry->variable_ptr != 0, c.variable) << c.name;
    // Module names match in either case, and both lookups have to give the same entry, not a copy.
    EXPECT_EQ(resolver.GetExportByName("XBOXKRNL.EXE", c.name), entry);
  }
  EXPECT_EQ(resolver.GetExportByOrdinal("xboxkrnl.exe", 999), nullptr);
  EXPECT_EQ(resolver.GetExportByOrdinal("xam.xex", kOrdinalDbgPrint), nullptr);
}

TEST_F(KernelExportsTest, TheTimeStampBundleTicksUntilItsTimerIsDisarmed) {
  const std::uint32_t bundle = runtime.export_resolver()->GetExportByOrdinal("xboxkrnl.exe", 173)->variable_ptr;
  ASSERT_EQ(memory().LookupHeap(bundle)->QueryRangeAccess(bundle, bundle + kTimeStampBundleSize - 1),
            memory::kRangeAccessReadWrite);
  // Read as the guest does while the timer writes: one aligned load.
  const auto field = [&]<typename T>(std::uint32_t offset, T) {
    // The second parameter only picks T. One atomic load of the whole field cannot mix bytes of
    // two updates, and the swap turns the big-endian value into a host number.
    return ByteSwap(std::atomic_ref<T>(*reinterpret_cast<T*>(Host(bundle + offset))).load(std::memory_order_relaxed));
  };
  const auto tick = [&] { return field(kTimeStampTickCountOffset, std::uint32_t{}); };
  const std::uint32_t first = tick();
  // Between updates the stored tick may lag behind the guest uptime, but it must not run ahead of
  // it.
  EXPECT_LE(first, chrono::Clock::QueryGuestUptimeMillis());
  EXPECT_NE(field(kTimeStampSystemTimeOffset, std::uint64_t{}), 0u);
  // A loaded machine may hold the timer's thread back; it must still tick.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (tick() - first < 10u && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // The unsigned difference stays right even if the tick count wraps between the two reads.
  EXPECT_GE(tick() - first, 10u);

  const auto module = kernel().GetKernelModule("XBOXKRNL.EXE");
  ASSERT_TRUE(module);
  EXPECT_EQ(module.get(), kernel().GetKernelModule("xboxkrnl.exe").get());
  EXPECT_FALSE(kernel().GetKernelModule("xam.xex"));
  const auto* xboxkrnl = dynamic_cast<XboxkrnlModule*>(module.get());
  ASSERT_NE(xboxkrnl, nullptr);
  EXPECT_EQ(xboxkrnl->timestamp_bundle(), bundle);
  const auto timer = xboxkrnl->timestamp_timer().lock();
  ASSERT_NE(timer, nullptr);
  timer->Disarm();
  // Read after Disarm: a timer that still ticked would change the value during the pause and fail
  // the test.
  const std::uint32_t frozen = tick();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(tick(), frozen);
}

TEST_F(KernelExportsTest, DbgPrintLogsTheExpandedGuestText) {
  const std::uint32_t name = GuestString(0x800, "name");
  struct Case {
    const char* format;
    std::vector<std::uint64_t> args;
    const char* logged;
  };
  // Arguments arrive as 64-bit registers and the format decides how much counts: %d reads
  // 0xFFFFFFFD as -3, %u reads 0xFFFFFFFF as 4294967295, and %lld keeps all 64 bits of
  // 0x100000000. The string address 0x10 prints as (null), and an unknown conversion such as %q is
  // copied unchanged. The captured text ends in one line break whether or not the format had one.
  const Case cases[] = {
      {"plain text\n", {}, "plain text\n"},
      {"%d apples, %u pears", {0xFFFFFFFD, 0xFFFFFFFF}, "-3 apples, 4294967295 pears\n"},
      {"[%08X] %s", {0x1234ABCD, name}, "[1234ABCD] name\n"},
      {"%5d|%-3x|%lld|%%|%c", {42, 0xA, 0x100000000, 'Z'}, "   42|a  |4294967296|%|Z\n"},
      {"%s and %q", {0x10}, "(null) and %q\n"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    std::vector<std::uint64_t> args{GuestString(0, c.format)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Call(kOrdinalDbgPrint, args), kStatusSuccess);
    EXPECT_EQ(log.Text(), c.logged) << c.format;
  }
}

TEST_F(KernelExportsTest, KeDelayExecutionThreadSleepsTheGuestInterval) {
  // Intervals count in units of 100 ns, and a negative one is relative to now, so 300,000 units
  // make the 30 ms.
  StoreBE64(Host(scratch), static_cast<std::uint64_t>(std::int64_t{-300'000}));  // 30 ms
  for (const bool on_guest_thread : {false, true}) {
    std::uint64_t status = 0;
    std::chrono::steady_clock::duration slept{};
    const auto sleep = [&] {
      const auto start = std::chrono::steady_clock::now();
      status = Call(kOrdinalKeDelayExecutionThread, {1, 0, scratch});
      slept = std::chrono::steady_clock::now() - start;
    };
    if (on_guest_thread) {
      system::XThread::CreateParams params;
      params.host_entry = [&](PPCContext&, std::uint8_t*) { sleep(); };
      auto thread = system::XThread::Create(kernel(), std::move(params));
      thread->Resume();
      // A null timeout waits until the thread has ended. The lambda writes to this frame's
      // variables, so reading them or leaving the loop body earlier would race with it.
      thread->Wait(0, 0, false, nullptr);
    } else {
      sleep();
    }
    EXPECT_EQ(status, kStatusSuccess) << on_guest_thread;
    EXPECT_GE(slept, 30ms) << on_guest_thread;
  }
  // The pointer 0x10 has to be refused with a status instead of being followed to an interval.
  EXPECT_EQ(Call(kOrdinalKeDelayExecutionThread, {1, 0, 0x10}), kStatusInvalidParameter);
}

TEST_F(KernelExportsTest, KeSetEventSignalsAndAnswersThePreviousState) {
  // The event's signal state is at + 4. The two words at + 8 are the wait list's links, and
  // pointing both at + 8 itself makes the list empty.
  const std::uint32_t event = scratch + 0x40;
  StoreBE32(Host(event), 0);
  StoreBE32(Host(event + 4), 0);
  StoreBE32(Host(event + 8), event + 8);
  StoreBE32(Host(event + 12), event + 8);
  EXPECT_EQ(Call(kOrdinalKeSetEvent, {event, 1, 0}), 0u);
  EXPECT_EQ(LoadBE32(Host(event + 4)), 1u);
  EXPECT_EQ(Call(kOrdinalKeSetEvent, {event, 1, 0}), 1u);
  EXPECT_EQ(LoadBE32(Host(event + 8)), event + 8) << "the wait list stays";
  // Null, an address off the four-byte grid (0x42 is 66, which leaves 2 when divided by 4) and one
  // at the very top of the address space.
  for (const std::uint64_t bad : {std::uint64_t{0}, std::uint64_t{scratch + 0x42}, std::uint64_t{0xFFFFFFF8}}) {
    EXPECT_EQ(Call(kOrdinalKeSetEvent, {bad, 1, 0}), 0u) << std::hex << bad;
  }
}

TEST_F(KernelExportsTest, ASpinLockIsHeldByOneThreadAtATime) {
  const std::uint32_t lock = scratch + 0x60;
  StoreBE32(Host(lock), 0);
  EXPECT_EQ(Call(kOrdinalKfAcquireSpinLock, {lock}), 0u);
  EXPECT_NE(LoadBE32(Host(lock)), 0u) << "taken";
  std::atomic<bool> second_took{false};
  std::thread other([&] {
    Call(kOrdinalKfAcquireSpinLock, {lock});
    second_took = true;
    Call(kOrdinalKfReleaseSpinLock, {lock, 0});
  });
  // Gives the other thread time to reach the lock. If it is late the check below still holds, so a
  // slow machine cannot fail this step.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(second_took.load()) << "waits while the first holds it";
  Call(kOrdinalKfReleaseSpinLock, {lock, 0});
  // Joining first makes sure that the second acquire and release are both over before the word is
  // checked for 0.
  other.join();
  EXPECT_TRUE(second_took.load());
  EXPECT_EQ(LoadBE32(Host(lock)), 0u);
  for (const std::uint64_t bad : {std::uint64_t{0}, std::uint64_t{scratch + 0x62}}) {
    EXPECT_EQ(Call(kOrdinalKfAcquireSpinLock, {bad}), 0u) << std::hex << bad;
    Call(kOrdinalKfReleaseSpinLock, {bad, 0});
  }
}

TEST_F(KernelExportsTest, PerformanceCounterRunsAtTheConsoleTimeBase) {
  EXPECT_EQ(Call(kOrdinalKeQueryPerformanceFrequency, {}), 50'000'000u);
  const std::uint64_t before = Call(kOrdinalKeQueryPerformanceCounter, {});
  std::this_thread::sleep_for(20ms);
  // 20 ms at 50,000,000 counts a second are 1,000,000 counts. The bound is one-sided because a
  // sleep can last longer than asked.
  EXPECT_GE(Call(kOrdinalKeQueryPerformanceCounter, {}) - before, 1'000'000u);
}

TEST_F(KernelExportsTest, NtAllocateAndFreeVirtualMemory) {
  struct Case {
    std::uint32_t type;
    std::uint32_t size;
    std::uint32_t heap_base;
    std::uint32_t rounded;
  };
  // The flag 0x20000000 changes the rounding from 4 KiB to 64 KiB steps: 0x12345 bytes become
  // 0x13000 without it and 0x20000 with it. The heap base shows which heap served the request.
  const Case cases[] = {
      {0x3000, 0x12345, 0x00000000, 0x13000},
      {0x20003000, 0x12345, 0x40000000, 0x20000},
  };
  for (const Case& c : cases) {
    StoreBE32(Host(scratch), 0);
    StoreBE32(Host(scratch + 4), c.size);
    ASSERT_EQ(Call(kOrdinalNtAllocateVirtualMemory, {scratch, scratch + 4, c.type, 0x04}), kStatusSuccess);
    const std::uint32_t address = LoadBE32(Host(scratch));
    EXPECT_EQ(LoadBE32(Host(scratch + 4)), c.rounded);
    ASSERT_EQ(memory().LookupHeap(address)->heap_base(), c.heap_base);
    EXPECT_EQ(memory().LookupHeap(address)->QueryRangeAccess(address, address + c.rounded - 1),
              memory::kRangeAccessReadWrite);

    // A size of 0 frees the whole allocation, and the export writes back how much that was.
    StoreBE32(Host(scratch + 4), 0);
    EXPECT_EQ(Call(kOrdinalNtFreeVirtualMemory, {scratch, scratch + 4, 0x8000}), kStatusSuccess);
    EXPECT_EQ(LoadBE32(Host(scratch + 4)), c.rounded);
    EXPECT_EQ(memory().LookupHeap(address)->QueryRangeAccess(address, address), memory::kRangeAccessNone);
  }
  StoreBE32(Host(scratch + 4), 0);
  EXPECT_EQ(Call(kOrdinalNtAllocateVirtualMemory, {scratch, scratch + 4, 0x3000, 0x04}), kStatusInvalidParameter);
}

TEST_F(KernelExportsTest, ExCreateThreadStartsAGuestThreadBehindAHandle) {
  const std::uint32_t handle_ptr = scratch;
  const std::uint32_t id_ptr = scratch + 4;
  const std::uint32_t count_ptr = scratch + 8;
  const std::uint32_t timeout_ptr = scratch + 16;
  // Suspended, asked for CPUs 0 and 2.
  ASSERT_EQ(Call(kOrdinalExCreateThread, {handle_ptr, 0, id_ptr, 0, kGuestThreadBody, 5, 0x05000001}), kStatusSuccess);
  const std::uint32_t handle = LoadBE32(Host(handle_ptr));
  {
    const auto created = system::object_ref_cast<system::XThread>(kernel().LookupHandle(handle));
    ASSERT_TRUE(created);
    // The top byte of the flags, 0x05, is 101 in binary: bits 0 and 2, one for each CPU asked for.
    EXPECT_EQ(created->cpu_mask(), 5u);
  }
  // The answer is the base priority before the call: 0 for the new thread, then the 17 just set.
  EXPECT_EQ(Call(kOrdinalKeSetBasePriorityThread, {handle, 17}), 0u);
  EXPECT_EQ(Call(kOrdinalKeSetBasePriorityThread, {handle, 18}), 17u) << "the previous priority";
  EXPECT_EQ(Call(kOrdinalKeSetBasePriorityThread, {0xDEAD, 17}), 0u) << "no thread behind the handle";
  EXPECT_NE(LoadBE32(Host(id_ptr)), 0u);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(g_thread_bodies, 0);

  // 100,000 units of 100 ns are 10 ms; the thread is still suspended, so the wait has to run out.
  StoreBE64(Host(timeout_ptr), static_cast<std::uint64_t>(std::int64_t{-100'000}));
  EXPECT_EQ(Call(kOrdinalNtWaitForSingleObjectEx, {handle, 0, 0, timeout_ptr}), kStatusTimeout);
  EXPECT_EQ(Call(kOrdinalNtResumeThread, {handle, count_ptr}), kStatusSuccess);
  // The resume reports the suspend count from before: 1, so this one call sets the thread going.
  EXPECT_EQ(LoadBE32(Host(count_ptr)), 1u);
  // A zero timeout pointer means no limit, so the body has run before its count is checked.
  EXPECT_EQ(Call(kOrdinalNtWaitForSingleObjectEx, {handle, 0, 0, 0}), kStatusSuccess);
  EXPECT_EQ(g_thread_bodies, 1);
  const auto thread = system::object_ref_cast<system::XThread>(kernel().LookupHandle(handle));
  ASSERT_TRUE(thread);
  EXPECT_EQ(thread->exit_code(), 10u);

  EXPECT_EQ(Call(kOrdinalNtClose, {handle}), kStatusSuccess);
  EXPECT_EQ(Call(kOrdinalNtClose, {handle}), kStatusInvalidHandle);
  EXPECT_EQ(Call(kOrdinalNtWaitForSingleObjectEx, {handle, 0, 0, 0}), kStatusInvalidHandle);
}

}  // namespace
}  // namespace kuv::kernel::xboxkrnl

namespace kuv::kernel::xboxkrnl {
namespace {

using namespace qel::test;

// A game folder holding one file, for the file exports.
class FileExportsTest : public ::testing::Test {
 protected:
  static std::filesystem::path Folder() {
    return std::filesystem::temp_directory_path() / ("qelvane-file-exports-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  }
  void SetUp() override {
    // The folder and file exist before the runtime is set up. The stream is a temporary, so it
    // closes, and the 16 bytes are written out, at the end of its statement.
    std::filesystem::create_directories(root / "sub");
    std::ofstream(root / "sub" / "data.bin", std::ios::binary) << "0123456789abcdef";
    ASSERT_EQ(SetUpTestRuntime(runtime), kStatusSuccess);
    scratch = runtime.kernel_state()->AllocateKernelMemory(0x1000);
    ASSERT_NE(scratch, 0u);
  }
  void TearDown() override {
    std::error_code error;
    // The error_code overload reports a failed removal without throwing, so a folder that stays
    // behind doesn't fail the test.
    std::filesystem::remove_all(root, error);
  }

  std::uint8_t* Host(std::uint32_t address) { return runtime.memory()->TranslateVirtual(address); }
  std::uint32_t Word(std::uint32_t address) { return LoadBE32(Host(address)); }
  std::uint64_t Call(std::uint32_t ordinal, std::vector<std::uint64_t> args) {
    alignas(64) PPCContext ctx{};
    PPCRegister* registers[] = {&ctx.r3, &ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7, &ctx.r8, &ctx.r9, &ctx.r10};
    for (std::size_t i = 0; i < args.size(); ++i) registers[i]->u64 = args[i];
    CallKernelExport(ctx, runtime.memory()->virtual_membase(), ordinal);
    return ctx.r3.u64;
  }
  // Object attributes at +0x100 naming `path` (string at +0x120, text at +0x140).
  std::uint32_t Attributes(const std::string& path) {
    StoreBE32(Host(scratch + 0x100), 0);
    StoreBE32(Host(scratch + 0x104), scratch + 0x120);
    // The length without terminator sits in the upper half and the size with it in the lower: a
    // path of 18 characters gives 0x00120013.
    StoreBE32(Host(scratch + 0x120), static_cast<std::uint32_t>(path.size()) << 16 | (path.size() + 1));
    StoreBE32(Host(scratch + 0x124), scratch + 0x140);
    std::memcpy(Host(scratch + 0x140), path.c_str(), path.size() + 1);
    return scratch + 0x100;
  }

  // Declared before runtime, whose initializer uses it; members are built in this order.
  std::filesystem::path root = Folder();
  Runtime runtime{root, "user", "update", "cache", "metadata"};
  std::uint32_t scratch = 0;
};

TEST_F(FileExportsTest, OnlyGameFolderFilesOpenAndOnlyForReading) {
  struct Case {
    std::string path;
    std::uint32_t access;
    std::uint32_t status;
  };
  // game: and D: lead to the same folder, and either slash works. A path with .., a second drive
  // or the cache: device is refused as a bad name, while a well-formed path to nothing gets
  // kStatusNoSuchFile.
  const Case cases[] = {
      {"game:\\sub\\data.bin", 0x80000000, kStatusSuccess},
      {"D:/sub/data.bin", 0x80000000, kStatusSuccess},
      {"game:\\sub\\data.bin", 0x40000000, 0xC0000022},  // write access
      {"game:\\sub\\missing.bin", 0x80000000, kStatusNoSuchFile},
      {"game:\\..\\sub\\data.bin", 0x80000000, kStatusObjectNameInvalid},
      {"game:\\C:\\sub\\data.bin", 0x80000000, kStatusObjectNameInvalid},
      {"cache:\\sub\\data.bin", 0x80000000, kStatusObjectNameInvalid},
  };
  for (const Case& c : cases) {
    // Cleared so that a handle left by the case before cannot pass for a new one.
    StoreBE32(Host(scratch), 0);
    EXPECT_EQ(Call(kOrdinalNtOpenFile, {scratch, c.access, Attributes(c.path), scratch + 8, 1, 0}), c.status) << c.path;
    if (c.status == kStatusSuccess) {
      EXPECT_NE(Word(scratch), 0u);
      EXPECT_EQ(Call(kOrdinalNtClose, {Word(scratch)}), kStatusSuccess);
    }
  }
}

TEST_F(FileExportsTest, ReadsCompleteBeforeReturningAndFillWritesWords) {
  ASSERT_EQ(Call(kOrdinalNtOpenFile, {scratch, 0x80000000, Attributes("game:\\sub\\data.bin"), scratch + 8, 1, 0}),
            kStatusSuccess);
  const std::uint32_t handle = Word(scratch);
  const std::uint32_t buffer = scratch + 0x200;
  const std::uint32_t block = scratch + 0x10;
  StoreBE64(Host(scratch + 0x20), 10);  // byte offset
  // Asynchronous (APC routine and context given): done on return all the same.
  EXPECT_EQ(Call(kOrdinalNtReadFile, {handle, 0, 2, 0x1234, block, buffer, 4, scratch + 0x20}), kStatusSuccess);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Host(buffer)), 4), "abcd");
  EXPECT_EQ(Word(block), kStatusSuccess);
  EXPECT_EQ(Word(block + 4), 4u);
  // From the file's position on; then the end.
  EXPECT_EQ(Call(kOrdinalNtReadFile, {handle, 0, 0, 0, block, buffer, 8, 0}), kStatusSuccess);
  // The read at offset 10 left the position at 14, and 16 - 14 = 2 bytes remain. A short read
  // still succeeds; the next one, starting at the end, does not.
  EXPECT_EQ(Word(block + 4), 2u);
  EXPECT_EQ(Call(kOrdinalNtReadFile, {handle, 0, 0, 0, block, buffer, 8, 0}), 0xC0000011u);
  // The file is at its end by now, yet the answer is about the buffer, so that is checked first.
  EXPECT_EQ(Call(kOrdinalNtReadFile, {handle, 0, 0, 0, block, 0x10, 8, 0}), kStatusInvalidParameter);
  EXPECT_EQ(Call(kOrdinalNtReadFile, {0x1234, 0, 0, 0, block, buffer, 8, 0}), kStatusInvalidHandle);
  EXPECT_EQ(Call(kOrdinalNtClose, {handle}), kStatusSuccess);

  // 11 bytes hold two whole words; the last 3 bytes are left alone.
  Call(kOrdinalRtlFillMemoryUlong, {buffer, 11, 0xA1B2C3D4});
  EXPECT_EQ(Word(buffer), 0xA1B2C3D4u);
  EXPECT_EQ(Word(buffer + 4), 0xA1B2C3D4u);
  EXPECT_NE(Word(buffer + 8), 0xA1B2C3D4u) << "only whole words";
}

}  // namespace
}  // namespace kuv::kernel::xboxkrnl

namespace kuv::kernel::xam {
namespace {

// One pad: A held, the left stick full left; vibrations recorded.
class FakePadDriver final : public input::InputDriver {
 public:
  explicit FakePadDriver(std::vector<std::pair<std::uint16_t, std::uint16_t>>& vibrations) : vibrations_(vibrations) {}
  void EnumerateDevices(std::vector<input::DeviceInfo>& devices) override { devices.push_back({7, "fake", "fake"}); }
  std::uint32_t GetDeviceState(std::uint32_t, input::InputState* out) override {
    out->gamepad = {.buttons = 0x1000, .left_trigger = 3, .right_trigger = 250, .thumb_lx = -32768, .thumb_ry = 77};
    return input::kErrorSuccess;
  }
  std::uint32_t GetCapabilities(std::uint32_t, input::Capabilities*) override { return input::kErrorSuccess; }
  std::uint32_t SetVibration(std::uint32_t, const input::Vibration& vibration) override {
    vibrations_.emplace_back(vibration.left_motor_speed, vibration.right_motor_speed);
    return input::kErrorSuccess;
  }
  std::uint32_t GetKeystroke(std::uint32_t, input::Keystroke*) override { return input::kErrorEmpty; }

 private:
  std::vector<std::pair<std::uint16_t, std::uint16_t>>& vibrations_;
};

class XamExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RuntimeConfig config;
    config.kernel_initializer = &kuv::kernel::InitializeKernel;
    // The input system gets the fake pad as its one driver, and this is captured to hand over the
    // vibration list.
    config.input_system_factory = [this](bool) -> std::unique_ptr<system::IInputSystem> {
      auto input = std::make_unique<input::InputSystem>();
      input->AddDriver(std::make_unique<FakePadDriver>(vibrations));
      return input;
    };
    ASSERT_EQ(runtime.Setup(qel::test::TestImageInfo(), std::move(config)), kStatusSuccess);
    scratch = runtime.kernel_state()->AllocateKernelMemory(0x1000);
    ASSERT_NE(scratch, 0u);
  }
  std::uint32_t Call(std::uint32_t ordinal, std::uint64_t r3, std::uint64_t r4, std::uint64_t r5 = 0) {
    alignas(64) PPCContext ctx{};
    ctx.r3.u64 = r3;
    ctx.r4.u64 = r4;
    ctx.r5.u64 = r5;
    const runtime::Export* entry = runtime.kernel_state()->export_resolver().GetExportByOrdinal(kModuleName, ordinal);
    EXPECT_NE(entry, nullptr);
    if (entry != nullptr) entry->function(ctx, runtime.memory()->virtual_membase());
    return ctx.r3.u32;
  }
  std::uint8_t* Host(std::uint32_t address) { return runtime.memory()->TranslateVirtual(address); }

  // Declared before runtime and so destroyed after it, which keeps the driver's reference valid.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> vibrations;
  Runtime runtime{"game", "user", "update", "cache", "metadata"};
  std::uint32_t scratch = 0;
};

TEST_F(XamExportsTest, TheControllerReadFillsTheGuestRecordBigEndian) {
  EXPECT_EQ(Call(kOrdinalXamInputGetState, 0, 0, scratch), 0u);
  const std::uint8_t* state = Host(scratch);
  EXPECT_EQ(LoadBE32(state), 1u);
  EXPECT_EQ(LoadBE16(state + 4), 0x1000);
  EXPECT_EQ(state[6], 3);
  EXPECT_EQ(state[7], 250);
  EXPECT_EQ(LoadBE16(state + 8), 0x8000);
  EXPECT_EQ(LoadBE16(state + 14), 77);
  // One device: user 1 has none; a missing or unwritable record is refused.
  EXPECT_EQ(Call(kOrdinalXamInputGetState, 1, 0, scratch + 0x20), input::kErrorDeviceNotConnected);
  EXPECT_EQ(Call(kOrdinalXamInputGetState, 0, 0, 0), 160u);
  // Only 8 bytes lie between this address and the end of the 32-bit space, too few for a record
  // that reaches at least to byte 15.
  EXPECT_EQ(Call(kOrdinalXamInputGetState, 0, 0, 0xFFFFFFF8), 160u);
}

TEST_F(XamExportsTest, VibrationReachesTheDriver) {
  StoreBE16(Host(scratch + 0x40), 0x1234);
  StoreBE16(Host(scratch + 0x42), 0xABCD);
  EXPECT_EQ(Call(kOrdinalXamInputSetState, 0, scratch + 0x40), 0u);
  EXPECT_EQ(vibrations, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x1234, 0xABCD}}));
  EXPECT_EQ(Call(kOrdinalXamInputSetState, 0, 0), 160u);
}

TEST_F(XamExportsTest, WrittenAchievementsAreNotifiedOnceEachInOrder) {
  system::AchievementManager& manager = runtime.kernel_state()->achievement_manager();
  // Lays out eight bytes a record, the user index and then the achievement id, and passes the
  // record count with their address.
  auto write = [&](std::vector<std::pair<std::uint32_t, std::uint32_t>> records) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      StoreBE32(Host(scratch + 0x80 + 8 * i), records[i].first);
      StoreBE32(Host(scratch + 0x84 + 8 * i), records[i].second);
    }
    return Call(kOrdinalXamUserWriteAchievements, records.size(), scratch + 0x80);
  };
  // Posted before anyone listens: it waits for the first callback.
  EXPECT_EQ(write({{0, 3}}), 0u);
  EXPECT_EQ(manager.queued_count(), 1u);
  std::vector<system::AchievementEvent> events;
  const std::uint64_t id = manager.RegisterNotificationCallback(
      [&](const system::AchievementEvent& event) { events.push_back(event); });
  EXPECT_NE(id, 0u);
  // Registering delivers the waiting event at once and empties the queue.
  EXPECT_EQ(manager.queued_count(), 0u);
  EXPECT_EQ(write({{1, 7}, {0, 3}, {0, 9}}), 0u);
  // One event waited and three records were written, but user 0 already had achievement 3. That
  // leaves 3, then 7 for user 1, then 9.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].achievement_id, 3u);
  EXPECT_EQ(events[0].title, "Achievement 3");
  EXPECT_EQ(events[1].user_index, 1u);
  // The text counts players from 1, so user index 1 is Player 2.
  EXPECT_EQ(events[1].description, "Player 2");
  EXPECT_EQ(events[2].achievement_id, 9u);
  EXPECT_TRUE(manager.IsUnlocked(1, 7));
  EXPECT_FALSE(manager.IsUnlocked(0, 7));
  manager.UnregisterCallback(id);
  EXPECT_EQ(write({{0, 11}}), 0u);
  EXPECT_EQ(events.size(), 3u);
  // No records, too many, or records outside guest memory are refused.
  EXPECT_EQ(Call(kOrdinalXamUserWriteAchievements, 0, scratch + 0x80), 160u);
  EXPECT_EQ(Call(kOrdinalXamUserWriteAchievements, kMaxAchievementsPerWrite + 1, scratch + 0x80), 160u);
  // Two records need 16 bytes, and only 8 are left from this address on.
  EXPECT_EQ(Call(kOrdinalXamUserWriteAchievements, 2, 0xFFFFFFF8), 160u);
  EXPECT_EQ(Call(kOrdinalXamUserWriteAchievements, 1, 0), 160u);
}

}  // namespace
}  // namespace kuv::kernel::xam
