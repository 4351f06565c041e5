// The motion-vector debug view on Direct3D 11: its pixels over the output,
// as motion colour (mode 1) and as the history mask (mode 2), match the
// colours computed from the motion target read back in the same frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "native_graphics/backend/d3d11/native_d3d11_backend.h"
#include "native_graphics/backend/native_backend_registry.h"
#include "native_graphics/post/native_motion_vector_pass.h"
#include "native_graphics/resources/native_depth_target.h"
#include "post/native_motion_read_back.h"

namespace qel::native {
namespace {

using testing::HalfToFloat;
const auto Turned = testing::TurnedMotionCamera;

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 32;
constexpr std::uint32_t kOutputFormat = 28;  // R8G8B8A8_UNORM

int Unorm8(double value) { return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0)); }

class MotionVectorsD3D11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterD3D11Backends();
    device_ = CreateNativeRenderBackend("d3d11").release();
  }
  static void TearDownTestSuite() {
    delete device_;
    device_ = nullptr;
  }
  static inline NativeRenderBackend* device_ = nullptr;
};

TEST_F(MotionVectorsD3D11Test, TheDebugViewShowsTheReadBackMotionAndTheHistoryMask) {
  ASSERT_NE(device_, nullptr);
  NativeMotionVectors state;
  NativeDepthTarget depth(*device_, kWidth, kHeight, 40, 1, 0.0f, true);
  ASSERT_NE(depth.target->Texture(), nullptr);
  NativeBackendTextureDesc desc;
  desc.width = kWidth;
  desc.height = kHeight;
  desc.format = kOutputFormat;
  desc.render_target = true;
  desc.sampled = true;
  std::unique_ptr<NativeBackendRenderTarget> outputs[2] = {device_->CreateRenderTarget(desc),
                                                           device_->CreateRenderTarget(desc)};
  ASSERT_NE(outputs[0], nullptr);
  ASSERT_NE(outputs[1], nullptr);
  // A turn of 10 degrees: the sky moves by a few pixels, and the pixels
  // at the edge the camera turns from were outside the frame before.
  testing::MotionFrames frames;
  frames.width = kWidth;
  frames.height = kHeight;
  frames.cameras = {Turned(0.0), Turned(10.0)};
  const NativeMotionVectorResult result = testing::RecordMotionFrames(*device_, state, depth, frames)[1];
  // Each view over the same motion target in a frame of its own: a
  // frame's one constant buffer per slot is all a view needs.
  for (int mode = 1; mode <= 2; ++mode) {
    device_->BeginFrame();
    RecordNativeMotionVectorDebugView(state, *device_, device_->Recorder(0), *outputs[mode - 1], kOutputFormat, mode,
                                      result, 0);
    device_->Submit();
  }
  ASSERT_FALSE(result.reset);
  ASSERT_NE(result.motion_texture, nullptr);
  const std::vector<std::uint8_t> motion = device_->ReadRenderTarget(*state.resources->target);
  const std::vector<std::uint8_t> colour = device_->ReadRenderTarget(*outputs[0]);
  const std::vector<std::uint8_t> mask = device_->ReadRenderTarget(*outputs[1]);
  const std::size_t bytes = std::size_t{kWidth} * kHeight * 4;
  ASSERT_EQ(motion.size(), bytes);
  ASSERT_EQ(colour.size(), bytes);
  ASSERT_EQ(mask.size(), bytes);
  std::uint32_t held = 0, lost = 0;
  double largest = 0.0;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const std::size_t at = (std::size_t{y} * kWidth + x) * 4;
      std::uint16_t halves[2];
      std::memcpy(halves, motion.data() + at, 4);
      const double mx = HalfToFloat(halves[0]), my = HalfToFloat(halves[1]);
      largest = std::max(largest, std::abs(mx));
      const int want_colour[4] = {Unorm8(0.5 + mx * kWidth / 16.0), Unorm8(0.5 + my * kHeight / 16.0), Unorm8(0.5),
                                  255};
      for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(colour[at + c], want_colour[c], 2) << "motion colour at " << x << "," << y << " channel " << c;
      }
      const double px = (x + 0.5) / kWidth + mx, py = (y + 0.5) / kHeight + my;
      // Previous positions within a hair of the frame's edge can go either way.
      const double edge = std::min({std::abs(px), std::abs(px - 1.0), std::abs(py), std::abs(py - 1.0)});
      if (edge < 1e-3) continue;
      const bool inside = px >= 0.0 && px <= 1.0 && py >= 0.0 && py <= 1.0;
      const int want_mask[4] = {inside ? 0 : Unorm8(0.7), inside ? Unorm8(0.6) : 0, 0, 255};
      for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(mask[at + c], want_mask[c], 1) << "mask at " << x << "," << y << " channel " << c;
      }
      ++(inside ? held : lost);
    }
  }
  EXPECT_GT(largest * kWidth, 2.0) << "the turn moves the sky by more than two pixels";
  EXPECT_GT(held, 0u);
  EXPECT_GT(lost, 0u) << "the edge turned from had no history";
  state.ReleaseResources();
}

}  // namespace
}  // namespace qel::native
