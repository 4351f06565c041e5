// The demo's utility and particle effects through Wine's compiler (the only
// one here), with their vertex entries' reversed-depth variants, and the
// fingerprints the draw paths know them by.

#include <d3d11.h>
#include <d3d11shader.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "guest_records_utility_effects.h"
#include "native_graphics/backend/native_fnv.h"
#include "native_graphics/shaders/native_effect_compiler.h"

namespace qel::native {
namespace {

using Microsoft::WRL::ComPtr;

// Hashes exactly the view's length, so a terminating zero outside it does not count while a zero
// inside it would.
std::uint64_t HashOf(std::string_view text) {
  return Fnv1a64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(DemoUtilityEffects, CarryTheTitlesFingerprints) {
  EXPECT_EQ(HashOf(demo::kDemoUtilityEffectSource), demo::kDemoUtilityEffectHash);
  EXPECT_EQ(HashOf(demo::kDemoParticleEffectSource), demo::kDemoParticleEffectHash);
  // The guest reads a source up to its first zero byte.
  EXPECT_EQ(demo::kDemoUtilityEffectSource.find('\0'), std::string_view::npos);
  EXPECT_EQ(demo::kDemoParticleEffectSource.find('\0'), std::string_view::npos);
}

// Shares one hardware device among the suite's tests, since creating it is the costly step. A null
// device_ means creation failed, and every test then skips instead of failing.
class DemoUtilityEffectsCompile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                                 &device_, nullptr, nullptr))) {
      // Makes sure device_ is null after a failure, as SetUp tests nothing else.
      device_.Reset();
    }
  }
  // Releases the device when the suite ends, not at static destruction.
  static void TearDownTestSuite() { device_.Reset(); }
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so the body can use device_ without
    // checking it.
    if (!device_) GTEST_SKIP() << "D3D11CreateDevice failed: no hardware Direct3D 11 device";
  }
  static ComPtr<ID3D11Device> device_;
};
ComPtr<ID3D11Device> DemoUtilityEffectsCompile::device_;

// Compiles five vertex entries twice, with and without reversed depth, and four pixel entries
// once: 14 compiles in all.
TEST_F(DemoUtilityEffectsCompile, EveryEntryAndVertexVariantCompiles) {
  struct Case {
    std::string_view source;
    std::uint8_t stage;
    const char* entry;
  };
  const Case cases[] = {
      {demo::kDemoUtilityEffectSource, 0, "VS_2D"},       {demo::kDemoUtilityEffectSource, 0, "VS_2DTex"},
      {demo::kDemoUtilityEffectSource, 0, "VS_3D"},       {demo::kDemoUtilityEffectSource, 0, "VS_3DTex"},
      {demo::kDemoUtilityEffectSource, 1, "PS_Main"},     {demo::kDemoUtilityEffectSource, 1, "PS_Tex"},
      {demo::kDemoParticleEffectSource, 0, "Vs_Particle"}, {demo::kDemoParticleEffectSource, 1, "Ps_Particle"},
      {demo::kDemoParticleEffectSource, 1, "Ps_ZParticle"},
  };
  for (const Case& c : cases) {
    Effect effect;
    effect.hlsl = std::string(c.source);
    // The effect is built by hand with a single entry, so entries[0] is always the one under test.
    // Stage 0 selects the vertex target and stage 1 the pixel target.
    effect.entries = {{c.stage, c.entry, c.stage == 0 ? "vs_3_0" : "ps_3_0"}};
    for (const bool reversed : {false, true}) {
      // Reversed depth is a variant of vertex entries only.
      if (reversed && c.stage != 0) continue;
      // Caught inside the loop so that one failing entry is reported by name and the remaining
      // ones still compile.
      try {
        const NativeCompiledShader shader =
            CompileGuestEffect(device_.Get(), effect, effect.entries[0], "utility.fx", reversed);
        EXPECT_NE(shader.bytecode, nullptr) << c.entry;
      } catch (const std::exception& error) {
        ADD_FAILURE() << c.entry << (reversed ? " (reversed)" : "") << ": " << error.what();
      }
    }
  }
}

}  // namespace
}  // namespace qel::native
