/*
 * Draws a 10 by 10 grid of one-pixel cells through the back end and reads the pixels back to see
 * whether workers replayed the captured draws correctly. The producer records into a capturing
 * recorder, worker threads replay that on device recorders, and Submit brings the result together.
 * Bad arguments are refused at capture with the frame still usable, while a failure during replay
 * makes the back end refuse further frames. Build, Bind, DrawCells, Submit and ExpectCells run in
 * that order, because each relies on what the one before it set up.
 */
#include "native_graphics/backend/d3d12/native_d3d12_draw_packet_recorder.h"

#include "d3d12/d3d12_recorder_test_support.h"
#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/d3d12/native_d3d12_resources.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qel::native {
namespace {

using test::ColourDesc;
using test::kCoveringTriangle;

constexpr std::uint32_t kSide = 10;
constexpr std::uint32_t kCells = kSide * kSide;
// Must stay equal to the colour Bind clears to, {0, 0, 1, 1} as floats, or undrawn cells would be
// reported as wrong.
constexpr std::array<std::uint8_t, 4> kClear{0, 0, 255, 255};

// The fixed text for a call that did not throw makes a missing error show up as a plain string
// mismatch.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// A view without a copy, so the data must live at least as long as the span is used.
NativeByteSpan BytesOf(const void* data, std::size_t size) { return {static_cast<const std::uint8_t*>(data), size}; }

// A colour per cell and frame that survives the 8-bit round trip exactly.
std::array<std::uint8_t, 4> CellColour(std::uint32_t cell, std::uint32_t frame) {
  // The largest n is 99 + 53 = 152, so green, 255 - n, differs between the cells of a frame and
  // does not reach the clear colour's 0. The step of 53 gives a cell another colour in the next
  // frame, so stale pixels show: cell 0 is (0, 255, 0) in frame 0 and (106, 202, 169) in frame 1.
  const std::uint32_t n = cell + frame * 53;
  return {static_cast<std::uint8_t>(n * 2), static_cast<std::uint8_t>(255 - n % 256),
          static_cast<std::uint8_t>((n * 37) % 256), 255};
}

// Accepted by capture, refused by every device recorder at the replay.
class ForeignPipeline final : public NativeBackendPipeline {
 public:
  // False keeps a draw from being refused at capture for lack of a blend factor, so the failure is
  // left to the replay.
  bool UsesBlendFactor() const override { return false; }
};

class D3D12ParallelRecorderTest : public ::testing::Test {
 protected:
  // The scene's own way, or a back end built with workers from the options
  // and the process-wide recorder factory.
  enum class Way { kScene, kOptions };

  // May be called several times in one test, with TearDown in between. With 0 workers Recorder(0)
  // is the device recorder itself; otherwise it is the capturing one.
  void Build(std::uint32_t workers, Way way = Way::kScene) {
    if (way == Way::kScene) {
      backend_ = CreateNativeD3D12Backend(false, workers);
    } else {
      RegisterD3D12Backends();
      D3D12BackendParts parts;
      parts.recorder = [](D3D12Backend& backend, std::uint32_t index) { return CreateD3D12Recorder(backend, index); };
      backend_ = std::make_unique<D3D12Backend>(NativeD3D12SceneOptions(false, workers), std::move(parts));
    }
    d3d12_ = dynamic_cast<D3D12Backend*>(backend_.get());
    ASSERT_NE(d3d12_, nullptr);
    state_ = test::MakeRecorderPipelineState(d3d12_->Device(), d3d12_->RootSignature(), false);
    plain_ = std::make_unique<D3D12Pipeline>(state_.Get(), D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST, false, false);
    // Shares its state object with plain_; only the flag differs, and it makes the recorder demand
    // a blend factor before a draw.
    blending_ = std::make_unique<D3D12Pipeline>(state_.Get(), D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST, true, false);
    target_ = backend_->CreateRenderTarget(ColourDesc(kSide, kSide, true));
  }

  // The pipeline states die before the back end: the GPU must be done.
  void TearDown() override {
    // Tests also call TearDown themselves, and GoogleTest calls it once more at the end; the null
    // pointer makes that second run do nothing.
    if (d3d12_ != nullptr) d3d12_->DeviceObject().WaitIdle();
    target_.reset();
    backend_.reset();
    d3d12_ = nullptr;
  }

  // Clear, target, viewport, pipeline and a zero vertex offset.
  void Bind(NativeBackendRecorder& recorder) {
    // Clearing first wipes what earlier frames or calls drew, so ExpectCells sees only draws made
    // after the latest Bind.
    recorder.ClearColor(*target_, {0.0f, 0.0f, 1.0f, 1.0f});
    NativeBackendRenderTarget* colours[] = {target_.get()};
    recorder.SetRenderTargets(colours, nullptr);
    recorder.SetViewport({0.0f, 0.0f, static_cast<float>(kSide), static_cast<float>(kSide), 0.0f, 1.0f});
    recorder.SetPipeline(*plain_);
    recorder.SetTopology(NativeBackendTopology::TriangleList);
    const float offset[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    recorder.SetConstants(NativeShaderStage::Vertex, 0, BytesOf(offset, sizeof(offset)));
  }

  // One draw per cell, clipped to it, in the cell's colour; the vertices are
  // transient unless a stream 0 is bound by the caller.
  static void DrawCells(NativeBackendRecorder& recorder, std::uint32_t first, std::uint32_t count,
                        std::uint32_t frame, bool transient = true) {
    for (std::uint32_t cell = first; cell < first + count; ++cell) {
      const auto x = static_cast<std::int32_t>(cell % kSide);
      const auto y = static_cast<std::int32_t>(cell / kSide);
      // The triangle covers the whole target, so the scissor alone confines a draw to its cell:
      // cell 37 gives x 7, y 3 and the box {7, 3, 8, 4}. Replay with another draw's scissor or
      // tint would colour the wrong pixel.
      recorder.SetScissor({x, y, x + 1, y + 1}, true);
      const std::array<std::uint8_t, 4> c = CellColour(cell, frame);
      const float tint[4] = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
      recorder.SetConstants(NativeShaderStage::Pixel, 0, BytesOf(tint, sizeof(tint)));
      if (transient) recorder.SetTransientVertices(0, BytesOf(kCoveringTriangle, sizeof(kCoveringTriangle)), 8);
      recorder.Draw(3, 0);
    }
  }

  // Cells below `drawn` hold their colour, the others the clear colour.
  void ExpectCells(std::uint32_t drawn, std::uint32_t frame) {
    const std::vector<std::uint8_t> pixels = backend_->ReadRenderTarget(*target_);
    // 100 cells of 4 bytes make 400, rows packed without padding, which is what lets cell * 4
    // index the pixels below. The assertion stops before a short buffer is read past its end.
    ASSERT_EQ(pixels.size(), kCells * 4u);
    for (std::uint32_t cell = 0; cell < kCells; ++cell) {
      const std::array<std::uint8_t, 4> want = cell < drawn ? CellColour(cell, frame) : kClear;
      const std::array<std::uint8_t, 4> got{pixels[cell * 4], pixels[cell * 4 + 1], pixels[cell * 4 + 2],
                                            pixels[cell * 4 + 3]};
      EXPECT_EQ(got, want) << "cell " << cell << " of frame " << frame;
    }
  }

  std::unique_ptr<NativeRenderBackend> backend_;
  D3D12Backend* d3d12_ = nullptr;
  Microsoft::WRL::ComPtr<ID3D12PipelineState> state_;
  std::unique_ptr<D3D12Pipeline> plain_;
  std::unique_ptr<D3D12Pipeline> blending_;
  std::unique_ptr<NativeBackendRenderTarget> target_;
};

TEST_F(D3D12ParallelRecorderTest, WorkersReplayTheProducersDrawsOnTheDevice) {
  struct Case {
    std::uint32_t workers;
  };
  for (const Case& c : {Case{2}, Case{4}}) {
    SCOPED_TRACE(c.workers);
    Build(c.workers);
    EXPECT_EQ(backend_->RecorderCount(), 1u);
    EXPECT_FALSE(backend_->HasParallelRecorders());
    // The second frame streams: the first one's size predicts its chunks.
    for (std::uint32_t frame = 0; frame < 2; ++frame) {
      backend_->BeginFrame();
      NativeBackendRecorder& recorder = backend_->Recorder(0);
      // The producer must not be handed a device recorder here, or the draws would bypass capture
      // and the workers.
      EXPECT_EQ(dynamic_cast<D3D12RecorderBase*>(&recorder), nullptr);
      Bind(recorder);
      DrawCells(recorder, 0, kCells, frame);
      backend_->Submit();
      ExpectCells(kCells, frame);
    }
    const NativeBackendStatistics s = backend_->Statistics();
    EXPECT_EQ(s.draws, 2 * kCells);
    EXPECT_EQ(s.batches, 2u);
    EXPECT_EQ(s.serial_flushes, 0u);
    // One bit per worker that took part: 3 for two workers, 15 for four, so an idle worker fails
    // the test.
    EXPECT_EQ(s.worker_mask, (1u << c.workers) - 1);
    EXPECT_GT(s.streamed_jobs, 0u);
    // How many workers overlap depends on scheduling, so only the lower bound can be checked.
    EXPECT_GE(s.max_concurrent, 1u);
    EXPECT_GT(s.constant_uploads, 0u);
    // Gives the next case a fresh back end, whose statistics start from zero.
    TearDown();
  }
}

TEST_F(D3D12ParallelRecorderTest, BadCallsFailAtCaptureWithTheDeviceRecordersTextAndTheBackEndGoesOn) {
  struct Case {
    const char* what;
    // The pipeline is a parameter because the table is filled before Build, and each Build
    // replaces blending_ with a new object.
    std::function<void(NativeBackendRecorder&, D3D12Pipeline& blending)> call;
    const char* message;
  };
  const float bytes[4] = {};
  const NativeByteSpan constants = BytesOf(bytes, sizeof(bytes));
  const std::vector<Case> cases = {
      {"pixel constants past slot 0",
       [&](NativeBackendRecorder& r, D3D12Pipeline&) { r.SetConstants(NativeShaderStage::Pixel, 1, constants); },
       "pixel constant slot 1 is outside the root signature"},
      {"vertex constants past slot 1",
       [&](NativeBackendRecorder& r, D3D12Pipeline&) { r.SetConstants(NativeShaderStage::Vertex, 2, constants); },
       "vertex constant slot 2 is outside the root signature"},
      {"compute constants",
       [&](NativeBackendRecorder& r, D3D12Pipeline&) { r.SetConstants(NativeShaderStage::Compute, 0, constants); },
       "this root signature declares no compute stage"},
      {"a vertex texture",
       [](NativeBackendRecorder& r, D3D12Pipeline&) { r.SetTextures(NativeShaderStage::Vertex, 0, nullptr); },
       "this root signature declares no vertex-stage textures"},
      {"a pixel sampler past slot 7",
       [](NativeBackendRecorder& r, D3D12Pipeline&) { r.SetSamplers(NativeShaderStage::Pixel, 8, nullptr); },
       "sampler slot 8 is outside the root signature"},
      {"a blending draw without a blend factor",
       [](NativeBackendRecorder& r, D3D12Pipeline& blending) {
         // Bind sets no blend factor and neither does any other case, so this draw is sure to find
         // none.
         r.SetPipeline(blending);
         r.SetTransientVertices(0, BytesOf(kCoveringTriangle, sizeof(kCoveringTriangle)), 8);
         r.Draw(3, 0);
       },
       "this draw blends against a constant blend factor that was never set"},
  };

  // What the device recorder says, straight.
  Build(0);
  // Kept outside the back end, since the texts are compared after this one is gone.
  std::vector<std::string> device_texts;
  backend_->BeginFrame();
  for (const Case& c : cases) {
    Bind(backend_->Recorder(0));
    device_texts.push_back(ErrorOf([&] { c.call(backend_->Recorder(0), *blending_); }));
  }
  backend_->Submit();
  TearDown();

  Build(4);
  backend_->BeginFrame();
  NativeBackendRecorder& recorder = backend_->Recorder(0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    // Each case starts from full state again; a refused call leaves the frame open, so no new
    // BeginFrame is needed.
    Bind(recorder);
    EXPECT_EQ(ErrorOf([&] { cases[i].call(recorder, *blending_); }), cases[i].message);
    EXPECT_EQ(device_texts[i], cases[i].message);
  }
  // The last case left the blending pipeline bound; this puts plain_ back before the real draws.
  Bind(recorder);
  DrawCells(recorder, 0, kCells, 0);
  backend_->Submit();
  ExpectCells(kCells, 0);
  backend_->BeginFrame();
  backend_->Submit();
  // Exactly 100: the refused blending draw is not counted, and the empty frame adds nothing.
  EXPECT_EQ(backend_->Statistics().draws, kCells);
}

TEST_F(D3D12ParallelRecorderTest, AWorkerFailureMakesTheBackEndRefuseItsFrames) {
  const std::string refusal = "the D3D12 recorder was given a pipeline from another backend";
  for (const Way way : {Way::kScene, Way::kOptions}) {
    SCOPED_TRACE(way == Way::kScene ? "scene back end" : "back end from options");
    Build(2, way);
    // Declared outside the frame because the replay still refers to it after SetPipeline has
    // returned; it lives until after TearDown.
    ForeignPipeline foreign;
    backend_->BeginFrame();
    NativeBackendRecorder& recorder = backend_->Recorder(0);
    Bind(recorder);
    // Replaces the pipeline from Bind, so the 40 draws that follow depend on one the device
    // recorders refuse.
    recorder.SetPipeline(foreign);
    DrawCells(recorder, 0, 40, 0);
    EXPECT_EQ(ErrorOf([&] { backend_->Submit(); }), refusal);
    EXPECT_EQ(ErrorOf([&] { backend_->Recorder(0); }), refusal);
    // The first failure stays in force: later calls of each kind repeat its text instead of
    // complaining about the frame's state.
    EXPECT_EQ(ErrorOf([&] { backend_->Submit(); }), refusal);
    EXPECT_EQ(ErrorOf([&] { backend_->BeginFrame(); }), refusal);
    EXPECT_EQ(ErrorOf([&] { backend_->BeginFrame(); }), refusal);
    TearDown();
  }
}

TEST_F(D3D12ParallelRecorderTest, DestroyingABoundBufferMidFrameFlushesAndForgetsIt) {
  Build(4);
  NativeBackendBufferDesc desc;
  desc.size = sizeof(kCoveringTriangle);
  desc.vertex = true;
  const NativeByteSpan triangle = BytesOf(kCoveringTriangle, sizeof(kCoveringTriangle));
  auto first = backend_->CreateBuffer(desc, triangle);
  // The destruction callback names the object by its own address, which
  // the recorder compares with its interface pointers.
  EXPECT_EQ(static_cast<const void*>(dynamic_cast<D3D12Buffer*>(first.get())),
            static_cast<const void*>(first.get()));

  backend_->BeginFrame();
  NativeBackendRecorder& recorder = backend_->Recorder(0);
  Bind(recorder);
  recorder.SetVertexBuffer(0, *first, 8, 0);
  DrawCells(recorder, 0, 50, 0, false);
  // The saved state now refers to the first buffer too, so forgetting it has to reach the saved
  // states and not just the current one.
  recorder.PushState();
  // The 50 draws captured so far still read this buffer, so they must be flushed before it goes;
  // that is the first batch.
  first.reset();
  EXPECT_EQ(backend_->Statistics().batches, 1u);
  // May be placed at the address the first buffer had, so a remembered pointer could not be told
  // from this new one.
  auto second = backend_->CreateBuffer(desc, triangle);
  recorder.SetVertexBuffer(0, *second, 8, 0);
  // There is no second Bind: target, pipeline and constants must carry over the flush, and the
  // clear must not run again or cells 0 to 49 would be lost.
  DrawCells(recorder, 50, 50, 0, false);
  recorder.PopState();
  // The popped state had the destroyed buffer in slot 0, so the slot needs a live one before the
  // next draw.
  recorder.SetVertexBuffer(0, *second, 8, 0);
  // Draws cell 99 again in the same colour: the picture is unchanged, but the count rises to 50 +
  // 50 + 1 = 101.
  DrawCells(recorder, 99, 1, 0, false);
  backend_->Submit();
  ExpectCells(kCells, 0);
  const NativeBackendStatistics s = backend_->Statistics();
  EXPECT_EQ(s.draws, kCells + 1);
  EXPECT_EQ(s.batches, 2u);
}

}  // namespace
}  // namespace qel::native
