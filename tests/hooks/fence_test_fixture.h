#pragma once

// Guest memory, a kernel state and a function table with stand-ins at the
// fence overrides' addresses, for the fence hooks' tests. The guest ticks
// come from the test.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "kuv/byte_order.h"
#include "kuv/cvar_define.h"
#include "kuv/memory/memory.h"
#include "kuv/ppc/ppc_context.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/hooks/fences/native_fence_access.h"
#include "native_graphics/hooks/fences/native_fence_overrides.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/options/native_renderer_options.h"

KUV_DECLARE_bool(qel_native_host);

namespace qel::native::fence_test {

constexpr std::uint32_t kReserveCommit = kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit;
constexpr std::uint32_t kReadWrite = kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite;

// Guest layout of the tests.
constexpr std::uint32_t kDevice = 0x82004000;
constexpr std::uint32_t kFenceBlock = 0x82013000;
constexpr std::uint32_t kCommandSpace = 0x82013100;
constexpr std::uint32_t kScaleConstant = 0x82002170;
// Two guest threads: control blocks, their thread records and stacks.
constexpr std::uint32_t kPcrA = 0x70000000;
constexpr std::uint32_t kPcrB = 0x70001000;
constexpr std::uint32_t kThreadA = kPcrA + 0x200;
constexpr std::uint32_t kThreadB = kPcrB + 0x200;
constexpr std::uint32_t kStackTop = 0x70010000;
constexpr std::uint32_t kRecord = kStackTop - 0x100;

// Stand-in guest routines outside the fence ones.
constexpr std::uint32_t kFenceCallback = 0x82150000;
constexpr std::uint32_t kMonitorCallback = 0x82150010;
constexpr std::uint32_t kMonitorTail = 0x82150020;
constexpr std::uint32_t kQueueKick = 0x8252B718;
constexpr std::uint32_t kQueueSubmit = 0x82142B38;
// Inside the code, no routine there.
constexpr std::uint32_t kUntranslated = 0x82150100;

// What the stand-ins saw.
struct Seen {
  static inline std::atomic<int> begins{0};
  static inline std::atomic<int> ends{0};
  static inline std::atomic<int> producers{0};
  static inline std::atomic<int> flips{0};
  static inline std::atomic<int> monitors{0};
  static inline std::atomic<int> saves{0};
  static inline std::atomic<int> restores{0};
  static inline std::atomic<int> fence_callbacks{0};
  static inline std::atomic<int> monitor_callbacks{0};
  static inline std::atomic<int> tails{0};
  static inline std::atomic<int> kicks{0};
  static inline std::atomic<int> submits{0};
  static inline std::atomic<int> brackets{0};
  static inline std::atomic<int> guest_swaps{0};
  // How far the guest producer advances the sequence.
  static inline std::atomic<std::uint32_t> producer_step{2};
  static inline PPCContext callback_context{};
  static inline std::uint32_t callback_mxcsr = 0;
  // The record words the guest end routine found at r3.
  static inline std::array<std::uint32_t, 6> end_words{};
  static inline PPCContext monitor_context{};
  static void Reset() {
    begins = ends = producers = flips = monitors = saves = restores = fence_callbacks = monitor_callbacks = tails =
        kicks = submits = brackets = guest_swaps = 0;
    producer_step = 2;
    callback_context = {};
    monitor_context = {};
    end_words = {};
  }
};

inline void StoreWord(std::uint8_t* base, std::uint32_t address, std::uint32_t value) {
  kuv::StoreBE32(PPCHostAddress(base, address), value);
}
inline std::uint32_t LoadWord(std::uint8_t* base, std::uint32_t address) {
  return kuv::LoadBE32(PPCHostAddress(base, address));
}

void GuestBegin(PPCContext&, std::uint8_t*);
void GuestEnd(PPCContext&, std::uint8_t*);
void GuestProducer(PPCContext& ctx, std::uint8_t* base);
void GuestFlip(PPCContext&, std::uint8_t*);
void GuestMonitor(PPCContext&, std::uint8_t*);
void SaveRegisters(PPCContext& ctx, std::uint8_t* base);
void RestoreRegisters(PPCContext& ctx, std::uint8_t* base);
void FenceCallback(PPCContext& ctx, std::uint8_t*);
void MonitorCallback(PPCContext& ctx, std::uint8_t*);
void MonitorTail(PPCContext&, std::uint8_t*);
void QueueKick(PPCContext&, std::uint8_t*);
void QueueSubmit(PPCContext&, std::uint8_t*);
void SwapBracket(PPCContext&, std::uint8_t*);
void GuestSwap(PPCContext&, std::uint8_t*);

kuv::PPCImageInfo FenceTestImage();

// The ticks NativeFenceGuestTicks answers: each call returns the next value.
struct Ticks {
  static inline std::atomic<std::uint64_t> next{1000};
  static inline std::atomic<std::uint64_t> step{0};
  static std::uint64_t Read() { return next.fetch_add(step.load()); }
};

class FenceHooksTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::uint8_t* base() { return memory.virtual_membase(); }
  std::uint32_t Word(std::uint32_t address) { return LoadWord(base(), address); }
  void SetWord(std::uint32_t address, std::uint32_t value) { StoreWord(base(), address, value); }
  std::uint64_t Word64(std::uint32_t address) { return kuv::LoadBE64(PPCHostAddress(base(), address)); }
  void SetWord64(std::uint32_t address, std::uint64_t value) { kuv::StoreBE64(PPCHostAddress(base(), address), value); }
  // A context as the guest thread on `pcr` calls a routine with.
  static PPCContext Context(std::uint32_t pcr, std::uint32_t r3, std::uint32_t r4 = 0, std::uint32_t r5 = 0);
  // A call through the function table, as translated code makes it.
  PPCContext Call(std::uint32_t address, PPCContext ctx);

  kuv::memory::Memory memory;
  kuv::runtime::ExportResolver exports;
  std::unique_ptr<kuv::system::KernelState> kernel;
};

// The message of the std::runtime_error that `action` throws, or "".
inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

}  // namespace qel::native::fence_test
