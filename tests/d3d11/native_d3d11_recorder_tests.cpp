/*
 * Records calls through the backend's recorder and then asks the D3D11 context what is bound, so
 * most checks look at the state of the context and not at the recorder's own fields. This works
 * before Submit because the recorder writes these bindings straight to that context; textures are
 * the exception and reach it with the next draw. Refused calls are compared by their exact text
 * through ErrorOf. Tests that read texture pixels back submit the frame first.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "native_d3d11_test_device.h"

namespace qel::native {
namespace {

using test::AsBytes;
using test::ErrorOf;

// Blend words: colour source constant colour (12) or constant alpha (14),
// destination zero; alpha one/zero.
constexpr std::array<std::uint32_t, 6> kConstantColourState = {0x0001000C, 0, 0, 0, 15, 0};
constexpr std::array<std::uint32_t, 6> kConstantAlphaState = {0x0001000E, 0, 0, 0, 15, 0};
// Names no constant factor, unlike the two states above, so a pipeline made from it takes blend
// factors outside [0,1].
constexpr std::array<std::uint32_t, 6> kAdditiveState = {0x01010101, 0, 0, 0, 15, 0};

// Every test gets a new backend, so ring offsets, grown constant buffers and bound state cannot
// carry over from one test to the next.
class D3D11RecorderTest : public ::testing::Test {
 protected:
  // The frame is open before a test body runs, so bodies record at once. A test that needs a
  // second frame calls Submit first and BeginFrame after it.
  void SetUp() override {
    backend = test::MakeTestBackend();
    backend->BeginFrame();
    recorder = &backend->Recorder(0);
    context = backend->context();
  }

  // The tests never free the returned pointer, and one of them asks for the same state twice.
  NativeBackendPipeline* Pipeline(const std::array<std::uint32_t, 6>& state) {
    return backend->CreatePipeline(test::TrianglePipelineDesc(state));
  }

  struct BoundVertices {
    Microsoft::WRL::ComPtr<ID3D11Buffer> buffer;
    UINT offset = 0;
    UINT capacity = 0;
  };

  // Reads a vertex slot back from the input assembler. The capacity is the size of the whole
  // buffer, not of the last upload, and it stays 0 when the slot is empty because the description
  // starts zeroed.
  BoundVertices Bound(UINT slot) {
    BoundVertices bound;
    UINT stride = 0;
    context->IAGetVertexBuffers(slot, 1, &bound.buffer, &stride, &bound.offset);
    D3D11_BUFFER_DESC desc{};
    if (bound.buffer) bound.buffer->GetDesc(&desc);
    bound.capacity = desc.ByteWidth;
    return bound;
  }

  // Gives the four values as the context holds them, after any change the recorder made to them.
  // The state is fetched only because the call returns it as well; the ComPtr gives that reference
  // back.
  std::array<float, 4> BoundBlendFactor() {
    Microsoft::WRL::ComPtr<ID3D11BlendState> state;
    std::array<float, 4> factor{};
    UINT mask = 0;
    context->OMGetBlendState(&state, factor.data(), &mask);
    return factor;
  }

  // Owns the device objects; the recorder and context pointers below borrow from it and are valid
  // only as long as it lives.
  std::unique_ptr<D3D11Backend> backend;
  NativeBackendRecorder* recorder = nullptr;
  ID3D11DeviceContext* context = nullptr;
};

TEST_F(D3D11RecorderTest, TransientVerticesShareOneGrowingRing) {
  const std::vector<std::uint8_t> hundred(100, 1);
  // The expected place of one upload. The ring keeps its position between steps, so the expected
  // values hold only in this order.
  struct Step {
    std::size_t bytes;
    UINT offset;
    UINT capacity;
  };
  // 100 bytes take 112; 262,000 no longer fit after them and wrap to a
  // discarded ring; 300,000 outgrow it.
  const Step steps[] = {{100, 0, 262144}, {100, 112, 262144}, {262000, 0, 262144}, {300000, 0, 524288}};
  std::vector<std::uint8_t> bytes;
  ID3D11Buffer* first_ring = nullptr;
  // The second upload ends at 112 + 112 = 224, and 224 + 262,000 = 262,224 passes 262,144, so the
  // third starts again at 0. Doubling 262,144 once gives 524,288, which is enough for 300,000.
  for (const Step& step : steps) {
    bytes.assign(step.bytes, 7);
    recorder->SetTransientVertices(2, bytes, 8);
    const BoundVertices bound = Bound(2);
    EXPECT_EQ(bound.offset, step.offset) << step.bytes;
    EXPECT_EQ(bound.capacity, step.capacity) << step.bytes;
    if (first_ring == nullptr) first_ring = bound.buffer.Get();
    // Wrapping with a discard keeps the same ID3D11Buffer object, so the address must not change
    // until the capacity does.
    if (step.capacity == 262144) {
      EXPECT_EQ(bound.buffer.Get(), first_ring);
    }
  }
  EXPECT_EQ(ErrorOf([&] { recorder->SetTransientVertices(0, {}, 8); }), "transient vertices need at least one byte");
}

TEST_F(D3D11RecorderTest, ConstantBuffersOnlyGrow) {
  // Reads slot 1 of a stage, which must already have a buffer bound. The returned ComPtr keeps
  // that buffer alive, so a later buffer cannot appear at the same address and pass for it.
  auto bound = [&](NativeShaderStage stage) {
    Microsoft::WRL::ComPtr<ID3D11Buffer> buffer;
    if (stage == NativeShaderStage::Vertex) {
      context->VSGetConstantBuffers(1, 1, &buffer);
    } else {
      context->PSGetConstantBuffers(1, 1, &buffer);
    }
    D3D11_BUFFER_DESC desc{};
    buffer->GetDesc(&desc);
    return std::pair{buffer, desc.ByteWidth};
  };
  const std::vector<std::uint8_t> bytes(48, 3);
  for (NativeShaderStage stage : {NativeShaderStage::Vertex, NativeShaderStage::Pixel}) {
    // D3D11 constant buffers have sizes in multiples of 16 bytes, so 20 bytes give a buffer of 32.
    recorder->SetConstants(stage, 1, std::span(bytes).first(20));
    const auto [first, first_size] = bound(stage);
    EXPECT_EQ(first_size, 32u);
    // 16 bytes fit in the 32 already there, so the buffer is kept and not shrunk.
    recorder->SetConstants(stage, 1, std::span(bytes).first(16));
    EXPECT_EQ(bound(stage).first.Get(), first.Get());
    // 48 bytes do not fit in 32, so a new buffer takes the slot.
    recorder->SetConstants(stage, 1, bytes);
    const auto [grown, grown_size] = bound(stage);
    EXPECT_NE(grown.Get(), first.Get());
    EXPECT_EQ(grown_size, 48u);
  }
  // Compute constants go to the pixel stage.
  recorder->SetConstants(NativeShaderStage::Compute, 1, std::span(bytes).first(16));
  // The pixel buffer had grown to 48 bytes in the loop, and an upload of 16 leaves that size
  // alone.
  EXPECT_EQ(bound(NativeShaderStage::Pixel).second, 48u);
  EXPECT_EQ(ErrorOf([&] { recorder->SetConstants(NativeShaderStage::Pixel, 4, bytes); }),
            "constant slot 4 is outside this backend");
}

TEST_F(D3D11RecorderTest, RefusesSlotsItDoesNotHave) {
  struct Case {
    std::function<void()> call;
    const char* error;
  };
  // The vertex-stage calls are refused for their stage, even at slot 0, while the pixel-stage
  // calls are refused for their slot number. The calls are stored here and run in the loop below.
  const Case cases[] = {
      {[&] { recorder->SetTextures(NativeShaderStage::Vertex, 12, nullptr); },
       "this backend declares no vertex-stage textures"},
      {[&] { recorder->SetTextures(NativeShaderStage::Pixel, 8, nullptr); }, "texture slot 8 is outside this backend"},
      {[&] { recorder->SetSamplers(NativeShaderStage::Vertex, 0, nullptr); },
       "this backend declares no vertex-stage samplers"},
      {[&] { recorder->SetSamplers(NativeShaderStage::Pixel, 9, nullptr); }, "sampler slot 9 is outside this backend"},
      {[&] { recorder->PopState(); }, "PopState with nothing pushed"},
      {[&] { recorder->SetTopology(static_cast<NativeBackendTopology>(4)); }, "unknown backend topology"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.call), c.error);
}

TEST_F(D3D11RecorderTest, ChecksTheConstantBlendFactor) {
  NativeBackendPipeline* constant = Pipeline(kConstantColourState);
  ASSERT_TRUE(constant->UsesBlendFactor());
  recorder->SetPipeline(*constant);
  // Setting the pipeline alone is accepted; the missing factor is reported at the draw, so a
  // caller may set pipeline and factor in either order.
  EXPECT_EQ(ErrorOf([&] { recorder->Draw(3, 0); }),
            "this draw blends against a constant blend factor that was never set");
  // The range is checked here because the current pipeline reads the constant factor.
  EXPECT_EQ(ErrorOf([&] { recorder->SetBlendFactor(1.5f, 0.0f, 0.0f, 1.0f); }),
            "a constant blend factor outside [0,1] cannot be bound");
  // Negative zero counts as inside [0,1]. The comparison below treats -0.0 and 0.0 as equal, so it
  // does not check the sign.
  recorder->SetBlendFactor(-0.0f, 0.25f, 0.5f, 1.0f);
  EXPECT_EQ(BoundBlendFactor(), (std::array<float, 4>{-0.0f, 0.25f, 0.5f, 1.0f}));

  NativeBackendPipeline* plain = Pipeline(kAdditiveState);
  recorder->SetPipeline(*plain);
  // The same 1.5 that was refused above is bound unchanged, since this pipeline does not read the
  // factor.
  recorder->SetBlendFactor(1.5f, 0.0f, 0.0f, 1.0f);
  EXPECT_EQ(BoundBlendFactor(), (std::array<float, 4>{1.5f, 0.0f, 0.0f, 1.0f}));

  recorder->SetPipeline(*Pipeline(kConstantAlphaState));
  // D3D11 multiplies colour by the factor's own red, green and blue and has no separate choice for
  // constant alpha, so the alpha of 0.8 must be copied into all four channels.
  recorder->SetBlendFactor(0.2f, 0.4f, 0.6f, 0.8f);
  EXPECT_EQ(BoundBlendFactor(), (std::array<float, 4>{0.8f, 0.8f, 0.8f, 0.8f}));
}

TEST_F(D3D11RecorderTest, AFactorSetBeforeThePipelineCounts) {
  recorder->SetBlendFactor(0.2f, 0.4f, 0.6f, 0.8f);
  // The recorder must remember the factor as it was given: which form to bind is known only once
  // the pipeline says whether it reads colour or alpha.
  recorder->SetPipeline(*Pipeline(kConstantAlphaState));
  // The replicated alpha, as SetBlendFactor would have bound it.
  EXPECT_EQ(BoundBlendFactor(), (std::array<float, 4>{0.8f, 0.8f, 0.8f, 0.8f}));
  recorder->Draw(3, 0);
  backend->Submit();
  // A new frame forgets that a factor was set, so the draw below fails although the pipeline state
  // is the same as before.
  backend->BeginFrame();
  recorder->SetPipeline(*Pipeline(kConstantAlphaState));
  EXPECT_EQ(ErrorOf([&] { recorder->Draw(3, 0); }),
            "this draw blends against a constant blend factor that was never set");
}

TEST_F(D3D11RecorderTest, AnAbsentScissorIsTheViewport) {
  // The edges are truncated to whole pixels after adding: left 10.7 gives 10, top 20.2 gives 20,
  // right 110.7 gives 110 and bottom 70.2 gives 70.
  recorder->SetViewport({10.7f, 20.2f, 100.0f, 50.0f, 0.0f, 1.0f});
  // With false the rectangle passed here is ignored.
  recorder->SetScissor({1, 2, 3, 4}, false);
  // The count goes in as the room in the array and comes back as the number of rectangles, so it
  // must be at least 1 before the call.
  UINT count = 1;
  D3D11_RECT rect{};
  context->RSGetScissorRects(&count, &rect);
  EXPECT_EQ(test::RectOf(rect), (test::Rect4{10, 20, 110, 70}));
  recorder->SetScissor({1, 2, 3, 4}, true);
  context->RSGetScissorRects(&count, &rect);
  EXPECT_EQ(test::RectOf(rect), (test::Rect4{1, 2, 3, 4}));
}

TEST_F(D3D11RecorderTest, SkipsNullColourTargets) {
  auto a = backend->CreateRenderTarget({.width = 4, .height = 4, .format = DXGI_FORMAT_R8G8B8A8_UNORM});
  auto b = backend->CreateRenderTarget({.width = 4, .height = 4, .format = DXGI_FORMAT_R8G8B8A8_UNORM});
  // The null entry takes no slot: the two targets after it move down to slots 0 and 1.
  NativeBackendRenderTarget* colors[] = {nullptr, a.get(), b.get()};
  recorder->SetRenderTargets(colors, nullptr);
  std::array<ID3D11RenderTargetView*, 3> views{};
  context->OMGetRenderTargets(3, views.data(), nullptr);
  EXPECT_EQ(views[0], NativeD3D11RenderTargetView(a.get()));
  EXPECT_EQ(views[1], NativeD3D11RenderTargetView(b.get()));
  EXPECT_EQ(views[2], nullptr);
  // OMGetRenderTargets adds a reference to each view it returns, and raw pointers do not give it
  // back by themselves.
  for (ID3D11RenderTargetView* view : views) {
    if (view != nullptr) view->Release();
  }
}

TEST_F(D3D11RecorderTest, UpdatesBuffersWithinTheirBounds) {
  auto plain = backend->CreateBuffer({.size = 32, .vertex = true}, std::vector<std::uint8_t>(32, 0));
  auto dynamic = backend->CreateBuffer({.size = 32, .vertex = true, .dynamic = true}, {});
  auto small = backend->CreateBuffer({.size = 16, .vertex = true}, {});
  const std::vector<std::uint8_t> sixteen(16, 0xAB);
  // 8 + 16 = 24 bytes, past the end of a 16-byte buffer.
  EXPECT_EQ(ErrorOf([&] { recorder->UpdateBuffer(*small, 8, sixteen); }),
            "a buffer update of 16 bytes at 8 runs past its 16 bytes");
  // Discarding a dynamic buffer on Map loses its old contents, so a partial write could not keep
  // the other 16 bytes.
  EXPECT_EQ(ErrorOf([&] { recorder->UpdateBuffer(*dynamic, 0, sixteen); }),
            "a dynamic buffer is updated whole or not at all; this update covers 16 of 32 bytes at offset 0");
  recorder->UpdateBuffer(*dynamic, 0, std::vector<std::uint8_t>(32, 1));
  recorder->UpdateBuffer(*plain, 8, sixteen);

  D3D11_BUFFER_DESC desc{};
  // The buffer is read through a staging copy that the CPU can map. CopyResource needs both
  // buffers to have the same size, hence 32.
  desc.ByteWidth = 32;
  desc.Usage = D3D11_USAGE_STAGING;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  Microsoft::WRL::ComPtr<ID3D11Buffer> staging;
  ASSERT_TRUE(SUCCEEDED(backend->device()->CreateBuffer(&desc, nullptr, &staging)));
  context->CopyResource(staging.Get(), NativeD3D11Buffer(plain.get()));
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_TRUE(SUCCEEDED(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped)));
  std::vector<std::uint8_t> contents(32);
  std::memcpy(contents.data(), mapped.pData, 32);
  context->Unmap(staging.Get(), 0);
  std::vector<std::uint8_t> expected(32, 0);
  // Only bytes 8 to 23 change; the eight zeros on each side show that the update kept to its
  // range.
  std::fill(expected.begin() + 8, expected.begin() + 24, 0xAB);
  EXPECT_EQ(contents, expected);
}

TEST_F(D3D11RecorderTest, UpdatesAndCopiesTexturesItOwns) {
  NativeBackendTextureDesc desc{.width = 2, .height = 2, .format = DXGI_FORMAT_R8G8B8A8_UNORM};
  auto texture = backend->CreateTexture(desc, {});
  auto copy = backend->CreateTexture(desc, {});
  EXPECT_EQ(ErrorOf([&] { recorder->UpdateTexture(*texture, std::vector<std::uint8_t>(15)); }),
            "texture update is 15 bytes but the texture needs 16");
  const std::vector<std::uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  recorder->UpdateTexture(*texture, pixels);
  recorder->CopyTexture(*copy, *texture);
  // The adopted texture wraps the view of the first one, so it can be sampled but is refused as
  // the source of a copy.
  auto adopted = AdoptNativeD3D11Texture(*backend, NativeD3D11ShaderResourceView(texture.get()), 2, 2);
  EXPECT_EQ(ErrorOf([&] { recorder->CopyTexture(*copy, *adopted); }),
            "an adopted texture was copied; adoption wraps a view, not a resource");
  backend->Submit();
  EXPECT_EQ(backend->ReadTexture(*copy), pixels);
}

TEST_F(D3D11RecorderTest, ResolveOfASingleSampleTargetCopies) {
  auto target = backend->CreateRenderTarget({.width = 2, .height = 2, .format = DXGI_FORMAT_R8G8B8A8_UNORM});
  auto texture = backend->CreateTexture({.width = 2, .height = 2, .format = DXGI_FORMAT_R8G8B8A8_UNORM}, {});
  recorder->ClearColor(*target, {1.0f, 0.0f, 0.0f, 1.0f});
  // D3D11 resolves only from multisampled sources, so a target with one sample has to be copied
  // instead.
  recorder->ResolveTarget(*texture, *target);
  backend->Submit();
  const std::vector<std::uint8_t> pixels = backend->ReadTexture(*texture);
  EXPECT_EQ(std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 4), (std::vector<std::uint8_t>{255, 0, 0, 255}));
}

TEST_F(D3D11RecorderTest, PopStateRebindsTheSavedPipeline) {
  NativeBackendPipeline* a = Pipeline(test::kOpaqueState);
  NativeBackendPipeline* b = Pipeline(kAdditiveState);
  // Compares blend states by object address, which works because the two pipelines use different
  // blend words; D3D11 may return one object for equal descriptions.
  auto blend_state = [&] {
    Microsoft::WRL::ComPtr<ID3D11BlendState> state;
    context->OMGetBlendState(&state, nullptr, nullptr);
    return state;
  };
  recorder->SetPipeline(*a);
  const auto a_state = blend_state();
  recorder->PushState();
  recorder->SetPipeline(*b);
  EXPECT_NE(blend_state().Get(), a_state.Get());
  // No draw follows, so the pipeline must be bound again by PopState itself.
  recorder->PopState();
  EXPECT_EQ(blend_state().Get(), a_state.Get());
}

// A texture destroyed while its view waits for the next draw (or in a saved
// state) must not leave the recorder binding a freed view.
TEST_F(D3D11RecorderTest, HoldsTheViewsOfBoundTextures) {
  auto texture = backend->CreateTexture({.width = 2, .height = 2, .format = DXGI_FORMAT_R8G8B8A8_UNORM}, {});
  // The test's own reference keeps the view alive for comparison after the texture is gone.
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> view = NativeD3D11ShaderResourceView(texture.get());
  const ULONG before = test::ReferenceCount(view.Get());
  recorder->SetTextures(NativeShaderStage::Pixel, 3, texture.get());
  EXPECT_EQ(test::ReferenceCount(view.Get()), before + 1);
  recorder->PushState();
  texture.reset();
  // Empties the current slot, so that the view can come back only from the saved state.
  recorder->SetTextures(NativeShaderStage::Pixel, 3, nullptr);
  recorder->PopState();
  recorder->SetPipeline(*Pipeline(test::kOpaqueState));
  // The view reaches the context only with a draw, so reading the slot before this line would not
  // show it.
  recorder->Draw(3, 0);
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> bound;
  context->PSGetShaderResources(3, 1, &bound);
  EXPECT_EQ(bound.Get(), view.Get());
  // A new frame drops the recorder's references.
  backend->Submit();
  backend->BeginFrame();
  // The context holds references to what is bound. They and the one in bound must go before the
  // count can fall to the single reference in view.
  context->ClearState();
  bound.Reset();
  EXPECT_EQ(test::ReferenceCount(view.Get()), 1u);
}

}  // namespace
}  // namespace qel::native
