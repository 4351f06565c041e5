/*
 * Runs the shared box recording and its pixel checks on a Direct3D 12 back end, once with the
 * seam's boxes alone and once with queued parts added to the same store.
 */
#include <gtest/gtest.h>

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/native_backend_registry.h"
#include "test_support/suite_d3d12_backend.h"
#include "scene/scene_snapshot_device_run.h"

namespace qel::native {
namespace {

class SceneSnapshotD3D12Test : public test::SuiteD3D12Backend<::testing::Test> {};

TEST_F(SceneSnapshotD3D12Test, ARecordedSnapshotShowsTheTexturedBoxesOverTheClear) {
  // A null device ends the test here, before RecordBoxes dereferences it.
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
