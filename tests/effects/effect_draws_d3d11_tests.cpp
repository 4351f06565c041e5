/*
 * Draws the three effect vertex layouts on a real Direct3D 11 device and checks the pixels read
 * back, with one back end that the suite takes over before its first test and deletes after its
 * last.
 */
#include <gtest/gtest.h>

#include "d3d11/native_d3d11_test_device.h"
#include "effects/effect_draws_device_run.h"

namespace qel::native::test {
namespace {

// One Direct3D 11 device for the suite.
class EffectDrawsD3D11Test : public EffectDrawsDeviceWorld {
 protected:
  static void SetUpTestSuite() { backend_ = MakeTestBackend().release(); }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }
  static D3D11Backend* backend_;
};

D3D11Backend* EffectDrawsD3D11Test::backend_ = nullptr;

TEST_F(EffectDrawsD3D11Test, ParticleQuadsRibbonAndWireStripsReadBackAsDrawn) {
  ASSERT_NE(backend_, nullptr);
  ExpectTheThreeKindsReadBackAsDrawn(*backend_, NativeD3D11Device(backend_));
}

}  // namespace
}  // namespace qel::native::test
