/*
 * Drives the D3D12 recorder through a back end set up for each test and checks the pixels read
 * back from small targets as well as the counters, tracked states and bound values the recorder
 * exposes. A drawing test creates its resources, calls BeginFrame, binds through BindForDrawing,
 * draws single columns with DrawColumn, calls Submit and reads the target back. The order matters,
 * because calls such as SetPipeline and Draw throw when no frame is open. Refusals are compared by
 * exact message through ErrorOf, so rewording an exception fails tests here.
 */
#include "native_graphics/backend/d3d12/native_d3d12_recorder.h"

#include "d3d12/d3d12_recorder_test_support.h"
#include "test_support/sampled_draws.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace qel::native {
namespace {

using test::ColourDesc;
using test::kCoveringTriangle;

// Turns a throw into a comparable string, so one EXPECT_EQ covers both outcomes: a refusal gives
// its message and a normal return gives "no error". Something thrown that does not derive from
// std::exception passes through and fails the test.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// The size counts bytes, not elements, which is why callers pass sizeof of a whole array.
NativeByteSpan BytesOf(const void* data, std::size_t size) { return {static_cast<const std::uint8_t*>(data), size}; }

constexpr std::array<std::uint8_t, 4> kRed{255, 0, 0, 255};
constexpr std::array<std::uint8_t, 4> kGreen{0, 255, 0, 255};
// The clear colour of BindForDrawing, {0, 0, 1, 1}, as stored in the target: 0, 0, 255, 255. A
// pixel with this value was not drawn over.
constexpr std::array<std::uint8_t, 4> kClear{0, 0, 255, 255};
// What sampling a null view gives: zero in all four channels. Its alpha of 0 tells it apart from
// kClear, so a draw that read nothing is not mistaken for a draw that did not happen.
constexpr std::array<std::uint8_t, 4> kNothing{0, 0, 0, 0};

class D3D12RecorderTest : public ::testing::Test {
 protected:
  // The back end comes first because the pipeline states need its device and root signature, and
  // the pipelines in turn need those states.
  void SetUp() override {
    backend_ = test::MakeRecorderBackend();
    ID3D12Device* device = backend_->Device();
    tint_state_ = test::MakeRecorderPipelineState(device, backend_->RootSignature(), false);
    sampling_state_ = test::MakeRecorderPipelineState(device, backend_->RootSignature(), true);
    // Three pipelines share one state object and differ in the two flags alone. The first flag
    // makes the recorder demand and range-check a constant blend factor; the second makes it bind
    // the factor's alpha in all four channels. Differences between their results therefore come
    // from the recorder, not from the GPU state.
    plain_ = std::make_unique<D3D12Pipeline>(tint_state_.Get(), D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST, false, false);
    blending_ = std::make_unique<D3D12Pipeline>(tint_state_.Get(), D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST, true, false);
    from_alpha_ = std::make_unique<D3D12Pipeline>(tint_state_.Get(), D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST, true, true);
    sampling_ = std::make_unique<D3D12Pipeline>(sampling_state_.Get(), D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST, false,
                                                false);
    sampler_ = backend_->CreateSampler(NativeSamplerDesc{});
  }

  // The test's pipeline states die before the back end: the GPU must be done.
  void TearDown() override { backend_->DeviceObject().WaitIdle(); }

  D3D12Recorder& Recorder() { return test::RecorderOf(*backend_); }

  // One texel of four bytes is the whole image, so the span covers exactly what a 1 x 1 texture
  // needs.
  std::unique_ptr<NativeBackendTexture> SolidTexture(const std::array<std::uint8_t, 4>& texel) {
    return backend_->CreateTexture(ColourDesc(1, 1, false), NativeByteSpan(texel.data(), texel.size()));
  }

  // Clear, target, viewport, pipeline and constants for a 3 x 2 target.
  void BindForDrawing(NativeBackendRenderTarget& target, D3D12Pipeline& pipeline,
                      const std::array<float, 4>& tint = {1.0f, 1.0f, 1.0f, 1.0f}) {
    // Must run between BeginFrame and Submit, since the clear, viewport, pipeline and constant
    // calls throw outside a frame. It leaves the scissor, the vertices and the textures to the
    // caller.
    D3D12Recorder& recorder = Recorder();
    recorder.ClearColor(target, {0.0f, 0.0f, 1.0f, 1.0f});
    NativeBackendRenderTarget* colours[] = {&target};
    recorder.SetRenderTargets(colours, nullptr);
    // The viewport spans the full 3 x 2 target; the per-column limits come from the scissor alone.
    recorder.SetViewport({0.0f, 0.0f, 3.0f, 2.0f, 0.0f, 1.0f});
    recorder.SetPipeline(pipeline);
    const float offset[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    recorder.SetConstants(NativeShaderStage::Vertex, 0, BytesOf(offset, sizeof(offset)));
    recorder.SetConstants(NativeShaderStage::Pixel, 0, BytesOf(tint.data(), sizeof(tint)));
    // Sets the sampler even for pipelines that do not sample. The sampler table counts in the
    // rebinding test include this call.
    recorder.SetSamplers(NativeShaderStage::Pixel, 0, sampler_);
  }

  // Draws the covering triangle clipped to one column of the target.
  void DrawColumn(std::int32_t column) {
    D3D12Recorder& recorder = Recorder();
    // The right and bottom edges are exclusive: column 1 gives {1, 0, 2, 2}, which is one pixel
    // wide and two rows high.
    recorder.SetScissor({column, 0, column + 1, 2}, true);
    // Three vertices at a stride of 8 bytes take 24 bytes. They are supplied again for each draw,
    // so a column can be drawn without relying on vertices bound earlier.
    recorder.SetTransientVertices(0, BytesOf(kCoveringTriangle, sizeof(kCoveringTriangle)), 8);
    recorder.Draw(3, 0);
  }

  static std::array<std::uint8_t, 4> Pixel(const std::vector<std::uint8_t>& pixels, std::uint32_t x,
                                           std::uint32_t y) {
    // Assumes rows of 3 pixels packed without padding, 4 bytes each. Pixel (2, 1) starts at (1 * 3
    // + 2) * 4 = 20 and ends with the last of the 24 bytes. A target of another width would be
    // read at the wrong place.
    const std::size_t at = (static_cast<std::size_t>(y) * 3 + x) * 4;
    return {pixels.at(at), pixels.at(at + 1), pixels.at(at + 2), pixels.at(at + 3)};
  }

  // Where sampled draws read zeros the texture tests check the recorder's
  // tables with a pipeline that samples nothing; elsewhere also the pixels.
  bool SampledDrawsWork() {
    // The reason is stored as a test property so that a run without pixel checks can be recognised
    // in the report, although the test still passes on its counters.
    const bool checked = testing::SampledDrawsCanBeChecked();
    if (!checked) RecordProperty("sampled_pixels", testing::SampledDrawsSkipReason());
    return checked;
  }

  // The textures are bound to the recorder either way, and the table counts are expected to be the
  // same with both pipelines.
  D3D12Pipeline& TexturePipeline(bool check_pixels) { return check_pixels ? *sampling_ : *plain_; }

  // Members are destroyed in reverse order of declaration, so the back end goes last, after the
  // pipelines and then the state objects they were built from. Keep it first.
  std::unique_ptr<D3D12Backend> backend_;
  Microsoft::WRL::ComPtr<ID3D12PipelineState> tint_state_;
  Microsoft::WRL::ComPtr<ID3D12PipelineState> sampling_state_;
  std::unique_ptr<D3D12Pipeline> plain_;
  std::unique_ptr<D3D12Pipeline> blending_;
  std::unique_ptr<D3D12Pipeline> from_alpha_;
  std::unique_ptr<D3D12Pipeline> sampling_;
  // Borrowed from the back end: the fixture does not delete it, and it is null until SetUp has
  // run.
  NativeBackendSampler* sampler_ = nullptr;
};

// Uses the abstract recorder for the scissor, vertices and draw, so the basic path is covered
// without the D3D12-specific accessors.
TEST_F(D3D12RecorderTest, DrawsATriangleThroughTheInterface) {
  auto target = backend_->CreateRenderTarget(ColourDesc(3, 2, true));
  backend_->BeginFrame();
  BindForDrawing(*target, *plain_, {1.0f, 0.0f, 0.0f, 1.0f});
  NativeBackendRecorder& recorder = backend_->Recorder(0);
  // Columns 0 and 1 through the scissor; column 2 keeps the clear colour.
  recorder.SetScissor({0, 0, 2, 2}, true);
  recorder.SetTransientVertices(0, BytesOf(kCoveringTriangle, sizeof(kCoveringTriangle)), 8);
  recorder.Draw(3, 0);
  backend_->Submit();

  const std::vector<std::uint8_t> pixels = backend_->ReadRenderTarget(*target);
  // 3 x 2 pixels of 4 bytes make 24. This is an ASSERT because Pixel indexes on the assumption of
  // tightly packed rows.
  ASSERT_EQ(pixels.size(), 24u);
  for (std::uint32_t y = 0; y < 2; ++y) {
    EXPECT_EQ(Pixel(pixels, 0, y), kRed);
    EXPECT_EQ(Pixel(pixels, 1, y), kRed);
    EXPECT_EQ(Pixel(pixels, 2, y), kClear);
  }
}

// Guards against recognising a texture by its address. The first texture is freed between two
// draws of one frame, and its successor may sit at the same address with other contents.
TEST_F(D3D12RecorderTest, ATextureRecreatedAtAFreedTexturesAddressIsNotTakenForIt) {
  const bool check_pixels = SampledDrawsWork();
  auto target = backend_->CreateRenderTarget(ColourDesc(3, 2, true));
  auto first = SolidTexture(kRed);
  // Kept for comparison only; it is not dereferenced after the texture is freed.
  const NativeBackendTexture* first_address = first.get();
  D3D12Recorder& recorder = Recorder();
  // Counters are read before the frame and compared as differences, so earlier use of the recorder
  // does not affect the expected numbers.
  const std::uint64_t built = recorder.TextureTablesBuilt();
  const std::uint64_t reused = recorder.TextureTablesReused();
  backend_->BeginFrame();
  BindForDrawing(*target, TexturePipeline(check_pixels));
  recorder.SetTextures(NativeShaderStage::Pixel, 0, first.get());
  DrawColumn(0);

  // Free the texture and make new ones until one takes the freed address
  // (bounded; the outcome must be right either way).
  first.reset();
  // Rejected textures stay alive here. If they were freed at once, the allocator could hand out
  // the same unwanted address on each attempt and the search would make no progress.
  std::vector<std::unique_ptr<NativeBackendTexture>> others;
  std::unique_ptr<NativeBackendTexture> second;
  for (int attempt = 0; attempt < 64 && !second; ++attempt) {
    auto made = SolidTexture(kGreen);
    if (made.get() == first_address) {
      second = std::move(made);
    } else {
      others.push_back(std::move(made));
    }
  }
  // After 64 misses others holds 64 textures, so back() is valid. The test then goes on with a
  // texture at a different address, for which the same results must hold.
  if (!second) {
    second = std::move(others.back());
    others.pop_back();
  }
  RecordProperty("same_address", second.get() == first_address ? "yes" : "no");
  recorder.SetTextures(NativeShaderStage::Pixel, 0, second.get());
  DrawColumn(1);
  backend_->Submit();

  // A table cache keyed on the address alone would count one build and one reuse when the address
  // comes back, and column 1 would be drawn red instead of green.
  EXPECT_EQ(recorder.TextureTablesBuilt() - built, 2u);
  EXPECT_EQ(recorder.TextureTablesReused() - reused, 0u);
  if (!check_pixels) return;
  const std::vector<std::uint8_t> pixels = backend_->ReadRenderTarget(*target);
  // The red texture was destroyed before Submit, yet column 0 must still be red: its GPU resource
  // has to stay alive until the recorded draw has run.
  EXPECT_EQ(Pixel(pixels, 0, 0), kRed);
  EXPECT_EQ(Pixel(pixels, 1, 0), kGreen);
  EXPECT_EQ(Pixel(pixels, 2, 0), kClear);
}

// The same, with the address reuse forced: a second texture object is built
// in the very storage of the first after the first is destroyed.
TEST_F(D3D12RecorderTest, ATextureBuiltInAFreedTexturesStorageGetsATableOfItsOwn) {
  const bool check_pixels = SampledDrawsWork();
  auto target = backend_->CreateRenderTarget(ColourDesc(3, 2, true));
  auto red = SolidTexture(kRed);
  auto green = SolidTexture(kGreen);
  // Upload both first, so their committed state (copy destination) is known.
  backend_->BeginFrame();
  backend_->Submit();
  // Gathers the parts for a second D3D12Texture that refers to the same resource and view as a
  // real one. The real texture must outlive the alias, because the view remains the real texture's
  // own.
  auto alias = [](const NativeBackendTexture& real) {
    const D3D12Texture& own = AsD3D12Texture(real);
    // A tracker of its own, no view heap and no device: the alias frees
    // nothing of the real texture.
    auto tracked = std::make_shared<TrackedResource>(Microsoft::WRL::ComPtr<ID3D12Resource>(own.Resource()),
                                                     D3D12_RESOURCE_STATE_COPY_DEST, nullptr);
    return std::make_tuple(tracked, own.Width(), own.Height(), own.View());
  };
  // Raw, suitably aligned storage runs no constructor or destructor by itself, so both textures
  // built in it are made with placement new and ended by an explicit destructor call.
  alignas(D3D12Texture) unsigned char storage[sizeof(D3D12Texture)];
  auto [red_tracked, rw, rh, red_view] = alias(*red);
  auto* first = new (storage) D3D12Texture(red_tracked, rw, rh, red_view, nullptr);

  D3D12Recorder& recorder = Recorder();
  const std::uint64_t built = recorder.TextureTablesBuilt();
  const std::uint64_t reused = recorder.TextureTablesReused();
  backend_->BeginFrame();
  BindForDrawing(*target, TexturePipeline(check_pixels));
  recorder.SetTextures(NativeShaderStage::Pixel, 0, first);
  DrawColumn(0);
  // The recorder still has this texture bound when it is destroyed. The next object then takes
  // over the same bytes, which makes the address reuse certain rather than a matter of allocator
  // luck.
  first->~D3D12Texture();
  auto [green_tracked, gw, gh, green_view] = alias(*green);
  auto* second = new (storage) D3D12Texture(green_tracked, gw, gh, green_view, nullptr);
  // Confirms the precondition of the test: without equal addresses the counts below would prove
  // nothing about reuse.
  ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(storage));
  recorder.SetTextures(NativeShaderStage::Pixel, 0, second);
  DrawColumn(1);
  backend_->Submit();
  second->~D3D12Texture();

  // Two builds and no reuse, although both SetTextures calls passed the same pointer value.
  EXPECT_EQ(recorder.TextureTablesBuilt() - built, 2u);
  EXPECT_EQ(recorder.TextureTablesReused() - reused, 0u);
  if (!check_pixels) return;
  const std::vector<std::uint8_t> pixels = backend_->ReadRenderTarget(*target);
  EXPECT_EQ(Pixel(pixels, 0, 0), kRed);
  EXPECT_EQ(Pixel(pixels, 1, 0), kGreen);
}

// Textures are looked at when the draw is recorded, not just when they are set, so one freed in
// between must be noticed at the draw.
TEST_F(D3D12RecorderTest, ADestroyedBoundTextureBecomesTheNullViewAndIsNotTransitioned) {
  const bool check_pixels = SampledDrawsWork();
  auto target = backend_->CreateRenderTarget(ColourDesc(3, 2, true));
  auto texture = SolidTexture(kRed);
  // The state tracker finds a resource by the address of its committed state. This pointer is
  // valid only while the texture lives, so it is used before the reset and not afterwards.
  const std::uint32_t* committed = AsD3D12Texture(*texture).Tracked().state.get();
  backend_->BeginFrame();
  BindForDrawing(*target, TexturePipeline(check_pixels));
  D3D12Recorder& recorder = Recorder();
  recorder.SetTextures(NativeShaderStage::Pixel, 0, texture.get());
  DrawColumn(0);
  // The first draw moves the texture to the shader-resource state, which shows that the tracker
  // does record bound textures. Otherwise the unchanged size checked below would mean little.
  EXPECT_EQ(recorder.Tracking().LastState(committed),
            std::optional<std::uint32_t>(D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE));
  // Bound again, then freed before the next draw.
  recorder.SetTextures(NativeShaderStage::Pixel, 0, texture.get());
  // Taken after the first draw, when the target and the texture are already tracked. The next draw
  // must then add no entry at all.
  const std::size_t tracked = recorder.Tracking().Size();
  const std::uint64_t built = recorder.TextureTablesBuilt();
  texture.reset();
  DrawColumn(1);
  EXPECT_EQ(recorder.Tracking().Size(), tracked);
  // The slot changed from red to null, so one more table is built; reusing the last one would keep
  // pointing at the freed texture's view.
  EXPECT_EQ(recorder.TextureTablesBuilt(), built + 1);
  backend_->Submit();

  if (!check_pixels) return;
  const std::vector<std::uint8_t> pixels = backend_->ReadRenderTarget(*target);
  EXPECT_EQ(Pixel(pixels, 0, 1), kRed);
  // Zeros rather than the clear colour show that the second draw did run and sampled the null
  // view.
  EXPECT_EQ(Pixel(pixels, 1, 1), kNothing);
  EXPECT_EQ(Pixel(pixels, 2, 1), kClear);
}

// Follows four draws in one frame and counts what each does with its tables: a new one, a reuse,
// or a rebuild after PopState.
TEST_F(D3D12RecorderTest, TablesAreReboundWhenTheSameTexturesAndSamplersComeBackInAFrame) {
  const bool check_pixels = SampledDrawsWork();
  auto target = backend_->CreateRenderTarget(ColourDesc(3, 2, true));
  auto red = SolidTexture(kRed);
  auto green = SolidTexture(kGreen);
  D3D12Recorder& recorder = Recorder();
  const std::uint64_t built = recorder.TextureTablesBuilt();
  const std::uint64_t reused = recorder.TextureTablesReused();
  const std::uint64_t acquired = recorder.SamplerTablesAcquired();
  const std::uint64_t samplers_reused = recorder.SamplerTablesReused();
  backend_->BeginFrame();
  BindForDrawing(*target, TexturePipeline(check_pixels));
  recorder.SetTextures(NativeShaderStage::Pixel, 0, red.get());
  DrawColumn(0);
  // Saves red and the sampler as bound. The pop below has to bring both back without further
  // setter calls.
  recorder.PushState();
  recorder.SetTextures(NativeShaderStage::Pixel, 0, green.get());
  DrawColumn(1);
  // Sets the same texture and sampler again. Both are resolved once more at the next draw, and
  // both must find the table already in use.
  recorder.SetTextures(NativeShaderStage::Pixel, 0, green.get());
  recorder.SetSamplers(NativeShaderStage::Pixel, 0, sampler_);
  DrawColumn(1);
  recorder.PopState();
  DrawColumn(2);
  backend_->Submit();

  // The first red table is from this same frame, yet red returning through PopState after green
  // costs a third build. Only the repeated green draw counts as a reuse.
  EXPECT_EQ(recorder.TextureTablesBuilt() - built, 3u);  // red, green, red again
  EXPECT_EQ(recorder.TextureTablesReused() - reused, 1u);
  // The first draw acquires the sampler table. The repeated SetSamplers and the PopState each lead
  // to one reuse, which makes two; the second draw changed textures alone and adds nothing to
  // either count.
  EXPECT_EQ(recorder.SamplerTablesAcquired() - acquired, 1u);
  EXPECT_EQ(recorder.SamplerTablesReused() - samplers_reused, 2u);
  if (check_pixels) {
    const std::vector<std::uint8_t> pixels = backend_->ReadRenderTarget(*target);
    EXPECT_EQ(Pixel(pixels, 0, 0), kRed);
    EXPECT_EQ(Pixel(pixels, 1, 0), kGreen);
    EXPECT_EQ(Pixel(pixels, 2, 0), kRed);
  }

  // A new frame never reuses the last frame's tables.
  backend_->BeginFrame();
  BindForDrawing(*target, TexturePipeline(check_pixels));
  recorder.SetTextures(NativeShaderStage::Pixel, 0, red.get());
  DrawColumn(0);
  backend_->Submit();
  // One build and one acquisition more than after the first frame, although the texture and
  // sampler are the same objects as before.
  EXPECT_EQ(recorder.TextureTablesBuilt() - built, 4u);
  EXPECT_EQ(recorder.SamplerTablesAcquired() - acquired, 2u);
}

// The block itself remembers where and in which frame it was uploaded, so binding it again in that
// frame can take the stored address instead of copying the bytes.
TEST_F(D3D12RecorderTest, AConstantBlockIsUploadedOncePerFrame) {
  NativeConstantBlock block;
  block.bytes.assign(64, 0x5A);
  backend_->BeginFrame();
  D3D12Recorder& recorder = Recorder();
  recorder.SetConstantBlock(NativeShaderStage::Vertex, 1, block);
  const std::uint64_t address = block.upload_address;
  EXPECT_NE(address, 0u);
  // The fence value serves as the frame's stamp. A block carrying the current stamp is still
  // usable; one with an older stamp must be uploaded again.
  EXPECT_EQ(block.upload_frame, backend_->DeviceObject().FenceValue());
  recorder.SetConstantBlock(NativeShaderStage::Pixel, 0, block);
  recorder.SetConstantBlock(NativeShaderStage::Vertex, 0, block);
  EXPECT_EQ(block.upload_address, address);
  // Three bindings, to vertex slots 1 and 0 and pixel slot 0, share one upload. The totals are
  // compared without a baseline, so no constant block may be bound earlier in this test or in
  // SetUp.
  EXPECT_EQ(recorder.ConstantUploads(), 1u);
  EXPECT_EQ(recorder.ConstantUploadReuses(), 2u);
  backend_->Submit();

  backend_->BeginFrame();
  recorder.SetConstantBlock(NativeShaderStage::Vertex, 0, block);
  backend_->Submit();
  // Submit leaves the fence value as it was during the frame, so the comparison still holds after
  // it.
  EXPECT_EQ(block.upload_frame, backend_->DeviceObject().FenceValue());
  EXPECT_EQ(recorder.ConstantUploads(), 2u);
  EXPECT_EQ(recorder.ConstantUploadReuses(), 2u);
}

TEST_F(D3D12RecorderTest, RefusesWhatTheRootSignatureAndTheInterfaceDoNotAllow) {
  // The two buffers have the same 256 bytes and differ in the last flag, which makes the second
  // one dynamic and so refuses partial updates.
  auto buffer = backend_->CreateBuffer({256, true, false, false, false}, {});
  auto dynamic = backend_->CreateBuffer({256, true, false, false, true}, {});
  // Valid indices are 0 to 3. A range must hold at least one entry and end within the set: 2+3
  // ends at 5 and is refused, and so is the empty 0+0.
  auto timestamps = backend_->CreateTimestamps(4);
  auto timestamp_query = backend_->CreateQuery(NativeBackendQueryKind::Timestamp);
  // Written at offset 250, six bytes end exactly at 256 and fit, while sixteen end at 266 and do
  // not. The dynamic buffer refuses even the six, because they do not cover it whole.
  const std::uint8_t six[6] = {};
  const std::uint8_t sixteen[16] = {};
  // The frame must be open, or calls that need one would be refused for that reason and the
  // messages would not match.
  backend_->BeginFrame();
  D3D12Recorder& recorder = Recorder();
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;
  };
  // The order of checks shows in the texts: the stage is tested before the slot, so compute
  // texture 9 is refused for its stage. Some cases rely on what has not happened yet: no pipeline
  // may be set before the blend factor case, and nothing pushed before the pop case.
  const Case cases[] = {
      {"compute constants", [&] { recorder.SetConstants(NativeShaderStage::Compute, 0, BytesOf(six, 6)); },
       "this root signature declares no compute stage"},
      {"stage 7 constants",
       [&] { recorder.SetConstants(static_cast<NativeShaderStage>(7), 0, BytesOf(six, 6)); },
       "this root signature declares no compute stage"},
      {"pixel constants 1", [&] { recorder.SetConstants(NativeShaderStage::Pixel, 1, BytesOf(six, 6)); },
       "pixel constant slot 1 is outside the root signature"},
      {"vertex constants 2", [&] { recorder.SetConstants(NativeShaderStage::Vertex, 2, BytesOf(six, 6)); },
       "vertex constant slot 2 is outside the root signature"},
      {"compute block",
       [&] {
         NativeConstantBlock block;
         recorder.SetConstantBlock(NativeShaderStage::Compute, 0, block);
       },
       "this root signature declares no compute stage"},
      {"vertex texture", [&] { recorder.SetTextures(NativeShaderStage::Vertex, 0, nullptr); },
       "this root signature declares no vertex-stage textures"},
      {"compute texture 9", [&] { recorder.SetTextures(NativeShaderStage::Compute, 9, nullptr); },
       "this root signature declares no vertex-stage textures"},
      {"texture 8", [&] { recorder.SetTextures(NativeShaderStage::Pixel, 8, nullptr); },
       "texture slot 8 is outside the root signature"},
      {"vertex sampler", [&] { recorder.SetSamplers(NativeShaderStage::Vertex, 0, nullptr); },
       "this root signature declares no vertex-stage samplers"},
      {"sampler 8", [&] { recorder.SetSamplers(NativeShaderStage::Pixel, 8, nullptr); },
       "sampler slot 8 is outside the root signature"},
      {"blend factor first", [&] { recorder.SetBlendFactor(0, 0, 0, 0); },
       "a blend factor was set before the pipeline it belongs to"},
      {"topology 4", [&] { recorder.SetTopology(static_cast<NativeBackendTopology>(4)); },
       "unknown backend topology"},
      {"empty transient", [&] { recorder.SetTransientVertices(0, {}, 8); },
       "transient vertices need at least one byte"},
      {"pop", [&] { recorder.PopState(); }, "PopState with nothing pushed"},
      {"update past", [&] { recorder.UpdateBuffer(*buffer, 250, BytesOf(sixteen, 16)); },
       "a buffer update of 16 bytes at 250 runs past its 256 bytes"},
      {"dynamic part", [&] { recorder.UpdateBuffer(*dynamic, 250, BytesOf(six, 6)); },
       "a dynamic buffer is updated whole or not at all; this update covers 6 of 256 bytes at offset 250"},
      {"timestamp 4", [&] { recorder.WriteTimestamp(*timestamps, 4); },
       "timestamp range 4+1 is outside a set of 4"},
      {"resolve none", [&] { recorder.ResolveTimestamps(*timestamps, 0, 0); },
       "timestamp range 0+0 is outside a set of 4"},
      {"resolve past", [&] { recorder.ResolveTimestamps(*timestamps, 2, 3); },
       "timestamp range 2+3 is outside a set of 4"},
      {"begin timestamp", [&] { recorder.BeginQuery(*timestamp_query); },
       "timestamp queries are recorded with EndQuery only"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.call), c.message) << c.what;
  // The static buffer takes the same six bytes.
  EXPECT_EQ(ErrorOf([&] { recorder.UpdateBuffer(*buffer, 250, BytesOf(six, 6)); }), "no error");
  backend_->Submit();
}

// Separates calls that write to the open command list from those that merely store values for a
// later draw. No BeginFrame is called in this test.
TEST_F(D3D12RecorderTest, OutsideAFrameOnlyTheSettersThatStoreWork) {
  auto target = backend_->CreateRenderTarget(ColourDesc(3, 2, true));
  auto texture = SolidTexture(kRed);
  D3D12Recorder& recorder = Recorder();
  const std::uint8_t bytes[16] = {};
  const std::string outside = "the D3D12 recorder is not inside a frame";
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"pipeline", [&] { recorder.SetPipeline(*plain_); }},
      {"constants", [&] { recorder.SetConstants(NativeShaderStage::Vertex, 0, BytesOf(bytes, 16)); }},
      {"transient", [&] { recorder.SetTransientVertices(0, BytesOf(bytes, 16), 8); }},
      {"topology", [&] { recorder.SetTopology(NativeBackendTopology::LineList); }},
      {"viewport", [&] { recorder.SetViewport({}); }},
      {"scissor", [&] { recorder.SetScissor({1, 2, 3, 4}, true); }},
      {"clear", [&] { recorder.ClearColor(*target, {0, 0, 0, 0}); }},
      {"draw", [&] { recorder.Draw(3, 0); }},
      {"raw pass", [&] { recorder.RestoreAfterRawPass(); }},
  };
  // SetScissor appears among the refused calls, but its rectangle and flag are kept, so its
  // refusal is not free of effects.
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.call), outside) << c.what;
  // The scissor is stored before the refusal.
  EXPECT_TRUE(recorder.ScissorEnabled());
  EXPECT_EQ(recorder.ScissorRect().right, 3);
  // Textures and samplers are turned into tables at a draw, so setting them needs no command list.
  EXPECT_EQ(ErrorOf([&] { recorder.SetTextures(NativeShaderStage::Pixel, 0, texture.get()); }), "no error");
  EXPECT_EQ(ErrorOf([&] { recorder.SetSamplers(NativeShaderStage::Pixel, 0, sampler_); }), "no error");
  EXPECT_EQ(ErrorOf([&] { recorder.PushState(); }), "no error");
  EXPECT_EQ(recorder.SavedStates(), 1u);
  // No pipeline was saved, so popping needs no list either.
  EXPECT_EQ(ErrorOf([&] { recorder.PopState(); }), "no error");
}

TEST_F(D3D12RecorderTest, BlendFactorsAreCheckedOnlyForPipelinesThatUseThem) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The field bound holds the value expected in the recorder after an accepted call; refused cases
  // leave it empty and it is not read.
  struct Case {
    D3D12Pipeline* pipeline;
    std::array<float, 4> given;
    bool accepted;
    std::array<float, 4> bound;
  };
  // NaN must be refused as well, although it compares neither below 0 nor above 1. The from-alpha
  // pipeline binds just the alpha, yet 2.0 in its green is still refused, so all four channels are
  // checked first. The plain pipeline takes out-of-range values unchanged.
  const Case cases[] = {
      {blending_.get(), {0.0f, 0.5f, 1.0f, -0.0f}, true, {0.0f, 0.5f, 1.0f, -0.0f}},
      {blending_.get(), {1.0001f, 0.0f, 0.0f, 0.0f}, false, {}},
      {blending_.get(), {0.0f, nan, 0.0f, 0.0f}, false, {}},
      {blending_.get(), {0.0f, 0.0f, -0.25f, 0.0f}, false, {}},
      {blending_.get(), {0.0f, 0.0f, 0.0f, inf}, false, {}},
      {from_alpha_.get(), {0.1f, 0.2f, 0.3f, 0.4f}, true, {0.4f, 0.4f, 0.4f, 0.4f}},
      {from_alpha_.get(), {0.1f, 2.0f, 0.3f, 0.4f}, false, {}},
      {plain_.get(), {2.0f, -1.0f, inf, 5.0f}, true, {2.0f, -1.0f, inf, 5.0f}},
  };
  backend_->BeginFrame();
  D3D12Recorder& recorder = Recorder();
  for (const Case& c : cases) {
    recorder.SetPipeline(*c.pipeline);
    // Makes the recorder forget its pipeline and blend factor. Otherwise the flag left by an
    // accepted case would still be set when a refused case expects it to be false. The pipeline
    // has to be set again afterwards.
    recorder.RestoreAfterRawPass();
    recorder.SetPipeline(*c.pipeline);
    const std::string error = ErrorOf([&] { recorder.SetBlendFactor(c.given[0], c.given[1], c.given[2], c.given[3]); });
    if (c.accepted) {
      EXPECT_EQ(error, "no error") << c.given[0] << " " << c.given[1];
      EXPECT_TRUE(recorder.BlendFactorSet());
      // Compares bytes because 0.0f == -0.0f is true: this way the sign of the negative zero must
      // survive too.
      EXPECT_EQ(std::memcmp(recorder.BoundBlendFactor().data(), c.bound.data(), sizeof(c.bound)), 0);
    } else {
      EXPECT_EQ(error, "a constant blend factor outside [0,1] cannot be bound") << c.given[0] << " " << c.given[1];
      EXPECT_FALSE(recorder.BlendFactorSet());
    }
  }
  backend_->Submit();
}

TEST_F(D3D12RecorderTest, ADrawNeedsTheBlendFactorItsPipelineUsesAndPopStateBringsItBack) {
  const std::string never_set = "this draw blends against a constant blend factor that was never set";
  backend_->BeginFrame();
  D3D12Recorder& recorder = Recorder();
  recorder.SetPipeline(*blending_);
  // The blend factor check applies here although no target or vertices have been set in this
  // frame.
  EXPECT_EQ(ErrorOf([&] { recorder.Draw(3, 0); }), never_set);
  recorder.SetBlendFactor(0.5f, 0.5f, 0.5f, 0.5f);
  recorder.PushState();
  // Drops the bound pipeline and the factor but leaves the pushed state on the stack, which the
  // PopState further down depends on.
  recorder.RestoreAfterRawPass();
  EXPECT_EQ(recorder.BoundPipeline(), nullptr);
  recorder.SetPipeline(*blending_);
  // Binding the pipeline again does not bring its factor back, and indexed draws make the same
  // check as plain ones.
  EXPECT_EQ(ErrorOf([&] { recorder.DrawIndexed(3, 0, 0); }), never_set);
  // A different pipeline is bound so that PopState has something to undo; the blending pipeline
  // and its factor must both return.
  recorder.SetPipeline(*plain_);
  recorder.PopState();
  EXPECT_EQ(recorder.BoundPipeline(), blending_.get());
  EXPECT_TRUE(recorder.BlendFactorSet());
  EXPECT_EQ(recorder.SavedStates(), 0u);
  EXPECT_EQ(ErrorOf([&] { recorder.SetTransientVertices(0, BytesOf(kCoveringTriangle, 24), 8); }), "no error");
  EXPECT_EQ(ErrorOf([&] { recorder.Draw(3, 0); }), "no error");
  backend_->Submit();
  // BeginFrame clears the flag and the stack.
  recorder.PushState();
  // The push just before this was made after Submit, which is allowed outside a frame. It puts one
  // state on the stack, and the flag is still set from the pop, so both have something to clear.
  backend_->BeginFrame();
  EXPECT_FALSE(recorder.BlendFactorSet());
  EXPECT_EQ(recorder.SavedStates(), 0u);
  backend_->Submit();
}

TEST_F(D3D12RecorderTest, ViewportAndScissorRectangles) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    NativeBackendViewport viewport;
    D3D12_RECT rect;
  };
  // Left and top round down, right and bottom round up, so the rectangle covers each pixel
  // touched: 0.5 + 10 = 10.5 gives 11, -1.5 gives -2, and 2.25 + 1.5 = 3.75 gives 4. NaN becomes
  // 0, also in the sum for the right edge. Values below the 32-bit range, such as -3e9, clamp to
  // its minimum instead of overflowing.
  const Case cases[] = {
      {{0.5f, 0.0f, 10.0f, 4.0f, 0.0f, 1.0f}, {0, 0, 11, 4}},
      {{-1.5f, 2.25f, 3.0f, 1.5f, 0.0f, 1.0f}, {-2, 2, 2, 4}},
      {{0.0f, 0.0f, 1280.0f, 720.0f, 0.0f, 1.0f}, {0, 0, 1280, 720}},
      {{nan, 0.0f, 3e9f, 8.0f, 0.0f, 1.0f}, {0, 0, 0, 8}},
      {{-3e9f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f},
       {std::numeric_limits<std::int32_t>::min(), 0, std::numeric_limits<std::int32_t>::min(), 1}},
  };
  backend_->BeginFrame();
  D3D12Recorder& recorder = Recorder();
  for (const Case& c : cases) {
    recorder.SetViewport(c.viewport);
    const D3D12_RECT& rect = recorder.ViewportRect();
    EXPECT_EQ(rect.left, c.rect.left) << c.viewport.x;
    EXPECT_EQ(rect.top, c.rect.top) << c.viewport.y;
    EXPECT_EQ(rect.right, c.rect.right) << c.viewport.x;
    EXPECT_EQ(rect.bottom, c.rect.bottom) << c.viewport.y;
  }
  // A disabled scissor keeps its rectangle for when it is enabled.
  recorder.SetScissor({1, 2, 3, 4}, false);
  EXPECT_FALSE(recorder.ScissorEnabled());
  EXPECT_EQ(recorder.ScissorRect().bottom, 4);
  recorder.SetScissor({1, 2, 3, 4}, true);
  EXPECT_TRUE(recorder.ScissorEnabled());
  backend_->Submit();
}

TEST_F(D3D12RecorderTest, RenderTargetsArePackedAndLimitedToEight) {
  std::vector<std::unique_ptr<NativeBackendRenderTarget>> targets;
  for (int i = 0; i < 10; ++i) targets.push_back(backend_->CreateRenderTarget(ColourDesc(4, 4, true)));
  NativeBackendTextureDesc depth_desc = ColourDesc(4, 4, false);
  depth_desc.format = 40;  // D32_FLOAT
  depth_desc.depth = true;
  auto depth = backend_->CreateRenderTarget(depth_desc);
  // Gives the state this recorder last tracked for a target, or an empty optional when the target
  // has not been touched.
  auto known = [](const D3D12Recorder& recorder, NativeBackendRenderTarget& target) {
    return recorder.Tracking().LastState(AsD3D12RenderTarget(target).Tracked().state.get());
  };
  backend_->BeginFrame();
  D3D12Recorder& recorder = Recorder();
  // Null entries are dropped and the rest move up, so four entries with two gaps bind two targets.
  // Binding also moves the depth target to its write state.
  NativeBackendRenderTarget* gappy[] = {nullptr, targets[0].get(), nullptr, targets[1].get()};
  recorder.SetRenderTargets(gappy, depth.get());
  EXPECT_EQ(recorder.ColorTargetCount(), 2u);
  EXPECT_EQ(known(recorder, *depth), std::optional<std::uint32_t>(D3D12_RESOURCE_STATE_DEPTH_WRITE));

  std::vector<NativeBackendRenderTarget*> ten;
  for (auto& target : targets) ten.push_back(target.get());
  recorder.SetRenderTargets(ten, nullptr);
  // D3D12 binds at most eight colour targets. The two beyond that are ignored without an error
  // and, as the checks below show, are not transitioned either.
  EXPECT_EQ(recorder.ColorTargetCount(), 8u);
  EXPECT_EQ(known(recorder, *targets[7]), std::optional<std::uint32_t>(D3D12_RESOURCE_STATE_RENDER_TARGET));
  EXPECT_FALSE(known(recorder, *targets[8]).has_value());
  EXPECT_FALSE(known(recorder, *targets[9]).has_value());
  // An empty list is valid and unbinds everything, leaving a count of 0.
  recorder.SetRenderTargets({}, nullptr);
  EXPECT_EQ(recorder.ColorTargetCount(), 0u);
  backend_->Submit();
}

// The transition must not depend on the clear flags: with both false nothing is cleared, but later
// commands can still count on the depth-write state.
TEST_F(D3D12RecorderTest, ClearingNoPartOfADepthTargetStillMovesItToDepthWrite) {
  NativeBackendTextureDesc desc = ColourDesc(4, 4, false);
  desc.format = 40;
  desc.depth = true;
  auto depth = backend_->CreateRenderTarget(desc);
  const std::uint32_t* committed = AsD3D12RenderTarget(*depth).Tracked().state.get();
  backend_->BeginFrame();
  D3D12Recorder& recorder = Recorder();
  recorder.ClearDepthStencil(*depth, false, false, 1.0f, 0);
  EXPECT_EQ(recorder.Tracking().LastState(committed), std::optional<std::uint32_t>(D3D12_RESOURCE_STATE_DEPTH_WRITE));
  // Asks for both parts with other values. There is no expectation on the result; an exception
  // would fail the test.
  recorder.ClearDepthStencil(*depth, true, true, 0.5f, 3);
  backend_->Submit();
}

// Saved states come back last in, first out: the first pop gives from_alpha_, the second plain_,
// and a third has nothing left to restore.
TEST_F(D3D12RecorderTest, PushChangePopRestoresTheFirstPipeline) {
  backend_->BeginFrame();
  D3D12Recorder& recorder = Recorder();
  recorder.SetPipeline(*plain_);
  recorder.PushState();
  recorder.SetPipeline(*from_alpha_);
  recorder.PushState();
  recorder.SetPipeline(*blending_);
  EXPECT_EQ(recorder.SavedStates(), 2u);
  recorder.PopState();
  EXPECT_EQ(recorder.BoundPipeline(), from_alpha_.get());
  recorder.PopState();
  EXPECT_EQ(recorder.BoundPipeline(), plain_.get());
  EXPECT_EQ(ErrorOf([&] { recorder.PopState(); }), "PopState with nothing pushed");
  backend_->Submit();
}

// As around a converting resolve: another target and viewport are bound
// between the push and the pop; the caller's next draw lands in its own.
TEST_F(D3D12RecorderTest, PopStateRecordsTheSavedTargetsAndViewportAgain) {
  auto target = backend_->CreateRenderTarget(ColourDesc(3, 2, true));
  auto other = backend_->CreateRenderTarget(ColourDesc(1, 1, true));
  backend_->BeginFrame();
  BindForDrawing(*target, *plain_, {1.0f, 0.0f, 0.0f, 1.0f});
  D3D12Recorder& recorder = Recorder();
  recorder.PushState();
  NativeBackendRenderTarget* others[] = {other.get()};
  recorder.SetRenderTargets(others, nullptr);
  // With this 1 x 1 viewport left in force, column 2 would lie outside it and the draw below would
  // leave no red there.
  recorder.SetViewport({0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f});
  recorder.PopState();
  EXPECT_EQ(recorder.ColorTargetCount(), 1u);
  // Sets its own scissor and vertices but relies on PopState for the target, viewport, pipeline
  // and constants.
  DrawColumn(2);
  backend_->Submit();
  const std::vector<std::uint8_t> pixels = backend_->ReadRenderTarget(*target);
  for (std::uint32_t y = 0; y < 2; ++y) {
    EXPECT_EQ(Pixel(pixels, 2, y), kRed) << y;
    EXPECT_EQ(Pixel(pixels, 0, y), kClear) << y;
  }
}

// Covers timestamps both as a single query and as a set. A single one is recorded with EndQuery
// alone, since BeginQuery refuses that kind.
TEST_F(D3D12RecorderTest, ATimestampQueryIsWrittenAndResolvedByEndQuery) {
  auto query = backend_->CreateQuery(NativeBackendQueryKind::Timestamp);
  auto timestamps = backend_->CreateTimestamps(4);
  std::uint8_t result[8] = {};
  // Reading before the query has been recorded must return false rather than throw or report a
  // value.
  EXPECT_FALSE(backend_->ReadQuery(*query, result));
  backend_->BeginFrame();
  D3D12Recorder& recorder = Recorder();
  recorder.EndQuery(*query);
  recorder.WriteTimestamp(*timestamps, 0);
  recorder.WriteTimestamp(*timestamps, 3);
  recorder.ResolveTimestamps(*timestamps, 0, 4);
  backend_->Submit();
  // The results are written by the GPU, so the reads below have to wait until it has finished the
  // submitted work.
  backend_->DeviceObject().WaitIdle();
  EXPECT_TRUE(backend_->ReadQuery(*query, result));
  std::uint64_t values[4] = {};
  EXPECT_TRUE(backend_->ReadTimestamps(*timestamps, 0, values));
  // Equal values are accepted because two writes this close together may fall on the same tick.
  // Slots 1 and 2 are not written and not compared.
  EXPECT_LE(values[0], values[3]);
}

TEST_F(D3D12RecorderTest, UpdateTextureWritesMipZeroAndRefusesShortData) {
  auto texture = backend_->CreateTexture(ColourDesc(2, 2, false), {});
  // Seventeen bytes, one more than 2 x 2 texels of 4 bytes need. The trailing 99 must not turn up
  // in the texture.
  const std::vector<std::uint8_t> texels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 99};
  backend_->BeginFrame();
  D3D12Recorder& recorder = Recorder();
  // One byte short is refused by size before anything is recorded that would harm the valid update
  // that follows in the same frame.
  EXPECT_EQ(ErrorOf([&] { recorder.UpdateTexture(*texture, NativeByteSpan(texels.data(), 15)); }),
            "texture update is 15 bytes but the texture needs 16");
  recorder.UpdateTexture(*texture, texels);
  backend_->Submit();
  const std::vector<std::uint8_t> read = backend_->ReadTexture(*texture);
  // Only the first 16 bytes are expected back: surplus input is accepted and ignored, while
  // missing input is an error.
  EXPECT_EQ(read, std::vector<std::uint8_t>(texels.begin(), texels.begin() + 16));
}

}  // namespace
}  // namespace qel::native
