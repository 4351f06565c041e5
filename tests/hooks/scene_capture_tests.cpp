/*
 * Checks how a vertex and a pixel binding set become a scene material plus a separate world and
 * camera, and when an earlier material is used again. Build makes both sets from reflection tables
 * and has Fill upload known values; Capture then runs the capture, and Refusal turns its exception
 * into text. Parameter tables hold the refusals, the changes that prevent reuse, and the published
 * world writes. The tests of retained captures and world writes build their materials by hand,
 * because they need matrix bindings that a normal capture would not give.
 */
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "kuv/byte_order.h"
#include "native_graphics/hooks/draw/native_scene_capture.h"
#include "scene/scene_test_fixture.h"
#include "hooks/scene_capture_test_sets.h"
#include "test_support/fake_render_backend.h"

namespace qel::native {
namespace {

using test::FakeVariable;
using test::FloatVariable;
using test::Matrix;
using test::MakeTestSet;
using test::PixelTable;
using test::Sequence;
using test::SetMatrix;
using test::SetVector;
using test::TestSet;
using test::VertexTable;

// None of the three matrices equals its own transpose, so a layout mix-up shows in every
// comparison. kView is no real camera, just sixteen different values.
constexpr std::array<float, 16> kWorld = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
constexpr std::array<float, 16> kView = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr std::array<float, 16> kProjection = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0};

// Element 12 moves to place 3 and the other way round; the diagonal stays.
std::array<float, 16> Transpose(const std::array<float, 16>& m) {
  std::array<float, 16> t{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) t[4 * r + c] = m[4 * c + r];
  }
  return t;
}

class SceneCaptureTest : public ::testing::Test {
 protected:
  // Can be called again within a test. It replaces both sets, so a knobs pointer copied out before
  // is dead afterwards, and values uploaded before are lost.
  void Build(const test::FakeShaderReflection& vertex_table, const test::FakeShaderReflection& pixel_table) {
    vertex_ = MakeTestSet(0, vertex_table);
    pixel_ = MakeTestSet(1, pixel_table);
    Fill(*vertex_.bindings);
    Fill(*pixel_.bindings);
    if (pixel_.bindings->TextureNames().contains("g_Texture")) {
      pixel_.bindings->BindNamedTexture("g_Texture", texture_);
      pixel_.bindings->BindNamedSampler("g_Texture", &sampler_);
    }
  }
  // Every test starts with the default tables; those that need others call Build again.
  void SetUp() override { Build(VertexTable(), PixelTable()); }

  static void Fill(ShaderBindings& set) {
    const auto set_if = [&](const char* name, const std::array<float, 16>& value) {
      const auto found = set.Constants().find(name);
      // SetMatrix always writes 64 bytes, so only a single 4x4 matrix may get a value here. An
      // array (elements not 0) or another shape under one of these names is left alone.
      if (found != set.Constants().end() && found->second.elements == 0 && found->second.rows == 4 &&
          found->second.columns == 4) {
        SetMatrix(set, name, value);
      }
    };
    set_if("g_mWorld", kWorld);
    set_if("g_mView", kView);
    // Holds the same camera as g_mView, so a table that declares both agrees until a test changes
    // one.
    set_if("g_mViewTranspose", Transpose(kView));
    set_if("g_mProjection", kProjection);
    // Deliberately not the product of kView and kProjection, so a test can tell which source the
    // camera came from.
    set_if("g_mViewProjection", Sequence(100));
    if (set.Constants().contains("g_LightVector")) SetVector(set, "g_LightVector", {0.5f, 0.25f, 1, 0});
    if (set.Constants().contains("g_Tint")) SetVector(set, "g_Tint", {1, 0.5f, 0.25f, 1});
  }

  // With the defaults there is no material to reuse, the capture is a rigid one and no blend
  // factor is given.
  NativeSceneCapture Capture(std::shared_ptr<const NativeSceneMaterial> previous = nullptr, bool palette = false,
                             NativeSceneBlendFactor blend = std::nullopt) {
    return CaptureNativeSceneMaterial(backend_, &pipeline_, *vertex_.bindings, *pixel_.bindings, blend,
                                      std::move(previous), palette);
  }
  // Gives the exception's text, or an empty string if the capture went through, so a case that
  // expects a message also fails when nothing is thrown.
  std::string Refusal(std::shared_ptr<const NativeSceneMaterial> previous = nullptr, bool palette = false) {
    try {
      (void)Capture(std::move(previous), palette);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }

  std::shared_ptr<testing::FakeRenderBackend> backend_ = std::make_shared<testing::FakeRenderBackend>();
  test::SceneTestPipeline pipeline_;
  std::shared_ptr<NativeBackendTexture> texture_ = std::make_shared<test::SceneTestTexture>();
  test::SceneTestSampler sampler_;
  // Declared after sampler_, which the pixel set knows by a plain pointer, so the sets are
  // destroyed before it.
  TestSet vertex_;
  TestSet pixel_;
};

// The matrices leave the material: they are returned in the capture, and their bytes are zeroed in
// the material's copy of the constants. That is what later lets one material serve for many
// positions.
TEST_F(SceneCaptureTest, MatricesAreBoundByNameAndClearedInTheMaterialsCopy) {
  const NativeSceneCapture capture = Capture();
  ASSERT_TRUE(capture.material);
  EXPECT_EQ(capture.world, kWorld);
  EXPECT_EQ(capture.view.view, kView);
  EXPECT_EQ(capture.view.projection, kProjection);
  EXPECT_FALSE(capture.view.view_projection_engaged);
  const std::vector<NativeSceneConstantBuffer>& buffers = capture.material->constants();
  ASSERT_EQ(buffers.size(), 2u);
  EXPECT_EQ(buffers[0].stage, 0u);
  EXPECT_EQ(buffers[1].stage, 1u);
  // Each binding reads kind, byte offset, column-major. Kind 0 is the world, 1 the view and 2 the
  // projection, and only the view is column-major in this table.
  const std::vector<NativeSceneMatrixBinding> expected = {{0, 0, 0}, {1, 64, 1}, {2, 128, 0}};
  EXPECT_EQ(buffers[0].matrices, expected);
  // Three windows of 64 bytes make 192. The light vector starts right behind them and must keep
  // its value.
  for (std::size_t i = 0; i < 192; ++i) ASSERT_EQ(buffers[0].bytes[i], 0) << i;
  float light[4];
  // Read as a native float: the upload was big-endian, so the words were swapped on their way into
  // the image.
  std::memcpy(light, buffers[0].bytes.data() + 192, sizeof(light));
  EXPECT_EQ(light[0], 0.5f);
  // The binding set keeps its own values.
  EXPECT_EQ(*vertex_.bindings->ReadDiagnosticFloat4x4("g_mWorld"), kWorld);
  ASSERT_EQ(capture.material->textures().size(), 1u);
  EXPECT_EQ(capture.material->textures()[0].texture, texture_);
  ASSERT_EQ(capture.material->samplers().size(), 1u);
  EXPECT_EQ(capture.material->samplers()[0].sampler, &sampler_);
  EXPECT_EQ(capture.view.viewport, (std::array<float, 6>{0, 0, 0, 0, 0, 1}));
}

// One way to make a capture fail. The arrange step spoils the default sets, either by building new
// ones or by changing the reflection behind them, and the message must match the whole exception
// text.
struct RefusalCase {
  const char* name;
  // Takes the base fixture, since the refusal fixture is declared only below. The cast in the rows
  // is valid because SaysWhy, which calls this, runs on that fixture alone.
  std::function<void(SceneCaptureTest&, TestSet&, TestSet&)> arrange;
  const char* message;
};

// The rows' lambdas stand outside the class and cannot reach the protected Build and pipeline_, so
// these two members open them up.
class SceneCaptureRefusalTest : public SceneCaptureTest, public ::testing::WithParamInterface<RefusalCase> {
 public:
  void Rebuild(const test::FakeShaderReflection& vertex, const test::FakeShaderReflection& pixel) {
    Build(vertex, pixel);
  }
  test::SceneTestPipeline& Pipeline() { return pipeline_; }
};

TEST_P(SceneCaptureRefusalTest, SaysWhy) {
  // Both sets are passed as references to the members. After a Rebuild, v and p in a row therefore
  // mean the new sets, not the replaced ones.
  GetParam().arrange(*this, vertex_, pixel_);
  EXPECT_EQ(Refusal(), GetParam().message);
}


// Rows that change knobs leave the set's own data whole, so only the reflection and the set
// disagree. NoImage, for example, moves the first resource to slot 3, where the set has no
// constant image. The names become test names and so must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, SceneCaptureRefusalTest,
    ::testing::Values(
        RefusalCase{"VertexTexture",
                    [](SceneCaptureTest& t, TestSet&, TestSet&) {
                      auto table = VertexTable();
                      table.AddTexture("g_Height", 0);
                      static_cast<SceneCaptureRefusalTest&>(t).Rebuild(table, PixelTable());
                    },
                    "native scene capture does not support vertex textures"},
        RefusalCase{"NoWorld",
                    [](SceneCaptureTest& t, TestSet&, TestSet&) {
                      // Otherwise complete: view and projection are there, so the missing world
                      // matrix is the only reason left.
                      static_cast<SceneCaptureRefusalTest&>(t).Rebuild(
                          VertexTable({Matrix("g_mView", 0), Matrix("g_mProjection", 64)}), PixelTable());
                    },
                    "native rigid scene capture requires g_mWorld"},
        RefusalCase{"NoDescription", [](SceneCaptureTest&, TestSet&, TestSet& p) { p.knobs->describe = false; },
                    "missing scene shader reflection"},
        RefusalCase{"NoBuffer", [](SceneCaptureTest&, TestSet& v, TestSet&) { v.knobs->buffer = false; },
                    "scene constant reflection failed"},
        RefusalCase{"NoVariable", [](SceneCaptureTest&, TestSet& v, TestSet&) { v.knobs->variable_ok = false; },
                    "scene variable reflection failed"},
        RefusalCase{"NoImage",
                    [](SceneCaptureTest&, TestSet&, TestSet& p) { p.knobs->table.resources[0].bind_point = 3; },
                    "scene constant image missing"},
        RefusalCase{"ArrayShape",
                    [](SceneCaptureTest& t, TestSet&, TestSet&) {
                      // The array takes bytes 128 to 255 of the 320, so it fits the buffer and
                      // only its shape can be refused.
                      static_cast<SceneCaptureRefusalTest&>(t).Rebuild(
                          VertexTable({Matrix("g_mWorld", 0), Matrix("g_mViewProjection", 64),
                                       FloatVariable("g_mBones", 128, 128, kClassMatrixRows, 4, 4, 2)}),
                          PixelTable());
                    },
                    "unsupported scene matrix shape: g_mBones"},
        RefusalCase{"ThreeColumns",
                    [](SceneCaptureTest& t, TestSet&, TestSet&) {
                      // Four rows by three columns, 48 bytes: a matrix class, but not the 4x4 that
                      // the capture takes.
                      static_cast<SceneCaptureRefusalTest&>(t).Rebuild(
                          VertexTable({Matrix("g_mWorld", 0), Matrix("g_mViewProjection", 64),
                                       FloatVariable("g_mTexture", 128, 48, kClassMatrixRows, 4, 3)}),
                          PixelTable());
                    },
                    "unsupported scene matrix shape: g_mTexture"},
        RefusalCase{"UnknownName",
                    [](SceneCaptureTest& t, TestSet&, TestSet&) {
                      // Shape and place are fine here; only the name is not one the capture knows.
                      static_cast<SceneCaptureRefusalTest&>(t).Rebuild(
                          VertexTable({Matrix("g_mWorld", 0), Matrix("g_mViewProjection", 64),
                                       Matrix("g_mShadow", 128)}),
                          PixelTable());
                    },
                    "unsupported native scene matrix: g_mShadow"},
        RefusalCase{"NoValue",
                    [](SceneCaptureTest&, TestSet& v, TestSet&) {
                      // Entry 2 is g_mProjection. It is renamed in the reflection after the set
                      // was built, so the set holds no value under the new name.
                      v.knobs->table.buffers["cb0"].variables[2].variable.name = "g_mGhost";
                    },
                    "missing scene matrix value: g_mGhost"},
        RefusalCase{"StagesDisagreeOnWorld",
                    [](SceneCaptureTest& t, TestSet&, TestSet& p) {
                      // Build has filled both stages with kWorld, so they agree until the next
                      // statement gives the pixel stage another matrix. The tint moves to 64 to
                      // make room.
                      static_cast<SceneCaptureRefusalTest&>(t).Rebuild(
                          VertexTable(), PixelTable({Matrix("g_mWorld", 0), FloatVariable("g_Tint", 64, 16,
                                                                                          kClassVector, 1, 4)}));
                      SetMatrix(*p.bindings, "g_mWorld", Sequence(1));
                    },
                    "scene shader stages disagree on object transform"},
        RefusalCase{"StagesDisagreeOnView",
                    [](SceneCaptureTest& t, TestSet&, TestSet& p) {
                      static_cast<SceneCaptureRefusalTest&>(t).Rebuild(VertexTable(),
                                                                       PixelTable({Matrix("g_mView", 0)}));
                      auto view = kView;
                      // One element of sixteen, the last, goes from 16 to 99, so the comparison
                      // has to cover the whole matrix.
                      view[15] = 99.0f;
                      SetMatrix(*p.bindings, "g_mView", view);
                    },
                    "scene shader stages disagree on camera state"},
        RefusalCase{"TransposeDisagrees",
                    [](SceneCaptureTest& t, TestSet&, TestSet& p) {
                      static_cast<SceneCaptureRefusalTest&>(t).Rebuild(VertexTable(),
                                                                       PixelTable({Matrix("g_mViewTranspose", 0)}));
                      // Build had uploaded the transpose of kView, which would agree. Uploading
                      // kView itself makes this constant stand for the transposed camera.
                      SetMatrix(*p.bindings, "g_mViewTranspose", kView);
                    },
                    "scene shader stages disagree on camera state"},
        RefusalCase{"WindowPastTheImage",
                    [](SceneCaptureTest&, TestSet& v, TestSet&) {
                      // The projection now ends at 272 + 64 = 336, past the 320 bytes of the
                      // image. Only the reflection says so; the set's image keeps its size.
                      v.knobs->table.buffers["cb0"].variables[2].variable.start_offset = 272;
                    },
                    "native scene matrix exceeds constant image"},
        RefusalCase{"ViewWithoutProjection",
                    [](SceneCaptureTest& t, TestSet&, TestSet&) {
                      // A view alone is not enough: a camera needs a projection with it, or a
                      // combined view-projection.
                      static_cast<SceneCaptureRefusalTest&>(t).Rebuild(
                          VertexTable({Matrix("g_mWorld", 0), Matrix("g_mView", 64)}), PixelTable());
                    },
                    "scene capture has no complete camera transform"},
        RefusalCase{"MaterialRefusalPassesThrough",
                    [](SceneCaptureTest& t, TestSet&, TestSet&) {
                      // This pipeline wants a blend factor and Refusal passes none. The error
                      // keeps its own wording on the way out of the capture.
                      static_cast<SceneCaptureRefusalTest&>(t).Pipeline() = test::SceneTestPipeline(true);
                    },
                    "scene material needs a blend factor"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Three ways to a camera: the transposed view with a projection, the combined matrix alone, and a
// plain view with its transpose in the other stage.
TEST_F(SceneCaptureTest, CameraFromTheTransposedViewAloneOrTheViewProjectionAlone) {
  Build(VertexTable({Matrix("g_mWorld", 0), Matrix("g_mViewTranspose", 64), Matrix("g_mProjection", 128)}),
        PixelTable());
  NativeSceneCapture capture = Capture();
  // The upload was the transpose of kView, so the capture has turned it back.
  EXPECT_EQ(capture.view.view, kView);
  // Kind 5 marks a view stored transposed, so it can be told from the plain view of kind 1.
  EXPECT_EQ(capture.material->constants()[0].matrices[1].kind, 5u);

  Build(VertexTable({Matrix("g_mWorld", 0), Matrix("g_mViewProjection", 64)}), PixelTable());
  capture = Capture();
  // The flag says that only the combined matrix counts. View and projection are then set to
  // identity and not worked out from it.
  EXPECT_TRUE(capture.view.view_projection_engaged);
  EXPECT_EQ(capture.view.view_projection, Sequence(100));
  EXPECT_EQ(capture.view.view, kNativeIdentityMatrix);
  EXPECT_EQ(capture.view.projection, kNativeIdentityMatrix);

  // With the plain view beside it, the transpose must agree with it.
  Build(VertexTable({Matrix("g_mWorld", 0), Matrix("g_mView", 64), Matrix("g_mProjection", 128)}),
        PixelTable({Matrix("g_mViewTranspose", 0)}));
  EXPECT_EQ(Capture().view.view, kView);
}

// A palette capture takes its object transforms from g_mWorldArray in the vertex stage, so that
// array stays in the material as plain constant data and g_mWorld is not required.
TEST_F(SceneCaptureTest, PaletteRules) {
  // Two matrices, 128 bytes at 64, right behind the view-projection.
  const FakeVariable palette = FloatVariable("g_mWorldArray", 64, 128, kClassMatrixRows, 4, 4, 2);
  Build(VertexTable({Matrix("g_mViewProjection", 0), palette}), PixelTable());
  std::uint8_t bones[128];
  // The 32 floats are 0 to 31, so each one's value tells its place.
  for (int i = 0; i < 32; ++i) kuv::StoreBE32(bones + 4 * i, std::bit_cast<std::uint32_t>(static_cast<float>(i)));
  vertex_.bindings->UploadGuestConstants("g_mWorldArray", bones);
  // No g_mWorld: identity; the palette neither bound nor cleared.
  NativeSceneCapture capture = Capture(nullptr, true);
  EXPECT_EQ(capture.world, kNativeIdentityMatrix);
  // The one binding is g_mViewProjection.
  ASSERT_EQ(capture.material->constants()[0].matrices.size(), 1u);
  float second;
  // Float 1 of the palette, at byte 64 + 4. It would read 0 if the window had been cleared like a
  // bound matrix.
  std::memcpy(&second, capture.material->constants()[0].bytes.data() + 64 + 4, sizeof(second));
  EXPECT_EQ(second, 1.0f);
  // A palette capture never reuses, even an identical material.
  EXPECT_NE(Capture(capture.material, true).material, capture.material);
  // The same array in a rigid capture is an unsupported shape.
  Build(VertexTable({Matrix("g_mWorld", 0), Matrix("g_mViewProjection", 64),
                     FloatVariable("g_mWorldArray", 128, 128, kClassMatrixRows, 4, 4, 2)}),
        PixelTable());
  EXPECT_EQ(Refusal(), "unsupported scene matrix shape: g_mWorldArray");
  // In the pixel stage, even of a palette capture, likewise.
  Build(VertexTable({Matrix("g_mViewProjection", 0)}),
        PixelTable({FloatVariable("g_mWorldArray", 0, 64, kClassMatrixRows, 4, 4, 1)}));
  EXPECT_EQ(Refusal(nullptr, true), "unsupported scene matrix shape: g_mWorldArray");
  // A single matrix of that name is unknown.
  Build(VertexTable({Matrix("g_mViewProjection", 0), Matrix("g_mWorldArray", 64)}), PixelTable());
  EXPECT_EQ(Refusal(nullptr, true), "unsupported native scene matrix: g_mWorldArray");
  // A pixel g_mWorld of a palette capture must be identity.
  Build(VertexTable({Matrix("g_mViewProjection", 0)}), PixelTable({Matrix("g_mWorld", 0)}));
  // Build has filled this constant with kWorld, so identity must be uploaded before the capture
  // can pass.
  SetMatrix(*pixel_.bindings, "g_mWorld", kNativeIdentityMatrix);
  EXPECT_EQ(Capture(nullptr, true).world, kNativeIdentityMatrix);
  SetMatrix(*pixel_.bindings, "g_mWorld", kWorld);
  EXPECT_EQ(Refusal(nullptr, true), "scene shader stages disagree on object transform");
}

// An unused matrix may have any name, since it is not looked at as a matrix. Its bytes stay in the
// material's copy and count as ordinary constant data.
TEST_F(SceneCaptureTest, AnUnusedMatrixIsNeitherBoundNorClearedAndIsCompared) {
  Build(VertexTable({Matrix("g_mWorld", 0), Matrix("g_mViewProjection", 64), test::Unused(Matrix("g_mSpare", 128))}),
        PixelTable());
  // Raw bytes, all alike, so byte order plays no part in the check at byte 128.
  vertex_.bindings->WriteConstantBytes("g_mSpare", std::vector<std::uint8_t>(64, 0x3F));
  const NativeSceneCapture first = Capture();
  EXPECT_EQ(first.material->constants()[0].matrices.size(), 2u);
  EXPECT_EQ(first.material->constants()[0].bytes[128], 0x3F);
  vertex_.bindings->WriteConstantBytes("g_mSpare", std::vector<std::uint8_t>(64, 0x40));
  // The only change since the first capture is in the unused window, and that is enough for a new
  // material.
  EXPECT_NE(Capture(first.material).material, first.material);
}

// Changing the world and the view touches only windows that are zeroed in the material's copy, so
// the remaining bytes are equal and the same object comes back. The new values are found in the
// capture itself.
TEST_F(SceneCaptureTest, APreviousMaterialIsReusedWhenOnlyMatricesChanged) {
  const NativeSceneCapture first = Capture();
  SetMatrix(*vertex_.bindings, "g_mWorld", Sequence(20));
  SetMatrix(*vertex_.bindings, "g_mView", Sequence(40));
  const NativeSceneCapture second = Capture(first.material);
  EXPECT_EQ(second.material, first.material);
  EXPECT_EQ(second.world, Sequence(20));
  EXPECT_EQ(second.view.view, Sequence(40));
  EXPECT_EQ(second.view.projection, kProjection);
}

// One change made between two captures. The blend factor is an argument of the capture and not
// part of a set, so it needs a flag of its own.
struct ReuseBreak {
  const char* name;
  std::function<void(ShaderBindings& vertex, ShaderBindings& pixel, test::SceneTestSampler& other_sampler)> change;
  bool blend_on_second = false;
};

class SceneCaptureReuseTest : public SceneCaptureTest, public ::testing::WithParamInterface<ReuseBreak> {};

TEST_P(SceneCaptureReuseTest, AnyOtherChangeBuildsANewMaterial) {
  const NativeSceneCapture first = Capture();
  // Lives in the test body, so the pointer bound by the sampler row is still valid at the second
  // capture.
  test::SceneTestSampler other_sampler;
  GetParam().change(*vertex_.bindings, *pixel_.bindings, other_sampler);
  // The first capture had no blend factor, so a value here differs by being present at all.
  const NativeSceneBlendFactor blend =
      GetParam().blend_on_second ? NativeSceneBlendFactor{{0.5f, 0.5f, 0.5f, 0.5f}} : std::nullopt;
  const NativeSceneCapture second = Capture(first.material, false, blend);
  EXPECT_NE(second.material, first.material);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SceneCaptureReuseTest,
    ::testing::Values(
        ReuseBreak{"OneByteOutsideTheWindows",
                   [](ShaderBindings& v, ShaderBindings&, test::SceneTestSampler&) {
                     // Only the last component moves, from 0 to 1e-30, at byte 204 and so behind
                     // the cleared windows. A comparison with a tolerance would miss it.
                     SetVector(v, "g_LightVector", {0.5f, 0.25f, 1, 1e-30f});
                   }},
        ReuseBreak{"PixelConstant",
                   [](ShaderBindings&, ShaderBindings& p, test::SceneTestSampler&) {
                     SetVector(p, "g_Tint", {1, 0.5f, 0.25f, 0.5f});
                   }},
        ReuseBreak{"Texture",
                   [](ShaderBindings&, ShaderBindings& p, test::SceneTestSampler&) {
                     // Another texture object of the same type; being a different object is
                     // enough.
                     p.BindNamedTexture("g_Texture", std::make_shared<test::SceneTestTexture>());
                   }},
        ReuseBreak{"Sampler",
                   [](ShaderBindings&, ShaderBindings& p, test::SceneTestSampler& other) {
                     p.BindNamedSampler("g_Texture", &other);
                   }},
        ReuseBreak{"BlendFactorOnOneSide", [](ShaderBindings&, ShaderBindings&, test::SceneTestSampler&) {}, true}),
    [](const ::testing::TestParamInfo<ReuseBreak>& info) { return std::string(info.param.name); });

TEST_F(SceneCaptureTest, VertexTexturesAreRefusedEvenWithAReusableMaterial) {
  const NativeSceneCapture first = Capture();
  auto table = VertexTable();
  // Only a sampler is added, no texture, and the vertex stage is still refused with the same text.
  table.AddSampler("g_HeightSampler", 0);
  // Replaces the vertex set alone. A new set has none of the values, so it is filled again;
  // without that the capture might differ for other reasons.
  vertex_ = MakeTestSet(0, table);
  Fill(*vertex_.bindings);
  EXPECT_EQ(Refusal(first.material), "native scene capture does not support vertex textures");
}

// A retained capture reads the matrices through the bindings stored in the material, not through
// reflection, so it has to check their kinds itself. The two kinds tested lie on either side of 5,
// the transposed view.
TEST_F(SceneCaptureTest, RetainedBindingsOfKindFourOrAboveFiveAreRefused) {
  for (const std::uint32_t kind : {4u, 6u}) {
    // Kinds 0 and 3 are accepted when the material is constructed; the second is changed
    // afterwards.
    NativeSceneConstantBuffer buffer{0, 0, std::vector<std::uint8_t>(320), {{0, 0, 0}, {3, 64, 0}}};
    test::SceneTestPipeline pipeline;
    auto material = std::make_shared<NativeSceneMaterial>(
        backend_, &pipeline, std::vector<NativeSceneConstantBuffer>{buffer}, std::vector<NativeSceneTextureBinding>{},
        std::span<const NativeSceneSamplerBinding>{}, std::nullopt);
    // A binding the constructor would refuse, put in afterwards.
    NativeSceneConstantBuffer& stored = const_cast<NativeSceneConstantBuffer&>(material->constants()[0]);
    // The material was made as a non-const object for this write; constants() only hands out a
    // const view of it.
    stored.matrices[1].kind = kind;
    try {
      (void)CaptureRetainedSceneMaterial(material, *vertex_.bindings, *pixel_.bindings);
      // Reached only if the call above did not throw.
      ADD_FAILURE() << kind;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "unsupported retained scene capture matrix");
    }
  }
  // View and projection without a kind 0 binding: the camera is complete but there is no world
  // matrix.
  NativeSceneConstantBuffer buffer{0, 0, std::vector<std::uint8_t>(320), {{1, 64, 1}, {2, 128, 0}}};
  auto no_world = std::make_shared<const NativeSceneMaterial>(
      backend_, &pipeline_, std::vector<NativeSceneConstantBuffer>{buffer}, std::vector<NativeSceneTextureBinding>{},
      std::span<const NativeSceneSamplerBinding>{}, std::nullopt);
  // The inner catch compares the text and throws again, so EXPECT_THROW still sees the exception;
  // with no throw at all the outer check fails.
  EXPECT_THROW(
      {
        try {
          (void)CaptureRetainedSceneMaterial(no_world, *vertex_.bindings, *pixel_.bindings);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "retained scene capture has incomplete matrices");
          throw;
        }
      },
      std::runtime_error);
}

// World writes: sixteen big-endian guest floats 0..15.
struct WorldWrite {
  const char* name;
  std::vector<NativeSceneConstantBuffer> buffers;
  bool material = true;
  const char* message;  // empty: written
  // True where the guest's order is expected unchanged, false where the transpose is. With the
  // guest floats 0 to 15, world[1] is then 1 or 4.
  bool transposed = false;
};

class PublishedWorldTest : public SceneCaptureTest, public ::testing::WithParamInterface<WorldWrite> {};

// Covers both outcomes. The material is built by hand with the row's buffers, so each row decides
// which stage holds a world binding, where and in which layout.
TEST_P(PublishedWorldTest, WritesOrRefuses) {
  NativeSceneCapture capture;
  // Without this the capture keeps its null material, which the NoMaterial row needs.
  if (GetParam().material) {
    capture.material = std::make_shared<const NativeSceneMaterial>(
        backend_, &pipeline_, GetParam().buffers, std::vector<NativeSceneTextureBinding>{},
        std::span<const NativeSceneSamplerBinding>{}, std::nullopt);
  }
  std::uint8_t guest[64];
  for (int i = 0; i < 16; ++i) kuv::StoreBE32(guest + 4 * i, std::bit_cast<std::uint32_t>(static_cast<float>(i)));
  if (*GetParam().message != '\0') {
    try {
      WritePublishedWorldMatrix(capture, guest);
      ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), GetParam().message);
    }
    return;
  }
  WritePublishedWorldMatrix(capture, guest);
  const std::array<float, 16> in_order = Sequence(0);
  EXPECT_EQ(capture.world, GetParam().transposed ? in_order : Transpose(in_order));
  // Compares addresses: the lookup must return the material's own first buffer, not a copy of it.
  EXPECT_EQ(FindWorldMatrixBinding(capture), &capture.material->constants()[0]);
}

// Room for four matrices, so the windows at 0 and 64 used in the rows both fit.
std::vector<std::uint8_t> Bytes() { return std::vector<std::uint8_t>(256); }

// Exactly one world binding is allowed, and it must be in stage 0. Two in one buffer are refused,
// and so is a single one in the pixel stage, with the same text. A material whose only binding is
// a view has none at all and gets the other message. The column-major row puts its matrix at 64,
// so it also covers an offset other than 0.
INSTANTIATE_TEST_SUITE_P(
    Table, PublishedWorldTest,
    ::testing::Values(WorldWrite{"RowMajorIsTransposed", {{0, 0, Bytes(), {{0, 0, 0}}}}, true, "", false},
                      WorldWrite{"ColumnMajorInOrder", {{0, 0, Bytes(), {{0, 64, 1}}}}, true, "", true},
                      WorldWrite{"NoMaterial", {}, false, "published world requires a native material"},
                      WorldWrite{"TwoWorlds",
                                 {{0, 0, Bytes(), {{0, 0, 0}, {0, 64, 0}}}},
                                 true,
                                 "published world requires one vertex world matrix"},
                      WorldWrite{"PixelWorld",
                                 {{0, 0, Bytes(), {}}, {1, 0, Bytes(), {{0, 0, 0}}}},
                                 true,
                                 "published world requires one vertex world matrix"},
                      WorldWrite{"NoWorld", {{0, 0, Bytes(), {{1, 0, 0}}}}, true, "published world matrix missing"}),
    [](const ::testing::TestParamInfo<WorldWrite>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel::native
