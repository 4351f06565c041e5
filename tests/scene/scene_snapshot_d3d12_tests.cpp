#include <gtest/gtest.h>

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/native_backend_registry.h"
#include "scene/scene_snapshot_device_run.h"

namespace qel::native {
namespace {

// One scene back end for the suite.
class SceneSnapshotD3D12Test : public ::testing::Test {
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

TEST_F(SceneSnapshotD3D12Test, ARecordedSnapshotShowsTheTexturedBoxesOverTheClear) {
  ASSERT_NE(device_, nullptr);
  scene_test::ExpectBoxesAndClear(scene_test::RecordBoxes(*device_));
}

// The seam leaves a scene queue group's populated parts to the queue.
TEST_F(SceneSnapshotD3D12Test, TheSeamRecordsItsOwnBoxesAndNotTheQueuedParts) {
  ASSERT_NE(device_, nullptr);
  scene_test::ExpectBoxesAndClear(scene_test::RecordBoxes(*device_, true));
}

}  // namespace
}  // namespace qel::native
