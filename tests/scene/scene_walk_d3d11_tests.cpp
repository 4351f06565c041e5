/*
 * Runs the shared comparison of guest and native walks on a Direct3D 11 test device that the suite
 * creates once and hands to the fixture's check.
 */
#include <gtest/gtest.h>

#include "d3d11/native_d3d11_test_device.h"
#include "scene/scene_walk_device_run.h"

namespace qel::native {
namespace {

// One Direct3D 11 device for the suite.
class SceneWalkD3D11Test : public scene_test::SceneWalkDeviceTest {
 protected:
  // release() gives up ownership, so TearDownTestSuite has to delete the device.
  static void SetUpTestSuite() { device_ = test::MakeTestBackend().release(); }
  static void TearDownTestSuite() {
    delete device_;
    device_ = nullptr;
  }
  static inline D3D11Backend* device_ = nullptr;
};

TEST_F(SceneWalkD3D11Test, NativeAndGuestWalksDrawTheSamePixelsAndLeaveTheCulledSlotsClear) {
  ASSERT_NE(device_, nullptr);
  ExpectNativeAndGuestWalksAlike(*device_);
}

}  // namespace
}  // namespace qel::native
