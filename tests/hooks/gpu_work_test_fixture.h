#pragma once

// Guest memory with the image range, the kernel state the bridge reader
// checks against and a function table of counting stand-ins at the GPU
// bookkeeping routines' addresses, with those overrides installed.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "kuv/byte_order.h"
#include "kuv/kernel/kernel.h"
#include "kuv/memory/memory.h"
#include "kuv/ppc/ppc_context.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/hooks/fences/native_worker_signals.h"
#include "native_graphics/hooks/frame/native_display_gamma_capture.h"
#include "native_graphics/hooks/frame/native_gpu_work_overrides.h"
#include "native_graphics/hooks/frame/native_present_markers.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native::gpu_work_test {

constexpr std::uint32_t kImageBase = 0x82000000;
constexpr std::uint32_t kImageSize = 0x5A0000;
constexpr std::uint32_t kStackBase = 0x70000000;
constexpr std::uint32_t kStackSize = 0x10000;
constexpr std::uint32_t kStackTop = kStackBase + 0xF000;
constexpr std::uint64_t kGuestMarker = 0xDEAD;

struct Guest {
  static inline int ramp_calls = 0;
  static inline int piecewise_calls = 0;
  static inline int signal_commands = 0;
  static inline int markers = 0;
  static inline int queries = 0;
  static inline int drops = 0;
  static void Reset() { ramp_calls = piecewise_calls = signal_commands = markers = queries = drops = 0; }
};
inline void GuestMarker(PPCContext&, std::uint8_t*) { ++Guest::markers; }
inline void GuestQuery(PPCContext& ctx, std::uint8_t*) {
  ++Guest::queries;
  ctx.f[1].f64 = -1.0;
}
inline void GuestDrop(PPCContext&, std::uint8_t*) { ++Guest::drops; }
inline void GuestSignalCommand(PPCContext& ctx, std::uint8_t*) {
  ++Guest::signal_commands;
  ctx.r3.u64 = kGuestMarker;
}
inline void GuestRamp(PPCContext& ctx, std::uint8_t*) {
  ++Guest::ramp_calls;
  ctx.r3.u64 = kGuestMarker;
}
inline void GuestPiecewise(PPCContext& ctx, std::uint8_t*) {
  ++Guest::piecewise_calls;
  ctx.r3.u64 = kGuestMarker;
}

inline kuv::PPCImageInfo GpuWorkTestImage() {
  static const PPCFuncMapping kFunctions[] = {
      {kProfilingQueryAddress, &GuestQuery},
      {kProfilingDropAddress, &GuestDrop},
      {kProfilingMarkerAddress, &GuestMarker},
      {kSignalCommandAddress, &GuestSignalCommand},
      {kGammaRampAddress, &GuestRamp},
      {kGammaPiecewiseAddress, &GuestPiecewise},
      {0, nullptr}};
  kuv::PPCImageInfo info;
  info.image_base = kImageBase;
  info.image_size = kImageSize;
  info.code_base = 0x820A0000;
  info.code_size = 0x4AD7B8;
  info.func_mappings = kFunctions;
  return info;
}

class GpuWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Guest::Reset();
    Commit(kImageBase, kImageSize);
    Commit(kStackBase, kStackSize);
    ASSERT_TRUE(kuv::runtime::InitializeFunctionTable(memory, GpuWorkTestImage()));
    kernel = std::make_unique<kuv::system::KernelState>(nullptr, memory, exports);
    kuv::kernel::InitializeKernel(nullptr, kernel.get());
    ASSERT_TRUE(InstallNativeGpuWorkOverrides());
    ResetNativeOverridesStoppedForTest();
    ForgetGamma();
    FLAGS_qel_native_host_storage_() = true;
  }
  void TearDown() override {
    ForgetGamma();
    kernel.reset();
    kuv::runtime::ShutdownFunctionTable();
    ResetNativeOverridesStoppedForTest();
    FLAGS_qel_native_host_storage_() = false;
  }

  static void ForgetGamma() {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ForgetNativeDisplayGammaLocked(bridge, bridge.gamma_device);
  }

  void Commit(std::uint32_t address, std::uint32_t size) {
    ASSERT_TRUE(memory.LookupHeap(address)->AllocFixed(
        address, size, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
        kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite));
  }
  std::uint8_t* base() { return memory.virtual_membase(); }
  std::uint8_t* Host(std::uint32_t address) { return PPCHostAddress(base(), address); }
  std::uint32_t Word(std::uint32_t address) { return kuv::LoadBE32(Host(address)); }
  void SetWord(std::uint32_t address, std::uint32_t value) { kuv::StoreBE32(Host(address), value); }

  PPCContext Call(std::uint32_t address, PPCContext ctx) {
    if (ctx.r1.u64 == 0) ctx.r1.u64 = kStackTop;
    kuv::runtime::ResolveIndirectFunction(address)(ctx, base());
    return ctx;
  }

  kuv::memory::Memory memory;
  kuv::runtime::ExportResolver exports;
  std::unique_ptr<kuv::system::KernelState> kernel;
};

}  // namespace qel::native::gpu_work_test
