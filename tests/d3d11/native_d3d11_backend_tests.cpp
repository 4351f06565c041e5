/*
 * Pins the behaviour of the Direct3D 11 back end: its format sizes, what it refuses and with which
 * words, its frame rules, its caches, and reading results back. Work follows one path, in which
 * BeginFrame opens a frame, Recorder(0) records into it, Submit closes it, and only then can a
 * target be read or a frame presented. Refusals are compared as whole messages through ErrorOf, so
 * a change of wording fails here too. Apart from the format and registry tests, each test makes
 * its own back end, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "native_d3d11_test_device.h"
#include "native_graphics/backend/d3d11/native_d3d11_format_block.h"
#include "native_graphics/backend/native_backend_registry.h"

namespace qel::native {
namespace {

using test::ErrorOf;
using test::MakeTestBackend;

TEST(D3D11FormatBlockTest, KnowsTheFormatsTheBackendSizes) {
  struct Case {
    std::uint32_t format;
    std::uint32_t bytes;
    std::uint32_t block;
  };
  // Each row is a DXGI format number, the bytes of one block, and the block's side in texels. {28,
  // 4, 1} is 4 bytes per texel, while {71, 8, 4} is 8 bytes for a 4x4 block.
  const Case cases[] = {{2, 16, 1}, {10, 8, 1}, {20, 8, 1},  {24, 4, 1},  {28, 4, 1}, {45, 4, 1},
                        {87, 4, 1}, {91, 4, 1}, {49, 2, 1},  {54, 2, 1},  {61, 1, 1}, {70, 8, 4},
                        {71, 8, 4}, {72, 8, 4}, {73, 16, 4}, {77, 16, 4}, {78, 16, 4}};
  for (const Case& c : cases) {
    const D3D11TexelBlock block = D3D11FormatBlock(c.format);
    EXPECT_EQ(block.bytes, c.bytes) << c.format;
    EXPECT_EQ(block.width, c.block) << c.format;
    EXPECT_EQ(block.height, c.block) << c.format;
  }
  // An unknown format is an error rather than a size of zero. The depth read-back test further
  // down meets this same message.
  EXPECT_EQ(ErrorOf([] { D3D11FormatBlock(39); }), "unsupported texture format 39");
  // A 2x2 level of a block format still takes one whole block.
  EXPECT_EQ(D3D11PackedLevel(71, 2, 2).size, 8u);
  // Rows are packed without padding: 5 * 4 = 20 bytes a row, times 3 rows.
  EXPECT_EQ(D3D11PackedLevel(28, 5, 3).size, 60u);
}

TEST(D3D11BackendTest, TwoLevelBc1ContentsAreSixteenBytes) {
  auto backend = MakeTestBackend();
  NativeBackendTextureDesc desc;
  desc.width = 4;
  desc.height = 4;
  desc.mip_levels = 2;
  desc.format = 71;  // BC1_UNORM
  // The 4x4 level is one 8-byte block, and the 2x2 level still takes a whole one, so both need 16
  // bytes.
  std::vector<std::uint8_t> contents(16, 0x5A);
  auto texture = backend->CreateTexture(desc, contents);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->Width(), 4u);
  // One byte short is enough for a refusal, so a creation call does not read past the contents it
  // was given.
  EXPECT_EQ(ErrorOf([&] { backend->CreateTexture(desc, std::span(contents).first(15)); }),
            "initial texture contents are 15 bytes, too few for 1 slices of 2 levels");
  // Reading back returns the first level only, hence 8 bytes and not 16.
  EXPECT_EQ(backend->ReadTexture(*texture), std::vector<std::uint8_t>(8, 0x5A));
}

TEST(D3D11BackendTest, CubeTexturesHaveSixSlices) {
  auto backend = MakeTestBackend();
  NativeBackendTextureDesc desc;
  desc.width = 2;
  desc.height = 2;
  desc.array_layers = 2;
  desc.cube = true;
  desc.format = DXGI_FORMAT_R8G8B8A8_UNORM;
  auto texture = backend->CreateTexture(desc, {});
  D3D11_TEXTURE2D_DESC native{};
  NativeD3D11Texture(texture.get())->GetDesc(&native);
  // The cube flag decides the slice count: the 2 layers asked for give way to 6 faces.
  EXPECT_EQ(native.ArraySize, 6u);
  // The mask picks out the cube bit, so other flags on the resource do not matter.
  EXPECT_EQ(native.MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE, static_cast<UINT>(D3D11_RESOURCE_MISC_TEXTURECUBE));
}

TEST(D3D11BackendTest, AnswersTheSlotsItDoesNotHaveWithTheBaseBodies) {
  auto backend = MakeTestBackend();
  EXPECT_EQ(backend->Name(), "d3d11");
  // A frequency of 0 goes with the null from CreateTimestamps: this back end has no timestamps,
  // and callers learn it without an error.
  EXPECT_EQ(backend->TimestampFrequency(), 0u);
  EXPECT_EQ(backend->CreateTimestamps(4), nullptr);
  EXPECT_EQ(backend->RecorderCount(), 1u);
  EXPECT_FALSE(backend->HasParallelRecorders());
  EXPECT_FALSE(backend->WaitForPresentSlot(10));
  EXPECT_FALSE(backend->DisplayStatistics().available);
  EXPECT_EQ(backend->RawAccess(), nullptr);
  EXPECT_EQ(backend->BackBuffer(), nullptr);
  // Unlike the quiet answers above, a missing completion and a Present without a window are
  // reported as errors.
  EXPECT_EQ(ErrorOf([&] { backend->CreateCompletion(); }), "backend queue completion is unavailable");
  EXPECT_EQ(ErrorOf([&] { backend->Present(0); }), "Present with no window attached");
  EXPECT_TRUE(backend->SupportsSampleCount(DXGI_FORMAT_R8G8B8A8_UNORM, 1));
  EXPECT_FALSE(backend->SupportsSampleCount(DXGI_FORMAT_R8G8B8A8_UNORM, 8));
}

TEST(D3D11BackendTest, ImplementsOcclusionQueriesOnly) {
  auto backend = MakeTestBackend();
  EXPECT_EQ(ErrorOf([&] { backend->CreateQuery(NativeBackendQueryKind::Timestamp); }),
            "only occlusion queries are implemented in the D3D11 backend");
  auto query = backend->CreateQuery(NativeBackendQueryKind::Occlusion);
  std::array<std::uint8_t, 8> result{};
  // The size of the result is checked before the state of the query: 7 bytes are an error even for
  // a query that was not begun, while 8 bytes get a plain false below.
  EXPECT_EQ(ErrorOf([&] { backend->ReadQuery(*query, std::span(result).first(7)); }),
            "an occlusion query result needs 8 bytes");
  // A query never begun has no result: false and the bytes stay untouched.
  result.fill(0xEE);
  EXPECT_FALSE(backend->ReadQuery(*query, result));
  // The fill value 0xEE tells an untouched byte from one that was written as zero.
  EXPECT_EQ(result[0], 0xEE);
  std::array<std::uint64_t, 1> stamps{};
  // CreateTimestamps returns null here, so a small stand-alone object is needed to call
  // ReadTimestamps at all.
  struct NoTimestamps final : NativeBackendTimestamps {
    std::uint32_t Count() const override { return 1; }
  } timestamps;
  EXPECT_FALSE(backend->ReadTimestamps(timestamps, 0, stamps));
}

TEST(D3D11BackendTest, KeepsItsFrameRules) {
  auto backend = MakeTestBackend();
  EXPECT_EQ(ErrorOf([&] { backend->Recorder(0); }), "the D3D11 backend has no frame open; call BeginFrame first");
  // The open frame is checked before the index, so index 1 gives the same message as index 0 here;
  // its own message shows up only inside a frame.
  EXPECT_EQ(ErrorOf([&] { backend->Recorder(1); }), "the D3D11 backend has no frame open; call BeginFrame first");
  EXPECT_EQ(ErrorOf([&] { backend->Submit(); }), "Submit with no frame open");
  backend->BeginFrame();
  EXPECT_EQ(ErrorOf([&] { backend->BeginFrame(); }), "a D3D11 frame is already open");
  EXPECT_EQ(ErrorOf([&] { backend->Recorder(1); }), "D3D11 has one immediate context and so one recorder");
  // This recorder wraps nothing, so Underlying returns the recorder itself.
  EXPECT_EQ(&backend->Recorder(0).Underlying(), &backend->Recorder(0));
  NativeBackendTextureDesc desc{.width = 4, .height = 4, .format = DXGI_FORMAT_R8G8B8A8_UNORM};
  // Creating resources is allowed while a frame is open; reading them back is not.
  auto target = backend->CreateRenderTarget(desc);
  EXPECT_EQ(ErrorOf([&] { backend->ReadRenderTarget(*target); }), "ReadRenderTarget cannot run inside an open frame");
  EXPECT_EQ(ErrorOf([&] { backend->AttachWindow(nullptr, 4, 4); }), "a window cannot be attached inside an open frame");
  backend->Submit();
  // A frame with nothing recorded is valid, and a new one can be opened after each Submit.
  backend->BeginFrame();
  backend->Submit();
  // With no frame open, the null window is what gets reported. Inside the frame above, the same
  // call failed on the frame rule first.
  EXPECT_EQ(ErrorOf([&] { backend->AttachWindow(nullptr, 4, 4); }), "AttachWindow needs a window");
}

TEST(D3D11BackendTest, TheShutdownWaitCoversIssuedWorkAlsoWithAFrameOpen) {
  auto backend = MakeTestBackend();
  auto target = backend->CreateRenderTarget({.width = 1024, .height = 1024, .format = DXGI_FORMAT_R8G8B8A8_UNORM});
  backend->BeginFrame();
  backend->Recorder(0).ClearColor(*target, {0.25f, 0.5f, 0.75f, 1.0f});
  backend->Submit();
  // The second frame is left open with work in it, because a shutdown can come at any point; the
  // wait must still succeed.
  backend->BeginFrame();
  backend->Recorder(0).ClearColor(*target, {1.0f, 0.0f, 0.0f, 1.0f});
  EXPECT_TRUE(backend->WaitForSubmittedWork(30000));
  // Closes the frame before the back end is destroyed.
  backend->Submit();
}

TEST(D3D11BackendTest, RefusesBuffersAndTargetsItCannotMake) {
  auto backend = MakeTestBackend();
  std::vector<std::uint8_t> bytes(32);
  struct Case {
    NativeBackendBufferDesc desc;
    std::size_t contents;
    const char* error;
  };
  // The first case also has too many contents, 32 bytes for none, so it shows that the zero size
  // is checked first. The third size needs the 64-bit cast, since shifting a 32-bit int by 32 is
  // undefined; cut to 32 bits, the size would become 0.
  const Case buffers[] = {
      {{.size = 0, .vertex = true}, 32, "a zero-byte buffer cannot be created"},
      {{.size = 16, .vertex = true}, 32, "initial buffer contents are larger than the buffer"},
      {{.size = std::uint64_t{1} << 32, .vertex = true},
       0,
       "a D3D11 buffer holds less than 4 GiB; 4294967296 bytes were asked for"},
  };
  for (const Case& c : buffers) {
    EXPECT_EQ(ErrorOf([&] { backend->CreateBuffer(c.desc, std::span(bytes).first(c.contents)); }), c.error);
  }
  // Contents that fill the buffer exactly are accepted; only larger ones are refused.
  auto exact = backend->CreateBuffer({.size = 32, .vertex = true}, bytes);
  EXPECT_EQ(exact->Size(), 32u);
  EXPECT_NE(NativeD3D11Buffer(exact.get()), nullptr);

  struct TargetCase {
    NativeBackendTextureDesc desc;
    const char* error;
  };
  // The third case fails because of the sampled flag alone: the same depth format without it is
  // created below.
  const TargetCase targets[] = {
      {{.width = 4, .height = 4, .format = 28, .sample_count = 4, .sampled = true},
       "a multisampled target cannot be sampled directly; resolve it into a texture"},
      {{.width = 4, .height = 4, .format = 28, .compute_writable = true},
       "the D3D11 backend has no compute-writable targets"},
      {{.width = 4, .height = 4, .format = 55, .depth = true, .sampled = true}, "depth format 55 has no sampled form"},
  };
  for (const TargetCase& c : targets) EXPECT_EQ(ErrorOf([&] { backend->CreateRenderTarget(c.desc); }), c.error);
  EXPECT_EQ(
      ErrorOf([&] { backend->CreateTexture({.width = 4, .height = 4, .format = 28, .compute_writable = true}, {}); }),
      "the D3D11 backend has no compute-writable textures");
  auto depth = backend->CreateRenderTarget({.width = 4, .height = 4, .format = 55, .depth = true});
  EXPECT_NE(NativeD3D11DepthStencilView(depth.get()), nullptr);
  // A depth target has a depth-stencil view and no colour view, so callers get null and not an
  // error.
  EXPECT_EQ(NativeD3D11RenderTargetView(depth.get()), nullptr);
}

TEST(D3D11BackendTest, ReadsBackDepthTargetsByTheirResourceFormat) {
  auto backend = MakeTestBackend();
  // A sampled depth target lives in a typeless resource that has no rows.
  auto sampled = backend->CreateRenderTarget({.width = 4, .height = 4, .format = 40, .depth = true, .sampled = true});
  ASSERT_NE(sampled->Texture(), nullptr);
  // The message names 39 although 40 was asked for, because reading back sizes the rows by the
  // format of the resource, not of the view.
  EXPECT_EQ(ErrorOf([&] { backend->ReadRenderTarget(*sampled); }), "unsupported texture format 39");
  auto plain = backend->CreateRenderTarget({.width = 4, .height = 4, .format = 40, .depth = true});
  backend->BeginFrame();
  backend->Recorder(0).ClearDepthStencil(*plain, true, false, 0.5f, 0);
  backend->Submit();
  const std::vector<std::uint8_t> pixels = backend->ReadRenderTarget(*plain);
  // 4 * 4 texels of 4 bytes each.
  ASSERT_EQ(pixels.size(), 64u);
  float depth = 0.0f;
  std::memcpy(&depth, pixels.data(), sizeof(depth));
  // 0.5 has an exact float form, so it can be compared without slack.
  EXPECT_EQ(depth, 0.5f);
}

TEST(D3D11BackendTest, CachesPipelinesAndSamplersByTheirDescriptions) {
  auto backend = MakeTestBackend();
  const NativeBackendPipelineDesc desc = test::TrianglePipelineDesc(test::kOpaqueState);
  NativeBackendPipeline* first = backend->CreatePipeline(desc);
  // Equal descriptions return the same pointer. The pipeline stays with the back end, and the test
  // does not free it.
  EXPECT_EQ(backend->CreatePipeline(desc), first);
  EXPECT_NE(first->description_hash, 0u);
  NativeBackendPipelineDesc scissored = desc;
  scissored.render_state[5] = 1;  // the scissor word is part of the key
  EXPECT_NE(backend->CreatePipeline(scissored), first);

  NativeSamplerDesc point{};
  point.max_anisotropy = 4;
  NativeSamplerDesc other_anisotropy = point;
  other_anisotropy.max_anisotropy = 8;
  // Anisotropy has no effect with these filters, so two descriptions that differ only there share
  // one sampler. The filter itself does count, as the next check shows.
  EXPECT_EQ(backend->CreateSampler(point), backend->CreateSampler(other_anisotropy));
  NativeSamplerDesc linear = point;
  linear.min_filter = 1;
  EXPECT_NE(backend->CreateSampler(linear), backend->CreateSampler(point));
  NativeSamplerDesc bad = point;
  // An address mode outside the known range is an error; it does not fall back to a default.
  bad.address_v = 5;
  EXPECT_EQ(ErrorOf([&] { backend->CreateSampler(bad); }), "unknown backend address mode");
}

TEST(D3D11BackendTest, DrawsATriangleThatReadsBack) {
  auto backend = MakeTestBackend();
  auto target = backend->CreateRenderTarget({.width = 16, .height = 16, .format = DXGI_FORMAT_R8G8B8A8_UNORM});
  NativeBackendPipeline* pipeline = backend->CreatePipeline(test::TrianglePipelineDesc(test::kOpaqueState));
  // The upper-left half of the target: (-1,-1), (-1,1), (1,1).
  const std::array<float, 6> vertices = {-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
  const std::array<float, 4> red = {1.0f, 0.0f, 0.0f, 1.0f};

  backend->BeginFrame();
  NativeBackendRecorder& recorder = backend->Recorder(0);
  NativeBackendRenderTarget* colors[] = {target.get()};
  // The target, viewport, pipeline, constants and vertices all have to be set before Draw, which
  // uses whatever is bound at that moment.
  recorder.SetRenderTargets(colors, nullptr);
  recorder.SetViewport({0.0f, 0.0f, 16.0f, 16.0f, 0.0f, 1.0f});
  recorder.ClearColor(*target, {0.0f, 0.0f, 1.0f, 1.0f});
  recorder.SetPipeline(*pipeline);
  recorder.SetConstants(NativeShaderStage::Pixel, 0, test::AsBytes(red));
  // The stride of 8 bytes is two floats, x and y, so the six floats make three vertices.
  recorder.SetTransientVertices(0, test::AsBytes(vertices), 8);
  recorder.Draw(3, 0);
  backend->Submit();

  const std::vector<std::uint8_t> pixels = backend->ReadRenderTarget(*target);
  ASSERT_EQ(pixels.size(), 16u * 16u * 4u);
  auto pixel = [&](int x, int y) {
    // Rows are packed at 64 bytes, so pixel (1, 1) starts at byte (16 + 1) * 4 = 68.
    const std::uint8_t* p = pixels.data() + (y * 16 + x) * 4;
    return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };
  // The centre of pixel (1, 1) is at x = 1.5 / 8 - 1 = -0.8125 and y = 0.8125, inside the
  // triangle, where y is above x.
  EXPECT_EQ(pixel(1, 1), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  // The opposite corner has its centre at (0.8125, -0.8125), outside the triangle, so it keeps the
  // blue of the clear.
  EXPECT_EQ(pixel(14, 14), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
}

TEST(D3D11BackendTest, ReadsAMultisampledTargetThroughAResolve) {
  auto backend = MakeTestBackend();
  // Support for four samples depends on the device, so a device without it skips the test instead
  // of failing.
  if (!backend->SupportsSampleCount(DXGI_FORMAT_R8G8B8A8_UNORM, 4)) GTEST_SKIP() << "no 4x multisampling here";
  auto target =
      backend->CreateRenderTarget({.width = 4, .height = 4, .format = DXGI_FORMAT_R8G8B8A8_UNORM, .sample_count = 4});
  backend->BeginFrame();
  backend->Recorder(0).ClearColor(*target, {0.0f, 1.0f, 0.0f, 1.0f});
  // Neither flag: nothing to clear, so a colour target is no error.
  backend->Recorder(0).ClearDepthStencil(*target, false, false, 1.0f, 0);
  backend->Submit();
  const std::vector<std::uint8_t> pixels = backend->ReadRenderTarget(*target);
  // 64 bytes is one value per texel; four unresolved samples would take 256.
  ASSERT_EQ(pixels.size(), 64u);
  EXPECT_EQ(std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 4), (std::vector<std::uint8_t>{0, 255, 0, 255}));
}

TEST(D3D11BackendTest, PresentsToAnAttachedWindow) {
  auto backend = MakeTestBackend();
  // A popup has no border, so its client area is the full 64 by 32. STATIC is a window class that
  // Windows provides, so none has to be registered, and the window is not shown.
  HWND window = CreateWindowExW(0, L"STATIC", L"qel d3d11 test", WS_POPUP, 0, 0, 64, 32, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  backend->AttachWindow(window, 64, 32);
  NativeBackendRenderTarget* back_buffer = backend->BackBuffer();
  ASSERT_NE(back_buffer, nullptr);
  EXPECT_EQ(back_buffer->Width(), 64u);
  backend->BeginFrame();
  backend->Recorder(0).ClearColor(*back_buffer, {0.0f, 0.0f, 0.0f, 1.0f});
  // Present belongs after Submit; a refused call leaves the frame open, so the Submit below still
  // works.
  EXPECT_EQ(ErrorOf([&] { backend->Present(0); }), "Present inside an open frame; submit it first");
  backend->Submit();
  backend->Present(0);
  // Attaching the same window again is how the size changes. The back buffer is fetched anew
  // afterwards, and the earlier pointer is not used again.
  backend->AttachWindow(window, 32, 16);
  EXPECT_EQ(backend->BackBuffer()->Height(), 16u);
  // The back end must go before the window it presents to.
  backend.reset();
  DestroyWindow(window);
}

TEST(D3D11BackendTest, RegistersBothNamesOnce) {
  RegisterD3D11Backends();
  // A repeated registration must pass without an error.
  RegisterD3D11Backends();
  const auto& names = RegisteredNativeRenderBackends();
  EXPECT_NE(std::find(names.begin(), names.end(), "d3d11"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "d3d11-warp"), names.end());
  auto hardware = CreateNativeRenderBackend("d3d11");
  EXPECT_EQ(hardware->Name(), "d3d11");
  auto warp = CreateNativeRenderBackend("d3d11-warp");
  // Both registered names make a back end that calls itself "d3d11", so Name() does not tell the
  // software device from the hardware one.
  EXPECT_EQ(warp->Name(), "d3d11");
  // Wine may or may not offer the debug layer; when it does not, every call
  // says so first.
  const std::vector<std::string> messages = warp->ValidationMessages();
  // Asked twice because the notice about the missing debug layer must come back with each call,
  // unlike a message that is handed out once.
  const std::vector<std::string> again = warp->ValidationMessages();
  if (!messages.empty() && messages.front().starts_with("the D3D11 debug layer")) {
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.front(), "the D3D11 debug layer was asked for and is not installed, so nothing is validated");
  }
  EXPECT_TRUE(hardware->ValidationMessages().empty());
}

TEST(D3D11BackendTest, AdoptsADeviceAndViewsItDidNotMake) {
  auto owner = MakeTestBackend();
  // The adopted back end works on the owner's device and context and creates none of its own.
  auto adopted = AdoptNativeD3D11Backend(owner->device(), owner->context());
  EXPECT_EQ(NativeD3D11Device(adopted.get()), owner->device());
  auto texture = owner->CreateTexture({.width = 2, .height = 2, .format = DXGI_FORMAT_R8G8B8A8_UNORM}, {});
  ID3D11ShaderResourceView* view = NativeD3D11ShaderResourceView(texture.get());
  // Other holders also count, so only the change from this starting value is meaningful: one more
  // while wrapped, and back to it after the reset.
  const ULONG before = test::ReferenceCount(view);
  auto wrapped = AdoptNativeD3D11Texture(*adopted, view, 2, 2);
  EXPECT_EQ(test::ReferenceCount(view), before + 1);
  // Only the view was handed over, so there is no texture to return, and reading back is refused
  // for the same reason.
  EXPECT_EQ(NativeD3D11Texture(wrapped.get()), nullptr);
  EXPECT_EQ(ErrorOf([&] { adopted->ReadTexture(*wrapped); }),
            "an adopted texture cannot be read back; adoption wraps a view, not a resource");
  EXPECT_EQ(ErrorOf([&] { AdoptNativeD3D11RenderTarget(*adopted, nullptr, nullptr, 2, 2); }),
            "adopting a render target needs a view");
  wrapped.reset();
  EXPECT_EQ(test::ReferenceCount(view), before);
  // The accessor takes a null back end and answers null.
  EXPECT_EQ(NativeD3D11Device(nullptr), nullptr);
}

}  // namespace
}  // namespace qel::native
