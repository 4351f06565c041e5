/*
 * Gives each test a guest environment of its own: the function table is filled first, the
 * overrides go over it, then data, constants and stack are committed. A test writes guest
 * structures with the Set helpers, takes a context from Context() and runs a routine either with
 * Call, which goes through the table, or with CallTranslated, which takes the original routine.
 * Running both on the same input lets a test compare an override with its reference.
 */
#pragma once

// Guest memory, a function table holding the demo title's skeletal
// routines (the translated reference) and the skeletal overrides over
// them, and big-endian builders of slots, records, channels, bones and
// node hierarchies. The options go back to their defaults after each test.

#include <gtest/gtest.h>

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "demo_skeletal.h"
#include "guest_records_render_registry.h"
#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime/function_table.h"
#include "native_graphics/hooks/animation/skeletal_options.h"
#include "native_graphics/hooks/animation/skeletal_thread_state.h"
#include "native_graphics/hooks/animation/skeletal_update.h"
#include "native_graphics/hooks/override_boundary.h"
#include "test_support/guest_test_image.h"

namespace qel::native::test {

inline constexpr std::uint32_t kData = 0x82100000;
inline constexpr std::uint32_t kDataSize = 0x200000;
inline constexpr std::uint32_t kStackTop = 0x82400000;
// Guest addresses, not values: SetUp stores 1.0 and 0.0 there, in the first range it commits.
inline constexpr std::uint32_t kOne = 0x820008CC;
inline constexpr std::uint32_t kZero = 0x820009A4;

// The entry with a null function ends the table, so new routines go before it.
inline const PPCFuncMapping* SkeletalTestFunctions() {
  // The demo's translated routines, not the overrides of the same names.
  static const PPCFuncMapping kFunctions[] = {{0x8210B4E8, &::sub_8210B4E8},
                                              {0x821C8198, &::sub_821C8198},
                                              {0x821CE848, &::sub_821CE848},
                                              {0x821D1688, &::sub_821D1688},
                                              {0, nullptr}};
  return kFunctions;
}

// Takes the values found at construction and writes them back at destruction, also when a failed
// ASSERT leaves the test early. A new switch has to be added in the member list, the constructor
// and the destructor.
struct SkeletalOptionsBackup {
  bool eval, propagation, matrix, batched, cache, audit, timings;
  SkeletalOptionsBackup()
      : eval(FLAGS_qel_native_skeletal_eval_storage_()),
        propagation(FLAGS_qel_native_skeletal_propagation_storage_()),
        matrix(FLAGS_qel_native_skeletal_matrix_storage_()),
        batched(FLAGS_qel_native_skeletal_batched_storage_()),
        cache(FLAGS_qel_native_skeletal_rotation_cache_storage_()),
        audit(FLAGS_qel_native_skeletal_audit_storage_()),
        timings(FLAGS_qel_native_hook_timings_storage_()) {}
  ~SkeletalOptionsBackup() {
    FLAGS_qel_native_skeletal_eval_storage_() = eval;
    FLAGS_qel_native_skeletal_propagation_storage_() = propagation;
    FLAGS_qel_native_skeletal_matrix_storage_() = matrix;
    FLAGS_qel_native_skeletal_batched_storage_() = batched;
    FLAGS_qel_native_skeletal_rotation_cache_storage_() = cache;
    FLAGS_qel_native_skeletal_audit_storage_() = audit;
    FLAGS_qel_native_hook_timings_storage_() = timings;
  }
};

class SkeletalGuestTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(kuv::runtime::InitializeFunctionTable(memory, qel::test::GuestTestImage(SkeletalTestFunctions())));
    ASSERT_TRUE(InstallSkeletalOverrides());
    ResetNativeOverridesStoppedForTest();
    Commit(0x82000000, 0x10000);
    Commit(kData, kDataSize);
    Commit(kStackTop - 0x10000, 0x10000);
    SetF(kOne, 1.0f);
    SetF(kZero, 0.0f);
    // Saved here and restored in TearDown, so a routine that changes rounding or denormal handling
    // does not affect later tests on this thread.
    mxcsr_ = _mm_getcsr();
  }
  void TearDown() override { _mm_setcsr(mxcsr_); }

  void Commit(std::uint32_t address, std::uint32_t size) {
    ASSERT_TRUE(memory.LookupHeap(address)->AllocFixed(
        address, size, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
        kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite))
        << std::hex << address;
  }
  std::uint8_t* base() { return memory.virtual_membase(); }
  std::uint8_t* Host(std::uint32_t a) { return PPCHostAddress(base(), a); }
  std::uint32_t Word(std::uint32_t a) { return kuv::LoadBE32(Host(a)); }
  void SetWord(std::uint32_t a, std::uint32_t v) { kuv::StoreBE32(Host(a), v); }
  // Stores the exact bit pattern, so NaN payloads and negative zero survive; 1.0f becomes the
  // bytes 3F 80 00 00.
  void SetF(std::uint32_t a, float v) { SetWord(a, std::bit_cast<std::uint32_t>(v)); }
  float F(std::uint32_t a) { return std::bit_cast<float>(Word(a)); }
  // Keeps the low 16 bits: -1 is stored as FF FF, the same as 65535.
  void SetHalf(std::uint32_t a, std::int32_t v) { kuv::StoreBE16(Host(a), static_cast<std::uint16_t>(v)); }
  void SetMatrix(std::uint32_t a, const std::array<float, 16>& m) {
    for (std::uint32_t i = 0; i < 16; ++i) SetF(a + 4 * i, m[i]);
  }
  // Translates each address through Host instead of copying a block, so it does not assume that
  // the host range is contiguous.
  std::vector<std::uint8_t> Bytes(std::uint32_t a, std::uint32_t size) {
    std::vector<std::uint8_t> out(size);
    for (std::uint32_t i = 0; i < size; ++i) out[i] = *Host(a + i);
    return out;
  }
  void SetBytes(std::uint32_t a, const std::vector<std::uint8_t>& bytes) {
    for (std::uint32_t i = 0; i < bytes.size(); ++i) *Host(a + i) = bytes[i];
  }

  PPCContext Context() {
    PPCContext ctx{};
    // The stack pointer starts at 0x823FFF00, inside the 64 KiB that SetUp commits below
    // kStackTop.
    ctx.r1.u64 = kStackTop - 0x100;
    ctx.fpscr = 0x1F80;
    return ctx;
  }
  // Calls through the function table, as translated callers do.
  void Call(std::uint32_t address, PPCContext& ctx) {
    PPCFunc* f = kuv::runtime::ResolveIndirectFunction(address);
    f(ctx, base());
  }
  // Bypasses an installed override by asking for the original function, which gives the reference
  // result.
  void CallTranslated(std::uint32_t address, PPCContext& ctx) {
    kuv::runtime::GetOriginalFunction(address)(ctx, base());
  }

  kuv::memory::Memory memory;
  // Built before SetUp and destroyed after TearDown, so it covers the whole test body.
  SkeletalOptionsBackup options_;
  std::uint32_t mxcsr_ = 0;
};

}  // namespace qel::native::test
