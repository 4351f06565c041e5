#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "native_graphics/hooks/fences/native_worker_startup.h"
#include "native_graphics/hooks/override_boundary.h"
#include "test_support/guest_register_routines.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

// The ring mask is placed in the device before a run, and the initialisation must copy the same
// value into its worker field.
constexpr std::uint32_t kDevice = 0x82100000;
constexpr std::uint32_t kRingMask = 0x3FF;

struct ThreadCall {
  std::uint32_t handle_address, stack, id_address, startup, start, parameter, flags, lr;
};

class WorkerStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const PPCFuncMapping kRegisterRoutines[] = {
        {kGuestWorkerSaveRegisters, &test::GuestRegisterSave<kGuestWorkerSaveRegisters>},
        {kGuestWorkerRestoreRegisters, &test::GuestRegisterRestore<kGuestWorkerRestoreRegisters>},
        {kGuestDefaultsSaveRegisters, &test::GuestRegisterSave<kGuestDefaultsSaveRegisters>},
        {kGuestDefaultsRestoreRegisters, &test::GuestRegisterRestore<kGuestDefaultsRestoreRegisters>},
        {0, nullptr}};
    world.Start(test::GuestTestImage(kRegisterRoutines));
    test::GuestRegisterRoutineCalls::calls.clear();
    test::GuestRegisterRoutineCalls::save_returns.clear();
    world.SetWord(kDevice + kDeviceRingMaskOffset, kRingMask);
    // The call is recorded before the refusal is decided, so a refused creation shows up in
    // threads but gets no handle, no id and no priority call.
    api.create_thread = [this](PPCContext& ctx, std::uint8_t*) {
      threads.push_back({ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32, ctx.r8.u32, ctx.r9.u32,
                         static_cast<std::uint32_t>(ctx.lr)});
      if (threads.size() == fail_at) {
        // A status with the top bit set is a failure in the NTSTATUS convention; success is 0.
        ctx.r3.u64 = 0xC0000017;
        return;
      }
      // Handles count up from 0x1001 and ids from 0x41. The priority check uses the handles to
      // show that each priority went to the thread just created.
      world.SetWord(ctx.r3.u32, 0x1000 + static_cast<std::uint32_t>(threads.size()));
      world.SetWord(ctx.r5.u32, 0x40 + static_cast<std::uint32_t>(threads.size()));
      ctx.r3.u64 = 0;
    };
    api.set_base_priority = [this](PPCContext& ctx, std::uint8_t*) {
      priorities.emplace_back(ctx.r3.u32, ctx.r4.u32);
      EXPECT_EQ(ctx.lr, 0x8214EFC8u);
      ctx.r3.u64 = 8;
    };
  }
  void TearDown() override { world.Stop(); }

  // Sets the flags and runs the body directly. The register checks sit here, so they also cover
  // the skipped and refused starts.
  PPCContext Init(std::uint32_t flags) {
    world.SetWord(kDevice + kDeviceWorkerFlagsOffset, flags);
    PPCContext ctx{};
    ctx.r1.u64 = test::kGuestStackTop;
    ctx.r3.u64 = kDevice;
    ctx.r31.u64 = 0x1234;
    RunGuestBody8214EE50(ctx, world.base(), api);
    EXPECT_EQ(ctx.r1.u64, test::kGuestStackTop) << "the frame is closed again";
    EXPECT_EQ(ctx.r31.u64, 0x1234u);
    return ctx;
  }
  // Slots are indexed by CPU number and not by creation order, so CPU 5 keeps slot 5 even as the
  // third thread started.
  std::uint32_t Slot(std::uint32_t cpu) const { return kDevice + kDeviceWorkerSlotsOffset + kWorkerSlotSize * cpu; }

  test::GuestTestWorld world;
  NativeWorkerThreadApi api;
  std::vector<ThreadCall> threads;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> priorities;
  // Counts creations from 1, so 2 refuses the second. With 0 nothing is refused, because the
  // vector already holds an entry when it is compared.
  std::size_t fail_at = 0;
};

// The top byte of the flags selects the CPUs, so 0x2A000000 asks for 1, 3 and 5, and the bit 0x100
// skips the start and still returns 1. A refusal ends the loop: with CPU 1 refused, CPU 2 is not
// tried, one thread has started and the result is 0.
TEST_F(WorkerStartupTest, OneThreadPerRequestedCpuWithConsecutiveWindows) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    std::size_t fail_at;
    std::vector<std::uint32_t> cpus;  // creations asked for, in order
    std::size_t started;
    std::uint64_t result;
  };
  const Case cases[] = {
      {"CPUs 0 to 2", 0x07000000, 0, {0, 1, 2}, 3, 1},
      {"CPUs 1, 3 and 5", 0x2A000000, 0, {1, 3, 5}, 3, 1},
      {"the demo's two", 0x03000000, 0, {0, 1}, 2, 1},
      {"CPU 1 refused", 0x07000000, 2, {0, 1}, 1, 0},
      {"skipped", 0x07000100, 0, {}, 0, 1},
      {"none asked for", 0x00000000, 0, {}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    threads.clear();
    priorities.clear();
    fail_at = c.fail_at;
    // A value the initialisation does not write itself, so a skipped start can be told from one
    // that ran.
    world.SetWord(kDevice + kDeviceWorkerStateOffset, 0x5A5A5A5A);
    const PPCContext after = Init(c.flags);
    EXPECT_EQ(after.r3.u64, c.result);
    ASSERT_EQ(threads.size(), c.cpus.size());
    for (std::size_t n = 0; n < threads.size(); ++n) {
      const std::uint32_t cpu = c.cpus[n];
      const std::uint32_t slot = Slot(cpu);
      const ThreadCall& call = threads[n];
      // These checks include the slot of a refused creation, so its fields must be filled even
      // though no thread runs on it.
      EXPECT_EQ(call.handle_address, slot + 48);
      EXPECT_EQ(call.stack, 0x8000u);
      EXPECT_EQ(call.id_address, slot + 52);
      EXPECT_EQ(call.startup, 0u);
      EXPECT_EQ(call.start, kGuestWorkerThreadStart);
      EXPECT_EQ(call.parameter, slot);
      // The CPU is chosen by a bit in the top byte of the creation flags: CPU 5 gives 0x20000080.
      EXPECT_EQ(call.flags, ((1u << cpu) << 24) | 0x80u);
      EXPECT_EQ(call.lr, 0x8214EFB4u);
      // Windows are handed out in creation order, without gaps for CPUs left out. For CPUs 1, 3
      // and 5 the last window starts at 0x7F110000.
      const std::uint32_t window = 0x7F100000u + 0x8000u * static_cast<std::uint32_t>(n);
      EXPECT_EQ(world.Word(slot), kDevice + kDeviceWorkerRecordOffset);
      EXPECT_EQ(world.Word(slot + 4), cpu);
      EXPECT_EQ(world.Word(slot + 8), window);
      EXPECT_EQ(world.Word(slot + 16), window);
      EXPECT_EQ(world.Word(slot + 20), window + 0x8000u);
      // For CPU 5 the offset is 640, or 0x280, and the sum is 0xC0000282. The word at slot + 28
      // keeps the plain address 0x7F000280.
      EXPECT_EQ(world.Word(slot + 24), ((0x7F000000u + 128u * cpu) | 2u) + 0x41000000u);
      EXPECT_EQ(world.Word(slot + 28), 0x7F000000u + 128u * cpu);
      EXPECT_EQ(world.Word(slot + 32 + 8), slot + 40) << "the slot event's wait list points to itself";
      EXPECT_EQ(world.Word(slot + 32 + 12), slot + 40);
    }
    ASSERT_EQ(priorities.size(), c.started);
    for (std::size_t n = 0; n < priorities.size(); ++n) {
      EXPECT_EQ(priorities[n], (std::pair<std::uint32_t, std::uint32_t>{0x1001u + static_cast<std::uint32_t>(n), 17u}));
    }
    if (c.flags & 0x100) {
      EXPECT_EQ(world.Word(kDevice + kDeviceWorkerStateOffset), 0x5A5A5A5Au) << "a skipped start writes nothing";
      continue;
    }
    EXPECT_EQ(world.Word(kDevice + kDeviceWorkerStateOffset), 0xC0000000u);
    EXPECT_EQ(world.Word(kDevice + kDeviceWorkerRingMaskOffset), kRingMask);
    EXPECT_EQ(world.Word(kDevice + kDeviceWindowBaseOffset), 0x7F100000u);
    EXPECT_EQ(world.Word(kDevice + kDeviceWorkerEventOffset + 8), kDevice + kDeviceWorkerEventOffset + 8);
    // With CPU 1 refused this word still holds 1, so it names the last CPU tried, whether or not
    // its thread started.
    if (!c.cpus.empty()) {
      EXPECT_EQ(world.Word(kDevice + kDeviceLastStartedCpuOffset), c.cpus.back());
    }
  }
}

// Both copies open and close their frames through the guest's register
// routines, which give the caller's LR back.
TEST_F(WorkerStartupTest, BothCopiesSaveAndRestoreThroughTheGuestsRegisterRoutines) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    bool defaults;
    std::uint32_t save, restore, save_return;
  };
  // The skipped start is listed because it must also open and close its frame. The expected save
  // returns lie 8 bytes past the start of each body, as with 0x8214EE50 and 0x8214EE58.
  const Case cases[] = {
      {"worker initialisation", 0x01000000, false, kGuestWorkerSaveRegisters, kGuestWorkerRestoreRegisters,
       0x8214EE58},
      {"skipped worker initialisation", kWorkerSkipFlag, false, kGuestWorkerSaveRegisters,
       kGuestWorkerRestoreRegisters, 0x8214EE58},
      {"device defaults", 0, true, kGuestDefaultsSaveRegisters, kGuestDefaultsRestoreRegisters, 0x8214F000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::GuestRegisterRoutineCalls::calls.clear();
    world.SetWord(kDevice + kDeviceWorkerFlagsOffset, c.flags);
    PPCContext ctx{};
    ctx.r1.u64 = test::kGuestStackTop;
    ctx.r3.u64 = kDevice;
    ctx.r31.u64 = 0x1234;
    ctx.lr = 0x821A8868;
    if (c.defaults) {
      RunGuestBody8214EFF8(ctx, world.base());
    } else {
      RunGuestBody8214EE50(ctx, world.base(), api);
    }
    EXPECT_EQ(test::GuestRegisterRoutineCalls::calls[c.save], 1);
    EXPECT_EQ(test::GuestRegisterRoutineCalls::calls[c.restore], 1);
    // A third entry would mean that the body had also gone through the other routine's save or
    // restore.
    EXPECT_EQ(test::GuestRegisterRoutineCalls::calls.size(), 2u);
    EXPECT_EQ(test::GuestRegisterRoutineCalls::save_returns[c.save], c.save_return);
    EXPECT_EQ(ctx.lr, 0x821A8868u) << "the restore routine gives the caller's LR back";
    EXPECT_EQ(ctx.r1.u64, test::kGuestStackTop);
    EXPECT_EQ(ctx.r31.u64, 0x1234u);
  }
}

TEST_F(WorkerStartupTest, TheDefaultsWriteTheTableAndKeepTheDevice) {
  // The upper bits must survive, so the words start with a pattern there. In the first table the
  // low bits go from 3 to 0, in the second from 2 to 1, and the 0xABCD0000 part stays.
  for (std::uint32_t k = 0; k < 26; ++k) world.SetWord(kDevice + 0x400 + 24 * k, 0xABCD0003);
  for (std::uint32_t k = 0; k < 18; ++k) world.SetWord(kDevice + 0x670 + 8 * k, 0xABCD0002);
  // These two words are added to and not replaced: 1 becomes 0x00080001 and 2 becomes 0x00010002.
  world.SetWord(kDevice + 0x28C4, 0x1);
  world.SetWord(kDevice + 0x28C8, 0x2);
  PPCContext ctx{};
  ctx.r1.u64 = test::kGuestStackTop;
  ctx.r3.u64 = kDevice;
  RunGuestBody8214EFF8(ctx, world.base());
  EXPECT_EQ(ctx.r3.u64, kDevice);
  EXPECT_EQ(ctx.r1.u64, test::kGuestStackTop);
  EXPECT_EQ(world.U64(kDevice + kDeviceTrackedRangeOffset), kTrackedRangeEmpty) << "no tracked range";
  for (std::uint32_t k = 0; k < 26; ++k) EXPECT_EQ(world.Word(kDevice + 0x400 + 24 * k), 0xABCD0000u) << k;
  for (std::uint32_t k = 0; k < 18; ++k) EXPECT_EQ(world.Word(kDevice + 0x670 + 8 * k), 0xABCD0001u) << k;
  struct Word {
    std::uint32_t offset, value;
  };
  const Word words[] = {{0x28EC, 0x8},        {0x283C, 0x20002000}, {0x2904, 0xE},        {0x2954, 0x000FF000},
                        {0x2990, 0xE},        {0x2958, 0x000FF100}, {0x284C, 0x00FFFFFF}, {0x28D4, 4},
                        {0x2940, 4},          {0x2994, 16},         {0x29C8, 2},          {0x28C4, 0x00080001},
                        {0x28C8, 0x00010002}, {0x2A24, 14}};
  for (const Word& word : words) EXPECT_EQ(world.Word(kDevice + word.offset), word.value) << std::hex << word.offset;
  // The first 40 bytes of the device end up with their bits all set.
  for (std::uint32_t word = 0; word < 5; ++word) EXPECT_EQ(world.U64(kDevice + 8 * word), ~std::uint64_t{0});
}

// The guest's own routines, as the overrides find them in the table.
int g_guest_inits = 0;
// The value 0x66 in r3 tells the guest's answer apart from the native copy's 0 or 1.
void GuestWorkerInit(PPCContext& ctx, std::uint8_t*) {
  ++g_guest_inits;
  ctx.r3.u64 = 0x66;
}
void GuestDefaults(PPCContext&, std::uint8_t*) {}

// The override refuses in three ways: a device so high that its fields pass 4 GiB, memory that is
// not committed, and an image without the thread export. Each time the guest's routine must run
// exactly once in its place.
TEST(WorkerStartupOverrideTest, ADeviceTheCopyCannotWriteOrAMissingKernelLeavesTheCallToTheGuest) {
  static const PPCFuncMapping kRoutines[] = {
      {kGuestWorkerInitialization, &GuestWorkerInit}, {kGuestDeviceDefaults, &GuestDefaults}, {0, nullptr}};
  test::GuestTestWorld world;
  world.Start(test::GuestTestImage(kRoutines));
  // The override is installed after the image is up, since it stands in front of the routine found
  // in the table.
  ASSERT_TRUE(InstallNativeWorkerStartupOverrides());
  ResetNativeOverridesStoppedForTest();
  struct Case {
    const char* name;
    std::uint32_t device;
    const char* message;
  };
  const Case cases[] = {
      {"past the address space", 0xFFFFF000, "guest shader reference overflow"},
      {"not committed", 0x90000000, ""},
      {"no kernel thread export", kDevice, "guest kernel export ExCreateThread missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qel::test::LogCapture log;
    g_guest_inits = 0;
    PPCContext ctx{};
    ctx.r3.u64 = c.device;
    EXPECT_EQ(world.Call(kGuestWorkerInitialization, ctx).r3.u64, 0x66u) << "the guest's routine answered";
    EXPECT_EQ(g_guest_inits, 1);
    EXPECT_TRUE(log.Contains(c.message)) << log.Text();
    // This line belongs to a native start that went through, so it must be missing after a
    // refusal.
    EXPECT_FALSE(log.Contains("Native worker initialization:"));
    // A refused call affects only itself; the other overrides have to stay in force.
    EXPECT_FALSE(NativeOverridesStopped());
  }
  world.Stop();
}

}  // namespace
}  // namespace qel::native
