/*
 * Runs the static material preload over guest memory that the tests write themselves, and watches
 * what it publishes. StaticMaterialPreloadTest lays out groups, parameter descriptors and a
 * texture, and answers the scene's questions from its own maps; each Step is one preload pass at a
 * new scene tick. A test then changes one input and checks which counter moved and whether the
 * program object stayed the same. The derived fixtures look at the same publications in the
 * retained store, down to shaders, back ends and the model passes' programs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <random>
#include <string>
#include <tuple>

#include "bridge/guest_memory_fixture.h"
#include "guest_records_between_frames.h"
#include "native_graphics/hooks/draw/native_model_pass_program.h"
#include "native_graphics/hooks/frame/static_material_preload.h"
#include "native_graphics/hooks/frame/static_material_scene.h"
#include "native_graphics/resources/native_worker_pool.h"
#include "native_graphics/scene/native_retained_scene_store.h"
#include "native_graphics/scene/native_scene_publication.h"
#include "native_graphics/shaders/native_shader_bindings.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/log_capture.h"
#include "test_support/recording_mesh_backend.h"

namespace qel::native::test {
namespace {

// Plain handles to the fixture: the bindings part tells the shaders apart by comparing these
// numbers.
constexpr demo::StaticGroupShaders kShaders{0x00109000, 0x00109100, 0x00109200};
// The group blocks end where the values begin: 0x400000 + 0x40000 is 0x440000. A larger
// kGroupsSize has to move kValues too.
constexpr std::uint32_t kGroups = 0x00400000;
constexpr std::uint32_t kGroupsSize = 0x40000;
constexpr std::uint32_t kValues = 0x00440000;
// The parameters' descriptors: a local's values at +4, a global's owned
// vector {values, -, capacity} named by its first word, a local texture's
// texture at +4 and its slot at +8.
constexpr std::uint32_t kEntries = kValues + 0x400;
// The descriptors are 16 bytes apart. Colour and tint are locals, the world goes through an owned
// vector, and the texture entry holds a texture address and a slot.
constexpr std::uint32_t kColorEntry = kEntries;
constexpr std::uint32_t kWorldEntry = kEntries + 16;
constexpr std::uint32_t kTintEntry = kEntries + 32;
constexpr std::uint32_t kTextureEntry = kEntries + 48;
constexpr std::uint32_t kWorldVector = kValues + 0x500;
constexpr std::uint32_t kTexture = 0x00441100;
// Lies in the extra 0x10000 bytes that SetUp commits after the groups. 4096 states of two words
// take 0x8000 bytes and end at 0x44A000, inside that range.
constexpr std::uint32_t kStates = 0x00442000;

std::uint32_t Group(std::uint32_t i) { return kGroups + demo::kStaticGroupBlockSize * i; }
// The material sits inside its group's block, so writing the group again also resets the material.
std::uint32_t Material(std::uint32_t i) { return Group(i) + demo::kStaticGroupMaterial; }

// The smallest resource that can be handed out; the tests need its presence and identity, not its
// content.
struct TestTexture final : NativeBackendTexture {
  std::uint32_t Width() const override { return 1; }
  std::uint32_t Height() const override { return 1; }
};

// One constant of a faked shader; size is in bytes, so a vector is 16 and a 4x4 matrix 64.
struct Constant {
  const char* name;
  std::uint32_t size;
  std::uint32_t klass;
};

// Packs the constants one behind the other into a single buffer in the order given, and numbers
// the textures from slot 0.
std::unique_ptr<ShaderBindings> MakeBindings(std::uint8_t stage, std::initializer_list<Constant> constants,
                                             std::initializer_list<const char*> textures = {}) {
  std::vector<FakeVariable> variables;
  std::uint32_t offset = 0;
  for (const Constant& c : constants) {
    // A matrix has one row per 16 bytes, so size 64 gives 4 rows; everything else is one row.
    const bool matrix = c.klass == kClassMatrixRows;
    variables.push_back(FloatVariable(c.name, offset, c.size, c.klass, matrix ? c.size / 16 : 1, 4));
    offset += c.size;
  }
  FakeShaderReflection table;
  // A set without constants still gets a buffer of 16 bytes and not an empty one.
  table.AddBuffer("cb", 0, std::max<std::uint32_t>(offset, 16), variables);
  std::uint32_t slot = 0;
  for (const char* texture : textures) table.AddTexture(texture, slot++);
  return std::make_unique<ShaderBindings>(stage, stage == 0 ? "VS" : "PS",
                                          std::make_unique<FakeShaderReflection>(table));
}

// The preload over the native scene's services: the material array's
// publications, the registered binding sets and shaders, the texture
// registry and the retained store, all the test's.
class StaticMaterialPreloadTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    // One range covers the group blocks and, behind them, the values, descriptors, texture and
    // states.
    Commit(kGroups, kGroupsSize + 0x10000, kReadWrite);
    call.reader = &reader;
    call.workers = &workers;
    call.scene_tick = 1;
    // Float i holds the value i, so the colour at the start reads 0, 1, 2, 3 and the tint at +80
    // reads 20, 21, 22, 23.
    for (std::uint32_t i = 0; i < 32; ++i) poker.F32(kValues + 4 * i, static_cast<float>(i));
    // The world is a real matrix: the preload keeps its published value.
    for (std::uint32_t i = 0; i < 16; ++i) poker.F32(kValues + 16 + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
    poker.U32(kColorEntry + 4, kValues);
    // A global needs one more step than a local: the entry names the vector, and the vector's
    // first word names the values.
    poker.U32(kWorldEntry, kWorldVector);
    poker.U32(kWorldVector, kValues + 16);
    poker.U32(kWorldVector + 8, 4);
    poker.U32(kTintEntry + 4, kValues + 80);
    poker.U32(kTextureEntry + 4, kTexture);
    poker.U32(kTextureEntry + 8, 3);
    // The tag sits above the two lowest bits, so this word, 20, reads back as tag 5.
    poker.U32(kTexture + 44, 0x5 << 2);
    textures[kTexture] = {true, std::make_shared<TestTexture>()};
  }

  // Groups have to be added in order from 0, since Program looks up the identity by position.
  // Without parameters the group gets a new set of the defaults.
  void AddGroup(std::uint32_t i, std::shared_ptr<const NativeMaterialParameters::Groups> parameters = nullptr) {
    demo::WriteStaticSceneGroup(poker, Group(i), kShaders);
    groups.push_back({Group(i), 0x2000 + i});
    services.group_descriptors[Group(i)] = Material(i);
    published[Material(i)] = parameters ? std::move(parameters) : DefaultParameters();
  }

  // A row is a name, a descriptor, a register count and a first register. Each call makes a new
  // object, which matters where a republished object is what triggers a rebuild.
  static std::shared_ptr<const NativeMaterialParameters::Groups> DefaultParameters() {
    auto parameters = std::make_shared<NativeMaterialParameters::Groups>();
    parameters->parameters[0] = {{"g_vColor", kColorEntry, 1, 0}};
    parameters->parameters[1] = {{"g_mWorld", kWorldEntry, 4, 1}};
    parameters->parameters[2] = {{"g_vTint", kTintEntry, 1, 5}};
    parameters->textures[0] = {{"s_Base", kTextureEntry}};
    return parameters;
  }

  // The lambdas read the fixture's members when they are called. That lets a test swap the back
  // end, a binding set or a texture between two steps without building the scene again.
  NativeStaticMaterialScene::Parts Parts() {
    NativeStaticMaterialScene::Parts parts;
    parts.backend = [this] { return backend; };
    parts.existing_store = [this] { return &store; };
    parts.store = [this]() -> NativeRetainedSceneStore& { return store; };
    parts.shader = [this](std::uint32_t handle, NativeShaderStage stage, bool reversed) {
      const auto found = registered.find({handle, stage, reversed});
      // A shader nobody registered gives an empty reference, and the material is then published
      // without code.
      return found == registered.end() ? NativeSceneShaderReference{} : found->second;
    };
    parts.parameters = [this](std::uint32_t material) -> std::shared_ptr<const NativeMaterialParameters::Groups> {
      const auto found = published.find(material);
      return found == published.end() ? nullptr : found->second;
    };
    parts.bindings = [this](std::uint32_t handle, bool variant) -> const ShaderBindings* {
      // Variants exist for the vertex shader alone. A set that a test has reset comes back as
      // null, the same as an unknown handle.
      if (handle == kShaders.vertex_shader) return variant ? variant_set.get() : vertex_set.get();
      return handle == kShaders.pixel_shader && !variant ? pixel_set.get() : nullptr;
    };
    parts.texture = [this](std::uint32_t texture) -> std::shared_ptr<NativeBackendTexture> {
      const auto found = textures.find(texture);
      // A texture that is not ready gets the same answer as an unknown one: null.
      return found == textures.end() || !found->second.first ? nullptr : found->second.second;
    };
    return parts;
  }

  // The tick moves on after the pass, so the first Step runs at tick 1 and no two plain Steps
  // share a tick.
  void Step() {
    PreloadStaticSceneMaterialsLocked(state, services, call);
    ++call.scene_tick;
  }
  // The order behind all the five-number comparisons: loaded, reused, constants, unchanged,
  // deferred.
  std::array<std::uint64_t, 5> Counters() const {
    const StaticMaterialPreloadCounters& c = state.counters;
    return {c.loaded, c.reused, c.constants, c.unchanged, c.deferred};
  }
  // Null while the group has no published material, so a test can tell a withdrawn program from a
  // kept one.
  StaticMaterialProgramPtr Program(std::uint32_t i) const {
    const StaticGroupMaterialPtr material = services.FindPublishedMaterial(Group(i), groups[i].identity);
    return material ? material->program : nullptr;
  }
  // Asks the retained store directly and not the services, for group 0 under its current identity.
  std::shared_ptr<const NativeSceneGroupMaterial> Published() const {
    return FindPublishedNativeSceneGroupMaterial(store, Group(0), groups[0].identity);
  }
  // Starts from fresh groups and preload state and gives the first deferral text, or an empty
  // string when nothing was deferred. Descriptor words and binding sets are not reset, so a caller
  // that changes one has to put it back.
  std::string DeferralOf(std::shared_ptr<const NativeMaterialParameters::Groups> parameters) {
    groups.clear();
    state = StaticMaterialPreloadState{};
    AddGroup(0, std::move(parameters));
    Step();
    return state.deferral_texts.empty() ? "" : *state.deferral_texts.begin();
  }

  demo::GuestPoker poker{memory.virtual_membase()};
  NativeWorkerPool workers{3};
  std::vector<StaticSceneGroup> groups;
  std::shared_ptr<NativeRenderBackend> backend = std::make_shared<testing::MeshTestBackend>();
  NativeRetainedSceneStore store;
  std::map<std::uint32_t, std::shared_ptr<const NativeMaterialParameters::Groups>> published;
  // texture -> (ready, resource)
  std::map<std::uint32_t, std::pair<bool, std::shared_ptr<NativeBackendTexture>>> textures;
  // The main vertex set reads the colour and the world; the variant below reads the world alone.
  std::unique_ptr<ShaderBindings> vertex_set =
      MakeBindings(0, {{"g_vColor", 16, kClassVector}, {"g_mWorld", 64, kClassMatrixRows}});
  std::unique_ptr<ShaderBindings> variant_set = MakeBindings(0, {{"g_mWorld", 64, kClassMatrixRows}});
  std::unique_ptr<ShaderBindings> pixel_set = MakeBindings(1, {{"g_vTint", 16, kClassVector}}, {"s_Base"});
  // The registered host shaders the scene's shader part answers with.
  std::map<std::tuple<std::uint32_t, NativeShaderStage, bool>, NativeSceneShaderReference> registered;
  // Built from groups before SetUp runs, and yet it has to see the groups that AddGroup pushes
  // later. It must stay declared below the members it is built from.
  NativeStaticMaterialScene services{groups, Parts()};
  StaticMaterialPreloadState state;
  StaticMaterialPreloadCall call;
};

TEST_F(StaticMaterialPreloadTest, AnUnchangedMaterialPublishesNothing) {
  AddGroup(0);
  Step();
  // A first build counts as loaded and as nothing else.
  ASSERT_EQ(Counters(), (std::array<std::uint64_t, 5>{1, 0, 0, 0, 0}));
  const StaticMaterialProgramPtr program = Program(0);
  ASSERT_TRUE(program);
  EXPECT_EQ(program->description.states.size(), 2u);
  ASSERT_EQ(program->description.textures.size(), 1u);
  // Slot 3 comes from the texture entry at +8, and tag 5 from the texture's own word at +44.
  EXPECT_EQ(program->description.textures[0].slot, 3u);
  EXPECT_EQ(program->description.textures[0].tag, 5u);
  const std::uint64_t publications = services.publications;
  Step();
  Step();
  EXPECT_EQ(Counters(), (std::array<std::uint64_t, 5>{1, 0, 0, 2, 0}));
  // The counters could hide a needless publication, so the scene's own count is compared as well.
  EXPECT_EQ(services.publications, publications);
}

// The material's constants lie behind the guest's descriptors (a local's
// values at +4, a global's owned vector) and its texture in its record
// entry; the per-frame camera and the world are not re-read.
TEST_F(StaticMaterialPreloadTest, PublishedGroupsAreReadBehindTheirDescriptors) {
  constexpr std::uint32_t kViewProjection = kValues + 0x700;
  // A fifth descriptor behind the four of the fixture, with its vector 16 bytes after the world's.
  poker.U32(kEntries + 64, kWorldVector + 16);
  poker.U32(kWorldVector + 16, kViewProjection);
  poker.U32(kWorldVector + 24, 4);
  for (std::uint32_t i = 0; i < 16; ++i) poker.F32(kViewProjection + 4 * i, 2.0f);
  auto parameters = std::make_shared<NativeMaterialParameters::Groups>(*DefaultParameters());
  // The world fills registers 1 to 4, so the view-projection starts at 5.
  parameters->parameters[1].push_back({"g_mViewProjection", kEntries + 64, 4, 5});
  vertex_set = MakeBindings(0, {{"g_vColor", 16, kClassVector},
                                {"g_mWorld", 64, kClassMatrixRows},
                                {"g_mViewProjection", 64, kClassMatrixRows}});
  AddGroup(0, parameters);
  Step();
  ASSERT_EQ(Counters(), (std::array<std::uint64_t, 5>{1, 0, 0, 0, 0}));
  const StaticGroupMaterialPtr material = services.FindPublishedMaterial(Group(0), groups[0].identity);
  ASSERT_TRUE(material);
  // The colour, the two matrices and the pixel stage's tint, in that order; the checks below rely
  // on these positions.
  ASSERT_EQ(material->constants.size(), 4u);
  EXPECT_EQ(material->constants[1].name, "g_mWorld");
  EXPECT_EQ(material->constants[1].kind, 1u);
  // 1.0f as big-endian bytes, the first element of the world's diagonal.
  EXPECT_EQ(std::vector<std::uint8_t>(material->constants[1].bytes.begin(), material->constants[1].bytes.begin() + 4),
            (std::vector<std::uint8_t>{0x3F, 0x80, 0, 0}));
  EXPECT_EQ(material->constants[2].name, "g_mViewProjection");
  // The first byte of 2.0f, 0x40000000, which the matrix was filled with.
  EXPECT_EQ(material->constants[2].bytes[0], 0x40);
  EXPECT_EQ(material->constants[3].name, "g_vTint");
  ASSERT_EQ(material->program->description.textures.size(), 1u);
  EXPECT_EQ(material->program->description.textures[0].slot, 3u);
  EXPECT_EQ(material->program->description.textures[0].tag, 5u);
  EXPECT_EQ(material->program->samplers.size(), 8u);

  // The passes write the view-projection per frame and the world keeps its
  // valid matrix: moving either republishes nothing; the local colour does.
  poker.F32(kViewProjection, 9.0f);
  poker.F32(kValues + 16 + 4, 9.0f);
  Step();
  EXPECT_EQ(Counters(), (std::array<std::uint64_t, 5>{1, 0, 0, 1, 0}));
  // The colour is neither per frame nor the world, so its new value has to be picked up.
  poker.F32(kValues, 10.0f);
  Step();
  EXPECT_EQ(Counters(), (std::array<std::uint64_t, 5>{1, 0, 1, 1, 0}));
  // 10.0f is 0x41200000, so its first byte tells it from the 0.0f that was there before.
  EXPECT_EQ(services.FindPublishedMaterial(Group(0), groups[0].identity)->constants[0].bytes[0], 0x41);
  EXPECT_EQ(Program(0), material->program);
}

TEST_F(StaticMaterialPreloadTest, AConstantRefreshKeepsTheProgramObjectAndLogsTheNameOnce) {
  AddGroup(0);
  Step();
  const StaticMaterialProgramPtr program = Program(0);
  qel::test::LogCapture log;
  for (float value : {10.0f, 11.0f}) {
    poker.F32(kValues, value);
    Step();
  }
  // One constant refresh for each of the two values, with no second load.
  EXPECT_EQ(Counters(), (std::array<std::uint64_t, 5>{1, 0, 2, 0, 0}));
  EXPECT_EQ(Program(0), program);
  const StaticGroupMaterialPtr material = services.FindPublishedMaterial(Group(0), groups[0].identity);
  // 11.0f is 0x41300000; the other three components are still 1, 2 and 3.
  EXPECT_EQ(material->constants[0].bytes,
            (std::vector<std::uint8_t>{0x41, 0x30, 0, 0, 0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0x40, 0x40, 0, 0}));
  const std::string text = log.Text();
  const std::string line = "Native scene material constant refreshed without a program change: g_vColor";
  EXPECT_NE(text.find(line), std::string::npos);
  // First and last position agree, so the line was logged once although the colour was refreshed
  // twice.
  EXPECT_EQ(text.find(line), text.rfind(line));
}

TEST_F(StaticMaterialPreloadTest, AFullBuildKeepsTheProgramWhenNothingThatDefinesItChanged) {
  AddGroup(0);
  Step();
  const StaticMaterialProgramPtr program = Program(0);
  // The pair record points at a second copy of the same shader word.
  poker.U32(Group(0) + demo::kStaticGroupShaderChain + 8, kShaders.vertex_shader);
  poker.U32(Group(0) + demo::kStaticGroupShaderPair, Group(0) + demo::kStaticGroupShaderChain + 8);
  qel::test::LogCapture log;
  Step();
  // The second number is the reuse: built again in full, yet matched to the program already there.
  EXPECT_EQ(Counters(), (std::array<std::uint64_t, 5>{1, 1, 0, 0, 0}));
  EXPECT_EQ(Program(0), program);
  EXPECT_TRUE(log.Contains("Native scene material program bytes changed without a program change: group=0x400000"));
  // A new state word is a new program, and so is a new tag of the texture
  // (bits 2-9 of its +44).
  poker.U32(Group(0) + demo::kStaticGroupStateList + 4, 9);
  Step();
  EXPECT_EQ(Counters(), (std::array<std::uint64_t, 5>{2, 1, 0, 0, 0}));
  EXPECT_NE(Program(0), program);
  const StaticMaterialProgramPtr second = Program(0);
  poker.U32(kTexture + 44, 0x6 << 2);
  Step();
  EXPECT_EQ(Counters(), (std::array<std::uint64_t, 5>{3, 1, 0, 0, 0}));
  ASSERT_NE(Program(0), second);
  EXPECT_EQ(Program(0)->description.textures.at(0).tag, 6u);
  // The tag is also part of the program's key; without that, two tags of one texture would share a
  // program.
  EXPECT_EQ(Program(0)->key.bindings.at(0).value, std::optional<std::uint32_t>{6});
}

struct RangeCase {
  std::uint32_t first;
  std::uint32_t count;
  const char* error;
};

TEST_F(StaticMaterialPreloadTest, VertexRegisterRangesEndAt256) {
  // The end of a range may be 256 and no more: 250 + 6 passes and 250 + 7 does not. An empty range
  // at 256 passes too. 0xFFFFFFFF + 2 would wrap to 1 in 32 bits and must still be refused.
  const RangeCase cases[] = {{250, 6, ""}, {250, 7, "invalid published vertex register range"},
                             {256, 0, ""}, {257, 1, "invalid published vertex register range"},
                             {0, 256, ""}, {0xFFFFFFFF, 2, "invalid published vertex register range"}};
  for (const RangeCase& c : cases) {
    auto parameters = std::make_shared<NativeMaterialParameters::Groups>(*DefaultParameters());
    // No binding set here names g_mBones, so counts larger than the four registers behind its
    // descriptor do not matter and the range alone decides.
    parameters->parameters[1] = {{"g_mBones", kWorldEntry, c.count, c.first}};
    EXPECT_EQ(DeferralOf(parameters), c.error) << c.first << "+" << c.count;
  }
}

TEST_F(StaticMaterialPreloadTest, StateCountsEndAt4096) {
  // The largest accepted count and the first refused one.
  for (const auto& [count, error] : std::array<std::pair<std::uint32_t, const char*>, 2>{
           {{4096, ""}, {4097, "native scene material state count is invalid"}}}) {
    groups.clear();
    state = StaticMaterialPreloadState{};
    AddGroup(0);
    // Written after AddGroup, which lays the material out again for each count.
    poker.U32(Material(0) + 96, kStates);
    poker.U32(Material(0) + 104, count);
    Step();
    EXPECT_EQ(state.deferral_texts.empty() ? "" : *state.deferral_texts.begin(), std::string(error)) << count;
  }
}

TEST_F(StaticMaterialPreloadTest, BadInputsDeferWithTheirText) {
  auto vector_extent = std::make_shared<NativeMaterialParameters::Groups>(*DefaultParameters());
  // Two registers are claimed, but the shader's constant is 16 bytes, which is one.
  vector_extent->parameters[0] = {{"g_vColor", kColorEntry, 2, 0}};
  EXPECT_EQ(DeferralOf(vector_extent), "native scene material parameter extent mismatch: g_vColor");
  poker.U32(kTextureEntry + 8, 16);
  EXPECT_EQ(DeferralOf(nullptr), "native scene material texture slot is invalid");
  // Put back by hand, and the empty text proves it, so that the next deferral comes from the
  // missing variants and not from the slot.
  poker.U32(kTextureEntry + 8, 3);
  EXPECT_EQ(DeferralOf(nullptr), "");
  variant_set.reset();
  EXPECT_EQ(DeferralOf(nullptr), "native material has no vertex variants");
  // The variant set is still missing here, yet the pixel set's text is the one reported: that
  // lookup comes first.
  pixel_set.reset();
  EXPECT_EQ(DeferralOf(nullptr), "invalid unordered_map<K, T> key");
  // Parameters the material array never published.
  variant_set = MakeBindings(0, {{"g_mWorld", 64, kClassMatrixRows}});
  pixel_set = MakeBindings(1, {{"g_vTint", 16, kClassVector}}, {"s_Base"});
  groups.clear();
  state = StaticMaterialPreloadState{};
  AddGroup(0);
  // Cleared after AddGroup, because adding the group publishes its parameters.
  published.clear();
  Step();
  EXPECT_EQ(state.deferral_texts, std::set<std::string>{"unpublished native material parameters"});
}

TEST_F(StaticMaterialPreloadTest, AMissingDescriptorIsDeferredAndRetriedEveryStep) {
  AddGroup(0);
  // AddGroup filled in the descriptor; without it the preload cannot tell which material belongs
  // to the group.
  services.group_descriptors.clear();
  qel::test::LogCapture log;
  Step();
  Step();
  // Both steps count a deferral, so the group is tried again each time, while the log line below
  // appears once.
  EXPECT_EQ(Counters(), (std::array<std::uint64_t, 5>{0, 0, 0, 0, 2}));
  const std::string text = log.Text();
  const std::string line = "Native scene material preload deferred: material awaits group descriptor";
  EXPECT_NE(text.find(line), std::string::npos);
  EXPECT_EQ(text.find(line), text.rfind(line));
  services.group_descriptors[Group(0)] = Material(0);
  Step();
  EXPECT_EQ(state.counters.loaded, 1u);
}

TEST_F(StaticMaterialPreloadTest, ATextureThatIsNotReadyWithdrawsTheMaterialUntilItIs) {
  AddGroup(0);
  Step();
  ASSERT_EQ(services.PublishedMaterialCount(), 1u);
  // Only the ready flag changes; no guest word does, so the loss has to be noticed without a
  // changed input.
  textures[kTexture].first = false;
  Step();
  // The material is withdrawn and does not stay published with its old texture.
  EXPECT_EQ(services.PublishedMaterialCount(), 0u);
  EXPECT_EQ(*state.deferral_texts.begin(), "native material texture is not ready");
  textures[kTexture] = {true, std::make_shared<TestTexture>()};
  Step();
  EXPECT_EQ(services.PublishedMaterialCount(), 1u);
  // Coming back counts as a second load and not as a reuse, since nothing was left published.
  EXPECT_EQ(state.counters.loaded, 2u);
}

TEST_F(StaticMaterialPreloadTest, ManyGroupsArePrecheckedInSlices) {
  for (std::uint32_t i = 0; i < 96; ++i) AddGroup(i);
  Step();
  qel::test::LogCapture log;
  // A multiple of 120, where the summary line is logged.
  call.scene_tick = 120;
  Step();
  // All 96 groups are covered by one step, both when they are loaded and when they are checked
  // again.
  EXPECT_EQ(Counters(), (std::array<std::uint64_t, 5>{96, 0, 0, 96, 0}));
  EXPECT_TRUE(
      log.Contains("Native scene material preload: groups=96 ready=96 loaded=96 reused=0 constants=0 "
                   "unchanged=96 deferred=0 (owned inputs; pass state still explicit)"));
  // The list passed holds the groups that are still there; leaving out the first drops its entry
  // and keeps the other 95.
  PruneStaticMaterialPreloads(state, {groups.begin() + 1, groups.end()});
  EXPECT_FALSE(state.entries.contains(Group(0)));
  EXPECT_EQ(state.entries.size(), 95u);
}

TEST_F(StaticMaterialPreloadTest, AStepOfSeveralTicksOverAMultipleOf120StillLogs) {
  AddGroup(0);
  Step();
  struct Case {
    std::uint64_t tick;
    std::uint64_t advanced;
    bool logs;
  };
  // A step covers the ticks after tick - advanced up to tick. 121 with 2 covers 120 and 121 and
  // logs; 126 with 5 covers 122 to 126 and does not.
  for (const Case c : {Case{121, 2, true}, Case{119, 2, false}, Case{125, 6, true}, Case{126, 5, false},
                       Case{240, 1, true}, Case{241, 1, false}}) {
    qel::test::LogCapture log;
    call.scene_tick = c.tick;
    call.scene_ticks_advanced = c.advanced;
    // Called directly and not through Step, since each case sets its own tick and its own advance.
    PreloadStaticSceneMaterialsLocked(state, services, call);
    EXPECT_EQ(log.Contains("Native scene material preload: groups=1 "), c.logs) << c.tick << " +" << c.advanced;
  }
}

TEST_F(StaticMaterialPreloadTest, RandomWordsInMaterialsNeverCrash) {
  std::mt19937 random(160);
  for (std::uint32_t i = 0; i < 8; ++i) AddGroup(i);
  for (int round = 0; round < 40; ++round) {
    for (int n = 0; n < 24; ++n) {
      // A random word within the first eight blocks, so group records, materials and their lists
      // can all be hit.
      const std::uint32_t address = kGroups + 4 * (random() % (8 * demo::kStaticGroupBlockSize / 4));
      // A third of the values point back into the blocks, aligned or not; the words are never
      // restored, so the damage grows from round to round.
      poker.U32(address, random() % 3 == 0 ? kGroups + (random() % 0x2000) : random());
    }
    EXPECT_NO_THROW(Step());
  }
  const StaticMaterialPreloadCounters& c = state.counters;
  // Each group ends each step in exactly one counter: 8 groups over 40 rounds make 320.
  EXPECT_EQ(c.loaded + c.reused + c.constants + c.unchanged + c.deferred, 8u * 40u);
}

// The preload's publications in the native scene's store.
class StaticMaterialSceneTest : public StaticMaterialPreloadTest {
 protected:
  // Adds one group up front, the one Published() looks for.
  void SetUp() override {
    StaticMaterialPreloadTest::SetUp();
    AddGroup(0);
  }
};

TEST_F(StaticMaterialSceneTest, TheSceneProgramCarriesTheRegisteredShadersOfItsPair) {
  // Static, since the references point at these arrays. Each shader has its own array, so a
  // mixed-up stage or variant shows as a wrong address.
  static const std::uint8_t kCode[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
  const auto reference = [](int which) {
    NativeSceneShaderReference made;
    made.identity = kCode[which];
    made.bytecode = kCode[which];
    return made;
  };
  // The key is handle, stage and reversed flag; the two vertex entries differ in the flag alone.
  registered[{kShaders.vertex_shader, NativeShaderStage::Vertex, false}] = reference(0);
  registered[{kShaders.vertex_shader, NativeShaderStage::Vertex, true}] = reference(1);
  registered[{kShaders.pixel_shader, NativeShaderStage::Pixel, false}] = reference(2);
  Step();
  ASSERT_NE(Published(), nullptr);
  const NativeSceneMaterialProgram& program = *Published()->program;
  EXPECT_EQ(program.vertex_main.identity, kCode[0]);
  EXPECT_EQ(program.vertex_reversed.identity, kCode[1]);
  EXPECT_EQ(program.pixel.identity, kCode[2]);
  EXPECT_TRUE(program.vertex_main.HasBytecode() && program.vertex_reversed.HasBytecode() && program.pixel.HasBytecode());
}

TEST_F(StaticMaterialSceneTest, AProgramMadeBeforeItsShadersWereRegisteredIsMadeAgainWithThem) {
  static const std::uint8_t kCode[4] = {1, 2, 3, 4};
  NativeSceneShaderReference code;
  code.identity = kCode;
  code.bytecode = kCode;
  Step();
  const auto first = Published()->program;
  // The first program is published even though its shaders are unknown; it just carries no code.
  ASSERT_FALSE(first->vertex_main.HasBytecode());
  registered[{kShaders.vertex_shader, NativeShaderStage::Vertex, false}] = code;
  registered[{kShaders.vertex_shader, NativeShaderStage::Vertex, true}] = code;
  registered[{kShaders.pixel_shader, NativeShaderStage::Pixel, false}] = code;
  poker.F32(kValues, 10.0f);  // a constant refresh republishes the group
  Step();
  ASSERT_NE(Published(), nullptr);
  // A constant refresh normally keeps the program object. Here it must be replaced, or the group
  // would stay without code after its shaders arrived.
  EXPECT_NE(Published()->program, first);
  const auto second = Published()->program;
  EXPECT_TRUE(second->vertex_main.HasBytecode() && second->pixel.HasBytecode());
  poker.F32(kValues, 11.0f);
  Step();
  // The exception ends there: once the program has code, the next refresh keeps it.
  EXPECT_EQ(Published()->program, second) << "a program with code is kept";
}

TEST_F(StaticMaterialSceneTest, APairWithoutRegisteredShadersGivesAProgramWithoutCode) {
  // The pixel handle under the vertex stage, and an empty reference at that, so none of the pair's
  // lookups finds code.
  registered[{kShaders.pixel_shader, NativeShaderStage::Vertex, false}] = {};
  Step();
  ASSERT_NE(Published(), nullptr);
  const NativeSceneMaterialProgram& program = *Published()->program;
  EXPECT_FALSE(program.vertex_main.HasBytecode() || program.vertex_reversed.HasBytecode() || program.pixel.HasBytecode());
}

TEST_F(StaticMaterialSceneTest, TheGroupMaterialIsPublishedAndARefreshKeepsItsSceneProgram) {
  Step();
  ASSERT_EQ(Counters(), (std::array<std::uint64_t, 5>{1, 0, 0, 0, 0}));
  const auto published = Published();
  ASSERT_NE(published, nullptr);
  const std::shared_ptr<const NativeSceneMaterialProgram> program = published->program;
  EXPECT_EQ(program->backend, backend);
  EXPECT_EQ(program->vertex_shader, kShaders.vertex_shader);
  EXPECT_EQ(program->pixel_shader, kShaders.pixel_shader);
  ASSERT_EQ(published->constants.size(), 3u);
  EXPECT_EQ(published->constants[0].name, "g_vColor");
  // The services' count and the store's content have to agree on the one group.
  EXPECT_EQ(services.PublishedMaterialCount(), 1u);

  poker.F32(kValues, 10.0f);
  Step();
  Step();
  // The first step after the change refreshes the colour and the second finds nothing to do.
  EXPECT_EQ(Counters(), (std::array<std::uint64_t, 5>{1, 0, 1, 1, 0}));
  ASSERT_NE(Published(), nullptr);
  EXPECT_EQ(Published()->program, program) << "a constant refresh keeps the scene program";
  // 10.0f is 0x41200000, followed by the untouched 1, 2 and 3.
  EXPECT_EQ(Published()->constants[0].bytes,
            (std::vector<std::uint8_t>{0x41, 0x20, 0, 0, 0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0x40, 0x40, 0, 0}));
  // The scene's publication carries it to the static world pass.
  const NativeScenePublicationRef publication = PublishNativeScene(store, 1, nullptr, nullptr, {});
  // The publication is keyed by the group's address and has to hand out the same program object as
  // the store.
  const auto* entry = publication->group_materials.FindByKey(Group(0));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ((*entry)->program, program);
}

TEST_F(StaticMaterialSceneTest, AnotherSceneBackEndOrADroppedPublicationBuildsAgain) {
  Step();
  const auto first = Published()->program;
  // No guest word changes; the new back end object alone has to cause the rebuild.
  backend = std::make_shared<testing::MeshTestBackend>();
  Step();
  EXPECT_EQ(state.counters.loaded, 2u);
  ASSERT_NE(Published(), nullptr);
  EXPECT_NE(Published()->program, first);
  EXPECT_EQ(Published()->program->backend, backend) << "one program per back end";

  // A prune of the store (the group left the sources) is seen and rebuilt.
  PruneStaleNativeScenePublications(store, nullptr);
  // The store was emptied without the preload being told, so its own state still holds an entry
  // for this group.
  EXPECT_EQ(services.FindPublishedMaterial(Group(0), groups[0].identity), nullptr);
  Step();
  EXPECT_NE(Published(), nullptr);
  // The rebuild after the prune happens in the very next step, with no deferral in between.
  EXPECT_EQ(state.counters.deferred, 0u);
}

TEST_F(StaticMaterialSceneTest, ADeferredGroupsMaterialLeavesTheStore) {
  Step();
  ASSERT_NE(Published(), nullptr);
  textures[kTexture].first = false;
  // A changed constant alone would republish the material; the missing texture has to win over it.
  poker.F32(kValues + 80, 3.0f);  // the pixel constant moves too
  qel::test::LogCapture log;
  Step();
  Step();
  EXPECT_EQ(state.counters.deferred, 2u);
  EXPECT_EQ(Published(), nullptr);
  // The entry itself is gone, not merely hidden from a lookup by identity.
  EXPECT_TRUE(store.group_materials.empty());
  EXPECT_TRUE(log.Contains("Native scene material preload deferred: native material texture is not ready"));
  textures[kTexture].first = true;
  Step();
  EXPECT_NE(Published(), nullptr);
}

// A group whose guest material the model passes draw with the same shader
// pair and code on the scene back end is published with their cached
// program and its values (the preload's constants stay for the passes'
// refresh); a cached program of another pair leaves the preload's own.
TEST_F(StaticMaterialSceneTest, AGroupIsPublishedWithTheModelPassesProgramOfItsMaterial) {
  static const std::uint8_t kCode[4] = {1, 2, 3, 4};
  NativeSceneShaderReference code;
  code.identity = kCode;
  code.bytecode = kCode;
  // Makes the material a model pass would have cached, with the given pixel shader; the vertex
  // shader, back end and code match the group's.
  const auto cached = [&](std::uint32_t pixel_shader) {
    auto program = std::make_shared<NativeSceneMaterialProgram>();
    program->backend = backend;
    program->vertex_shader = kShaders.vertex_shader;
    program->pixel_shader = pixel_shader;
    program->vertex_main = program->vertex_reversed = program->pixel = code;
    auto made = std::make_shared<NativeSceneGroupMaterial>();
    made->address = Material(0);
    made->program = std::move(program);
    made->values = {{0, "g_vColor", {0x3F, 0x80, 0, 0}, 0}};
    return made;
  };
  std::shared_ptr<const NativeSceneGroupMaterial> answer = cached(kShaders.pixel_shader);
  std::vector<std::uint32_t> asked;
  NativeStaticMaterialScene::Parts parts = Parts();
  // Notes each question and gives whatever answer holds at that time, so assigning answer later
  // changes what the next step gets.
  parts.model_pass = [&](const GuestReader&, std::uint32_t, std::uint32_t material) {
    asked.push_back(material);
    return answer;
  };
  NativeStaticMaterialScene passes{groups, std::move(parts)};
  // A second scene over the same groups and store. AddGroup filled the descriptors of services
  // only, so they are copied.
  passes.group_descriptors = services.group_descriptors;

  PreloadStaticSceneMaterialsLocked(state, passes, call);
  ASSERT_NE(Published(), nullptr);
  EXPECT_EQ(Published()->program, answer->program);
  EXPECT_EQ(Published()->values, answer->values);
  // The values come from the cached material, while the three constants are still the preload's
  // own.
  EXPECT_EQ(Published()->constants.size(), 3u);
  EXPECT_EQ(asked, std::vector<std::uint32_t>{Material(0)});
  EXPECT_EQ(passes.model_pass_publications, 1u);

  // Another handle in the pair, with all else equal: the cached program no longer fits the group.
  answer = cached(kShaders.pixel_shader + 4);
  poker.F32(kValues, 10.0f);  // a constant refresh republishes the group
  ++call.scene_tick;
  PreloadStaticSceneMaterialsLocked(state, passes, call);
  ASSERT_NE(Published(), nullptr);
  EXPECT_NE(Published()->program, answer->program);
  EXPECT_EQ(Published()->program->pixel_shader, kShaders.pixel_shader);
  // Values from the earlier publication must not stay with the preload's own program.
  EXPECT_TRUE(Published()->values.empty());
  // Still 1, because the second step published without the model passes.
  EXPECT_EQ(passes.model_pass_publications, 1u);
}

// The engine thread has no render helper call, so its render tick was
// always 0 and a model-pass build that failed there was never retried: the
// preload asks under its step's scene tick, a new one each step.
TEST_F(StaticMaterialSceneTest, TheModelPassesAreAskedUnderEachStepsOwnRenderTick) {
  std::vector<std::int64_t> ticks;
  NativeStaticMaterialScene::Parts parts = Parts();
  parts.model_pass = [&](const GuestReader&, std::uint32_t, std::uint32_t) -> std::shared_ptr<const NativeSceneGroupMaterial> {
    // Read inside the callback, where the step's tick has to be in force.
    ticks.push_back(CurrentNativeRenderTick());
    return nullptr;  // a failed build: the group keeps the preload's program
  };
  NativeStaticMaterialScene passes{groups, std::move(parts)};
  passes.group_descriptors = services.group_descriptors;

  // The tick seen by a caller outside a step; the last check wants it back unchanged afterwards.
  const std::int64_t outside = CurrentNativeRenderTick();
  call.scene_tick = 7;
  PreloadStaticSceneMaterialsLocked(state, passes, call);
  ASSERT_NE(Published(), nullptr);
  // An unchanged material would publish nothing and the model passes would not be asked a second
  // time.
  poker.F32(kValues, 10.0f);  // the refresh republishes and asks again
  ++call.scene_tick;
  PreloadStaticSceneMaterialsLocked(state, passes, call);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_NE(ticks[0], ticks[1]) << "a failure of one step would hold for every later one";
  // The ticks seen are the scene ticks of the two steps, 7 and 8.
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{7, 8}));
  EXPECT_EQ(CurrentNativeRenderTick(), outside);
}

}  // namespace
}  // namespace qel::native::test

namespace qel::native::test {
namespace {

// Two matrices of 64 bytes behind each other fill the 128 byte buffer; they match the registers 0
// and 4 that Publish gives them.
std::unique_ptr<ShaderBindings> SceneVertexBindings() {
  FakeShaderReflection table;
  table.AddBuffer("cb", 0, 128,
                  {FloatVariable("g_mWorld", 0, 64, kClassMatrixRows, 4, 4),
                   FloatVariable("g_mViewProjection", 64, 64, kClassMatrixRows, 4, 4)});
  return std::make_unique<ShaderBindings>(0, "StaticVS", std::make_unique<FakeShaderReflection>(table));
}

std::unique_ptr<ShaderBindings> ScenePixelBindings() {
  FakeShaderReflection table;
  table.AddBuffer("cb", 0, 16, {FloatVariable("g_vTint", 0, 16, kClassVector, 1, 4)});
  return std::make_unique<ShaderBindings>(1, "StaticPS", std::make_unique<FakeShaderReflection>(table));
}

// The scene over the material array's publications and the registered
// shaders: a group material's scene constants come from behind its
// descriptors, and republished parameters rebuild it.
class StaticMaterialRegistrySceneTest : public StaticMaterialPreloadTest {
 protected:
  // The same address as kWorldVector. SetUp below writes this area again, replacing the base
  // fixture's world.
  static constexpr std::uint32_t kVectors = kValues + 0x500;
  static constexpr std::uint32_t kMatrices = kValues + 0x600;

  void SetUp() override {
    StaticMaterialPreloadTest::SetUp();
    vertex_set = SceneVertexBindings();
    variant_set = SceneVertexBindings();
    pixel_set = ScenePixelBindings();
    // Publishes the default parameters first; Publish at the end of SetUp replaces them before the
    // first step.
    AddGroup(0);
    // Reuses the first two descriptors, the colour's and the world's, and makes both of them
    // globals with an owned vector of capacity 4.
    for (std::uint32_t i = 0; i < 2; ++i) {
      poker.U32(kEntries + 16 * i, kVectors + 16 * i);
      poker.U32(kVectors + 16 * i, kMatrices + 64 * i);
      poker.U32(kVectors + 16 * i + 8, 4);
    }
    // The first 16 floats are the identity for the world, the other 16 are 2.0 for the
    // view-projection.
    for (std::uint32_t i = 0; i < 32; ++i) poker.F32(kMatrices + 4 * i, i < 16 ? (i % 5 == 0 ? 1.0f : 0.0f) : 2.0f);
    Publish();
  }
  // Makes a new object on each call, with the same content. The group list's name is taken by a
  // local here, which does not touch the fixture's groups.
  void Publish() {
    auto groups = std::make_shared<NativeMaterialParameters::Groups>();
    groups->parameters[1] = {{"g_mWorld", kEntries, 4, 0}, {"g_mViewProjection", kEntries + 16, 4, 4}};
    published[Material(0)] = std::move(groups);
  }
};

TEST_F(StaticMaterialRegistrySceneTest, TheGroupMaterialCarriesItsSceneConstants) {
  Step();
  ASSERT_EQ(state.counters.loaded, 1u);
  const auto material = Published();
  ASSERT_NE(material, nullptr);
  ASSERT_EQ(material->constants.size(), 2u);
  EXPECT_EQ(material->constants[0].name, "g_mWorld");
  EXPECT_EQ(material->constants[0].register_class, 1u);
  // The world is not marked per frame, unlike the view-projection below, although both are
  // matrices behind the same kind of descriptor.
  EXPECT_EQ(material->constants[0].per_frame, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(material->constants[0].bytes.begin(), material->constants[0].bytes.begin() + 4),
            (std::vector<std::uint8_t>{0x3F, 0x80, 0, 0}));
  EXPECT_EQ(material->constants[1].name, "g_mViewProjection");
  EXPECT_EQ(material->constants[1].per_frame, 1) << "the pass writes the camera's";
  EXPECT_EQ(material->constants[1].bytes[0], 0x40);

  // Unchanged: nothing rebuilt. The same parameters republished as a new
  // object rebuild, and the program is reused.
  Step();
  EXPECT_EQ(state.counters.unchanged, 1u);
  const auto program = Published()->program;
  // Nothing in guest memory moves; the new parameter object alone makes the material build again.
  Publish();
  Step();
  // Equal content leads back to the same program, so the rebuild counts as a reuse and not as a
  // load.
  EXPECT_EQ(state.counters.reused, 1u);
  EXPECT_EQ(Published()->program, program);
  // Retired parameters: the material waits for its publication.
  published.clear();
  Step();
  EXPECT_EQ(state.counters.deferred, 1u);
  // The material leaves the store with its parameters; the last good one is not kept.
  EXPECT_EQ(Published(), nullptr);
}

}  // namespace
}  // namespace qel::native::test
