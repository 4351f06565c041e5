#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/native_backend_registry.h"

#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <cstdint>

#include <optional>
#include <stdexcept>
#include <string>

#include "d3d12/warp_adapter_probe.h"

namespace qel::native {
namespace {

std::uint64_t PeakWorkingSetMegabytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return 0;
  return counters.PeakWorkingSetSize / (1024 * 1024);
}

// A drawing scene back end, built with its own defaults: each Direct3D view
// heap it makes early can cost a driver far more memory than its size.
TEST(D3D12BackendEntryTest, TheSceneBackEndDrawsWithoutTouchingMuchMemory) {
  constexpr std::uint64_t kPeakLimitMegabytes = 512;
  auto backend = CreateNativeD3D12Backend(false, 0);
  backend->BeginFrame();
  backend->Submit();
  const std::uint64_t peak = PeakWorkingSetMegabytes();
  ASSERT_NE(peak, 0u) << "GetProcessMemoryInfo failed: " << GetLastError();
  EXPECT_LE(peak, kPeakLimitMegabytes) << "peak working set " << peak << " MB";
}

TEST(D3D12BackendEntryTest, RegistryNamesBuildTheBackEndOrFailCleanly) {
  RegisterD3D12Backends();
  RegisterD3D12Backends();
  auto backend = CreateNativeRenderBackend("d3d12");
  ASSERT_NE(backend, nullptr);
  EXPECT_EQ(backend->Name(), "d3d12");
  backend->BeginFrame();
  EXPECT_NE(dynamic_cast<D3D12RecorderBase*>(&backend->Recorder(0)), nullptr);
  backend->Submit();
  // Made where the WARP adapter exists, else the device's own failure text.
  if (const std::optional<std::string> failure = test::WarpAdapterFailureText()) {
    try {
      CreateNativeRenderBackend("d3d12-warp");
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), *failure);
    }
  } else {
    auto warp = CreateNativeRenderBackend("d3d12-warp");
    auto* d3d12 = dynamic_cast<D3D12Backend*>(warp.get());
    ASSERT_NE(d3d12, nullptr);
    EXPECT_TRUE(d3d12->DeviceObject().IsWarp());
  }
  try {
    CreateNativeD3D12Backend(false, 33);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "geometry worker limit is 32");
  }
}

}  // namespace
}  // namespace qel::native
