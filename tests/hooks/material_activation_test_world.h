#pragma once

// Guest memory for the material activation's tests: the demo's base file
// (its material, device, textures and guest constants) in a test world
// whose function table is the demo's, and a run of the demo's translated
// activation as the oracle from the same starting memory.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "demo_material.h"
#include "guest_records.h"
#include "kuv/kernel/kernel.h"
#include "native_graphics/hooks/draw/material_activation_override.h"
#include "native_graphics/hooks/draw/native_material_activation.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/options/native_renderer_options.h"
#include "qelvane_image.h"
#include "test_support/guest_test_world.h"

namespace qel::native::material_test {

using namespace qel::demo;

inline constexpr std::uint32_t kDevice = kDemoDeviceAddress;
inline constexpr std::uint32_t kMaterial = kDemoMaterialAddress;
// Scratch guest records of the tests.
inline constexpr std::uint32_t kScratch = 0x82100000;
// The image range the tests compare (the demo's records and the scratch).
inline constexpr std::uint32_t kCompared = 0x82000000;
inline constexpr std::uint32_t kComparedSize = 0x00110000;

class MaterialActivationWorld : public ::testing::Test, public qel::test::GuestTestWorld {
 protected:
  void SetUp() override {
    Start(qel::test::GuestTestImage(PPCFuncMappings));
    kuv::kernel::InitializeKernel(nullptr, kernel.get());
    const std::vector<std::uint8_t> file = BuildDemoBaseFile(0, 0);
    std::memcpy(Host(kDemoImageBase), file.data(), file.size());
    ResetNativeOverridesStoppedForTest();
    ASSERT_TRUE(InstallMaterialActivationOverride());
    ResetNativeActivationAuditsForTest();
    ResetMaterialActivationAuditsForTest();
    FLAGS_qel_native_shader_bridge_storage_() = true;
    FLAGS_qel_native_material_activation_storage_() = true;
    PublishMaterialTextures();
  }
  // The material's texture as the material array publishes it: its local
  // texture list's entry.
  static void PublishMaterialTextures() {
    auto groups = std::make_shared<NativeMaterialParameters::Groups>();
    groups->textures[0].push_back({"g_Texture", kDemoMaterialTextureItemsAddress});
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ResourcesLocked(bridge).material_parameters[kMaterial] = std::move(groups);
  }
  void TearDown() override {
    FLAGS_qel_native_shader_bridge_storage_() = false;
    FLAGS_qel_native_material_activation_storage_() = false;
    FLAGS_qel_native_material_state_audit_storage_() = false;
    FLAGS_qel_native_material_sampler_audit_storage_() = false;
    FLAGS_qel_native_scene_material_audit_storage_() = false;
    Stop();
  }

  PPCContext Context(std::uint32_t material = kMaterial, std::uint32_t device = kDevice) {
    PPCContext ctx{};
    ctx.r1.u64 = qel::test::kGuestStackTop;
    ctx.r3.u64 = material;
    ctx.r4.u64 = device;
    return ctx;
  }
  std::vector<std::uint8_t> Snapshot() {
    const std::uint8_t* bytes = Host(kCompared);
    return {bytes, bytes + kComparedSize};
  }
  void Restore(const std::vector<std::uint8_t>& bytes) { std::memcpy(Host(kCompared), bytes.data(), bytes.size()); }

  // The demo's translated activation from the current memory; memory is
  // put back afterwards and the result returned.
  std::vector<std::uint8_t> Oracle(std::uint32_t material = kMaterial, std::uint32_t device = kDevice) {
    const std::vector<std::uint8_t> start = Snapshot();
    PPCContext ctx = Context(material, device);
    ::sub_821B8E48(ctx, base());
    std::vector<std::uint8_t> result = Snapshot();
    Restore(start);
    return result;
  }
  void Native(std::uint32_t material = kMaterial, std::uint32_t device = kDevice, bool apply_state = true) {
    ActivateNativeMaterial(Context(material, device), base(), material, device, apply_state);
  }
  // The first differing guest address, or 0.
  std::uint32_t FirstDifference(const std::vector<std::uint8_t>& expected) {
    const std::vector<std::uint8_t> actual = Snapshot();
    for (std::size_t i = 0; i < actual.size(); ++i) {
      if (actual[i] != expected[i]) return kCompared + static_cast<std::uint32_t>(i);
    }
    return 0;
  }
};

}  // namespace qel::native::material_test
