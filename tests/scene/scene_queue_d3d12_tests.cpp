#include <gtest/gtest.h>

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/native_backend_registry.h"
#include "scene/scene_queue_device_run.h"

namespace qel::native {
namespace {

// One Direct3D 12 scene back end for the suite.
class SceneQueueD3D12Test : public scene_test::SceneQueueDeviceTest {
 protected:
  static void SetUpTestSuite() {
    RegisterD3D12Backends();
    device_ = CreateNativeRenderBackend("d3d12").release();
  }
  static void TearDownTestSuite() {
    delete device_;
    device_ = nullptr;
  }
};

TEST_F(SceneQueueD3D12Test, NativeAndGuestGroupsReadBackTheSamePixels) {
  ExpectNativeAndGuestGroupsAlike(scene_test::BoxMaterial::kSeam);
}

TEST_F(SceneQueueD3D12Test, NativeAndGuestGroupsOfABoundMaterialReadBackTheSamePixels) {
  ExpectNativeAndGuestGroupsAlike(scene_test::BoxMaterial::kBound);
}

// The group's first object drawn from the published scene, the others by
// the transform route, in one instanced batch.
TEST_F(SceneQueueD3D12Test, PublishedAndGuestGroupsReadBackTheSamePixels) {
  ExpectNativeAndGuestGroupsAlike(scene_test::BoxMaterial::kBound, scene_test::GroupPath::kPublished);
}

// A published group whose material names another vertex source: refused
// by the eligibility, drawn by the guest's steps.
TEST_F(SceneQueueD3D12Test, RefusedAndGuestGroupsReadBackTheSamePixels) {
  ExpectNativeAndGuestGroupsAlike(scene_test::BoxMaterial::kBound, scene_test::GroupPath::kRefused);
}

}  // namespace
}  // namespace qel::native
