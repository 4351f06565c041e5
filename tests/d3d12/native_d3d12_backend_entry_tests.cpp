#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/native_backend_registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "d3d12/warp_adapter_probe.h"

namespace qel::native {
namespace {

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
