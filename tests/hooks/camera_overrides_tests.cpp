#include "native_graphics/hooks/scene/camera_overrides.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "guest_records.h"
#include "guest_records_render_objects.h"
#include "guest_records_scene_draw.h"
#include "hooks/scene_hooks_test_world.h"
#include "native_graphics/bridge/guest_reader.h"
#include "scene/box_scene_view.h"
#include "test_support/log_capture.h"

namespace qel::native::scene_hooks_test {
namespace {

using namespace demo;

constexpr std::uint32_t kCamera = kDemoCameraAddress;

class CameraOverridesTest : public SceneHooksTest {
 protected:
  void SetUp() override {
    SceneHooksTest::SetUp();
    ThisThreadCameraState() = NativeCameraThreadState{};
    SetNativeCameraAspect(NativeAspectMode::kNative, 1920, 1080);
    // The demo's camera step lays the record out, then both routines run.
    Frame(0);
  }
  void TearDown() override {
    FLAGS_qel_native_motion_trace_storage_() = 0;
    FLAGS_qel_native_scene_material_audit_storage_() = false;
    FLAGS_qel_native_scene_transform_audit_storage_() = false;
    ThisThreadCameraState() = NativeCameraThreadState{};
    SceneHooksTest::TearDown();
  }
  // The camera step at `frame` through a scene manager whose frame record
  // says so, then the camera routine from outside the frame step (never
  // blended) and the scene begin.
  void Frame(std::uint32_t frame) {
    SetWord(kManager + kSceneFrameRecordOffset, kRecord);
    SetWord(kRecord + kFrameNumberOffset, frame);
    Run(kGuestDemoCameraStep, kManager);
    CameraCall(kDemoCameraStepReturn);
    Run(kGuestSceneBegin, 0, kCamera);
  }
  float Float(std::uint32_t address) { return std::bit_cast<float>(Word(address)); }
  // The field of view the demo's camera routine last used, from its projection.
  float ProjectedFov() { return 2.0f * std::atan(1.0f / Float(kCamera + kCameraProjectionOffset + 20)); }
  PPCContext CameraCall(std::uint32_t lr) {
    PPCContext ctx{};
    ctx.r3.u64 = kCamera;
    ctx.lr = lr;
    return Call(kGuestCamera, ctx);
  }

  static constexpr std::uint32_t kManager = 0x82310000;
  static constexpr std::uint32_t kRecord = 0x82310100;
};

TEST_F(CameraOverridesTest, TheViewWidensOnlyWhileTheGuestRoutineRuns) {
  EXPECT_NEAR(ProjectedFov(), kDemoCameraFov, 1e-5f);
  SetNativeCameraAspect(NativeAspectMode::kNative, 1280, 960);
  test::LogCapture log;
  Frame(1);
  const float widened = WidenNativeFieldOfView(4.0f / 3.0f, kDemoCameraFov);
  EXPECT_GT(widened, kDemoCameraFov);
  EXPECT_NEAR(ProjectedFov(), widened, 1e-5f);
  EXPECT_EQ(Float(kCamera + kCameraFovOffset), kDemoCameraFov);  // restored
  EXPECT_TRUE(log.Contains("Native camera aspect: camera=0x8202a100 factor=1.3333334"));
  SetNativeCameraAspect(NativeAspectMode::kStretch, 1280, 960);
  Frame(2);
  EXPECT_NEAR(ProjectedFov(), kDemoCameraFov, 1e-5f);
}

TEST_F(CameraOverridesTest, AnUnchangedCameraIsNotWrittenWhileInterpolating) {
  NativeCameraThreadState& state = ThisThreadCameraState();
  state.frame = {true, 1, 10, 0.5f, 1};
  CameraCall(kFrameStepCameraReturn);
  std::vector<std::uint32_t> before;
  for (std::uint32_t i = 0; i < 68; i += 4) before.push_back(Word(kCamera + kCameraMatrixOffset + i));
  state.frame.tick = 11;
  CameraCall(kFrameStepCameraReturn);
  for (std::uint32_t i = 0; i < 68; i += 4) EXPECT_EQ(Word(kCamera + kCameraMatrixOffset + i), before[i / 4]);
  EXPECT_EQ(state.interpolation.size(), 1u);
  // A call from elsewhere forgets the camera's history.
  CameraCall(0x82000000);
  EXPECT_TRUE(state.interpolation.empty());
}

TEST_F(CameraOverridesTest, AMovedCameraIsBlendedForTheRoutineAndRestored) {
  NativeCameraThreadState& state = ThisThreadCameraState();
  state.frame = {true, 1, 10, 0.5f, 1};
  CameraCall(kFrameStepCameraReturn);
  const float x0 = Float(kCamera + kCameraMatrixOffset + 48);
  SetWord(kCamera + kCameraMatrixOffset + 48, std::bit_cast<std::uint32_t>(x0 + 2.0f));
  state.frame.tick = 11;
  CameraCall(kFrameStepCameraReturn);
  // The view's translation follows the blended eye, the record keeps its own.
  EXPECT_EQ(Float(kCamera + kCameraMatrixOffset + 48), x0 + 2.0f);
  const float view_x = Float(kCamera + kCameraViewOffset + 48);
  Frame(0);
  const float unblended = Float(kCamera + kCameraViewOffset + 48);
  EXPECT_NE(view_x, unblended);
  // More than one step since the last render snaps.
  state.frame = {true, 2, 12, 0.5f, 1};
  SetWord(kCamera + kCameraMatrixOffset + 48, std::bit_cast<std::uint32_t>(x0 + 4.0f));
  CameraCall(kFrameStepCameraReturn);
  EXPECT_EQ(state.interpolation.at(kCamera).previous.matrix[12], x0 + 4.0f);
}

TEST_F(CameraOverridesTest, TheMotionTraceLogsTheFirstTwoSceneBegins) {
  FLAGS_qel_native_motion_trace_storage_() = 2;
  test::LogCapture log;
  for (int i = 0; i < 3; ++i) Frame(static_cast<std::uint32_t>(i));
  EXPECT_TRUE(log.Contains("Native motion trace: seq=1 "));
  EXPECT_TRUE(log.Contains("Native motion trace: seq=2 "));
  EXPECT_FALSE(log.Contains("Native motion trace: seq=3 "));
  EXPECT_TRUE(log.Contains("scene=0x8202a100 viewport=0 matrix32="));
}

TEST_F(CameraOverridesTest, ThePublishedCameraIsPreferredAndAudited) {
  FLAGS_qel_native_scene_material_audit_storage_() = true;
  NativeCameraThreadState& state = ThisThreadCameraState();
  Frame(3);
  EXPECT_TRUE(state.slot_valid);
  EXPECT_EQ(state.slot.view[12], Float(kCamera + kCameraViewOffset + 48));
  auto table = std::make_shared<NativeScenePassCameraMap>();
  NativeScenePassCamera published = state.slot;
  published.view[0] = 42.0f;
  (*table)[kCamera] = published;
  state.published = table;
  test::LogCapture log;
  Run(kGuestSceneBegin, 0, kCamera);
  EXPECT_EQ(state.slot.view[0], 42.0f);
  EXPECT_TRUE(log.Contains("Native published camera: reads="));
  FLAGS_qel_native_scene_transform_audit_storage_() = true;
  const int before = Calls(kGuestSceneBegin);
  Run(kGuestSceneBegin, 0, kCamera);
  EXPECT_TRUE(log.Contains("Native published camera mismatch: scene=0x8202a100"));
  EXPECT_EQ(Calls(kGuestSceneBegin), before + 1);  // the guest's routine still ran
  (*table).clear();
  Run(kGuestSceneBegin, 0, kCamera);
  EXPECT_TRUE(log.Contains("Native camera publication fallback: scene=0x8202a100 misses="));
}

// A blend is logged (sampled), so a run shows that its cameras blend.
TEST_F(CameraOverridesTest, ABlendedCameraIsLogged) {
  NativeCameraThreadState& state = ThisThreadCameraState();
  state.frame = {true, 1, 10, 0.5f, 1};
  CameraCall(kFrameStepCameraReturn);
  const float x0 = Float(kCamera + kCameraMatrixOffset + 48);
  SetWord(kCamera + kCameraMatrixOffset + 48, std::bit_cast<std::uint32_t>(x0 + 2.0f));
  state.frame.tick = 11;
  test::LogCapture log;
  CameraCall(kFrameStepCameraReturn);
  EXPECT_TRUE(log.Contains("Native camera blend: camera=0x8202a100 tick=11 alpha=0.5 blends=")) << log.Text();
}

// The demo's frames as its frame step makes them: the camera step moves the
// record, the frame step's own camera call blends it. The second render
// within a tick finds the camera moved within the tick and starts again from
// it; the render a tick later blends from there. Nothing else calls the
// camera routine in between to drop its history.
TEST_F(CameraOverridesTest, TheDemosFrameStepBlendsItsCirclingCamera) {
  NativeCameraThreadState& state = ThisThreadCameraState();
  test::LogCapture log;
  const NativeFrameInterpolation frames[] = {{true, 1, 10, 0.25f, 1}, {true, 0, 10, 0.75f, 1}, {true, 1, 11, 0.5f, 1}};
  for (std::uint32_t frame = 0; frame < std::size(frames); ++frame) {
    state.frame = frames[frame];
    SetWord(kManager + kSceneFrameRecordOffset, kRecord);
    SetWord(kRecord + kFrameNumberOffset, 100 + frame);
    Run(kGuestDemoCameraStep, kManager);
    CameraCall(kFrameStepCameraReturn);
  }
  EXPECT_FALSE(log.Contains("Native camera blend: camera=0x8202a100 tick=10")) << log.Text();
  EXPECT_TRUE(log.Contains("Native camera blend: camera=0x8202a100 tick=11 alpha=0.5 blends=")) << log.Text();
}

// A published view whose matrices hold NaN is the same view bit for bit:
// the audit finds no change and the published copy is used.
TEST_F(CameraOverridesTest, APublishedCameraWithNaNIsUsedAndPassesTheAudit) {
  FLAGS_qel_native_scene_material_audit_storage_() = true;
  FLAGS_qel_native_scene_transform_audit_storage_() = true;
  SetWord(kCamera + kCameraViewOffset + 4, 0x7FC00001);
  NativeCameraThreadState& state = ThisThreadCameraState();
  const GuestReader reader(base());
  auto table = std::make_shared<NativeScenePassCameraMap>();
  (*table)[kCamera] = ReadGuestCameraMatrices(reader, kCamera);
  state.published = table;
  test::LogCapture log;
  Run(kGuestSceneBegin, 0, kCamera);
  EXPECT_FALSE(log.Contains("Native published camera mismatch")) << log.Text();
  EXPECT_FALSE(log.Contains("Native camera publication fallback")) << log.Text();
  EXPECT_EQ(std::bit_cast<std::uint32_t>(state.slot.view[1]), 0x7FC00001u);
}

TEST_F(CameraOverridesTest, CameraMatricesPastTheAddressSpaceAreRefused) {
  const GuestReader reader(base());
  std::string error;
  try {
    ReadGuestCameraMatrices(reader, 0xFFFFFF80u);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "guest shader reference overflow");
  EXPECT_EQ(ReadGuestCameraMatrices(reader, kCamera).view[12], Float(kCamera + kCameraViewOffset + 48));
}

TEST_F(CameraOverridesTest, RandomCameraWordsNeverCrashAndAreRestored) {
  SetNativeCameraAspect(NativeAspectMode::kNative, 1280, 960);
  std::mt19937 random(34);
  const std::uint32_t specials[] = {0x7FC00000, 0x7F800000, 0xFF800000, 0x80000000, 0, 0x40490FDB, 0x00000001};
  NativeCameraThreadState& state = ThisThreadCameraState();
  for (int round = 0; round < 200; ++round) {
    for (std::uint32_t offset = kCameraMatrixOffset; offset < kCameraViewportOffset + 8; offset += 4) {
      SetWord(kCamera + offset,
              random() % 3 == 0 ? specials[random() % std::size(specials)] : static_cast<std::uint32_t>(random()));
    }
    if (round % 2 == 0) {
      SetWord(kCamera + kCameraViewportOffset, std::bit_cast<std::uint32_t>(1280.0f));
      SetWord(kCamera + kCameraViewportOffset + 4, std::bit_cast<std::uint32_t>(960.0f));
    }
    std::vector<std::uint32_t> before;
    for (std::uint32_t i = 0; i < 68; i += 4) before.push_back(Word(kCamera + kCameraMatrixOffset + i));
    state.frame = {round % 3 != 0, static_cast<std::uint32_t>(random() % 3), static_cast<std::uint64_t>(round / 2),
                   std::bit_cast<float>(static_cast<std::uint32_t>(random())), 1};
    CameraCall(kFrameStepCameraReturn);
    for (std::uint32_t i = 0; i < 68; i += 4)
      ASSERT_EQ(Word(kCamera + kCameraMatrixOffset + i), before[i / 4]) << round;
  }
}

// Clip x / w and y / w of `point` through `vp`, rows as row vectors.
std::array<float, 2> Projected(const std::array<float, 16>& vp, const std::array<float, 4>& point) {
  std::array<float, 4> clip{};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) clip[c] += point[r] * vp[4 * r + c];
  }
  return {clip[0] / clip[3], clip[1] / clip[3]};
}

std::array<float, 16> Times(const std::array<float, 16>& a, const std::array<float, 16>& b) {
  std::array<float, 16> out{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      for (int k = 0; k < 4; ++k) out[4 * r + c] += a[4 * r + k] * b[4 * k + c];
    }
  }
  return out;
}

// The retained scene's boxes are drawn in their own camera record: the
// camera routine fills it at start and the scene begin publishes it, the
// boxes' view of the device runs, and every box corner lands where that
// view puts it.
TEST_F(CameraOverridesTest, TheBoxCameraPublishesTheBoxesView) {
  BigEndianWriter records;
  WriteDemoSceneDraw(records, kDemoSceneDrawFirstAddress);
  const std::vector<std::uint8_t> bytes = records.Take();
  std::memcpy(Host(kDemoSceneDrawFirstAddress), bytes.data(), bytes.size());
  FLAGS_qel_native_scene_material_audit_storage_() = true;
  PPCContext ctx{};
  ctx.r3.u64 = kDemoBoxCameraAddress;
  Call(kGuestCamera, ctx);
  Run(kGuestSceneBegin, 0, kDemoBoxCameraAddress);
  const NativeCameraThreadState& state = ThisThreadCameraState();
  ASSERT_TRUE(state.slot_valid);
  EXPECT_EQ(Word(kDemoLastSceneCameraWord), kDemoBoxCameraAddress);
  const NativeSceneView expected = BoxSceneView(1280, 720);
  const std::array<float, 16> want = Times(expected.view, expected.projection);
  EXPECT_EQ(Times(state.slot.view, state.slot.projection), state.slot.view_projection);
  EXPECT_EQ(state.slot.view, expected.view);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(state.slot.projection[i], expected.projection[i], 1e-6f) << i;
  for (std::uint32_t box = 0; box < kDemoBoxInstances; ++box) {
    const std::array<float, 16> world = DemoBoxInstanceWorld(box, 30);
    for (int corner = 0; corner < 8; ++corner) {
      const std::array<float, 4> local = {(corner & 1) ? 0.5f : -0.5f, (corner & 2) ? 0.5f : -0.5f,
                                          (corner & 4) ? 0.5f : -0.5f, 1.0f};
      std::array<float, 4> placed{};
      for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) placed[c] += local[r] * world[4 * r + c];
      }
      const std::array<float, 2> got = Projected(state.slot.view_projection, placed);
      const std::array<float, 2> at = Projected(want, placed);
      // A hundredth of a pixel of a 1280 x 720 frame.
      EXPECT_NEAR(got[0], at[0], 2e-5f) << "box " << box << " corner " << corner;
      EXPECT_NEAR(got[1], at[1], 3e-5f) << "box " << box << " corner " << corner;
    }
  }
}

}  // namespace
}  // namespace qel::native::scene_hooks_test
