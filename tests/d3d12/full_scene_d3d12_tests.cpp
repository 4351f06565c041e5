#include <gtest/gtest.h>

#include <memory>

#include "hooks/full_scene_device_run.h"
#include "native_graphics/backend/native_backend_registry.h"
#include "native_graphics/backend/d3d12/native_d3d12_backend.h"

namespace qel::native {
namespace {

using namespace full_scene_test;

// One device for the suite.
class FullSceneD3D12Test : public FullSceneDeviceTest {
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

TEST_F(FullSceneD3D12Test, ASceneBeganClearedEndedAndCapturedReadsBackTheClearColour) {
  ASSERT_NE(device_, nullptr);
  EXPECT_EQ(RunScene(*device_, {}), kClearRgb);
  EXPECT_EQ(state.scenes.at(kOwner).render_surface.target_format, kNativeSceneColourFormat);
}

}  // namespace
}  // namespace qel::native
