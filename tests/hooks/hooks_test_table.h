#pragma once

// A guest function table with two translated routines for the hooks'
// tests, set up for each test and dropped after it.

#include <gtest/gtest.h>

#include <cstdint>

#include "kuv/memory/memory.h"
#include "kuv/ppc/ppc_context.h"
#include "kuv/runtime/function_table.h"

namespace qel::native::hooks_test {

inline constexpr std::uint32_t kCodeBase = 0x82010000;
// r3 += 1.
inline constexpr std::uint32_t kGuestAddOne = kCodeBase;
// r3 *= 2.
inline constexpr std::uint32_t kGuestDouble = kCodeBase + 0x10;
// Inside the code, no routine starts here.
inline constexpr std::uint32_t kGuestEmptySlot = kCodeBase + 0x100;
inline constexpr std::uint32_t kOutsideTheCode = 0x90000000;

inline void GuestAddOne(PPCContext& ctx, std::uint8_t*) { ctx.r3.u64 += 1; }
inline void GuestDouble(PPCContext& ctx, std::uint8_t*) { ctx.r3.u64 *= 2; }

inline kuv::PPCImageInfo HooksTestImage() {
  static const PPCFuncMapping kFunctions[] = {{kGuestAddOne, &GuestAddOne}, {kGuestDouble, &GuestDouble}, {0, nullptr}};
  kuv::PPCImageInfo info;
  info.image_base = 0x82000000;
  info.image_size = 0x40000;
  info.code_base = kCodeBase;
  info.code_size = 0x10000;
  info.func_mappings = kFunctions;
  return info;
}

class HooksTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kuv::runtime::InitializeFunctionTable(memory, HooksTestImage())); }
  void TearDown() override { kuv::runtime::ShutdownFunctionTable(); }

  // A call of the routine at `address` as translated code makes it.
  std::uint64_t Call(std::uint32_t address, std::uint64_t r3) {
    alignas(64) PPCContext ctx{};
    ctx.r3.u64 = r3;
    kuv::runtime::ResolveIndirectFunction(address)(ctx, memory.virtual_membase());
    return ctx.r3.u64;
  }

  kuv::memory::Memory memory;
};

}  // namespace qel::native::hooks_test
