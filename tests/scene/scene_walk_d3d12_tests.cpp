/*
 * Runs the shared walk comparison on Direct3D 12, with SuiteD3D12Backend wrapped round the fixture
 * to supply device_.
 */
#include <gtest/gtest.h>

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/native_backend_registry.h"
#include "test_support/suite_d3d12_backend.h"
#include "scene/scene_walk_device_run.h"

namespace qel::native {
namespace {

class SceneWalkD3D12Test : public test::SuiteD3D12Backend<scene_test::SceneWalkDeviceTest> {};

TEST_F(SceneWalkD3D12Test, NativeAndGuestWalksDrawTheSamePixelsAndLeaveTheCulledSlotsClear) {
  // The check takes a reference, so a null device must stop the test here.
  ASSERT_NE(device_, nullptr);
  ExpectNativeAndGuestWalksAlike(*device_);
}

}  // namespace
}  // namespace qel::native
