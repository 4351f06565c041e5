#include <gtest/gtest.h>

#include <memory>

#include "hooks/full_scene_device_run.h"
#include "native_d3d11_test_device.h"
#include "native_graphics/presentation/native_host_surface_capture.h"

namespace qel::native {
namespace {

using namespace full_scene_test;

// One device for the suite.
class FullSceneD3D11Test : public FullSceneDeviceTest {
 protected:
  static void SetUpTestSuite() { device_ = test::MakeTestBackend().release(); }
  static void TearDownTestSuite() {
    delete device_;
    device_ = nullptr;
  }
  static inline D3D11Backend* device_ = nullptr;
};

TEST_F(FullSceneD3D11Test, ASceneBeganClearedEndedAndCapturedReadsBackTheClearColour) {
  ASSERT_NE(device_, nullptr);
  bool through_d3d11 = false;
  const std::uint32_t rgb =
      RunScene(*device_, [&through_d3d11](NativeRenderSurface& surface) -> std::optional<std::vector<std::uint8_t>> {
        if (!surface.d3d11_texture) return std::nullopt;
        through_d3d11 = true;
        return CaptureNativeSurface(*device_->context(), surface.d3d11_texture.Get());
      });
  EXPECT_EQ(rgb, kClearRgb);
  EXPECT_TRUE(through_d3d11) << "the scene's surface is a Direct3D 11 texture";
}

}  // namespace
}  // namespace qel::native
