/*
 * Writes one small material's records into committed guest memory and registers the native objects
 * those records name. Restore sets up the whole chain and empties the program cache, so a test can
 * run it again between cases. Tests then change guest words, registry entries or groups_ and look
 * at what Call answers. Answers are compared by pointer: the same pointer means the cached one was
 * kept, another that it was refreshed or rebuilt. A failed build is held for its tick, which Tick
 * sets for the current thread.
 */
#pragma once

// A guest material the model passes' program cache builds from: its shader
// pair, render-state list, texture record and parameter groups in
// synthetic big-endian guest memory, reflected binding sets registered for
// its shaders, a fake back end and the texture registry.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/guest_memory_fixture.h"
#include "guest_records_render_registry.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/hooks/draw/native_model_pass_program.h"
#include "native_graphics/hooks/frame/native_render_helper.h"
#include "native_graphics/hooks/frame/native_step_render_tick.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/fake_render_backend.h"

namespace qel::native::test {

inline constexpr std::uint32_t kArea = 0x00600000;
inline constexpr std::uint32_t kAreaSize = 0x30000;
inline constexpr std::uint32_t kMaterial = kArea;
inline constexpr std::uint32_t kPair = kArea + 0x100;
inline constexpr std::uint32_t kVertexObject = kArea + 0x120;
inline constexpr std::uint32_t kPixelObject = kArea + 0x140;
inline constexpr std::uint32_t kStates = kArea + 0x1000;  // up to 4,097 pairs
inline constexpr std::uint32_t kEntries = kArea + 0x9000;
inline constexpr std::uint32_t kVectors = kArea + 0xA000;
inline constexpr std::uint32_t kValues = kArea + 0xB000;
inline constexpr std::uint32_t kTextureEntry = kArea + 0xC000;
inline constexpr std::uint32_t kTextureHeader = kArea + 0xC100;
inline constexpr std::uint32_t kVertexKey = 0x82000000;
inline constexpr std::uint32_t kPixelKey = 0x10000000;
// Registered next to kPixelKey with a binding set of its own, so a test can switch the material's
// pixel shader by changing one guest word.
inline constexpr std::uint32_t kOtherPixelKey = 0x10000100;

// Has no content: tests tell textures apart by object, so a second instance stands for a
// re-created texture.
class TestTexture final : public NativeBackendTexture {
 public:
  std::uint32_t Width() const override { return 64; }
  std::uint32_t Height() const override { return 64; }
};

// The constants lie one after another: offsets 0, 16, 80 and 176, the last ending at 240 of 256
// bytes. g_mWorldArray is 6 registers of 16 bytes. The second constant's name can be changed to
// follow a renamed global.
inline std::unique_ptr<ShaderBindings> VertexSet(const std::string& world = "g_mWorld") {
  FakeShaderReflection table;
  table.AddBuffer("cb", 0, 256,
                  {FloatVariable("g_vTint", 0, 16, kClassVector, 1, 4),
                   FloatVariable(world, 16, 64, kClassMatrixRows, 4, 4),
                   FloatVariable("g_mWorldArray", 80, 96, kClassVector, 1, 4, 6),
                   FloatVariable("g_mLocalWorld", 176, 64, kClassMatrixRows, 4, 4)});
  return std::make_unique<ShaderBindings>(0, "VS", std::make_unique<FakeShaderReflection>(table));
}
// Texture and sampler share one name, which is how a texture record reaches both. Each call makes
// a new object, so registering another one counts as a recompiled shader.
inline std::unique_ptr<ShaderBindings> PixelSet() {
  FakeShaderReflection table;
  table.AddBuffer("cb", 0, 16, {FloatVariable("g_vColour", 0, 16, kClassVector, 1, 4)});
  table.AddTexture("g_Texture", 0).AddSampler("g_Texture", 0);
  return std::make_unique<ShaderBindings>(1, "PS", std::make_unique<FakeShaderReflection>(table));
}

class ModelPassProgramTest : public GuestMemoryTest {
 public:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    // Must come before Restore, which writes into this area.
    Commit(kArea, kAreaSize, kReadWrite);
    Restore();
  }
  // A fresh material, shaders, texture and cache.
  void Restore() {
    // Starts the count of logged refresh failures afresh, so earlier tests do not use up this
    // one's allowance.
    ResetNativeModelPassRefreshLogForTest();
    Tick(1);
    // The path to the shaders: the material's word at 108 leads to the pair, whose two words lead
    // to the vertex and pixel objects. The vertex key is an object's first word, the pixel key its
    // second.
    poker.U32(kMaterial + 108, kPair);
    poker.U32(kPair, kVertexObject);
    poker.U32(kPair + 4, kPixelObject);
    poker.U32(kVertexObject, kVertexKey);
    poker.U32(kPixelObject + 4, kPixelKey);
    poker.U32(kMaterial + 96, kStates);
    SetStates(2);
    // The texture record: texture, slot 0, four sampler words; the header's
    // sign and level words.
    poker.U32(kTextureEntry + 4, kTextureHeader);
    poker.U32(kTextureEntry + 12, 0x11);
    poker.U32(kTextureHeader + 44, 0x3FC);

    groups_ = MakeGroups();
    BridgeLock lock(bridge());
    bridge().scene_backend = backend_;
    // Without this an entry from an earlier case, including a failed one held for the tick, would
    // answer the next call.
    ResourcesLocked(bridge()).model_pass_programs.reset();
    BridgeResources& resources = ResourcesLocked(bridge());
    RegisteredShader vs;
    vs.bindings = VertexSet();
    vs.reversed_bindings = VertexSet();
    RegisteredShader ps;
    ps.bindings = PixelSet();
    RegisteredShader other;
    other.bindings = PixelSet();
    resources.registries.shaders.insert_or_assign(kVertexKey, std::move(vs));
    resources.registries.shaders.insert_or_assign(kPixelKey, std::move(ps));
    resources.registries.shaders.insert_or_assign(kOtherPixelKey, std::move(other));
    // The bridge and groups_ share one object, so editing it through groups_ changes what the
    // bridge reads without publishing a new one.
    resources.material_parameters[kMaterial] = groups_;
    NativeBridgeTexture texture;
    texture.texture = texture_;
    texture.valid = true;
    resources.registries.textures.insert_or_assign(kTextureHeader, std::move(texture));
  }
  void TearDown() override {
    BridgeLock lock(bridge());
    BridgeResources& resources = ResourcesLocked(bridge());
    resources.registries.shaders.clear();
    resources.registries.textures.clear();
    resources.material_parameters.clear();
    ResourcesLocked(bridge()).model_pass_programs.reset();
    ResourcesLocked(bridge()).published_material_loads.clear();
    bridge().scene_backend.reset();
    // The tick is kept in the thread's render helper state and outlives the test; 0 puts the
    // thread back outside a render call.
    Tick(0);
    GuestMemoryTest::TearDown();
  }

  static Bridge& bridge() { return BridgeInstance(); }
  static void Tick(std::uint64_t tick) { ThisThreadRenderHelperState().step.tick = tick; }

  // The count may exceed what is written: at most two pairs, (40, 7) and (44, 8), are filled in,
  // so a large count tests the limit alone.
  void SetStates(std::uint32_t count) {
    poker.U32(kMaterial + 104, count);
    for (std::uint32_t i = 0; i < 2 && i < count; ++i) {
      poker.U32(kStates + 8 * i, 40 + 4 * i);
      poker.U32(kStates + 8 * i + 4, 7 + i);
    }
  }
  // Local i: values at kValues + 0x100 i; global i: owned vector i.
  NativeMaterialParameters::Parameter Local(std::uint32_t i, const std::string& name, std::uint32_t registers,
                                            std::uint32_t first = 0) {
    // A local record points straight at its values through its second word. Index 3, for example,
    // uses the record at kEntries + 0x30 and the values at kValues + 0x300. Indices must differ
    // among the parameters of one material, or they share a record.
    poker.U32(kEntries + 16 * i + 4, kValues + 0x100 * i);
    return {name, kEntries + 16 * i, registers, first};
  }
  NativeMaterialParameters::Parameter Global(std::uint32_t i, const std::string& name, std::uint32_t registers,
                                             std::uint32_t first = 0) {
    // A global takes one step more: the record's first word points at a vector, which holds the
    // value address and, at offset 8, its capacity in registers.
    poker.U32(kEntries + 16 * i, kVectors + 16 * i);
    poker.U32(kVectors + 16 * i, kValues + 0x100 * i);
    poker.U32(kVectors + 16 * i + 8, registers);
    return {name, kEntries + 16 * i, registers, first};
  }
  // Groups 0 and 1 are the vertex stage's locals and globals, group 2 the pixel stage's locals. A
  // second call gives a new object with equal content and rewrites the same guest records.
  // g_mWorldArray ends exactly at register 256, from 250 with 6.
  std::shared_ptr<NativeMaterialParameters::Groups> MakeGroups() {
    auto groups = std::make_shared<NativeMaterialParameters::Groups>();
    groups->parameters[0] = {Local(0, "g_vTint", 1, 4), Local(4, "g_mLocalWorld", 4, 8)};
    groups->parameters[1] = {Global(1, "g_mWorld", 4, 248), Global(2, "g_mWorldArray", 6, 250)};
    groups->parameters[2] = {Local(3, "g_vColour", 1)};
    groups->textures[0] = {{"g_Texture", kTextureEntry}};
    poker.F32(kValues, 1.0f);
    return groups;
  }
  // Replaces the object itself, which the cache takes as a structural change even when the content
  // is equal.
  void Publish(std::shared_ptr<NativeMaterialParameters::Groups> groups) {
    BridgeLock lock(bridge());
    groups_ = std::move(groups);
    ResourcesLocked(bridge()).material_parameters[kMaterial] = groups_;
  }

  std::shared_ptr<const NativeSceneGroupMaterial> Call(bool keep_palette = false) {
    BridgeLock lock(bridge());
    return NativeModelPassProgramLocked(bridge(), cache, kMaterial, keep_palette,
                                        [this](const std::string& text) { failures.push_back(text); });
  }
  // Expects a null answer to come with a report. A failure is reported just once per tick, so the
  // cache must not already hold one for this material.
  std::string BuildError() {
    failures.clear();
    const auto material = Call();
    EXPECT_EQ(material == nullptr, !failures.empty());
    return failures.empty() ? "" : failures.front();
  }
  // Throws when the material has no entry yet, so a call has to come first; the caller holds the
  // lock.
  NativeModelPassProgramEntry& Entry() {
    return ModelPassProgramsLocked(bridge()).entries.at(kMaterial);
  }

  demo::GuestPoker poker{memory.virtual_membase()};
  // Declared before the cache that takes its address, so it is initialised first and destroyed
  // last.
  std::uint64_t epoch = 0;
  GuestPageCache cache{reader, &epoch};
  std::shared_ptr<testing::FakeRenderBackend> backend_ = std::make_shared<testing::FakeRenderBackend>();
  std::shared_ptr<NativeBackendTexture> texture_ = std::make_shared<TestTexture>();
  std::shared_ptr<NativeMaterialParameters::Groups> groups_;
  // Collects the reports of successive calls; Restore leaves it alone, so tests clear it where
  // they count.
  std::vector<std::string> failures;
};

}  // namespace qel::native::test
