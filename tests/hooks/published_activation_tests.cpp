/*
 * Checks that a queued scene group with a published material activates its shaders from the
 * published program, without the live observation. SetUp registers shader bindings, publishes a
 * program under the group's current revision and makes a queued group current;
 * ObservePublishedActivation then either fills the registered bindings and the observation state
 * or returns false and leaves them alone. The bridge, the scene mirror and the retained store are
 * shared by the tests, so each one takes its entries out again. The last test goes the same way
 * through the hooked guest routine.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hooks/material_activation_test_world.h"
#include "native_graphics/hooks/draw/material_activation_override.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_published_activation.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/scene/native_retained_scene_store.h"
#include "native_graphics/scene/native_scene_publication.h"
#include "scene/scene_test_fixture.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/fake_render_backend.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using test::FakeShaderReflection;
using test::FloatVariable;

constexpr std::uint32_t kPublishedMaterial = 0x82100000;
constexpr std::uint32_t kVertex = 0x82100100;
constexpr std::uint32_t kPixel = 0x82100180;
constexpr std::uint32_t kGroup = 0x82100200;
constexpr std::uint32_t kSource = 0x82100300;

// Keeps each sampler it creates, so that tests can compare the bound pointer with it and count
// creations. The vector owns the samplers; callers get raw pointers that live as long as this
// backend.
class SamplerBackend final : public testing::FakeRenderBackend {
 public:
  NativeBackendSampler* CreateSampler(const NativeSamplerDesc&) override {
    samplers.push_back(std::make_unique<test::SceneTestSampler>());
    return samplers.back().get();
  }
  std::vector<std::unique_ptr<test::SceneTestSampler>> samplers;
};

// g_Tint takes bytes 0 to 15 of the buffer and g_Inst, an array of two vectors, bytes 16 to 47.
// Each call builds separate bindings, which lets the main and the reversed variant be registered
// side by side.
std::unique_ptr<ShaderBindings> Vertex() {
  FakeShaderReflection table;
  table.AddBuffer("cb", 0, 48,
                  {FloatVariable("g_Tint", 0, 16, kClassVector, 1, 4),
                   FloatVariable("g_Inst", 16, 32, kClassVector, 1, 4, 2)});
  return std::make_unique<ShaderBindings>(0, "VS", std::make_unique<FakeShaderReflection>(table));
}
// The texture and the sampler share one name, so a test looks both up as g_Texture.
std::unique_ptr<ShaderBindings> Pixel() {
  FakeShaderReflection table;
  table.AddBuffer("cb", 0, 16, {FloatVariable("g_Tint", 0, 16, kClassVector, 1, 4)});
  table.AddTexture("g_Texture", 0).AddSampler("g_Texture", 0);
  return std::make_unique<ShaderBindings>(1, "PS", std::make_unique<FakeShaderReflection>(table));
}

class PublishedActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ActivationObservationLocked() = {};
    ResetNativePublishedActivationsForTest();
    bridge.scene_backend = backend_;
    // The store is made only when there is none, so it can outlive a test; TearDown therefore has
    // to prune what was published into it.
    if (!bridge.retained_scene) bridge.retained_scene = std::make_shared<NativeRetainedSceneStore>();
    NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
    RegisteredShader vs;
    vs.bindings = Vertex();
    vs.reversed_bindings = Vertex();
    RegisteredShader ps;
    ps.bindings = Pixel();
    auto program = std::make_shared<NativeSceneMaterialProgram>();
    program->backend = backend_;
    program->vertex_shader = kVertex;
    program->pixel_shader = kPixel;
    // The program must name the same compiled shaders as the registry. The identities are read
    // here because the moves into the registry below leave vs and ps without their bindings.
    program->vertex_main.identity = vs.bindings->BytecodeIdentity();
    program->vertex_reversed.identity = vs.reversed_bindings->BytecodeIdentity();
    program->pixel.identity = ps.bindings->BytecodeIdentity();
    program->samplers.push_back({0, 0, false, 0, 0.0f, 0, 0, 0});
    program->resources.push_back({"g_Texture", texture_});
    // The 12 given here is the register that the activation's vertex plan is expected to hold for
    // g_Inst.
    program->vertex_parameters.push_back({"g_Inst", 12, 2});
    program_ = program;
    registries.shaders.insert_or_assign(kVertex, std::move(vs));
    registries.shaders.insert_or_assign(kPixel, std::move(ps));

    NativeSceneSources& sources = SceneMirror().sources;
    sources.RegisterOwner(kSource, 0);
    const NativeScenePart parts[] = {{kSource + 0x40, 0, 0, 0, kGroup, std::nullopt}};
    sources.SetOwnerParts(kSource, parts);
    // The group's revision in the scene sources serves as the publication's identity. It can be
    // read only after the owner's parts are set, since they bring the group into being, and a
    // later change to the parts makes this identity stale.
    identity_ = sources.groups().FindByKey(kGroup)->second.revision;
    Publish(identity_);
    // The activation is asked for by guest material address, so the queued group has to carry the
    // same address, the published material found under the current identity, and the mark that its
    // inputs are ready. The false cases below take these away one at a time.
    group_.guestMaterial = kPublishedMaterial;
    group_.groupMaterial = FindPublishedNativeSceneGroupMaterial(*bridge.retained_scene, kGroup, identity_);
    group_.materialInputsReady = true;
    // The current group is a global pointer and group_ dies with the fixture, so the earlier value
    // is kept for TearDown to put back.
    previous_ = CurrentQueuedSceneGroup();
    CurrentQueuedSceneGroup() = &group_;
  }
  void TearDown() override {
    CurrentQueuedSceneGroup() = previous_;
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    // The owner is forgotten before the prune, so the sources no longer name the group when its
    // publication is taken out.
    SceneMirror().sources.ForgetOwner(kSource);
    PruneStaleNativeScenePublications(*bridge.retained_scene, nullptr);
    ResourcesLocked(bridge).registries.shaders.clear();
    ActivationObservationLocked() = {};
    bridge.scene_backend.reset();
    ResetNativePublishedActivationsForTest();
  }
  // Publishes g_Tint as 16 bytes of 0x3F, a value the tests look for in the pixel shader's
  // constant image. SetUp and the republishing case both call it with the bridge lock held.
  void Publish(std::uint64_t identity) {
    PublishNativeSceneGroupMaterial(*BridgeInstance().retained_scene, kGroup, identity, program_,
                                    {{1, "g_Tint", std::vector<std::uint8_t>(16, 0x3F), 0}});
  }
  // Lets a test alter the program after it was published. Casting the const away is defined here
  // because SetUp created the object as non-const.
  NativeSceneMaterialProgram& Program() { return const_cast<NativeSceneMaterialProgram&>(*program_); }
  // Returns a reference into shared state, so the bridge lock must be held for as long as the
  // result is used.
  static NativeActivationObservationState& State() { return ActivationObservationLocked(); }

  std::shared_ptr<SamplerBackend> backend_ = std::make_shared<SamplerBackend>();
  std::shared_ptr<NativeBackendTexture> texture_ = std::make_shared<test::SceneTestTexture>();
  std::shared_ptr<const NativeSceneMaterialProgram> program_;
  std::uint64_t identity_ = 0;
  NativeQueuedSceneGroup group_;
  NativeQueuedSceneGroup* previous_ = nullptr;
};

TEST_F(PublishedActivationTest, TheProgramIsAppliedWithoutGuestReads) {
  qel::test::LogCapture log;
  ASSERT_TRUE(ObservePublishedActivation(kPublishedMaterial));
  EXPECT_TRUE(group_.activationPublished);
  // The lock is taken only now, because the call above does its own locking.
  BridgeLock lock(BridgeInstance());
  EXPECT_EQ(State().active_vertex_shader, kVertex);
  ASSERT_TRUE(State().vertex_plan);
  // The program lists one vertex parameter, g_Inst, so the plan has one entry, at register 12.
  ASSERT_EQ(State().vertex_plan->entries.size(), 1u);
  EXPECT_EQ(State().vertex_plan->entries[0].register_index, 12u);
  EXPECT_EQ(State().statistics.activation, 1u);
  EXPECT_EQ(State().last_linked, std::make_pair(kVertex, kPixel));
  // The results are read from the registered bindings, not from the program, which proves that the
  // activation wrote into them.
  ShaderBindings& pixel = *ResourcesLocked(BridgeInstance()).registries.shaders.at(kPixel).bindings;
  EXPECT_EQ(pixel.BoundTexture("g_Texture"), texture_.get());
  ASSERT_EQ(backend_->samplers.size(), 1u);
  EXPECT_EQ(pixel.BoundSampler("g_Texture"), backend_->samplers[0].get());
  EXPECT_EQ(pixel.ConstantBuffers()[0].image[0], 0x3F);
  EXPECT_TRUE(log.Contains("Native published activation: count=1 (no live material constants or texture reads)"));
}

// A group material of the model passes: its constant values and its
// texture entries' textures, one sampler per entry (the program has no
// sampler override), go into the registered sets.
TEST_F(PublishedActivationTest, AModelPassGroupMaterialBindsItsValuesAndTextureEntries) {
  // With both lists empty, neither the sampler nor the texture can come from the entries that
  // SetUp added; what is bound must stem from the texture entry.
  Program().samplers.clear();
  Program().resources.clear();
  NativeMaterialTextureEntry entry;
  entry.name = "g_Texture";
  entry.texture = 0x82100400;
  Program().texture_entries.push_back(entry);
  Program().textures.push_back(texture_);
  // The constant list that SetUp fills is left empty and the value goes into the list after it.
  // Its bytes are 0x40, not 0x3F, so a leftover of the first publication would show in the image.
  PublishNativeSceneGroupMaterial(*BridgeInstance().retained_scene, kGroup, identity_, program_, {},
                                  {{1, "g_Tint", std::vector<std::uint8_t>(16, 0x40), 0}});
  // The queued group still holds the material published in SetUp, so it has to look up the new one
  // under the unchanged identity.
  group_.groupMaterial = FindPublishedNativeSceneGroupMaterial(*BridgeInstance().retained_scene, kGroup, identity_);
  ASSERT_TRUE(ObservePublishedActivation(kPublishedMaterial));
  BridgeLock lock(BridgeInstance());
  ShaderBindings& pixel = *ResourcesLocked(BridgeInstance()).registries.shaders.at(kPixel).bindings;
  EXPECT_EQ(pixel.BoundTexture("g_Texture"), texture_.get());
  ASSERT_EQ(backend_->samplers.size(), 1u);
  EXPECT_EQ(pixel.BoundSampler("g_Texture"), backend_->samplers[0].get());
  EXPECT_EQ(pixel.ConstantBuffers()[0].image[0], 0x40);
}

TEST_F(PublishedActivationTest, TheCountIsLoggedFourTimesThenEveryHundredThousandth) {
  qel::test::LogCapture log;
  // Six activations reach past the fourth log line, so the fifth and sixth must count without
  // being logged.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(ObservePublishedActivation(kPublishedMaterial));
  // The space ends the number, so that a count such as 40 could not match.
  EXPECT_TRUE(log.Contains("count=4 "));
  EXPECT_FALSE(log.Contains("count=5 "));
  EXPECT_EQ(NativePublishedActivationsForTest(), 6u);
  // The sampler came from the cache after the first.
  EXPECT_EQ(backend_->samplers.size(), 1u);
}

// One way to make the published path decline. The function takes the base fixture, since the
// derived one is declared further down, and each case casts to the derived type where it needs its
// accessors.
struct FalseCase {
  const char* name;
  std::function<void(PublishedActivationTest&)> arrange;
};

// The cases are lambdas outside the fixture and cannot reach its protected members, so this class
// offers them public ways in.
class PublishedActivationFalseTest : public PublishedActivationTest,
                                     public ::testing::WithParamInterface<FalseCase> {
 public:
  NativeQueuedSceneGroup& Group() { return group_; }
  NativeSceneMaterialProgram& MutableProgram() { return Program(); }
  void Republish(std::uint64_t identity) { Publish(identity); }
  std::uint64_t Identity() const { return identity_; }
};

// After the case has broken one precondition, a marker value is stored as the active vertex
// shader. A declined activation must leave that value, the statistics and the group's published
// flag as they were; the return value alone would not reveal a half-done activation.
TEST_P(PublishedActivationFalseTest, LeavesTheBridgeAlone) {
  GetParam().arrange(*this);
  {
    BridgeLock lock(BridgeInstance());
    State().active_vertex_shader = 0x1234;
  }
  EXPECT_FALSE(ObservePublishedActivation(kPublishedMaterial));
  EXPECT_FALSE(group_.activationPublished);
  BridgeLock lock(BridgeInstance());
  EXPECT_EQ(State().active_vertex_shader, 0x1234u);
  EXPECT_EQ(State().statistics.activation, 0u);
}

using F = PublishedActivationFalseTest;
INSTANTIATE_TEST_SUITE_P(
    Table, PublishedActivationFalseTest,
    ::testing::Values(
        FalseCase{"NoGroup", [](PublishedActivationTest&) { CurrentQueuedSceneGroup() = nullptr; }},
        FalseCase{"AnotherMaterial", [](PublishedActivationTest& t) { static_cast<F&>(t).Group().guestMaterial += 4; }},
        FalseCase{"InputsNotReady",
                  [](PublishedActivationTest& t) { static_cast<F&>(t).Group().materialInputsReady = false; }},
        FalseCase{"NoPublishedMaterial",
                  [](PublishedActivationTest& t) { static_cast<F&>(t).Group().groupMaterial.reset(); }},
        FalseCase{"AnotherBackend",
                  [](PublishedActivationTest& t) {
                    // A new backend object is enough: the bridge still holds the fixture's
                    // backend, and the program no longer belongs to it.
                    static_cast<F&>(t).MutableProgram().backend = std::make_shared<testing::FakeRenderBackend>();
                  }},
        FalseCase{"RepublishedWithANewIdentity",
                  [](PublishedActivationTest& t) {
                    BridgeLock lock(BridgeInstance());
                    // The queued group keeps the material found under the old identity, while the
                    // store now has one published under the next.
                    static_cast<F&>(t).Republish(static_cast<F&>(t).Identity() + 1);
                  }},
        FalseCase{"SourcesChangedTheGroup",
                  [](PublishedActivationTest&) {
                    BridgeLock lock(BridgeInstance());
                    // The first part is repeated and a second one joins the same group, so the
                    // published identity no longer describes the group in the sources.
                    const NativeScenePart parts[] = {{kSource + 0x40, 0, 0, 0, kGroup, std::nullopt},
                                                     {kSource + 0x80, 0, 1, 0, kGroup, std::nullopt}};
                    SceneMirror().sources.SetOwnerParts(kSource, parts);
                  }},
        FalseCase{"UnregisteredVertexShader",
                  [](PublishedActivationTest&) {
                    BridgeLock lock(BridgeInstance());
                    ResourcesLocked(BridgeInstance()).registries.shaders.erase(kVertex);
                  }},
        FalseCase{"AnotherCompiledPixelShader",
                  [](PublishedActivationTest& t) { static_cast<F&>(t).MutableProgram().pixel.identity = &t; }},
        FalseCase{"NoReversedVariant",
                  [](PublishedActivationTest&) {
                    BridgeLock lock(BridgeInstance());
                    // The main bindings stay registered, so this case shows that the main variant
                    // alone is not enough.
                    ResourcesLocked(BridgeInstance()).registries.shaders.at(kVertex).reversed_bindings.reset();
                  }}),
    [](const ::testing::TestParamInfo<FalseCase>& info) { return std::string(info.param.name); });

TEST_F(PublishedActivationTest, SamplerSlotSixteenFailsAndClearsNothingBeforeIt) {
  // A bad slot is an error and not a reason to decline, so the call must throw instead of
  // returning false. The try block is used because the message is checked too.
  Program().samplers[0].slot = 16;
  try {
    (void)ObservePublishedActivation(kPublishedMaterial);
    // Reached only when nothing was thrown.
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "invalid published activation sampler slot");
  }
  EXPECT_FALSE(group_.activationPublished);
  // The locks were released.
  BridgeLock lock(BridgeInstance());
}

}  // namespace
}  // namespace qel::native

namespace qel::native::material_test {
namespace {

// Through the activation override: with activations owned, the queued
// group's published program answers and the live observation does not run.
class PublishedActivationOverrideTest : public MaterialActivationWorld {
 protected:
  void TearDown() override {
    // The flags are global, so they are switched off here, where a failed check in the test body
    // cannot skip it.
    FLAGS_qel_native_scene_activation_owned_storage_() = false;
    FLAGS_qel_native_scene_material_owned_storage_() = false;
    MaterialActivationWorld::TearDown();
  }
};

TEST_F(PublishedActivationOverrideTest, AnOwnedActivationOfTheGroupsMaterialIsPublished) {
  Bridge& bridge = BridgeInstance();
  auto backend = std::make_shared<testing::FakeRenderBackend>();
  NativeQueuedSceneGroup group;
  auto program = std::make_shared<NativeSceneMaterialProgram>();
  {
    BridgeLock lock(bridge);
    ActivationObservationLocked() = {};
    ResetNativePublishedActivationsForTest();
    bridge.scene_backend = backend;
    if (!bridge.retained_scene) bridge.retained_scene = std::make_shared<NativeRetainedSceneStore>();
    RegisteredShader vs;
    // Vertex, Pixel, kGroup and kSource come from the unnamed namespace in qel::native above,
    // which encloses this one.
    vs.bindings = Vertex();
    vs.reversed_bindings = Vertex();
    vs.same_layout = true;
    RegisteredShader ps;
    ps.bindings = Pixel();
    program->backend = backend;
    // The shaders are registered under the addresses that the world's demo material uses, so the
    // hooked routine and the program speak of the same pair.
    program->vertex_shader = kDemoMaterialVertexShader;
    program->pixel_shader = kDemoMaterialPixelShader;
    program->vertex_main.identity = vs.bindings->BytecodeIdentity();
    program->vertex_reversed.identity = vs.reversed_bindings->BytecodeIdentity();
    program->pixel.identity = ps.bindings->BytecodeIdentity();
    NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
    registries.shaders.insert_or_assign(kDemoMaterialVertexShader, std::move(vs));
    registries.shaders.insert_or_assign(kDemoMaterialPixelShader, std::move(ps));
    SceneMirror().sources.RegisterOwner(kSource, 0);
    const NativeScenePart parts[] = {{kSource + 0x40, 0, 0, 0, kGroup, std::nullopt}};
    SceneMirror().sources.SetOwnerParts(kSource, parts);
    const std::uint64_t identity = SceneMirror().sources.groups().FindByKey(kGroup)->second.revision;
    // No constants are published; this test is about which path answers, not about the values
    // bound.
    PublishNativeSceneGroupMaterial(*bridge.retained_scene, kGroup, identity, program, {});
    group.groupMaterial = FindPublishedNativeSceneGroupMaterial(*bridge.retained_scene, kGroup, identity);
  }
  group.guestMaterial = kMaterial;
  group.materialInputsReady = true;
  // Both flags are needed on before the call; up to here the setup ran with the world's own
  // settings.
  FLAGS_qel_native_scene_activation_owned_storage_() = true;
  FLAGS_qel_native_scene_material_owned_storage_() = true;
  NativeQueuedSceneGroup* const previous = CurrentQueuedSceneGroup();
  CurrentQueuedSceneGroup() = &group;
  PPCContext ctx = Context();
  qel::test::LogCapture log;
  qel::native::sub_821B8E48(ctx, base());
  // The live observation would log under this text. Its absence, together with zero misses below,
  // shows that the published program answered alone.
  EXPECT_FALSE(log.Contains("Native parameter bridge")) << log.Text();
  // The group is a local, so the global pointer must be put back before the test returns. The
  // checks here are EXPECTs, which carry on after a failure, so this line and the cleanup at the
  // end are reached.
  CurrentQueuedSceneGroup() = previous;

  EXPECT_TRUE(group.activationPublished);
  BridgeLock lock(bridge);
  EXPECT_EQ(NativePublishedActivationsForTest(), 1u);
  EXPECT_EQ(ActivationObservationLocked().statistics.activation, 1u);
  EXPECT_EQ(ActivationObservationLocked().statistics.misses, 0u);
  EXPECT_EQ(ActivationObservationLocked().active_vertex_shader, kDemoMaterialVertexShader);
  SceneMirror().sources.ForgetOwner(kSource);
  PruneStaleNativeScenePublications(*bridge.retained_scene, nullptr);
  ResourcesLocked(bridge).registries.shaders.clear();
  ActivationObservationLocked() = {};
  bridge.scene_backend.reset();
}

}  // namespace
}  // namespace qel::native::material_test
