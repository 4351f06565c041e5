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
#include "test_support/guest_register_routines.h"
#include "test_support/guest_test_world.h"

namespace qel::native::gpu_work_test {

constexpr std::uint32_t kImageBase = test::kGuestImageBase;
constexpr std::uint32_t kImageSize = test::kGuestImageSize;
constexpr std::uint32_t kStackBase = test::kGuestStackBase;
constexpr std::uint32_t kStackSize = test::kGuestStackSize;
constexpr std::uint32_t kStackTop = test::kGuestStackTop;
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
  // Static, so the mappings outlive this call. The register save and restore entries count
  // nothing, and the zero pair closes the list.
  static const PPCFuncMapping kFunctions[] = {
      {kProfilingQueryAddress, &GuestQuery},
      {kProfilingDropAddress, &GuestDrop},
      {kProfilingMarkerAddress, &GuestMarker},
      {kSignalCommandAddress, &GuestSignalCommand},
      {kGammaRampAddress, &GuestRamp},
      {kGammaPiecewiseAddress, &GuestPiecewise},
      {kGuestSignalSaveRegisters, &test::GuestRegisterSave<kGuestSignalSaveRegisters>},
      {kGuestSignalRestoreRegisters, &test::GuestRegisterRestore<kGuestSignalRestoreRegisters>},
      {0, nullptr}};
  return test::GuestTestImage(kFunctions);
}

class GpuWorkTest : public ::testing::Test, public test::GuestTestWorld {
 protected:
  void SetUp() override {
    Guest::Reset();
    Start(GpuWorkTestImage());
    kuv::kernel::InitializeKernel(nullptr, kernel.get());
    // On failure this leaves SetUp at once and the test body is skipped, but googletest still runs
    // TearDown.
    ASSERT_TRUE(InstallNativeGpuWorkOverrides());
    ResetNativeOverridesStoppedForTest();
    ForgetGamma();
    FLAGS_qel_native_host_storage_() = true;
  }
  void TearDown() override {
    ForgetGamma();
    Stop();
    ResetNativeOverridesStoppedForTest();
    FLAGS_qel_native_host_storage_() = false;
  }

  // Passes the bridge's current gamma_device, so the caller need not know which device was
  // captured. The lock covers both that read and the call.
  static void ForgetGamma() {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ForgetNativeDisplayGammaLocked(bridge, bridge.gamma_device);
  }



};

}  // namespace qel::native::gpu_work_test
