/*
 * Checks how a scene material program becomes a bound material, against a backend that records
 * what it is asked to create. The fixture builds one small valid program with its constants and
 * input layout; each test changes a part of it, binds, and compares the backend's records and the
 * captured material with what that part should produce. Palette captures are then made from the
 * same program, and palettes built from them are compared with the captured template. Refusals
 * arrive as exceptions, and the tests match their exact text. The last test reaches the same bind
 * through the static world pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hooks/scene_capture_test_sets.h"
#include "native_graphics/materials/native_input_element_hash.h"
#include "native_graphics/hooks/draw/native_scene_material_binding.h"
#include "native_graphics/hooks/draw/native_scene_palette_capture.h"
#include "native_graphics/hooks/draw/native_static_world_bind.h"
#include "native_graphics/resources/native_sampler_translation.h"
#include "native_graphics/scene/native_scene_observation.h"
#include "scene/scene_test_fixture.h"
#include "test_support/fake_render_backend.h"

namespace qel::native {
namespace {

using test::FloatVariable;
using test::Matrix;
using test::PixelTable;
using test::VertexTable;

// Records pipelines and samplers in the order they are created, which is how the tests tell them
// apart: a bind's plain pipeline comes first and its instanced companion second. The backend owns
// the objects through unique_ptr, so the raw pointers it returns stay valid while the vectors
// grow.
class PipelineBackend final : public testing::FakeRenderBackend {
 public:
  NativeBackendPipeline* CreatePipeline(const NativeBackendPipelineDesc& desc) override {
    Created created;
    created.desc = desc;
    // The elements and their names are copied out of the description so that a test can inspect
    // them after the bind has returned, when the caller's layout may be gone.
    created.elements.assign(desc.input_layout.begin(), desc.input_layout.end());
    for (const NativeBackendInputElement& element : created.elements) created.names.emplace_back(element.semantic_name);
    // The blend flag is taken when the pipeline is created, so a test has to set uses_blend before
    // it binds.
    created.pipeline = std::make_unique<test::SceneTestPipeline>(uses_blend);
    pipelines.push_back(std::move(created));
    return pipelines.back().pipeline.get();
  }
  NativeBackendSampler* CreateSampler(const NativeSamplerDesc& desc) override {
    sampler_descs.push_back(desc);
    samplers.push_back(std::make_unique<test::SceneTestSampler>());
    return samplers.back().get();
  }
  struct Created {
    NativeBackendPipelineDesc desc;
    std::vector<NativeBackendInputElement> elements;
    std::vector<std::string> names;
    std::unique_ptr<test::SceneTestPipeline> pipeline;
  };
  std::vector<Created> pipelines;
  std::vector<NativeSamplerDesc> sampler_descs;
  std::vector<std::unique_ptr<test::SceneTestSampler>> samplers;
  bool uses_blend = false;
};

// The tests compare the data pointers of these arrays, not their bytes, to see which shader
// variant a pipeline was given.
constexpr std::array<std::uint8_t, 4> kMainCode = {1, 1, 1, 1};
constexpr std::array<std::uint8_t, 4> kMainInstanced = {2, 2, 2, 2};
constexpr std::array<std::uint8_t, 4> kReversedCode = {3, 3, 3, 3};
constexpr std::array<std::uint8_t, 4> kReversedInstanced = {4, 4, 4, 4};
constexpr std::array<std::uint8_t, 4> kPixelCode = {5, 5, 5, 5};

// Sixteen big-endian floats 1..16 for a matrix constant.
std::vector<std::uint8_t> MatrixBytes(float first) {
  // The sixteen values run up from `first`: MatrixBytes(20) holds 20 through 35. Different starts
  // make it visible which matrix a value came from.
  std::vector<std::uint8_t> bytes(64);
  for (int i = 0; i < 16; ++i) {
    kuv::StoreBE32(bytes.data() + 4 * i, std::bit_cast<std::uint32_t>(first + static_cast<float>(i)));
  }
  return bytes;
}

// Holds a program that binds without a refusal as it stands, so a test that breaks one thing knows
// where the refusal comes from. The fixture keeps its own reference to the backend, so the records
// survive a test that drops the program's.
class SceneMaterialBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.backend = backend_;
    const auto vertex = [](std::uint32_t) {
      return [] { return test::MakeTestSet(0, VertexTable()).bindings; };
    };
    // The 2 and 0 here, and the 3 and 64 of the reversed variant, come back as the plain
    // pipeline's patch_slot and patch_offset. They differ so that a mix-up of the variants shows.
    program_.vertex_main = {nullptr, kMainCode, nullptr, kMainInstanced, 2, 0, vertex(0)};
    program_.vertex_reversed = {nullptr, kReversedCode, nullptr, kReversedInstanced, 3, 64, vertex(1)};
    program_.pixel = {nullptr, kPixelCode, nullptr, {}, 0, 0, [] { return test::MakeTestSet(1, PixelTable()).bindings; }};
    program_.samplers.push_back({0, 0, 0, 0, 0.0f, 0, 0, 0});
    program_.resources.push_back({"g_Texture", texture_});
    constants_ = {{1, "g_mWorld", MatrixBytes(1), 0},
                  {1, "g_mView", MatrixBytes(20), 0},
                  {1, "g_mProjection", MatrixBytes(40), 0},
                  {1, "g_Tint", std::vector<std::uint8_t>(16, 0), 0}};
    // Two elements of 16 bytes each, at offsets 0 and 16. The companion's instance rows are
    // expected after these two.
    for (std::uint32_t i = 0; i < 2; ++i) elements_.push_back({"POSITION", i, 2, 0, 16 * i, 0, 0});
    // Assigned once the elements are complete; a test that rebuilds elements_ has to assign the
    // layout again before it binds.
    desc_.input_layout = elements_;
    desc_.input_layout_key = HashNativeInputElements(elements_);
    desc_.vertex_shader_key = 0x1000;
  }

  // The state and sampler members are passed in directly and the bind writes its resolved values
  // back to them. A second Bind in the same test therefore starts from what the first one left.
  NativeBoundSceneMaterial Bind(bool reversed = false, std::span<const NativeMaterialStateOverride> overrides = {}) {
    NativeBoundSceneMaterial result;
    BindNativeSceneMaterial(program_, result, desc_, reversed, constants_, state_, samplers_, -1, false, overrides);
    return result;
  }
  // Gives the refusal's text, or an empty string when the bind succeeds. It performs a real bind,
  // so pipelines and samplers made on the way are recorded by the backend too.
  std::string Refusal(bool reversed = false) {
    try {
      (void)Bind(reversed);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }

  std::shared_ptr<PipelineBackend> backend_ = std::make_shared<PipelineBackend>();
  std::shared_ptr<NativeBackendTexture> texture_ = std::make_shared<test::SceneTestTexture>();
  NativeSceneMaterialProgram program_;
  std::vector<NativeMaterialConstantRecord> constants_;
  std::vector<NativeBackendInputElement> elements_;
  NativeBackendPipelineDesc desc_;
  NativeMaterialState state_;
  NativeMaterialSamplerStates samplers_{};
};

TEST_F(SceneMaterialBindingTest, TheMaterialIsCapturedThroughTemporaryBindings) {
  const NativeBoundSceneMaterial bound = Bind();
  ASSERT_TRUE(bound.capture.material);
  // One bind makes two pipelines here, the plain one and its instanced companion; the material has
  // to hold the plain one.
  ASSERT_EQ(backend_->pipelines.size(), 2u);
  EXPECT_EQ(&bound.capture.material->pipeline(), backend_->pipelines[0].pipeline.get());
  // The world matrix was stored as big-endian floats 1 to 16, so element 1 reads 2 only if the
  // bytes were swapped and the order kept.
  EXPECT_EQ(bound.capture.world[1], 2.0f);
  EXPECT_EQ(bound.capture.material->textures()[0].texture, texture_);
  EXPECT_EQ(bound.capture.material->samplers()[0].sampler, backend_->samplers[0].get());
  EXPECT_EQ(backend_->pipelines[0].desc.vertex_shader.data(), kMainCode.data());
  EXPECT_EQ(backend_->pipelines[0].desc.pixel_shader.data(), kPixelCode.data());
  // The fake pipeline reports no blending by default, so no blend factor is captured.
  EXPECT_FALSE(bound.capture.material->blend_factor());
}

// A model-pass program's sampler entries are its texture entries: an
// override of a parameter the pixel shader does not bind still patches the
// sampler words but gets no sampler. A retained program binds one sampler
// per override, so the same lists are incomplete there.
TEST_F(SceneMaterialBindingTest, AModelPassProgramBindsOneSamplerPerTextureEntry) {
  struct Case {
    const char* name;
    bool texture_entries;
    std::uint32_t entry_slot;
    const char* refusal;
  };
  const Case cases[] = {
      {"texture entries", true, 3, ""},
      {"sampler overrides", false, 3, "native scene material resources are incomplete"},
      {"entry slot past the pixel stage", true, 16, "native material sampler slot is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The backend lives through the whole loop, so its sampler records are emptied to let the
    // count below cover this case alone.
    backend_->samplers.clear();
    backend_->sampler_descs.clear();
    program_.binds_texture_entries = c.texture_entries;
    program_.texture_entries = {{"g_Texture", 0x82000000, c.entry_slot, {}, 0, 1, 0}};
    // Two overrides against one texture entry. The entry count is therefore 1 when texture entries
    // are bound and 2 otherwise, and 2 does not fit the single resource.
    program_.samplers = {{3, 0, 1, 0, 0.0f, 0, 0, 0}, {5, 0, 1, 0, 0.0f, 0, 0, 0}};
    EXPECT_EQ(program_.SamplerEntryCount(), c.texture_entries ? 1u : 2u);
    EXPECT_EQ(Refusal(), c.refusal);
    // A refused case has no material to inspect. Refusal has already compared its text.
    if (*c.refusal != 0) continue;
    const NativeBoundSceneMaterial bound = Bind();
    ASSERT_TRUE(bound.capture.material);
    // Refusal made the first sampler and Bind the second, so the material returned by Bind must
    // hold samplers[1].
    ASSERT_EQ(backend_->samplers.size(), 2u);  // one for each of the two binds
    EXPECT_EQ(bound.capture.material->samplers().size(), 1u);
    EXPECT_EQ(bound.capture.material->samplers()[0].sampler, backend_->samplers[1].get());
  }
}

// A palette capture reflects its own sets, matches the resources and keeps
// the captured material; three resource bindings for two resources are
// refused, as is a count the caller did not expect, and a refused one
// leaves no reference behind. A made capture and its material go with the
// last reference to the capture.
TEST_F(SceneMaterialBindingTest, APaletteCaptureNeedsAsManyResourcesAsBindings) {
  // One null sampler is enough, since the program has one resource; the input takes its pipeline
  // from the test as well, not from the backend.
  NativeBackendSampler* const samplers[] = {nullptr};
  test::SceneTestPipeline pipeline(false);
  NativeScenePaletteBindingInput input;
  input.constants = constants_;
  input.samplers = samplers;
  input.pipeline = &pipeline;
  NativeScenePaletteDescriptor descriptor;
  descriptor.word = 9;
  auto program = std::make_shared<const NativeSceneMaterialProgram>(program_);
  // The second number in the braces is the resource count the caller expects. The program has one
  // resource, so 1 is accepted here and 2 is refused below.
  std::shared_ptr<NativeScenePaletteCapture> capture =
      NativeScenePaletteCapture::Make(program, backend_, false, input, {0, 1}, descriptor);
  ASSERT_TRUE(capture->material());
  EXPECT_EQ(capture->material()->textures()[0].texture, texture_);
  EXPECT_EQ(capture->state().world[1], 2.0f);
  EXPECT_EQ(capture->descriptor().word, 9u);
  EXPECT_EQ(capture->program(), program);
  EXPECT_EQ(capture.use_count(), 1) << "the scene capture kept no reference to it";
  // Weak references watch the capture and its material without keeping them alive. Once the only
  // strong reference is reset both must expire, and the program's count must fall back to the
  // test's own.
  const std::weak_ptr<NativeScenePaletteCapture> made = capture;
  const std::weak_ptr<const NativeSceneMaterial> material = capture->material();
  capture.reset();
  EXPECT_TRUE(made.expired());
  EXPECT_TRUE(material.expired());
  EXPECT_EQ(program.use_count(), 1);

  const auto refusal = [&](const NativeSceneMaterialProgram& made_from, std::uint32_t expected) -> std::string {
    // A fresh shared copy for each attempt, so that a use count of 1 in the handler proves the
    // failed Make let go of its reference.
    const auto refused = std::make_shared<const NativeSceneMaterialProgram>(made_from);
    try {
      NativeScenePaletteCapture::Make(refused, backend_, false, input, {0, expected}, descriptor);
    } catch (const std::exception& error) {
      EXPECT_EQ(refused.use_count(), 1) << "released on the way out";
      return error.what();
    }
    return "";
  };
  EXPECT_EQ(refusal(program_, 2), "native scene material resources are incomplete");
  // Here the two resources match the expected count of 2, so the refusal can only come from the
  // third sampler binding.
  NativeSceneMaterialProgram three = program_;
  three.samplers.resize(3);
  three.resources.push_back({"g_Other", texture_});
  EXPECT_EQ(refusal(three, 2), "native scene material resources are incomplete");
  // The counts agree this time, so the check gets as far as linking the stages: the pixel shader
  // reads TEXCOORD5, which the vertex shader does not supply.
  NativeSceneMaterialProgram unlinked = program_;
  test::FakeShaderReflection reads_more = PixelTable();
  reads_more.inputs.push_back({"TEXCOORD", 5, 1, 0, 3, 1, 1});
  unlinked.pixel.reflect = [reads_more] { return test::MakeTestSet(1, reads_more).bindings; };
  EXPECT_EQ(refusal(unlinked, 1), "native shader varying mismatch: VS -> PS at TEXCOORD5");
}

// A fresh palette goes into a copy of the captured material: each upload
// bound into the capture's own sets and its written range copied over the
// template's buffer. Longer data needs `allow_longer`, shorter data and a
// range over a captured matrix are refused (the ranges written so far
// stay noted), a constant the shaders lack writes nothing.
TEST_F(SceneMaterialBindingTest, APaletteBuildCopiesTheWrittenRangesIntoANewMaterial) {
  NativeBackendSampler* const samplers[] = {nullptr};
  test::SceneTestPipeline pipeline(false);
  NativeScenePaletteBindingInput input;
  input.constants = constants_;
  input.samplers = samplers;
  input.pipeline = &pipeline;
  NativeScenePaletteDescriptor descriptor;
  descriptor.word = 7;
  // An odd value deep inside the descriptor, checked again after each build to show that the
  // descriptor is carried over whole.
  descriptor.value[3] = 0x5A;
  std::shared_ptr<NativeScenePaletteCapture> capture = NativeScenePaletteCapture::Make(
      std::make_shared<const NativeSceneMaterialProgram>(program_), backend_, false, input, {0, 1}, descriptor);
  ASSERT_TRUE(capture->material());
  // Fills the given number of bytes with consecutive big-endian floats: words(16, 3.0f) holds 3,
  // 4, 5 and 6.
  const auto words = [](std::size_t bytes, float first) {
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < bytes / 4; ++i) {
      kuv::StoreBE32(data.data() + 4 * i, std::bit_cast<std::uint32_t>(first + static_cast<float>(i)));
    }
    return data;
  };
  // An empty refusal means the build must succeed. The ranges are stage, slot, offset and length,
  // in the order they were written.
  struct Case {
    const char* name;
    std::vector<NativeScenePaletteUpload> uploads;
    const char* refusal;
    std::vector<NativePaletteWrittenRange> ranges;
  };
  // The vertex buffer starts with three matrices of 64 bytes, so the light vector lies at 3 * 64 =
  // 192. The tint takes 16 bytes, so of 32 supplied only the first 16 are written. In the last
  // case the world's range at 0 is already noted when the build is refused, after the vector's.
  const Case cases[] = {
      {"a vertex vector after the captured projection",
       {{0, "g_LightVector", words(16, 3.0f), 0}}, "", {{0, 0, 192, 16}}},
      {"longer pixel data allowed", {{1, "g_Tint", words(32, 5.0f), 1}}, "", {{1, 0, 0, 16}}},
      {"longer pixel data refused", {{1, "g_Tint", words(32, 5.0f), 0}},
       "native material shader changed register requirements", {}},
      {"shorter data refused", {{0, "g_LightVector", words(8, 1.0f), 1}},
       "native material shader changed register requirements", {}},
      {"a constant the shaders lack", {{0, "g_Missing", {}, 0}}, "", {}},
      {"over the captured world", {{0, "g_LightVector", words(16, 3.0f), 0}, {0, "g_mWorld", words(64, 9.0f), 0}},
       "native palette capture cannot replace a captured matrix", {{0, 0, 192, 16}, {0, 0, 0, 64}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string refusal;
    // Declared outside the try block so that a refused build can be seen to have left it empty.
    NativeScenePaletteMaterial built;
    try {
      built = BuildNativePaletteCaptureMaterial(*capture, c.uploads);
    } catch (const std::exception& error) {
      refusal = error.what();
    }
    EXPECT_EQ(refusal, c.refusal);
    // The cases share one capture, yet its list must match the current case alone, so each build
    // has to start the list afresh.
    ASSERT_EQ(capture->written_ranges().size(), c.ranges.size());
    for (std::size_t i = 0; i < c.ranges.size(); ++i) {
      const NativePaletteWrittenRange& range = capture->written_ranges()[i];
      EXPECT_EQ(range.stage, c.ranges[i].stage);
      EXPECT_EQ(range.slot, c.ranges[i].slot);
      EXPECT_EQ(range.offset, c.ranges[i].offset);
      EXPECT_EQ(range.length, c.ranges[i].length);
    }
    if (!refusal.empty()) {
      EXPECT_FALSE(built.material);
      continue;
    }
    ASSERT_TRUE(built.material);
    const NativeSceneMaterial& captured = *capture->material();
    EXPECT_NE(built.material, capture->material());
    // The pipeline and textures are shared with the template; the constant bytes are what the new
    // material has of its own.
    EXPECT_EQ(&built.material->pipeline(), &captured.pipeline());
    EXPECT_EQ(built.material->textures()[0].texture, texture_);
    EXPECT_EQ(built.descriptor.word, 7u);
    EXPECT_EQ(built.descriptor.value[3], 0x5A);
    EXPECT_EQ(built.state.world, capture->state().world);
    ASSERT_EQ(built.material->constants().size(), captured.constants().size());
    for (std::size_t b = 0; b < captured.constants().size(); ++b) {
      const NativeSceneConstantBuffer& copy = built.material->constants()[b];
      const NativeSceneConstantBuffer& source = captured.constants()[b];
      EXPECT_EQ(copy.matrices, source.matrices);
      // The expected buffer is the template's bytes with the noted ranges laid over them from the
      // capture's bindings. Comparing the whole buffer then also shows that nothing outside those
      // ranges changed.
      std::vector<std::uint8_t> expected = source.bytes;
      for (const NativePaletteWrittenRange& range : c.ranges) {
        if (range.stage != source.stage || range.slot != source.slot) continue;
        const ShaderBindings& set = range.stage != 0 ? capture->pixel_bindings() : capture->vertex_bindings();
        // The cases write to slot 0 only, and each stage's first constant buffer is the one read
        // here.
        const std::vector<std::uint8_t>& image = set.ConstantBuffers()[0].image;
        std::copy_n(image.begin() + range.offset, range.length, expected.begin() + range.offset);
        // Guards against an empty check: if the upload equalled the template's bytes, the
        // comparison below would pass even when nothing had been copied.
        EXPECT_NE(std::vector<std::uint8_t>(source.bytes.begin() + range.offset,
                                            source.bytes.begin() + range.offset + range.length),
                  std::vector<std::uint8_t>(expected.begin() + range.offset,
                                            expected.begin() + range.offset + range.length))
            << "the palette is not what the template held";
      }
      EXPECT_EQ(copy.bytes, expected);
    }
  }
}

// A models-frame row's palette capture takes the bound material's pipeline,
// textures and samplers (by each resource's pixel slot); each palette it
// builds carries the vertex-class float constants it is given into every
// stage that reads them, leaves pixel-class ones aside and leaves earlier
// palettes as they were; its caller hears of the first palette once.
// Resources the program cannot bind are refused.
TEST_F(SceneMaterialBindingTest, AModelRowsPaletteCaptureBuildsFromTheBoundMaterial) {
  const NativeBoundSceneMaterial bound = Bind();
  ASSERT_TRUE(bound.capture.material);
  // The capture is made from a material that has already been bound, so the pipeline, textures and
  // samplers expected below are this material's.
  const NativeSceneMaterial& template_material = *bound.capture.material;
  auto program = std::make_shared<const NativeSceneMaterialProgram>(program_);
  // Counts the callback handed to the capture. It must stay 0 after the capture is made and reach
  // 1 with the first build, not with the second.
  int first_builds = 0;
  const std::shared_ptr<NativeModelPaletteCapture> capture =
      MakeNativeModelPaletteCapture(program, template_material, constants_, false, [&] { ++first_builds; });
  EXPECT_EQ(first_builds, 0);
  ASSERT_TRUE(capture);
  const auto words = [](float first) {
    std::vector<std::uint8_t> data(16);
    for (std::size_t i = 0; i < 4; ++i) {
      kuv::StoreBE32(data.data() + 4 * i, std::bit_cast<std::uint32_t>(first + static_cast<float>(i)));
    }
    return data;
  };
  // Reads a float from the first buffer of the stage that is long enough. The bytes are taken in
  // host order, so a match also shows that the big-endian input was swapped. The -1 for no such
  // buffer cannot be mistaken for a hit, because the values looked for are positive.
  const auto float_at = [](const NativeSceneMaterial& material, std::uint32_t stage, std::size_t offset) {
    for (const NativeSceneConstantBuffer& buffer : material.constants()) {
      if (buffer.stage != stage || buffer.bytes.size() < offset + 4) continue;
      float value = 0.0f;
      std::memcpy(&value, buffer.bytes.data() + offset, 4);
      return value;
    }
    return -1.0f;
  };
  // The tint is given twice, as 5 in the vertex class and 7 in the pixel class. The pixel stage
  // must end up with 5: it reads the vertex-class value, and the later pixel-class one must not
  // replace it.
  const std::vector<NativeNamedConstant> first = {
      {0, "g_LightVector", words(3.0f), 1}, {0, "g_Tint", words(5.0f), 1}, {1, "g_Tint", words(7.0f), 1}};
  const NativeSceneMaterialRef made = capture->Build(first);
  ASSERT_TRUE(made);
  EXPECT_NE(made, bound.capture.material);
  EXPECT_EQ(&made->pipeline(), &template_material.pipeline());
  ASSERT_EQ(made->textures().size(), template_material.textures().size());
  EXPECT_EQ(made->textures()[0].texture, texture_);
  ASSERT_EQ(made->samplers().size(), template_material.samplers().size());
  EXPECT_EQ(made->samplers()[0].sampler, template_material.samplers()[0].sampler);
  EXPECT_EQ(float_at(*made, 0, 192), 3.0f) << "the vertex stage's vector";
  EXPECT_EQ(float_at(*made, 1, 0), 5.0f) << "the pixel stage read the vertex-class tint";
  EXPECT_EQ(float_at(*made, 0, 0), float_at(template_material, 0, 0)) << "the captured world stays";

  // Changes the light vector from 3 to 9 while the first palette is still held; that palette must
  // go on reading 3.
  const NativeSceneMaterialRef second = capture->Build(std::vector<NativeNamedConstant>{{0, "g_LightVector", words(9.0f), 1}});
  ASSERT_TRUE(second);
  EXPECT_EQ(float_at(*second, 0, 192), 9.0f);
  EXPECT_EQ(float_at(*made, 0, 192), 3.0f) << "an earlier palette is not rewritten";
  EXPECT_EQ(first_builds, 1) << "told of the first palette only";

  NativeSceneMaterialProgram two = program_;
  // A second resource without a sampler or texture binding to go with it, which makes the counts
  // disagree.
  two.resources.push_back({"g_Other", texture_});
  const auto refused = std::make_shared<const NativeSceneMaterialProgram>(two);
  std::string refusal;
  try {
    (void)MakeNativeModelPaletteCapture(refused, template_material, constants_, false);
  } catch (const std::exception& error) {
    refusal = error.what();
  }
  EXPECT_EQ(refusal, "native scene material resources are incomplete");
}

TEST_F(SceneMaterialBindingTest, NoBackendIsRefusedBeforeAnythingElse) {
  program_.backend.reset();
  // Queues a state override that would alter state_ if it were applied. The unchanged state below
  // shows that the backend is checked before any override is decoded.
  program_.state_overrides.push_back({kNativeRenderStateProducerTable[0].id, 5});
  const NativeMaterialState before = state_;
  EXPECT_EQ(Refusal(), "native material has no backend");
  EXPECT_EQ(state_, before);
}

TEST_F(SceneMaterialBindingTest, TheCompanionAppendsFourInstanceRowsOnSlotFifteen) {
  (void)Bind();
  const PipelineBackend::Created& companion = backend_->pipelines[1];
  // The fixture's two elements plus four instance rows make six, and the rows start at index 2.
  ASSERT_EQ(companion.elements.size(), 6u);
  for (std::uint32_t row = 0; row < 4; ++row) {
    const NativeBackendInputElement& element = companion.elements[2 + row];
    EXPECT_EQ(companion.names[2 + row], "QELINSTANCE");
    EXPECT_EQ(element.semantic_index, row);
    EXPECT_EQ(element.format, 2u);
    EXPECT_EQ(element.input_slot, 15u);
    // Each row is 16 bytes, so the offsets are 0, 16, 32 and 48 and one instance takes 64 bytes.
    EXPECT_EQ(element.aligned_byte_offset, 16 * row);
    EXPECT_EQ(element.input_slot_class, 1u);
    EXPECT_EQ(element.instance_step_rate, 1u);
  }
  EXPECT_EQ(companion.desc.vertex_shader.data(), kMainInstanced.data());
  // The layout key has to be computed over the extended list, and the shader key has to change as
  // well: with the plain pipeline's keys the companion could not be told from it.
  EXPECT_EQ(companion.desc.input_layout_key, HashNativeInputElements(companion.elements));
  EXPECT_NE(companion.desc.vertex_shader_key, desc_.vertex_shader_key);
  const NativeBackendPipeline& plain = *backend_->pipelines[0].pipeline;
  // The companion is reached through the plain pipeline, which also carries the patch slot and
  // offset given with vertex_main.
  EXPECT_EQ(plain.instanced_variant, companion.pipeline.get());
  EXPECT_EQ(plain.patch_slot, 2u);
  EXPECT_EQ(plain.patch_offset, 0u);
}

// Both pipelines of a reversed bind must come from the reversed variant. A companion built from
// the main variant would disagree with the plain pipeline on code and patch offset.
TEST_F(SceneMaterialBindingTest, ReversedDepthTakesTheReversedVariantAndItsInstancing) {
  (void)Bind(true);
  ASSERT_EQ(backend_->pipelines.size(), 2u);
  EXPECT_EQ(backend_->pipelines[0].desc.vertex_shader.data(), kReversedCode.data());
  EXPECT_EQ(backend_->pipelines[1].desc.vertex_shader.data(), kReversedInstanced.data());
  EXPECT_EQ(backend_->pipelines[0].pipeline->patch_slot, 3u);
  EXPECT_EQ(backend_->pipelines[0].pipeline->patch_offset, 64u);
}

// `last_slot` and `last_per_instance` apply to the final element only; `companion` says whether an
// instanced pipeline is expected.
struct LayoutCase {
  const char* name;
  std::size_t elements;
  std::uint32_t last_slot;
  bool last_per_instance;
  bool companion;
};

class CompanionLayoutTest : public SceneMaterialBindingTest, public ::testing::WithParamInterface<LayoutCase> {};

// The companion adds four elements and takes slot 15. With 28 elements the total is 32 and still
// fits; 29 would give 33. A layout that already uses slot 15, or already has per-instance data,
// gets no companion either.
TEST_P(CompanionLayoutTest, OnlyRoomyPlainLayoutsGetACompanion) {
  elements_.clear();
  for (std::size_t i = 0; i < GetParam().elements; ++i) {
    elements_.push_back({"TEXCOORD", static_cast<std::uint32_t>(i), 2, 0, 0, 0, 0});
  }
  elements_.back().input_slot = GetParam().last_slot;
  elements_.back().input_slot_class = GetParam().last_per_instance ? 1 : 0;
  desc_.input_layout = elements_;
  (void)Bind();
  // Without a companion the bind still succeeds with the plain pipeline, whose instanced_variant
  // stays null.
  EXPECT_EQ(backend_->pipelines.size(), GetParam().companion ? 2u : 1u);
  EXPECT_EQ(backend_->pipelines[0].pipeline->instanced_variant != nullptr, GetParam().companion);
}

INSTANTIATE_TEST_SUITE_P(Table, CompanionLayoutTest,
                         ::testing::Values(LayoutCase{"TwentyEight", 28, 0, false, true},
                                           LayoutCase{"TwentyNine", 29, 0, false, false},
                                           LayoutCase{"SlotFifteen", 3, 15, false, false},
                                           LayoutCase{"PerInstance", 3, 1, true, false}),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST_F(SceneMaterialBindingTest, RenderStateAndSamplerWordsAreResolvedAndStoredBack) {
  const std::uint32_t id = kNativeRenderStateProducerTable[0].id;
  const std::uint32_t other = kNativeRenderStateProducerTable[1].id;
  // One override comes from the program and one from the caller, on different states, so both must
  // show up in the result.
  program_.state_overrides.push_back({id, 7});
  program_.samplers[0] = {0, 0, 0, 0, 1.0f, 2, 0, 0};
  const NativeMaterialStateOverride caller[] = {{other, 9}};
  const NativeBoundSceneMaterial bound = Bind(false, caller);
  // The expected state is built with the same decoder from a default state, which is also what the
  // fixture's state_ starts as.
  NativeMaterialState expected;
  expected.DecodeNativeMaterialStateOverride(id, 7);
  expected.DecodeNativeMaterialStateOverride(other, 9);
  EXPECT_EQ(state_, expected);
  EXPECT_EQ(bound.render_state, expected);
  NativeMaterialSamplerState entry;
  std::array<std::uint32_t, 5> words;
  // Likewise for the sampler: the program's override is applied to a default entry, and the bind
  // must store that same entry back in slot 0.
  ApplyNativeSamplerOverride(words, entry, program_.samplers[0]);
  EXPECT_EQ(samplers_[0], entry);
  EXPECT_EQ(bound.samplers[0], samplers_[0]);
  // The pipeline must be created from the resolved words, not from the state as it was before the
  // overrides.
  EXPECT_EQ(backend_->pipelines[0].desc.render_state, expected.Words());
}

TEST_F(SceneMaterialBindingTest, ABlendFactorComesFromTheRenderState) {
  // Set before the bind because the fake pipeline copies the flag when it is created.
  backend_->uses_blend = true;
  state_.blend_factor = {0.25f, 0, 0, 1.0f};
  const NativeBoundSceneMaterial bound = Bind();
  ASSERT_TRUE(bound.capture.material->blend_factor());
  EXPECT_EQ(*bound.capture.material->blend_factor(), (std::array<float, 4>{0.25f, 0, 0, 1}));
}

// Each step mends the previous fault and then brings in the next, so the order of the lines
// matters: a fault left in place could be reported instead of the one being tested.
TEST_F(SceneMaterialBindingTest, RefusalsSayWhy) {
  // Slot 16 is the first one out of range; slots 0 to 15 are accepted.
  program_.samplers[0].slot = 16;
  EXPECT_EQ(Refusal(), "native material sampler slot is invalid");
  program_.samplers[0].slot = 0;
  program_.resources.clear();
  EXPECT_EQ(Refusal(), "native scene material resources are incomplete");
  // The count is right again, so the refusal now depends on the name, which the pixel shader does
  // not have.
  program_.resources.push_back({"g_Missing", texture_});
  EXPECT_EQ(Refusal(), "native material resource does not match its shader");
  program_.resources[0].name = "g_Texture";
  // 48 bytes are three rows of a matrix that needs four, 64 bytes.
  constants_[0].bytes.resize(48);
  EXPECT_EQ(Refusal(), "native material shader changed register requirements");
  constants_[0].bytes = MatrixBytes(1);
  // Only the reversed variant loses its code. The reversed bind is refused while the ordinary one
  // still succeeds, so just the variant in use is checked.
  program_.vertex_reversed.bytecode = {};
  EXPECT_EQ(Refusal(true), "native material has no shader bytecode");
  EXPECT_EQ(Refusal(false), "");
}

TEST_F(SceneMaterialBindingTest, TheStaticWorldPassBindsThroughTheSceneMaterialBind) {
  program_.pipeline_words[0] = 3;
  NativeStaticGeometryLayout geometry{backend_, elements_};
  NativeFullFramePassTargets targets;
  // The formats are arbitrary markers that must turn up unchanged in the pipeline description
  // below.
  targets.color_format = 28;
  targets.depth[0] = 40;
  // Asks for the reversed vertex variant; the pass has no separate argument for it as Bind has.
  targets.reversed_depth = 1;
  NativeStaticPassRenderState state;
  state.fetch[0][4] = 0x11;  // fetch word 3's low byte
  const NativeStaticWorldDraw draw =
      BuildNativeStaticWorldDraw(program_, geometry, targets, state, constants_, NativeStaticWorldBindHooks());
  ASSERT_TRUE(draw.material);
  EXPECT_EQ(draw.world_transposed, 0);
  // The static pass gets an instanced companion too, like any bind with a layout that has room for
  // it.
  ASSERT_EQ(backend_->pipelines.size(), 2u);
  const NativeBackendPipelineDesc& desc = backend_->pipelines[0].desc;
  EXPECT_EQ(desc.vertex_shader.data(), kReversedCode.data());
  EXPECT_EQ(desc.render_target_count, 1u);
  EXPECT_EQ(desc.render_target_formats[0], 28u);
  EXPECT_EQ(desc.depth_format, 40u);
  EXPECT_EQ(desc.vertex_shader_key >> 32, 7u);
  // The view was filled with 20 through 35, so the fifth float is 20 + 4 = 24. Without the
  // transposition this element would read 21.
  EXPECT_EQ(draw.view.view[1], 24.0f);  // g_mView is column-major: element (0, 1) is the fifth float
}

}  // namespace
}  // namespace qel::native
