#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/native_backend_registry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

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
  // No WARP adapter under this platform: the device's own failure text.
  try {
    CreateNativeRenderBackend("d3d12-warp");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "D3D12 WARP adapter enumeration failed: 0x80004001");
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
