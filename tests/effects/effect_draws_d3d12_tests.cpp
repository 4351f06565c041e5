// Read back from the scene back end: the Direct3D 12 road's window shows
// nothing under Wine.

#include <gtest/gtest.h>

#include "effects/effect_draws_device_run.h"
#include "test_support/suite_d3d12_backend.h"

namespace qel::native::test {
namespace {

class EffectDrawsD3D12Test : public SuiteD3D12Backend<EffectDrawsDeviceWorld> {};

TEST_F(EffectDrawsD3D12Test, ParticleQuadsRibbonAndWireStripsReadBackAsDrawn) {
  ASSERT_NE(device_, nullptr);
  ExpectTheThreeKindsReadBackAsDrawn(*device_, nullptr);
}

}  // namespace
}  // namespace qel::native::test
