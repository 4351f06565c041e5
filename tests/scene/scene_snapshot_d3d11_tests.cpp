#include <gtest/gtest.h>

#include "d3d11/native_d3d11_test_device.h"
#include "scene/scene_snapshot_device_run.h"

namespace qel::native {
namespace {

// One device for the suite.
class SceneSnapshotD3D11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { device_ = test::MakeTestBackend().release(); }
  static void TearDownTestSuite() {
    delete device_;
    device_ = nullptr;
  }
  static inline D3D11Backend* device_ = nullptr;
};

TEST_F(SceneSnapshotD3D11Test, ARecordedSnapshotShowsTheTexturedBoxesOverTheClear) {
  ASSERT_NE(device_, nullptr);
  scene_test::ExpectBoxesAndClear(scene_test::RecordBoxes(*device_));
}

// The seam records only the objects it observed: a scene queue group's
// populated parts in the same store are drawn by the queue's batch, not a
// second time by the seam.
TEST_F(SceneSnapshotD3D11Test, TheSeamRecordsItsOwnBoxesAndNotTheQueuedParts) {
  ASSERT_NE(device_, nullptr);
  scene_test::ExpectBoxesAndClear(scene_test::RecordBoxes(*device_, true));
}

}  // namespace
}  // namespace qel::native
