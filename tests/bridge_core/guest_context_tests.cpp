/*
 * Tests the glue through which native code calls translated guest functions and is called like
 * one. RecordCall stands in for a guest function and leaves the registers it saw in g_seen, which
 * the tests compare with what they passed in. The fixture sets up guest memory and the function
 * table around each test. From there the tests go from single calls through stack frames to a
 * whole continuation, and end with scratch calls that have a context of their own. Order matters
 * in a continuation: save, push, body, pop, restore.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "kuv/system/xthread.h"
#include "native_graphics/bridge/guest_context.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kReserveCommit = kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit;
constexpr std::uint32_t kReadWrite = kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite;

// The title's layout: the code range, 64 KiB of table slots past it, and
// the table right after the image.
kuv::PPCImageInfo TitleImageInfo() {
  // Static because info keeps referring to the array after the function returns.
  static const PPCFuncMapping kNoFunctions[] = {{0, nullptr}};
  kuv::PPCImageInfo info;
  // The code ends at 0x8254D7B8, and 64 KiB more of slots bring the table's limit to 0x8255D7B8.
  // The image ends at 0x825A0000, where the table starts.
  info.code_base = 0x820A0000;
  info.code_size = 0x4AD7B8;
  info.image_base = 0x82000000;
  info.image_size = 0x5A0000;
  info.func_mappings = kNoFunctions;
  return info;
}

// What the last call of RecordCall saw.
struct SeenCall {
  int calls = 0;
  std::uint64_t lr = 0;
  std::uint64_t ctr = 0;
  std::uint64_t r3 = 0;
};
// A guest function gets nothing but the context and the memory base, so what it saw has to travel
// through a global.
SeenCall g_seen;

void RecordCall(PPCContext& ctx, std::uint8_t*) {
  ++g_seen.calls;
  g_seen.lr = ctx.lr;
  g_seen.ctr = ctx.ctr;
  g_seen.r3 = ctx.r3.u64;
  // Changes r3 so that a test can tell that the caller's own context was passed and not a copy.
  ctx.r3.u64 += 1;
}

class GuestContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kuv::runtime::InitializeFunctionTable(memory, TitleImageInfo()));
    g_seen = {};
  }
  // Runs before the fixture's members are destroyed, so the table is shut down while memory still
  // exists.
  void TearDown() override { kuv::runtime::ShutdownFunctionTable(); }

  std::uint8_t* base() { return memory.virtual_membase(); }
  // A failed ASSERT returns from this helper only. The calling test goes on, with the failure
  // recorded.
  void Commit(std::uint32_t address, std::uint32_t size) {
    kuv::memory::BaseHeap* heap = memory.LookupHeap(address);
    ASSERT_NE(heap, nullptr);
    ASSERT_TRUE(heap->AllocFixed(address, size, kReserveCommit, kReadWrite)) << std::hex << address;
  }
  // Where translated code reads the host pointer of `target`.
  void PutTableEntry(std::uint32_t target, PPCFunc* function) {
    // A slot takes 8 bytes for each 4-byte instruction, hence the offset times 2: target
    // 0x8255D7B4 is 0x4BD7B4 past the code base, and its slot is at 0x825A0000 + 0x97AF68 =
    // 0x82F1AF68. The memcpy also allows for targets that aren't multiples of 4, whose slots are
    // unaligned.
    std::memcpy(base() + 0x825A0000 + std::uint64_t{target - 0x820A0000} * 2, &function, sizeof(function));
  }

  kuv::memory::Memory memory;
};

TEST_F(GuestContextTest, IndirectCallsUseTheTableInItsRangeAndTheResolverOtherwise) {
  struct Case {
    std::uint32_t target;
    bool table_entry;  // an entry is put at the table position of the target
    bool via_table;
  };
  // 0x8255D7B7 is the last address inside the table's range and 0x8255D7B8 the first outside.
  // 0x8209FFFC lies one instruction below the code base.
  const Case cases[] = {
      {0x820A0000, true, true},   {0x8255D7B4, true, true},   {0x8255D7B7, true, true}, {0x8255D7B8, false, false},
      {0x8209FFFC, false, false}, {0x82100000, false, false},  // inside the range, null entry
  };
  qel::test::LogCapture log;
  for (const Case& c : cases) {
    if (c.table_entry) PutTableEntry(c.target, &RecordCall);
    g_seen = {};
    alignas(64) PPCContext ctx{};
    ctx.r3.u64 = 7;
    if (c.via_table) {
      CallGuestIndirect(ctx, base(), c.target, 0x82001234);
      EXPECT_EQ(g_seen.calls, 1) << std::hex << c.target;
      EXPECT_EQ(g_seen.lr, 0x82001234u);
      EXPECT_EQ(g_seen.ctr, c.target);
      EXPECT_EQ(ctx.r3.u64, 8u);
      EXPECT_EQ(ctx.indirect_call_target, 0u) << std::hex << c.target;
      // The slot of 0x8255D7B7 begins 6 bytes after that of 0x8255D7B4 and overlaps it, so an
      // entry is cleared before the next case.
      PutTableEntry(c.target, nullptr);
      continue;
    }
    // The stand-in resolver ends the guest thread for untranslated targets.
    EXPECT_THROW(CallGuestIndirect(ctx, base(), c.target, 0x82001234), kuv::system::GuestThreadExit);
    EXPECT_EQ(g_seen.calls, 0);
    // The context outlives the exception and still names the failed target, in
    // indirect_call_target as well as in CTR. After a call through the table the former is 0.
    EXPECT_EQ(ctx.indirect_call_target, c.target) << std::hex << c.target;
    EXPECT_EQ(ctx.ctr, c.target);
  }
}

TEST_F(GuestContextTest, DirectCallsSetTheLinkRegisterAndSeeOverrides) {
  // The table case above finds this address with a null entry, so it is the override that gives
  // the call something to run.
  constexpr std::uint32_t kTarget = 0x82100000;
  ASSERT_EQ(kuv::runtime::InstallOverride(kTarget, &RecordCall), nullptr);
  alignas(64) PPCContext ctx{};
  ctx.ctr = 0x55;
  ctx.r3.u64 = 1;
  CallGuestAddress(ctx, base(), kTarget, 0x82004444);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.lr, 0x82004444u);
  EXPECT_EQ(g_seen.ctr, 0x55u);  // a direct call leaves CTR alone
  EXPECT_EQ(ctx.r3.u64, 2u);

  CallGuestFunction(ctx, base(), &RecordCall, 0x82008888);
  EXPECT_EQ(g_seen.lr, 0x82008888u);
  EXPECT_EQ(ctx.r3.u64, 3u);
}

TEST_F(GuestContextTest, FramesKeepTheBackChainUnderTheTranslatedAddressRule) {
  Commit(0xE0000000, 0x1000);
  alignas(64) PPCContext ctx{};
  // 0xB0 is 176, so the push lands exactly on 0xE0000000. From that address on, the host address
  // has 0x1000 added, and the back chain must be stored there for translated code to find it.
  ctx.r1.u64 = 0xE00000B0;
  PushGuestFrame(ctx, base(), 176);
  EXPECT_EQ(ctx.r1.u64, 0xE0000000u);
  EXPECT_EQ(kuv::LoadBE32(base() + 0xE0000000ull + 0x1000), 0xE00000B0u);
  EXPECT_EQ(memory.TranslateVirtual(0xE0000000), base() + 0xE0000000ull + 0x1000);
  PopGuestFrame(ctx, 176);
  EXPECT_EQ(ctx.r1.u64, 0xE00000B0u);
}

// Stand-ins for the guest's register save and restore helpers: they keep
// the incoming link register (r12) at r1 - 8 and load it back into LR.
void SaveHelper(PPCContext& ctx, std::uint8_t* base) {
  // Runs before the frame is pushed, so the slots lie below the caller's r1. Once 144 bytes are
  // pushed, they are at r1 + 136 and r1 + 128, inside the new frame.
  StoreGuestU64(base, ctx.r1.u32 - 8, ctx.r12.u64);
  StoreGuestU64(base, ctx.r1.u32 - 16, ctx.r31.u64);
}
// Needs r1 as it was during SaveHelper, so the frame has to be popped first.
void RestoreHelper(PPCContext& ctx, std::uint8_t* base) {
  ctx.r12.u64 = kuv::LoadBE64(GuestHostAddress(base, ctx.r1.u32 - 8));
  ctx.lr = ctx.r12.u64;
  ctx.r31.u64 = kuv::LoadBE64(GuestHostAddress(base, ctx.r1.u32 - 16));
}

// A re-emitted body with a 144-byte frame that calls RecordCall.
void Continuation(PPCContext& ctx, std::uint8_t* base) {
  // The test leaves r12 at 0 but expects the entry LR in the save slot, so this call must move LR
  // to r12 before SaveHelper runs.
  EnterGuestContinuation(ctx, base, &SaveHelper, 0x82300010);
  PushGuestFrame(ctx, base, 144);
  ctx.r31.u64 = 0xAB;  // callee-saved, as the guest body uses it
  // Overwrites LR with 0x82300020, which is why the entry value has to come back from the stack.
  CallGuestFunction(ctx, base, &RecordCall, 0x82300020);
  PopGuestFrame(ctx, 144);
  LeaveGuestContinuation(ctx, base, &RestoreHelper);
}

TEST_F(GuestContextTest, AContinuationReturnsWithTheStackAndRegistersOfItsEntry) {
  Commit(0x80010000, 0x1000);
  alignas(64) PPCContext ctx{};
  ctx.r1.u64 = 0x80010800;
  ctx.lr = 0x82200000;
  ctx.r31.u64 = 0x31;
  ctx.r3.u64 = 4;
  Continuation(ctx, base());
  EXPECT_EQ(ctx.r1.u64, 0x80010800u);
  EXPECT_EQ(ctx.lr, 0x82200000u);
  EXPECT_EQ(ctx.r31.u64, 0x31u);
  EXPECT_EQ(ctx.r3.u64, 5u);
  EXPECT_EQ(g_seen.lr, 0x82300020u);
  // Popping doesn't clear the frame, so the back chain can still be read at 0x80010770.
  EXPECT_EQ(LoadGuestU32(base(), 0x80010800 - 144), 0x80010800u);
  EXPECT_EQ(kuv::LoadBE64(GuestHostAddress(base(), 0x80010800 - 8)), 0x82200000u);
}

TEST_F(GuestContextTest, AScratchCallOutsideAGuestThreadStartsFromZero) {
  // No memory is committed at 0x80030000, as RecordCall doesn't touch the stack.
  ScratchGuestCall call(0x80030000);
  call.context().r3.u64 = 41;
  call.Call(base(), &RecordCall);
  EXPECT_EQ(call.context().r3.u64, 42u);
  EXPECT_EQ(call.context().r1.u64, 0x80030000u);
  EXPECT_EQ(call.context().r13.u64, 0u);
  EXPECT_EQ(call.context().fpscr, kuv::system::kDefaultFpControl);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&call.context()) % 64, 0u);
}

// Borrows two fields of g_seen: r3 receives the r13 it was called with, and ctr the FPSCR.
void ClearsFlushToZero(PPCContext& ctx, std::uint8_t*) {
  g_seen.r3 = ctx.r13.u64;
  g_seen.ctr = ctx.fpscr;
  ctx.fpscr &= ~kPPCVectorFpMask;
  ctx.r3.u64 = 0x600D;
}

TEST_F(GuestContextTest, AScratchCallTakesTheGuestThreadsR13AndFpControlAndHandsTheFpControlBack) {
  kuv::runtime::ExportResolver exports;
  kuv::system::KernelState kernel(nullptr, memory, exports);
  std::uint64_t thread_r13 = 0;
  std::uint32_t fp_after = 0;
  std::uint64_t result = 0;
  kuv::system::XThread::CreateParams params;
  params.name = "scratch call";
  params.host_entry = [&](PPCContext& ctx, std::uint8_t* membase) {
    ctx.r13.u64 = 0x7000;
    // The mask bits are set on top of the default, so the callee's clearing of them leaves a
    // visible difference. The thread must end up with the plain default again.
    ctx.fpscr = kuv::system::kDefaultFpControl | kPPCVectorFpMask;
    thread_r13 = ctx.r13.u64;
    ScratchGuestCall call(0x80030000);
    call.Call(membase, &ClearsFlushToZero);
    result = call.context().r3.u64;
    // Read while call is still in scope, so the hand-back has to happen in Call itself and not in
    // the destructor.
    fp_after = kuv::system::XThread::GetCurrentThread()->context()->fpscr;
  };
  auto thread = kuv::system::XThread::Create(kernel, std::move(params));
  ASSERT_TRUE(thread);
  thread->Resume();
  // The entry function writes to locals of this test by reference, so they may be read only after
  // the thread has ended.
  ASSERT_TRUE(thread->WaitForEnd(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  EXPECT_EQ(g_seen.r3, thread_r13);
  EXPECT_EQ(g_seen.ctr, kuv::system::kDefaultFpControl | kPPCVectorFpMask);
  EXPECT_EQ(fp_after, kuv::system::kDefaultFpControl);
  EXPECT_EQ(result, 0x600Du);
}

}  // namespace
}  // namespace qel::native
