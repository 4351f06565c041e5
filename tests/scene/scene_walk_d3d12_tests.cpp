#include <gtest/gtest.h>

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/native_backend_registry.h"
#include "scene/scene_walk_device_run.h"

namespace qel::native {
namespace {

// One Direct3D 12 scene back end for the suite.
class SceneWalkD3D12Test : public scene_test::SceneWalkDeviceTest {
 protected:
  static void SetUpTestSuite() {
    RegisterD3D12Backends();
    device_ = CreateNativeRenderBackend("d3d12").release();
  }
  static void TearDownTestSuite() {
    delete device_;
    device_ = nullptr;
  }
  static inline NativeRenderBackend* device_ = nullptr;
};

TEST_F(SceneWalkD3D12Test, NativeAndGuestWalksDrawTheSamePixelsAndLeaveTheCulledSlotsClear) {
  ASSERT_NE(device_, nullptr);
  ExpectNativeAndGuestWalksAlike(*device_);
}

}  // namespace
}  // namespace qel::native
