/*
 * Clears and draws into render surfaces, depth targets, vertex streams and a mesh, then reads
 * pixels, statistics or vertex positions back with the diagnostic helpers. All tests in the suite
 * share one backend and three compiled shaders, made once before the first test. Work for the
 * recorder runs between BeginFrame and Submit, and its pixels are read after Submit. Tests that
 * draw directly on the context end by clearing its state, because the next test gets the same
 * context.
 */
#include <gtest/gtest.h>

#include <d3d11.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "guest_records.h"
#include "kuv/byte_order.h"
#include "native_d3d11_test_device.h"
#include "native_graphics/backend/d3d11/native_d3d11_resources.h"
#include "native_graphics/resources/native_clip_capture.h"
#include "native_graphics/resources/native_d3d11_diagnostics.h"
#include "native_graphics/resources/native_depth_target.h"
#include "native_graphics/resources/native_position_triangle_stream.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "native_graphics/resources/native_post_quad_stream.h"
#include "native_graphics/resources/native_reflected_shader_inputs.h"
#include "native_graphics/resources/native_render_surface.h"
#include "native_graphics/shaders/native_effect_compiler.h"

namespace qel::native {
namespace {

using test::ErrorOf;

// The two-dimensional positions are halved and given a depth of 0.25, so captured vertices show
// that the shader ran: input (-1, -1) must come out as (-0.5, -0.5, 0.25, 1). The pixel shader
// writes u to red and v to green, so a texel's colour tells where on the quad it lies.
constexpr const char kStreamEffect[] = R"hlsl(
struct QuadOut { float4 position : SV_POSITION; float2 uv : TEXCOORD0; };
QuadOut VS_Quad(float2 position : POSITION, float2 uv : TEXCOORD0)
{
    QuadOut output;
    output.position = float4(position, 0.0, 1.0);
    output.uv = uv;
    return output;
}
float4 VS_Triangle(float2 position : POSITION) : SV_POSITION
{
    return float4(position * 0.5, 0.25, 1.0);
}
float4 VS_Mesh(float3 position : POSITION, float4 colour : COLOR0) : SV_POSITION
{
    return float4(position.xy * 0.5, position.z, 1.0);
}
float4 PS_Uv(QuadOut input) : SV_TARGET
{
    return float4(input.uv, 0.0, 1.0);
}
)hlsl";

// The streams take guest vertex data, whose floats are big-endian, so test values are stored in
// that order, four bytes each.
std::vector<std::uint8_t> BigEndianFloats(const std::vector<float>& values) {
  std::vector<std::uint8_t> bytes(values.size() * 4);
  for (std::size_t at = 0; at < values.size(); ++at) kuv::StoreBEFloat(bytes.data() + at * 4, values[at]);
  return bytes;
}

// Release returns the count that is left, so the pair reads the count without changing it. The
// object must be alive.
ULONG ReferenceCount(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// One device for the whole suite: each device costs start-up time.
class D3D11SurfaceTest : public ::testing::Test {
 protected:
  // The suite keeps raw pointers because the objects are static and must go at a fixed moment, in
  // TearDownTestSuite, not at program exit.
  static void SetUpTestSuite() {
    backend_ = test::MakeTestBackend().release();
    Effect effect;
    effect.hlsl = kStreamEffect;
    ID3D11Device* device = backend_->device();
    quad_vs_ = new NativeCompiledShader(CompileGuestEffectEntry(device, effect, {0, "VS_Quad", "vs_3_0"}, "s.fx", false));
    triangle_vs_ =
        new NativeCompiledShader(CompileGuestEffectEntry(device, effect, {0, "VS_Triangle", "vs_3_0"}, "s.fx", false));
    uv_ps_ = new NativeCompiledShader(CompileGuestEffectEntry(device, effect, {1, "PS_Uv", "ps_3_0"}, "s.fx", false));
  }
  // The shaders were made on the backend's device, so they are deleted before it.
  static void TearDownTestSuite() {
    delete uv_ps_;
    delete triangle_vs_;
    delete quad_vs_;
    delete backend_;
  }

  ID3D11DeviceContext& Context() { return *backend_->context(); }
  NativeBackendRecorder& Recorder() { return backend_->Recorder(0); }

  // Records `work` inside a frame of its own.
  template <typename Work>
  void InFrame(Work&& work) {
    // Submit has run when this returns, so callers can read the results directly afterwards.
    backend_->BeginFrame();
    work(Recorder());
    backend_->Submit();
  }

  static D3D11Backend* backend_;
  static NativeCompiledShader* quad_vs_;
  static NativeCompiledShader* triangle_vs_;
  static NativeCompiledShader* uv_ps_;
};

D3D11Backend* D3D11SurfaceTest::backend_ = nullptr;
NativeCompiledShader* D3D11SurfaceTest::quad_vs_ = nullptr;
NativeCompiledShader* D3D11SurfaceTest::triangle_vs_ = nullptr;
NativeCompiledShader* D3D11SurfaceTest::uv_ps_ = nullptr;

TEST_F(D3D11SurfaceTest, EachConvertingResultReadsBack) {
  NativeRenderSurface scalar = MakeScalarConvertingSurface(*backend_, 4, 4);
  NativeRenderSurface copy = MakeCopyConvertingSurface(*backend_, 4, 4);
  NativeRenderSurface colour = MakeColorConvertingSurface(*backend_, 4, 4);
  InFrame([&](NativeBackendRecorder& recorder) {
    // All three surfaces are cleared before they are resolved, because the resolve converts what
    // the target holds at that moment into the surface's result texture.
    ClearNativeColorTarget(recorder, scalar, 0x00400000);  // red 64/255
    ClearNativeColorTarget(recorder, copy, 0x80FF4000);
    ClearNativeColorTarget(recorder, colour, 0x80FF4000);
    ResolveNativeRenderSurface(recorder, scalar);
    ResolveNativeRenderSurface(recorder, copy);
    ResolveNativeRenderSurface(recorder, colour);
  });
  ASSERT_TRUE(scalar.result.d3d11_texture);
  const std::array<float, 4> tone = ReadDiagnosticPixel(Context(), *scalar.result.d3d11_texture.Get(), 3, 3);
  // The scalar result keeps red, 64/255 or about 0.251, and sets green and alpha to 1. Red is
  // compared with a tolerance, while the two constants must match exactly.
  EXPECT_NEAR(tone[0], 64.0f / 255.0f, 1e-3f);
  EXPECT_EQ(tone[1], 1.0f);
  EXPECT_EQ(tone[3], 1.0f);
  const std::array<float, 4> copied = ReadDiagnosticPixel(Context(), *copy.result.d3d11_texture.Get(), 1, 2);
  // The clear colour is ordered alpha, red, green, blue: 0x80FF4000 is alpha 128, red 255, green
  // 64 and blue 0, and the copy keeps all four.
  EXPECT_EQ(copied, (std::array<float, 4>{1.0f, 64.0f / 255.0f, 0.0f, 128.0f / 255.0f}));
  const std::array<float, 4> opaque = ReadDiagnosticPixel(Context(), *colour.result.d3d11_texture.Get(), 0, 0);
  // The same clear colour as for the copy, but this conversion sets alpha to 1 instead of 128/255.
  EXPECT_EQ(opaque, (std::array<float, 4>{1.0f, 64.0f / 255.0f, 0.0f, 1.0f}));
  EXPECT_TRUE(copy.result.valid);
}

TEST_F(D3D11SurfaceTest, ConvertingResolveKeepsTheCallersBindings) {
  // The converting resolve draws a pass of its own, so it has to replace the caller's bindings and
  // then put them back. The caller's target and sampled surface are 8 by 8 and the converted one
  // is 4 by 4.
  NativeRenderSurface own(*backend_, 8, 8, 28, 1);
  NativeRenderSurface sampled(*backend_, 8, 8, 28, 1);
  NativeRenderSurface converting = MakeCopyConvertingSurface(*backend_, 4, 4);
  // Three vertices of two floats, which gives the stride of 8 bytes used below.
  const std::array<float, 6> triangle = {-1, -1, 0, 1, 1, -1};
  NativeBackendBufferDesc vertex_desc;
  vertex_desc.size = sizeof(triangle);
  vertex_desc.vertex = true;
  std::unique_ptr<NativeBackendBuffer> vertices = backend_->CreateBuffer(vertex_desc, test::AsBytes(triangle));
  NativeBackendPipeline* pipeline = backend_->CreatePipeline(test::TrianglePipelineDesc(test::kOpaqueState));

  backend_->BeginFrame();
  NativeBackendRecorder& recorder = Recorder();
  NativeBackendRenderTarget* const targets[] = {own.target.get()};
  recorder.SetRenderTargets(targets, nullptr);
  // Unlike any full-size viewport, so one left behind by the resolve would show in the checks
  // below.
  recorder.SetViewport({1, 2, 5, 6, 0, 1});
  recorder.SetPipeline(*pipeline);
  recorder.SetTextures(NativeShaderStage::Pixel, 0, sampled.result.texture.get());
  recorder.SetVertexBuffer(0, *vertices, 8, 0);
  recorder.SetTopology(NativeBackendTopology::TriangleList);
  ClearNativeColorTarget(recorder, converting, 0xFF000000);
  // Taken after the target is bound, so the count already includes the references that the binding
  // holds. Only a reference that the resolve fails to give back can raise it.
  const ULONG target_references = ReferenceCount(own.d3d11_target_view.Get());
  ResolveNativeRenderSurface(recorder, converting);
  // The draw comes before the checks because the recorder puts textures on the context only when
  // something is drawn.
  recorder.Draw(3, 0);
  EXPECT_EQ(ReferenceCount(own.d3d11_target_view.Get()), target_references) << "the kept bindings are given back";

  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> bound_target;
  Context().OMGetRenderTargets(1, &bound_target, nullptr);
  EXPECT_EQ(bound_target.Get(), own.d3d11_target_view.Get());
  D3D11_VIEWPORT viewport{};
  UINT viewports = 1;
  Context().RSGetViewports(&viewports, &viewport);
  EXPECT_EQ(viewport.TopLeftX, 1.0f);
  EXPECT_EQ(viewport.Width, 5.0f);
  Microsoft::WRL::ComPtr<ID3D11Buffer> bound_vertices;
  UINT stride = 0;
  UINT offset = 0;
  Context().IAGetVertexBuffers(0, 1, &bound_vertices, &stride, &offset);
  EXPECT_EQ(bound_vertices.Get(), NativeD3D11Buffer(vertices.get()));
  EXPECT_EQ(stride, 8u);
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> bound_texture;
  Context().PSGetShaderResources(0, 1, &bound_texture);
  EXPECT_EQ(bound_texture.Get(), sampled.result.d3d11_view.Get());
  backend_->Submit();
}

TEST_F(D3D11SurfaceTest, FourSampleColourIsResolvedBeforeReading) {
  // A multisampled texture cannot be mapped or copied to a single-sample staging texture, so the
  // capture has to resolve it first.
  NativeRenderSurface four(*backend_, 4, 4, 28, 4);
  InFrame([&](NativeBackendRecorder& recorder) { ClearNativeColorTarget(recorder, four, 0xFF102030); });
  ASSERT_TRUE(four.d3d11_texture);
  const std::vector<std::uint8_t> bmp = CaptureNativeSurface(Context(), *four.d3d11_texture.Get());
  // A BMP has 54 bytes of headers, then 4 rows of 4 pixels at 3 bytes. Each row is 12 bytes,
  // already a multiple of four, so no padding is added.
  ASSERT_EQ(bmp.size(), 54u + 4u * 12u);
  // BMP stores blue first, so 0x102030 appears as 0x30, 0x20, 0x10.
  EXPECT_EQ((std::array<std::uint8_t, 3>{bmp[54], bmp[55], bmp[56]}), (std::array<std::uint8_t, 3>{0x30, 0x20, 0x10}));
}

TEST_F(D3D11SurfaceTest, EightSampleColourIsRefused) {
  UINT levels = 0;
  // Eight samples are optional for this format; zero quality levels mean that the texture could
  // not be created, and the test is skipped.
  backend_->device()->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, 8, &levels);
  if (levels == 0) GTEST_SKIP() << "the device has no 8-sample RGBA8 targets";
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = 4;
  desc.Height = 4;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 8;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> eight;
  ASSERT_HRESULT_SUCCEEDED(backend_->device()->CreateTexture2D(&desc, nullptr, &eight));
  EXPECT_EQ(ErrorOf([&] { CaptureNativeSurface(Context(), *eight.Get()); }), "unsupported multisample diagnostic color");
}

TEST_F(D3D11SurfaceTest, HalfFloatRangeRegionAndDepthStatistics) {
  NativeRenderSurface hdr(*backend_, 4, 4, 10, 1);
  NativeDepthTarget depth(*backend_, 4, 6, 40, 1, 1.0f, false);
  backend_->BeginFrame();
  // Red 2.0 lies above 1 and blue -1.0 below 0, so each of the 4 x 4 = 16 pixels counts in both
  // totals.
  Recorder().ClearColor(*hdr.target, {2.0f, 0.5f, -1.0f, 1.0f});
  ClearNativeDepthStencil(Recorder(), depth, true, false, 1.0f, 0);
  backend_->Submit();

  const NativeHdrRange range = MeasureHdrRange(Context(), *hdr.d3d11_texture.Get());
  EXPECT_EQ(range.pixels, 16u);
  EXPECT_EQ(range.above_1, 16u);
  EXPECT_EQ(range.negative, 16u);
  // All pixels are equal, so the worst one is decided by order alone, and the last pixel, (3, 3),
  // is reported.
  EXPECT_EQ(range.worst_x, 3u);
  EXPECT_EQ(range.worst_y, 3u);
  std::uint32_t x = 0, y = 0;
  // The region starts at (1, 2) and is 2 by 2. The position returned is in texture coordinates,
  // not relative to the region.
  EXPECT_TRUE(ReadDiagnosticColorRegion(Context(), *hdr.d3d11_texture.Get(), 1, 2, 2, 2, x, y, true));
  EXPECT_EQ(x, 1u);
  EXPECT_EQ(y, 2u);
  // The same region gives the opposite answer when only the last argument changes.
  EXPECT_FALSE(ReadDiagnosticColorRegion(Context(), *hdr.d3d11_texture.Get(), 1, 2, 2, 2, x, y, false));
  // Starting at x = 3 with a width of 2 ends at 5, beyond the texture's 4 columns.
  EXPECT_EQ(ErrorOf([&] { ReadDiagnosticColorRegion(Context(), *hdr.d3d11_texture.Get(), 3, 3, 2, 1, x, y, true); }),
            "unsupported diagnostic color region");

  ASSERT_TRUE(depth.d3d11_texture);
  // The target was cleared to 1.0 and the same value is passed here, so nothing counts as changed
  // and both extremes are 1.0.
  const NativeDepthStats stats = CaptureNativeDepth(Context(), *depth.d3d11_texture.Get(), 1.0f);
  EXPECT_EQ(stats.changed, 0u);
  EXPECT_EQ(stats.nonfinite, 0u);
  EXPECT_EQ(stats.min, 1.0f);
  EXPECT_EQ(stats.max, 1.0f);
}

TEST_F(D3D11SurfaceTest, StreamsRefuseDeferredAndOtherContexts) {
  NativePositionTriangleStream triangles(backend_->device(), *triangle_vs_);
  NativePostQuadStream quads(backend_->device(), *quad_vs_);
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> deferred;
  ASSERT_HRESULT_SUCCEEDED(backend_->device()->CreateDeferredContext(0, &deferred));
  const std::vector<std::uint8_t> triangle = BigEndianFloats({-1, -1, 0, 1, 1, -1});
  // Four corners in the order top-left, top-right, bottom-right, bottom-left, each with x, y, u
  // and v.
  const std::vector<std::uint8_t> quad = BigEndianFloats({-1, 1, 0, 0, 1, 1, 1, 0, 1, -1, 1, 1, -1, -1, 0, 1});
  EXPECT_EQ(ErrorOf([&] { triangles.Draw(*deferred.Get(), triangle); }),
            "position triangles require matching immediate context");
  EXPECT_EQ(ErrorOf([&] { quads.Draw(*deferred.Get(), quad); }), "post quads require matching immediate context");
  EXPECT_EQ(ErrorOf([&] { quads.DrawStrip(*deferred.Get(), quad); }), "post quads require matching immediate context");
  // The context is checked before any buffer is made, so the refused draws leave the capacity at
  // zero.
  EXPECT_EQ(quads.capacity(), 0u);

  std::unique_ptr<D3D11Backend> other = test::MakeTestBackend();
  // This one is an immediate context too, but it belongs to another device, whose objects cannot
  // be mixed with the stream's.
  EXPECT_EQ(ErrorOf([&] { quads.Draw(*other->context(), quad); }), "post quads require matching immediate context");
  // A stream without a device can be constructed; it is the draw that refuses it.
  NativePostQuadStream without_device(nullptr, *quad_vs_);
  EXPECT_EQ(ErrorOf([&] { without_device.DrawStrip(Context(), quad); }),
            "post quads require matching immediate context");
  EXPECT_EQ(ErrorOf([&] { NativePostQuadStream(backend_->device(), *uv_ps_); }),
            "quad stream requires native vertex shader");
  // This shader also reads texture coordinates, which a stream of bare positions cannot supply, so
  // construction fails.
  EXPECT_EQ(ErrorOf([&] { NativePositionTriangleStream(backend_->device(), *quad_vs_); }),
            "position triangle input layout mismatch");
}

TEST_F(D3D11SurfaceTest, PostQuadStreamDrawsAndReusesItsBuffer) {
  NativeRenderSurface target(*backend_, 4, 4, 28, 1);
  NativePostQuadStream quads(backend_->device(), *quad_vs_);
  const std::vector<std::uint8_t> quad = BigEndianFloats({-1, 1, 0, 0, 1, 1, 1, 0, 1, -1, 1, 1, -1, -1, 0, 1});
  ID3D11RenderTargetView* view = target.d3d11_target_view.Get();
  const D3D11_VIEWPORT viewport = {0, 0, 4, 4, 0, 1};
  Context().OMSetRenderTargets(1, &view, nullptr);
  Context().RSSetViewports(1, &viewport);
  Context().VSSetShader(quad_vs_->vertex_shader.Get(), nullptr, 0);
  Context().PSSetShader(uv_ps_->pixel_shader.Get(), nullptr, 0);
  quads.Draw(Context(), quad);
  // The quad arrives as 4 vertices of 16 bytes, 64 in all, and becomes two triangles: 6 x 16 = 96
  // bytes.
  EXPECT_EQ(quads.capacity(), 96u);
  // The first 48 bytes are three vertices. They fit in the 96 already there, so the capacity must
  // not move.
  quads.DrawStrip(Context(), std::span(quad).first(48));
  EXPECT_EQ(quads.capacity(), 96u);
  quads.Draw(Context(), quad);
  // Bottom-right texel: u and v near 1.
  const std::array<float, 4> corner = ReadDiagnosticPixel(Context(), *target.d3d11_texture.Get(), 3, 3);
  // The centre of texel 3 out of 4 lies at 3.5 / 4 = 0.875 for both u and v, which leaves room
  // above the limit of 0.8.
  EXPECT_GT(corner[0], 0.8f);
  EXPECT_GT(corner[1], 0.8f);
  EXPECT_EQ(corner[3], 1.0f);
  Context().ClearState();
}

TEST_F(D3D11SurfaceTest, ClipCaptureOfThreeVertices) {
  NativePositionTriangleStream layout_source(backend_->device(), *triangle_vs_);
  const std::vector<std::uint8_t> guest = BigEndianFloats({-1, -1, 0, 1, 1, -1});
  // The stream's layout and vertices stay bound; the capture draws them as
  // points.
  layout_source.Draw(Context(), guest);
  // Counts the calls to the callback, to show whether a refused capture drew anything.
  int draws = 0;
  const auto draw = [&] {
    ++draws;
    // As points, each vertex gives exactly one captured position, in the order of the input.
    Context().IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
    Context().Draw(3, 0);
  };
  Context().VSSetShader(triangle_vs_->vertex_shader.Get(), nullptr, 0);
  EXPECT_EQ(ErrorOf([&] { CaptureNativeClipPositions(Context(), *triangle_vs_, 99, draw); }),
            "invalid native clip capture request");
  // A bound geometry shader is refused before anything is made or drawn.
  Microsoft::WRL::ComPtr<ID3D11GeometryShader> stray;
  // D3D11 can build a stream-output geometry shader from vertex shader bytecode, which passes the
  // vertices through. One position is four floats, hence the stride of 16.
  const D3D11_SO_DECLARATION_ENTRY entry = {0, "SV_POSITION", 0, 0, 4, 0};
  const UINT stride = 16;
  ASSERT_HRESULT_SUCCEEDED(backend_->device()->CreateGeometryShaderWithStreamOutput(
      triangle_vs_->bytecode->GetBufferPointer(), triangle_vs_->bytecode->GetBufferSize(), &entry, 1, &stride, 1,
      D3D11_SO_NO_RASTERIZED_STREAM, nullptr, &stray));
  Context().GSSetShader(stray.Get(), nullptr, 0);
  const int before = draws;
  EXPECT_EQ(ErrorOf([&] { CaptureNativeClipPositions(Context(), *triangle_vs_, 3, draw); }),
            "native clip capture requires the bound VS and no GS");
  EXPECT_EQ(draws, before);
  Context().GSSetShader(nullptr, nullptr, 0);

  std::vector<std::array<float, 4>> positions;
  // The error text is kept and checked later, so the two checks that follow run even when the
  // capture throws.
  const std::string outcome = ErrorOf([&] { positions = CaptureNativeClipPositions(Context(), *triangle_vs_, 3, draw); });
  Microsoft::WRL::ComPtr<ID3D11GeometryShader> geometry;
  Context().GSGetShader(&geometry, nullptr, nullptr);
  // The capture uses a geometry shader and a stream-output target of its own; both must be unbound
  // afterwards, or later draws would still go through them.
  EXPECT_FALSE(geometry);
  Microsoft::WRL::ComPtr<ID3D11Buffer> stream_target;
  Context().SOGetTargets(1, &stream_target);
  EXPECT_FALSE(stream_target);
  ASSERT_EQ(outcome, "no error");
  ASSERT_EQ(positions.size(), 3u);
  EXPECT_EQ(positions[0], (std::array<float, 4>{-0.5f, -0.5f, 0.25f, 1.0f}));
  // The second vertex, (0, 1), is halved to (0, 0.5).
  EXPECT_EQ(positions[1], (std::array<float, 4>{0.0f, 0.5f, 0.25f, 1.0f}));

  Context().ClearState();
}

TEST_F(D3D11SurfaceTest, ClipCaptureOfAMeshsTriangles) {
  Effect effect;
  effect.hlsl = kStreamEffect;
  const NativeCompiledShader vs =
      CompileGuestEffectEntry(backend_->device(), effect, {0, "VS_Mesh", "vs_3_0"}, "s.fx", false);
  const NativeReflectedShaderInputs inputs(vs.reflection.Get());
  const std::vector<std::uint8_t> declaration = demo::GuestColoredVertexDeclaration();
  // The corners run from (-1, 1) to (1, -1) at depth 0.5. The shader halves x and y but passes the
  // depth on unchanged.
  const std::vector<std::uint8_t> vertices = demo::GuestColoredQuadVertices(-1, 1, 1, -1, 0.5f, 0xFF00FF00);
  // The quad's six indices seventeen times: 102, so that 99 is a valid range.
  std::vector<std::uint8_t> indices;
  for (int copy = 0; copy < 17; ++copy) {
    const std::vector<std::uint8_t> quad = demo::GuestQuadIndices16();
    indices.insert(indices.end(), quad.begin(), quad.end());
  }
  const NativeIndexedMesh mesh(*backend_, NativeMeshShaderOf(vs, inputs), declaration, demo::kGuestMeshVertexStride,
                               vertices, indices, 2, false, nullptr, nullptr, {}, 0, {});
  Context().VSSetShader(vs.vertex_shader.Get(), nullptr, 0);
  // The range lies inside the 102 indices and makes 33 whole triangles, so it is the capture's own
  // limit that refuses it, not the mesh.
  EXPECT_EQ(ErrorOf([&] { CaptureClipPositions(mesh, Context(), vs, 0, 99, 0); }),
            "invalid native clip capture request");
  // 105 is also a whole number of triangles but runs past the 102 indices, so the mesh's range
  // check answers, with a different text.
  EXPECT_EQ(ErrorOf([&] { CaptureClipPositions(mesh, Context(), vs, 0, 105, 0); }),
            "invalid native mesh index range/topology");
  std::vector<std::array<float, 4>> positions;
  const std::string outcome = ErrorOf([&] { positions = CaptureClipPositions(mesh, Context(), vs, 0, 6, 0); });
  // Cleared before the assertions, because a failed ASSERT leaves the test at once and the bound
  // shader would stay on the shared context.
  Context().ClearState();
  ASSERT_EQ(outcome, "no error");
  ASSERT_EQ(positions.size(), 6u);
  // Indices 0 1 2 2 1 3 of the corners top-left, top-right, bottom-left, bottom-right.
  EXPECT_EQ(positions[0], (std::array<float, 4>{-0.5f, 0.5f, 0.5f, 1.0f}));
  // The sixth index is 3, the bottom-right corner (1, -1), which is halved to (0.5, -0.5).
  EXPECT_EQ(positions[5], (std::array<float, 4>{0.5f, -0.5f, 0.5f, 1.0f}));
}

TEST_F(D3D11SurfaceTest, ConversionShaderFailureCarriesTheCompilerText) {
  // The source is broken on purpose, so that the compiler has something to report.
  const std::string error = ErrorOf([] { CompileTargetConvertShader("float4 PS( : SV_TARGET {", "PS", "ps_5_0"); });
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(error.rfind("native target conversion shader failed: ", 0), 0u) << error;
  // A message longer than the fixed prefix shows that text follows it.
  EXPECT_GT(error.size(), std::string("native target conversion shader failed: ").size());
}

}  // namespace
}  // namespace qel::native
