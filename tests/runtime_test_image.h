#pragma once

// A small translated image for the runtime's tests: a few host functions
// standing for translated guest code, at fixed guest addresses.

#include <atomic>
#include <cstdint>
#include <cstring>

#include "kuv/ppc/ppc_context.h"
#include "kuv/runtime.h"
#include "kuv/runtime/function_table.h"

namespace qel::test {

inline constexpr std::uint32_t kTestImageBase = 0x82000000;
inline constexpr std::uint32_t kTestImageSize = 0x40000;
inline constexpr std::uint32_t kTestCodeBase = 0x82010000;
inline constexpr std::uint32_t kTestCodeSize = 0x10000;
inline constexpr std::uint32_t kTestTableAddress = kTestImageBase + kTestImageSize;

// r3 += 1.
inline constexpr std::uint32_t kGuestAddOne = kTestCodeBase;
// r3 = r3 + r4 + r5.
inline constexpr std::uint32_t kGuestAddArgs = kTestCodeBase + 0x10;
// Marks g_reached_before, calls kGuestNoFunction indirectly, marks g_reached_after.
inline constexpr std::uint32_t kGuestCallsUntranslated = kTestCodeBase + 0x20;
// Sleeps ten seconds in KeDelayExecutionThread, then marks g_reached_after.
inline constexpr std::uint32_t kGuestSleepsLong = kTestCodeBase + 0x30;
// Counts in g_thread_bodies; r3 = r3 * 2.
inline constexpr std::uint32_t kGuestThreadBody = kTestCodeBase + 0x40;
// The module entry: r3 = 0x600D.
inline constexpr std::uint32_t kGuestEntry = kTestCodeBase + 0x50;
// Inside the code range, but no function starts here.
inline constexpr std::uint32_t kGuestNoFunction = kTestCodeBase + 0x100;
// r3 = 0x1A57, in the last slot of the range.
inline constexpr std::uint32_t kGuestLastSlot = kTestCodeBase + kTestCodeSize - 4;

inline constexpr std::uint64_t kEntryResult = 0x600D;
inline constexpr std::uint64_t kLastSlotResult = 0x1A57;

extern std::atomic<int> g_reached_before;
extern std::atomic<int> g_reached_after;
extern std::atomic<int> g_thread_bodies;

kuv::PPCImageInfo TestImageInfo();

// Setup with the default kernel; no factories.
std::uint32_t SetUpTestRuntime(kuv::Runtime& runtime);

// An indirect call as translated code makes it: the table first, the
// resolver for targets outside the range and for empty slots.
inline void CallIndirect(PPCContext& ctx, std::uint8_t* base, std::uint32_t target) {
  ctx.ctr = target;
  PPCFunc* function = nullptr;
  if (target - kTestCodeBase < kTestCodeSize) {
    std::memcpy(&function, base + kTestTableAddress + (target - kTestCodeBase) * 2, sizeof(function));
  }
  if (!function) {
    ctx.indirect_call_target = target;
    function = kuv::runtime::ResolveIndirectFunction(target);
  }
  function(ctx, base);
}

// Calls an export of "xboxkrnl.exe" of the current kernel.
void CallKernelExport(PPCContext& ctx, std::uint8_t* base, std::uint32_t ordinal);

}  // namespace qel::test
