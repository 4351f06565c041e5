/*
 * Checks how guest code addresses lead to host functions through a table of pointers in guest
 * memory, set up on a fresh Memory for each fixture test. CallIndirect runs what the slot holds,
 * or the call ends the guest thread by throwing GuestThreadExit. Slots are also read straight from
 * memory and compared with what the runtime's functions report. The last two tests cover refused
 * table setups and loads from the device window.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "kuv/memory/memory.h"
#include "kuv/runtime/function_table.h"
#include "kuv/runtime/mmio_handler.h"
#include "kuv/system/xthread.h"
#include "runtime_test_image.h"
#include "test_support/log_capture.h"

namespace kuv::runtime {
namespace {

using namespace qel::test;

void OverrideAddsTen(PPCContext& ctx, std::uint8_t* base);
// Holds what InstallOverride returned, in a global because a plain function pointer cannot capture
// it. It must be set before OverrideAddsTen runs.
PPCFunc* g_original_add_one = nullptr;

void OverrideAddsTen(PPCContext& ctx, std::uint8_t* base) {
  // 9 here and 1 from the original make ten, so calling with 5 gives 15 only if both ran.
  ctx.r3.u64 += 9;
  g_original_add_one(ctx, base);
}

void OverrideReturnsZero(PPCContext& ctx, std::uint8_t*) { ctx.r3.u64 = 0; }

class FunctionTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitializeFunctionTable(memory, TestImageInfo())); }
  void TearDown() override { ShutdownFunctionTable(); }

  // Reads a slot without the runtime's help. Each 4-byte guest instruction has an 8-byte pointer,
  // so the code offset is doubled: offset 0x10 is at table offset 0x20. The address must lie in
  // the range the table covers.
  PPCFunc* Slot(std::uint32_t guest_address) {
    PPCFunc* function = nullptr;
    std::memcpy(&function, memory.virtual_membase() + kTestTableAddress + (guest_address - kTestCodeBase) * 2,
                sizeof(function));
    return function;
  }
  std::uint64_t Call(std::uint32_t target, std::uint64_t r3) {
    alignas(64) PPCContext ctx{};
    ctx.r3.u64 = r3;
    CallIndirect(ctx, memory.virtual_membase(), target);
    return ctx.r3.u64;
  }

  memory::Memory memory;
};

TEST_F(FunctionTableTest, LivesInGuestMemoryAfterTheImageAndKeepsGuestAllocationsOut) {
  EXPECT_EQ(FunctionTableAddress(TestImageInfo()), kTestTableAddress);
  EXPECT_EQ(Slot(kGuestAddOne), GetOriginalFunction(kGuestAddOne));
  EXPECT_NE(Slot(kGuestLastSlot), nullptr);
  EXPECT_EQ(Slot(kGuestNoFunction), nullptr);

  memory::BaseHeap* heap = memory.LookupHeap(kTestTableAddress);
  ASSERT_NE(heap, nullptr);
  memory::HeapAllocationInfo info;
  ASSERT_TRUE(heap->QueryRegionInfo(kTestTableAddress, info));
  EXPECT_EQ(info.state, memory::kMemoryAllocationCommit);
  EXPECT_EQ(info.allocation_base, kTestTableAddress);
  // Slots for 64 KiB past the code, which translated code also looks up.
  EXPECT_EQ(info.allocation_size, (kTestCodeSize + 0x10000) * 2);
  // Guest allocations inside the table must be refused, or guest data could overwrite host
  // function pointers.
  EXPECT_FALSE(heap->AllocFixed(kTestTableAddress + 0x1000, 0x1000, memory::kMemoryAllocationReserve,
                                memory::kMemoryProtectRead));
}

TEST_F(FunctionTableTest, IndirectCallsUseTheTableAndTheResolverOtherwise) {
  struct Case {
    std::uint32_t target;
    bool translated;
    std::uint64_t r3_after;
  };
  // The untranslated targets are an empty slot, the addresses just below and just past the code,
  // and one far away; their r3_after is not compared. For kTestCodeBase - 4 the doubled offset
  // would be -8, in front of the table.
  const Case cases[] = {
      {kGuestAddOne, true, 42},      {kGuestLastSlot, true, kLastSlotResult},   {kGuestNoFunction, false, 0},
      {kTestCodeBase - 4, false, 0}, {kTestCodeBase + kTestCodeSize, false, 0}, {0x00001000, false, 0},
  };
  LogCapture log;
  for (const Case& c : cases) {
    alignas(64) PPCContext ctx{};
    ctx.r3.u64 = 41;
    // An untranslated target also resolves to a function, not to null; the failure comes when it
    // is called.
    EXPECT_NE(ResolveIndirectFunction(c.target), nullptr) << std::hex << c.target;
    if (c.translated) {
      CallIndirect(ctx, memory.virtual_membase(), c.target);
      EXPECT_EQ(ctx.r3.u64, c.r3_after) << std::hex << c.target;
      EXPECT_EQ(ResolveIndirectFunction(c.target), Slot(c.target));
      continue;
    }
    try {
      CallIndirect(ctx, memory.virtual_membase(), c.target);
      ADD_FAILURE() << "an untranslated call returned: " << std::hex << c.target;
    } catch (const system::GuestThreadExit& exit) {
      EXPECT_EQ(exit.exit_code(), kUntranslatedCallExitCode);
    }
    EXPECT_EQ(ctx.indirect_call_target, c.target);
    EXPECT_TRUE(log.Contains(fmt::format("untranslated guest function {:08X} called", c.target))) << log.Text();
  }
}

TEST_F(FunctionTableTest, AnUntranslatedAddressIsLoggedOncePerAddress) {
  LogCapture log;
  for (int i = 0; i < 3; ++i) {
    EXPECT_THROW(Call(kGuestNoFunction, 0), system::GuestThreadExit);
    EXPECT_THROW(Call(kGuestNoFunction + 4, 0), system::GuestThreadExit);
  }
  const std::string text = log.Text();
  const auto count = [&](const std::string& line) {
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  // Six calls to two addresses give one line each. Another test calls kGuestNoFunction as well, so
  // in a shared process the record of logged addresses has to start empty with a new table.
  EXPECT_EQ(count(fmt::format("untranslated guest function {:08X} called", kGuestNoFunction)), 1u);
  EXPECT_EQ(count(fmt::format("untranslated guest function {:08X} called", kGuestNoFunction + 4)), 1u);
}

TEST_F(FunctionTableTest, TheFirstUntranslatedCallIsToldToTheHandlerOnce) {
  std::vector<std::uint32_t> told;
  SetUntranslatedCallHandler([&](std::uint32_t address) { told.push_back(address); });
  EXPECT_THROW(Call(kGuestNoFunction, 0), system::GuestThreadExit);
  EXPECT_THROW(Call(kGuestNoFunction + 4, 0), system::GuestThreadExit);
  EXPECT_THROW(Call(kGuestNoFunction, 0), system::GuestThreadExit);
  // The limit is not per address: kGuestNoFunction + 4 is new, yet the handler is not told of it.
  EXPECT_EQ(told, std::vector<std::uint32_t>{kGuestNoFunction});

  // A handler that throws still ends the guest thread the usual way.
  SetUntranslatedCallHandler([](std::uint32_t) { throw std::runtime_error("no window"); });
  EXPECT_THROW(Call(kGuestNoFunction, 0), system::GuestThreadExit);
  SetUntranslatedCallHandler({});
  EXPECT_THROW(Call(kGuestNoFunction, 0), system::GuestThreadExit);
}

TEST_F(FunctionTableTest, AnOverrideTakesTheSlotAndCanCallTheOriginal) {
  PPCFunc* const original = GetOriginalFunction(kGuestAddOne);
  ASSERT_NE(original, nullptr);
  g_original_add_one = InstallOverride(kGuestAddOne, &OverrideAddsTen);
  EXPECT_EQ(g_original_add_one, original);
  EXPECT_EQ(Slot(kGuestAddOne), &OverrideAddsTen);
  EXPECT_EQ(ResolveIndirectFunction(kGuestAddOne), &OverrideAddsTen);
  EXPECT_EQ(Call(kGuestAddOne, 5), 15u);

  // A second override gets the first; the image's function stays known.
  EXPECT_EQ(InstallOverride(kGuestAddOne, &OverrideReturnsZero), &OverrideAddsTen);
  EXPECT_EQ(GetOriginalFunction(kGuestAddOne), original);
  EXPECT_EQ(Call(kGuestAddOne, 5), 0u);

  // An empty slot can be overridden; there is no original.
  EXPECT_EQ(InstallOverride(kGuestNoFunction, &OverrideReturnsZero), nullptr);
  EXPECT_EQ(GetOriginalFunction(kGuestNoFunction), nullptr);
  EXPECT_EQ(Call(kGuestNoFunction, 5), 0u);

  LogCapture log;
  // The table has slots here, but the code has ended, so the install is refused. Null alone does
  // not show that, since an empty slot gives null as well; the log and the resolver do.
  EXPECT_EQ(InstallOverride(kTestCodeBase + kTestCodeSize, &OverrideReturnsZero), nullptr);
  EXPECT_TRUE(log.Contains("outside the translated code"));
  EXPECT_NE(ResolveIndirectFunction(kTestCodeBase + kTestCodeSize), &OverrideReturnsZero);
}

TEST(FunctionTableSetup, RefusesACodeRangeOutsideTheImageOrATakenTableRange) {
  struct Case {
    const char* name;
    std::uint32_t code_base;
    std::uint32_t code_size;
    bool take_table_range_first;
  };
  // The first range starts 0x1000 below the image and the second ends 0x1000 past it, so lying
  // partly inside is not enough. In the last case a reservation of 0x1000 at the table's start
  // makes setup fail.
  const Case cases[] = {
      {"code below the image", kTestImageBase - 0x1000, 0x2000, false},
      {"code past the image", kTestImageBase + kTestImageSize - 0x1000, 0x2000, false},
      {"no code", kTestCodeBase, 0, false},
      {"table range taken", kTestCodeBase, kTestCodeSize, true},
  };
  for (const Case& c : cases) {
    memory::Memory memory;
    PPCImageInfo info = TestImageInfo();
    info.code_base = c.code_base;
    info.code_size = c.code_size;
    if (c.take_table_range_first) {
      ASSERT_TRUE(
          memory.LookupHeap(kTestTableAddress)
              ->AllocFixed(kTestTableAddress, 0x1000, memory::kMemoryAllocationReserve, memory::kMemoryProtectRead));
    }
    LogCapture log;
    EXPECT_FALSE(InitializeFunctionTable(memory, info)) << c.name;
    EXPECT_TRUE(log.Contains("function table:")) << c.name;
  }
}

TEST(MMIOHandlerTest, ServesEveryAddressOfTheDeviceWindow) {
  MMIOHandler* const handler = MMIOHandler::global_handler();
  ASSERT_EQ(handler, MMIOHandler::global_handler());
  // The handler is one shared object, so its ranges are cleared before and after the test.
  handler->ClearRanges();
  ASSERT_TRUE(handler->RegisterRange(0x7FC80000, 0x100, [](std::uint32_t address) { return address ^ 0xFFFFFFFF; }));
  // 0x7FFFFF00 + 0x200 ends at 0x80000100, past the window's last address 0x7FFFFFFF, so the range
  // is refused.
  EXPECT_FALSE(handler->RegisterRange(0x7FFFFF00, 0x200, [](std::uint32_t) { return 1u; }));
  struct Case {
    std::uint32_t address;
    bool in_window;
    std::uint32_t value;
  };
  // The registered range ends at 0x7FC800FF; other addresses in the window load 0 and still count
  // as handled. 0x7FC80010 gives 0x8037FFEF, which shows that the callback gets the full address,
  // not an offset.
  const Case cases[] = {
      {0x7F000000, true, 0}, {0x7FFFFFFF, true, 0},  {0x7FC80010, true, 0x7FC80010 ^ 0xFFFFFFFF},
      {0x7FC80100, true, 0}, {0x7EFFFFFC, false, 0}, {0x80000000, false, 0},
  };
  for (const Case& c : cases) {
    // No case expects this start value, so CheckLoad has to store 0 even when it returns false.
    std::uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(handler->CheckLoad(c.address, &value), c.in_window) << std::hex << c.address;
    EXPECT_EQ(value, c.value) << std::hex << c.address;
  }
  handler->ClearRanges();
}

}  // namespace
}  // namespace kuv::runtime
