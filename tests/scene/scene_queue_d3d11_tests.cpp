#include <gtest/gtest.h>

#include "d3d11/native_d3d11_test_device.h"
#include "scene/scene_queue_device_run.h"

namespace qel::native {
namespace {

// One Direct3D 11 device for the suite.
class SceneQueueD3D11Test : public scene_test::SceneQueueDeviceTest {
 protected:
  static void SetUpTestSuite() { device_ = test::MakeTestBackend().release(); }
  static void TearDownTestSuite() {
    delete device_;
    device_ = nullptr;
  }
};

TEST_F(SceneQueueD3D11Test, NativeAndGuestGroupsReadBackTheSamePixels) {
  ExpectNativeAndGuestGroupsAlike(scene_test::BoxMaterial::kSeam);
}

TEST_F(SceneQueueD3D11Test, NativeAndGuestGroupsOfABoundMaterialReadBackTheSamePixels) {
  ExpectNativeAndGuestGroupsAlike(scene_test::BoxMaterial::kBound);
}

// The group's first object drawn from the published scene, the others by
// the transform route, in one instanced batch.
TEST_F(SceneQueueD3D11Test, PublishedAndGuestGroupsReadBackTheSamePixels) {
  ExpectNativeAndGuestGroupsAlike(scene_test::BoxMaterial::kBound, scene_test::GroupPath::kPublished);
}

// A published group whose material names another vertex source: refused
// by the eligibility, drawn by the guest's steps.
TEST_F(SceneQueueD3D11Test, RefusedAndGuestGroupsReadBackTheSamePixels) {
  ExpectNativeAndGuestGroupsAlike(scene_test::BoxMaterial::kBound, scene_test::GroupPath::kRefused);
}

}  // namespace
}  // namespace qel::native
