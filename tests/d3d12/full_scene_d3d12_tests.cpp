/*
 * Runs the shared full-scene device test on a Direct3D 12 back end and expects the colour read
 * back to equal the clear colour.
 */
#include <gtest/gtest.h>

#include <memory>

#include "hooks/full_scene_device_run.h"
#include "native_graphics/backend/native_backend_registry.h"
#include "test_support/suite_d3d12_backend.h"
#include "native_graphics/backend/d3d12/native_d3d12_backend.h"

namespace qel::native {
namespace {

using namespace full_scene_test;

class FullSceneD3D12Test : public test::SuiteD3D12Backend<FullSceneDeviceTest> {};

TEST_F(FullSceneD3D12Test, ASceneBeganClearedEndedAndCapturedReadsBackTheClearColour) {
  // An ASSERT, because the next line dereferences device_ and must not run on null.
  ASSERT_NE(device_, nullptr);
  EXPECT_EQ(RunScene(*device_, {}), kClearRgb);
  EXPECT_EQ(state.scenes.at(kOwner).render_surface.target_format, kNativeSceneColourFormat);
}

}  // namespace
}  // namespace qel::native
