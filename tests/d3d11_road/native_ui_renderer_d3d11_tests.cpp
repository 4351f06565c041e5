/*
 * Checks what the UI renderer refuses and with which error, what it keeps between batches, and
 * what it paints. UploadBatch stores vertices and indices in the renderer; each later Draw names a
 * target, its size in pixels, a coordinate space and a command that picks a range of the stored
 * batch. After refused draws a sentinel viewport shows whether the context was touched. Where
 * pixels matter, the target is read back and compared at chosen points.
 */
#include "native_graphics/ui/native_ui_renderer_d3d11.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "d3d11_road/native_ui_renderer_d3d11_test_support.h"

namespace qel::native {
namespace {

using Microsoft::WRL::ComPtr;
using test::ErrorOf;
using test::Pixel;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

const std::vector<NativeUiVertex> kQuad = {
    {0.0f, 0.0f, 0.0f, 0.0f, 0xFFFFFFFFu},
    {10.0f, 0.0f, 1.0f, 0.0f, 0xFFFFFFFFu},
    {10.0f, 10.0f, 1.0f, 1.0f, 0xFFFFFFFFu},
    {0.0f, 10.0f, 0.0f, 1.0f, 0xFFFFFFFFu},
};
const std::vector<std::uint16_t> kQuadIndices = {0, 1, 2, 2, 3, 0};

// The scissor covers the whole 64 by 64 target, so it clips nothing there unless a test changes
// it.
NativeD3D11UiDrawCommand Command(std::uint32_t count, const NativeUiTexture* texture = nullptr) {
  NativeD3D11UiDrawCommand command;
  command.count = count;
  command.scissor = {0, 0, 64, 64};
  command.texture = texture;
  return command;
}

// A viewport no draw uses: still set after a draw means the context was not touched.
constexpr D3D11_VIEWPORT kSentinelViewport = {1.0f, 2.0f, 3.0f, 4.0f, 0.0f, 1.0f};

class D3D11UiRendererTest : public ::testing::Test {
 protected:
  void SetSentinel() { gpu_.context->RSSetViewports(1, &kSentinelViewport); }
  bool SentinelKept() {
    // Goes in as the room in the array and comes back as the number of viewports bound.
    UINT count = 1;
    D3D11_VIEWPORT viewport = {};
    gpu_.context->RSGetViewports(&count, &viewport);
    return count == 1 && viewport.TopLeftX == 1.0f && viewport.Width == 3.0f;
  }
  // Mind the order: here the coordinate space w by h comes before the pixel size, while the
  // renderer takes the pixel size first.
  void Draw(ID3D11RenderTargetView& view, const NativeD3D11UiDrawCommand& command, float w = 64.0f, float h = 64.0f,
            std::int32_t width = 64, std::int32_t height = 64) {
    renderer_.Draw(*gpu_.context.Get(), view, width, height, w, h, command);
  }

  test::UiTestDevice gpu_ = test::MakeUiTestDevice();
  NativeUiRenderer renderer_{gpu_.device.Get()};
  test::UiTestTarget target_ = test::MakeUiTestTarget(*gpu_.device.Get(), 64, 64);
};

TEST_F(D3D11UiRendererTest, RefusedDrawsNameTheirFaultAndLeaveTheContextAlone) {
  struct Case {
    const char* name;
    bool indexed;
    NativeD3D11UiDrawCommand command;
    float coordinate_width;
    float coordinate_height;
    std::int32_t target_width;
    const char* error;
  };
  // Three vertices do not fill whole lines, just as the 4 used below do not fill whole triangles.
  NativeD3D11UiDrawCommand lines = Command(3);
  lines.topology = 1;
  // Used in both modes: without indices the range starts at vertex -1, and with them index 0 plus
  // the base gives -1.
  NativeD3D11UiDrawCommand before_first = Command(3);
  before_first.base_vertex = -1;
  // A count of 6 is valid by itself, but from offset 3 the range would end at 9 with only 6
  // indices stored.
  NativeD3D11UiDrawCommand past_indices = Command(6);
  past_indices.index_offset = 3;
  const NativeUiTexture incomplete;
  // Each row breaks one rule and keeps the rest, so the error can be tied to that rule. 1e-45f is
  // above zero and passes the dimension check, but a scale that divides by it is too large for a
  // float.
  const Case cases[] = {
      {"zero width", true, Command(6), 0.0f, 64.0f, 64, "invalid native UI draw dimensions/count"},
      {"negative height", true, Command(6), 64.0f, -1.0f, 64, "invalid native UI draw dimensions/count"},
      {"target too wide", true, Command(6), 64.0f, 64.0f, 16385, "invalid native UI draw dimensions/count"},
      {"four triangle vertices", false, Command(4), 64.0f, 64.0f, 64, "invalid native UI draw dimensions/count"},
      {"three line vertices", false, lines, 64.0f, 64.0f, 64, "invalid native UI draw dimensions/count"},
      {"denormal width", true, Command(6), 1e-45f, 64.0f, 64, "native UI projection overflows"},
      {"base vertex -1", false, before_first, 64.0f, 64.0f, 64, "native UI vertex range out of bounds"},
      {"indexed base vertex -1", true, before_first, 64.0f, 64.0f, 64, "native UI indexed vertex out of bounds"},
      {"past the indices", true, past_indices, 64.0f, 64.0f, 64, "native UI index range out of bounds"},
      {"incomplete texture", true, Command(6, &incomplete), 64.0f, 64.0f, 64, "native UI texture is incomplete"},
      {"wrong target size", true, Command(6), 64.0f, 64.0f, 32, "native UI target dimensions mismatch"},
  };
  for (const Case& c : cases) {
    // An empty index span makes the batch non-indexed. The upload comes before the sentinel is
    // set, so that the sentinel judges the draw alone.
    renderer_.UploadBatch(*gpu_.context.Get(), kQuad,
                          c.indexed ? std::span<const std::uint16_t>(kQuadIndices) : std::span<const std::uint16_t>());
    SetSentinel();
    EXPECT_EQ(ErrorOf([&] {
                Draw(*target_.view.Get(), c.command, c.coordinate_width, c.coordinate_height, c.target_width, 64);
              }),
              c.error)
        << c.name;
    EXPECT_TRUE(SentinelKept()) << c.name;
  }
}

TEST_F(D3D11UiRendererTest, RefusesViewsThatAreNotItsOwnRgba8Textures) {
  test::UiTestDevice other = test::MakeUiTestDevice();
  const test::UiTestTarget foreign_target = test::MakeUiTestTarget(*other.device.Get(), 64, 64);
  const test::UiTestTarget float_target =
      test::MakeUiTestTarget(*gpu_.device.Get(), 64, 64, DXGI_FORMAT_R16G16B16A16_FLOAT);
  const std::uint8_t texel[4] = {1, 2, 3, 4};
  // CreateTexture takes the device as an argument, so this renderer can make a texture, view and
  // sampler on the other device.
  const NativeUiTexture foreign_texture = renderer_.CreateTexture(other.device.Get(), 1, 1, texel, false, false);
  NativeUiTexture foreign_sampler = renderer_.CreateTexture(gpu_.device.Get(), 1, 1, texel, false, false);
  // Texture and view stay on the right device and only the sampler is swapped, so nothing but the
  // sampler check can refuse it.
  foreign_sampler.sampler = foreign_texture.sampler;
  // The target's own texture, seen through a view.
  NativeUiTexture aliasing;
  aliasing.texture = target_.texture;
  ASSERT_TRUE(SUCCEEDED(gpu_.device->CreateShaderResourceView(target_.texture.Get(), nullptr, &aliasing.view)));
  // The helper texture is gone at the end of this statement; the copied ComPtr keeps its sampler
  // alive.
  aliasing.sampler = renderer_.CreateTexture(gpu_.device.Get(), 1, 1, texel, true, true).sampler;

  // A slice of a texture array.
  D3D11_TEXTURE2D_DESC array_desc = {};
  array_desc.Width = 64;
  array_desc.Height = 64;
  array_desc.MipLevels = 1;
  array_desc.ArraySize = 2;
  array_desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  array_desc.SampleDesc = {1, 0};
  array_desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  ComPtr<ID3D11Texture2D> array;
  ASSERT_TRUE(SUCCEEDED(gpu_.device->CreateTexture2D(&array_desc, nullptr, &array)));
  // Format and size match a valid target and the view shows a single slice, so what is left to
  // refuse is the array view itself.
  D3D11_RENDER_TARGET_VIEW_DESC slice_desc = {};
  slice_desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  slice_desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
  slice_desc.Texture2DArray.FirstArraySlice = 1;
  slice_desc.Texture2DArray.ArraySize = 1;
  ComPtr<ID3D11RenderTargetView> slice;
  ASSERT_TRUE(SUCCEEDED(gpu_.device->CreateRenderTargetView(array.Get(), &slice_desc, &slice)));

  struct Case {
    const char* name;
    ID3D11RenderTargetView* target;
    const NativeUiTexture* texture;
    const char* error;
  };
  const Case cases[] = {
      {"target of another device", foreign_target.view.Get(), nullptr, "native UI target device mismatch"},
      {"texture of another device", target_.view.Get(), &foreign_texture, "native UI texture device mismatch"},
      {"sampler of another device", target_.view.Get(), &foreign_sampler, "native UI sampler device mismatch"},
      {"the target's own texture", target_.view.Get(), &aliasing, "native UI texture aliases target"},
      {"half-float target", float_target.view.Get(), nullptr, "native UI requires RGBA8 2D views"},
      {"array slice target", slice.Get(), nullptr, "native UI requires RGBA8 2D views"},
  };
  // One upload serves all cases, as a refused draw leaves the batch in place.
  renderer_.UploadBatch(*gpu_.context.Get(), kQuad, kQuadIndices);
  for (const Case& c : cases) {
    SetSentinel();
    EXPECT_EQ(ErrorOf([&] { Draw(*c.target, Command(6, c.texture)); }), c.error) << c.name;
    EXPECT_TRUE(SentinelKept()) << c.name;
  }
}

TEST_F(D3D11UiRendererTest, ATargetMipMatchesTheDrawContextAtItsOwnSize) {
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = 2560;
  desc.Height = 1440;
  desc.MipLevels = 2;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc = {1, 0};
  desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_TRUE(SUCCEEDED(gpu_.device->CreateTexture2D(&desc, nullptr, &texture)));
  D3D11_RENDER_TARGET_VIEW_DESC view_desc = {};
  view_desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  view_desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
  // Mip 1 of a 2560 by 1440 texture is 1280 by 720. The size given to Draw has to match the mip
  // the view shows; the size of the texture itself is refused.
  view_desc.Texture2D.MipSlice = 1;
  ComPtr<ID3D11RenderTargetView> mip;
  ASSERT_TRUE(SUCCEEDED(gpu_.device->CreateRenderTargetView(texture.Get(), &view_desc, &mip)));
  renderer_.UploadBatch(*gpu_.context.Get(), kQuad, kQuadIndices);
  EXPECT_EQ(ErrorOf([&] { Draw(*mip.Get(), Command(6), 10.0f, 10.0f, 1280, 720); }), "");
  EXPECT_EQ(ErrorOf([&] { Draw(*mip.Get(), Command(6), 10.0f, 10.0f, 2560, 1440); }),
            "native UI target dimensions mismatch");
}

TEST_F(D3D11UiRendererTest, OnlyTheImmediateContextOfItsDeviceIsAccepted) {
  ComPtr<ID3D11DeviceContext> deferred;
  ASSERT_TRUE(SUCCEEDED(gpu_.device->CreateDeferredContext(0, &deferred)));
  test::UiTestDevice other = test::MakeUiTestDevice();
  // One context has the right device but is deferred, the other is immediate on the wrong device.
  // Upload and draw are both tried, since each call takes its own context.
  for (ID3D11DeviceContext* context : {deferred.Get(), other.context.Get()}) {
    EXPECT_EQ(ErrorOf([&] { renderer_.UploadBatch(*context, kQuad, kQuadIndices); }), "native UI context mismatch");
    EXPECT_EQ(ErrorOf([&] { renderer_.Draw(*context, *target_.view.Get(), 64, 64, 64.0f, 64.0f, Command(6)); }),
              "native UI context mismatch");
  }
}

TEST_F(D3D11UiRendererTest, BuffersGrowButAreKeptForSmallerAndEmptyBatches) {
  const std::vector<NativeUiVertex> triangle(kQuad.begin(), kQuad.begin() + 3);
  renderer_.UploadBatch(*gpu_.context.Get(), kQuad, kQuadIndices);
  ID3D11Buffer* const vertices = renderer_.VertexBuffer();
  ID3D11Buffer* const indices = renderer_.IndexBuffer();
  // Capacities are in bytes: 4 vertices of 20 bytes (four floats and a 32-bit colour) are 80, and
  // 6 indices of 2 bytes are 12.
  EXPECT_EQ(renderer_.VertexCapacity(), 80u);
  EXPECT_EQ(renderer_.IndexCapacity(), 12u);

  // The triangle needs 60 and 6 bytes and the empty batch none, so the quad's buffers are large
  // enough for both.
  EXPECT_EQ(renderer_.UploadBatch(*gpu_.context.Get(), triangle, std::vector<std::uint16_t>{0, 1, 2}), 3u);
  EXPECT_EQ(renderer_.UploadBatch(*gpu_.context.Get(), {}, {}), 0u);
  EXPECT_EQ(renderer_.VertexBuffer(), vertices);
  EXPECT_EQ(renderer_.IndexBuffer(), indices);
  EXPECT_EQ(renderer_.VertexCapacity(), 80u);

  // 8 vertices need 160 bytes, so the vertex buffer has to grow; the index buffer stays at 12, as
  // this batch brings no indices.
  std::vector<NativeUiVertex> larger = kQuad;
  larger.insert(larger.end(), kQuad.begin(), kQuad.end());
  renderer_.UploadBatch(*gpu_.context.Get(), larger, {});
  EXPECT_EQ(renderer_.VertexCapacity(), 160u);
  EXPECT_EQ(renderer_.IndexCapacity(), 12u);
}

TEST_F(D3D11UiRendererTest, ARefusedBatchLeavesNothingToDraw) {
  std::vector<NativeUiVertex> bad = kQuad;
  bad[2].u = kNaN;
  bad[1].color = 0x12345678u;
  struct Case {
    std::span<const NativeUiVertex> vertices;
    std::span<const std::uint16_t> indices;
    const char* error;
  };
  const Case cases[] = {
      {bad, kQuadIndices, "native UI vertex is nonfinite"},
      {{}, std::span<const std::uint16_t>(kQuadIndices).first(3), "native UI batch exceeds bounds"},
  };
  for (const Case& c : cases) {
    // A good batch goes in first, so the zero counts below show that a refusal also drops the
    // batch before it.
    renderer_.UploadBatch(*gpu_.context.Get(), kQuad, kQuadIndices);
    EXPECT_EQ(ErrorOf([&] { renderer_.UploadBatch(*gpu_.context.Get(), c.vertices, c.indices); }), c.error);
    EXPECT_EQ(renderer_.VertexCount(), 0u);
    EXPECT_TRUE(renderer_.Indices().empty());
    // Three is a valid count, and with the indices gone the draw is non-indexed, so it fails on
    // the vertex range.
    EXPECT_EQ(ErrorOf([&] { Draw(*target_.view.Get(), Command(3)); }), "native UI vertex range out of bounds");
  }
}

TEST_F(D3D11UiRendererTest, TextureRequestsOutsideTheLimitsAreRefused) {
  const std::vector<std::uint8_t> pixels(8, 0xFF);
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    std::size_t bytes;
  };
  // The data must be width * height * 4 bytes exactly: 2 by 1 needs 8, so 7 is too few, and 1 by 1
  // needs 4, so 8 is too many. Zero width is refused even though 0 bytes would match it.
  for (const Case& c : {Case{0, 1, 0}, Case{16385, 1, 8}, Case{2, 1, 7}, Case{1, 1, 8}}) {
    EXPECT_EQ(ErrorOf([&] {
                renderer_.CreateTexture(gpu_.device.Get(), c.width, c.height,
                                        std::span<const std::uint8_t>(pixels).first(c.bytes), false, false);
              }),
              "invalid native UI texture dimensions/data");
  }
}

TEST_F(D3D11UiRendererTest, ClampsTheScissorAndSkipsADrawOutsideTheTarget) {
  const std::vector<NativeUiVertex> cover = {{0.0f, 0.0f, 0.0f, 0.0f, 0xFFFFFFFFu},
                                             {64.0f, 0.0f, 0.0f, 0.0f, 0xFFFFFFFFu},
                                             {64.0f, 64.0f, 0.0f, 0.0f, 0xFFFFFFFFu},
                                             {0.0f, 64.0f, 0.0f, 0.0f, 0xFFFFFFFFu}};
  renderer_.UploadBatch(*gpu_.context.Get(), cover, kQuadIndices);
  test::ClearTarget(*gpu_.context.Get(), *target_.view.Get(), {0.0f, 0.0f, 0.0f, 1.0f});
  NativeD3D11UiDrawCommand corner = Command(6);
  // The part left of and above the target is cut off, leaving 0 to 10 on both axes. Right and
  // bottom are exclusive, so pixel 9 is white and pixel 10 still black.
  corner.scissor = {-50, -50, 10, 10};
  Draw(*target_.view.Get(), corner);
  NativeD3D11UiDrawCommand outside = Command(6);
  outside.scissor = {70, 0, 100, 64};
  // Set only now, because the corner draw has put its own viewport in place.
  SetSentinel();
  Draw(*target_.view.Get(), outside);
  EXPECT_TRUE(SentinelKept());

  const std::vector<std::uint8_t> pixels =
      test::ReadTexture(*gpu_.device.Get(), *gpu_.context.Get(), *target_.texture.Get());
  EXPECT_TRUE(test::Near(test::PixelAt(pixels, 64, 0, 0), {255, 255, 255, 255}));
  EXPECT_TRUE(test::Near(test::PixelAt(pixels, 64, 9, 9), {255, 255, 255, 255}));
  EXPECT_TRUE(test::Near(test::PixelAt(pixels, 64, 10, 9), {0, 0, 0, 255}));
  EXPECT_TRUE(test::Near(test::PixelAt(pixels, 64, 9, 10), {0, 0, 0, 255}));
}

// The transform lives in the vertex stage's binding set, uploaded when its
// bytes change: the same batch in a twice larger coordinate space covers a
// quarter of the target, and the first space again covers all of it. The
// set keeps no reference to a command's texture after the draw.
TEST_F(D3D11UiRendererTest, EachDrawUsesItsOwnCoordinateSpaceAndKeepsNoTexture) {
  const std::vector<NativeUiVertex> cover = {{0.0f, 0.0f, 0.0f, 0.0f, 0xFFFFFFFFu},
                                             {64.0f, 0.0f, 0.0f, 0.0f, 0xFFFFFFFFu},
                                             {64.0f, 64.0f, 0.0f, 0.0f, 0xFFFFFFFFu},
                                             {0.0f, 64.0f, 0.0f, 0.0f, 0xFFFFFFFFu}};
  const std::uint8_t texel[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const NativeUiTexture white = renderer_.CreateTexture(gpu_.device.Get(), 1, 1, texel, false, false);
  // Counted before the first draw; the same count after a draw means that no reference stayed
  // behind.
  const ULONG view_references = test::ReferenceCount(white.view.Get());
  const ULONG sampler_references = test::ReferenceCount(white.sampler.Get());
  renderer_.UploadBatch(*gpu_.context.Get(), cover, kQuadIndices);
  struct Case {
    float space;
    Pixel inside;
    Pixel outside;
  };
  // At a space of 64 the quad fills all 64 pixels. At 128 its 64 units shrink to 32 pixels, so
  // (20, 20) is white and (40, 40) keeps the black clear. The third case returns to 64 and fails
  // if the transform of the second is still in use.
  for (const Case& c : {Case{64.0f, {255, 255, 255, 255}, {255, 255, 255, 255}},
                        Case{128.0f, {255, 255, 255, 255}, {0, 0, 0, 255}},
                        Case{64.0f, {255, 255, 255, 255}, {255, 255, 255, 255}}}) {
    // Without this clear, white left by the case before would hide a quad that is too small.
    test::ClearTarget(*gpu_.context.Get(), *target_.view.Get(), {0.0f, 0.0f, 0.0f, 1.0f});
    Draw(*target_.view.Get(), Command(6, &white), c.space, c.space);
    EXPECT_EQ(test::ReferenceCount(white.view.Get()), view_references) << c.space;
    EXPECT_EQ(test::ReferenceCount(white.sampler.Get()), sampler_references) << c.space;
    const std::vector<std::uint8_t> pixels =
        test::ReadTexture(*gpu_.device.Get(), *gpu_.context.Get(), *target_.texture.Get());
    EXPECT_TRUE(test::Near(test::PixelAt(pixels, 64, 20, 20), c.inside)) << c.space;
    EXPECT_TRUE(test::Near(test::PixelAt(pixels, 64, 40, 40), c.outside)) << c.space;
  }
}

}  // namespace
}  // namespace qel::native
