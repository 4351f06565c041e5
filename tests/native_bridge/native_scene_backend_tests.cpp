/*
 * Checks how the scene's back end is created, how frames are opened, split and submitted on it,
 * and how a finished frame is published to the window side. The locked functions run on a local
 * Bridge with a SceneTestBackend, which records what it is asked to do. Publication has two
 * halves: PublishSceneSharedLocked acquires a slot and records a copy into its shared surface, and
 * SubmitSceneFrameLocked later signals the fence and queues the slot or offers the frame to a
 * hand-off. The last tests cover the separately selected draw back end. No other thread uses these
 * bridges, so the tests call the locked functions without taking a lock.
 */
#include "native_graphics/native_scene_backend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/backend/native_backend_registry.h"
#include "scene_test_backend.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using testing::MakeReady;
using testing::SceneTestBackend;
using testing::SceneTestTarget;
using testing::SceneTestTexture;
using testing::ScopedBridgeDevices;
using testing::ScopedBridgeOptions;

// Gives "no error" when nothing is thrown, so a missing exception shows up as a text mismatch.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// A completion that has already finished, for a copy callback that starts no real GPU work and so
// has nothing to wait for.
class DoneCompletion final : public NativeBackendCompletion {
 public:
  bool IsComplete() override { return true; }
};

// Every creation path hands out a SceneTestBackend and notes how it was asked.
struct CreationLog {
  std::vector<std::string> calls;
  SceneTestBackend* last = nullptr;
};

// The hooks append to one list of strings, so a comparison with the expected list checks the
// arguments, the order and the number of calls in one go. The log must outlive the installed
// devices.
NativeBridgeDevices CountingDevices(CreationLog& log) {
  NativeBridgeDevices devices;
  devices.create_d3d12_backend = [&log](bool warp, std::uint32_t workers) {
    log.calls.push_back("d3d12 warp=" + std::to_string(warp) + " workers=" + std::to_string(workers));
    auto backend = std::make_unique<SceneTestBackend>(warp ? "d3d12-warp" : "d3d12");
    log.last = backend.get();
    return std::unique_ptr<NativeRenderBackend>(std::move(backend));
  };
  devices.adopt_d3d11_backend = [&log](Bridge&) {
    log.calls.push_back("adopt");
    auto backend = std::make_unique<SceneTestBackend>("d3d11");
    log.last = backend.get();
    return std::unique_ptr<NativeRenderBackend>(std::move(backend));
  };
  devices.register_d3d11_backends = [&log] { log.calls.push_back("register d3d11"); };
  devices.register_d3d12_backends = [&log] { log.calls.push_back("register d3d12"); };
  devices.set_upload_megabytes = [&log](std::int32_t megabytes) {
    log.calls.push_back("upload " + std::to_string(megabytes));
  };
  return devices;
}

// Registers a back end that none of the device hooks create, so a test can tell the route through
// the registry from the route through the hooks. The static keeps the name from being registered
// twice.
void RegisterTestBackendOnce() {
  static const bool registered = [] {
    RegisterNativeRenderBackend("d3d11-warp", [] {
      return std::unique_ptr<NativeRenderBackend>(std::make_unique<SceneTestBackend>("d3d11-warp"));
    });
    return true;
  }();
  (void)registered;
}

TEST(SceneBackend, RefusesWithoutANameOrADevice) {
  ScopedBridgeOptions options;
  Bridge bridge;
  EXPECT_EQ(ErrorOf([&] { EnsureSceneBackendLocked(bridge); }),
            "the scene's resources were asked for but --qel_native_scene_backend is empty");
  // With the name present the check moves on to the device, so the two refusals have an order:
  // first the empty name, then the missing device.
  bridge.scene_backend_name = "d3d12";
  EXPECT_EQ(ErrorOf([&] { EnsureSceneBackendLocked(bridge); }),
            "the scene's resources were asked for before the renderer had a device");
  EXPECT_EQ(bridge.scene_backend, nullptr);
}

TEST(SceneBackend, IsBuiltByNameOnce) {
  RegisterTestBackendOnce();
  struct Case {
    std::string name;
    std::int32_t workers;
    std::string creation;
    std::string backend_name;
  };
  // The worker counts show the limits that are applied: -3 becomes 0, 4 passes unchanged and 100
  // becomes 32. An empty creation string means that no creation hook is expected, because that
  // name is served by the registry.
  const std::vector<Case> cases = {
      {"d3d11", 4, "adopt", "d3d11"},
      {"d3d12", 4, "d3d12 warp=0 workers=4", "d3d12"},
      {"d3d12-warp", -3, "d3d12 warp=1 workers=0", "d3d12-warp"},
      {"d3d12", 100, "d3d12 warp=0 workers=32", "d3d12"},
      {"d3d11-warp", 4, "", "d3d11-warp"},
  };
  for (const Case& test : cases) {
    ScopedBridgeOptions options;
    FLAGS_qel_native_geometry_workers_storage_() = test.workers;
    FLAGS_qel_native_upload_megabytes_storage_() = 8;
    CreationLog log;
    ScopedBridgeDevices devices(CountingDevices(log));
    Bridge bridge;
    MakeReady(bridge, test.name);
    qel::test::LogCapture capture;
    NativeRenderBackend& backend = EnsureSceneBackendLocked(bridge);
    // The second request must return the same object. As the whole call list is compared below, a
    // repeated registration or creation would fail the test too.
    EXPECT_EQ(&EnsureSceneBackendLocked(bridge), &backend) << test.name;
    EXPECT_EQ(backend.Name(), test.backend_name);
    // The flag asks for 8 megabytes, but the hook must receive 16, the lower bound. The limit must
    // also arrive before a back end is created, as the order of the list shows.
    std::vector<std::string> expected = {"register d3d11", "upload 16", "register d3d12"};
    if (!test.creation.empty()) expected.push_back(test.creation);
    EXPECT_EQ(log.calls, expected) << test.name;
    EXPECT_TRUE(capture.Contains("Native scene backend ready: name=" + test.backend_name +
                                 "; selected by --qel_native_scene_backend=" + test.name))
        << capture.Text();
  }
}

TEST(SceneBackend, LogsCachesAndValidationWhenBuilt) {
  ScopedBridgeOptions options;
  CreationLog log;
  NativeBridgeDevices devices = CountingDevices(log);
  // Replaces just this hook, so the back end starts out with a cache report and two validation
  // messages that the creation code has to pick up.
  devices.create_d3d12_backend = [](bool, std::uint32_t) {
    auto backend = std::make_unique<SceneTestBackend>("d3d12");
    backend->report = "pipelines=3";
    backend->validation = {"first", "second"};
    return std::unique_ptr<NativeRenderBackend>(std::move(backend));
  };
  ScopedBridgeDevices installed(std::move(devices));
  Bridge bridge;
  MakeReady(bridge, "d3d12");
  qel::test::LogCapture capture;
  EnsureSceneBackendLocked(bridge);
  EXPECT_TRUE(capture.Contains("A separate device: every draw path"));
  EXPECT_TRUE(capture.Contains("Native scene caches: pipelines=3"));
  // Searching for both lines joined by a newline checks that each message gets its own line, in
  // order and with nothing logged in between.
  EXPECT_TRUE(capture.Contains("Native scene backend validation: first\nNative scene backend validation: second"));
}

TEST(SceneFrame, OpensLazilyAndSplitsAtTheLimit) {
  struct Case {
    std::int32_t limit;
    std::uint64_t begun;
    std::uint64_t splits;
    std::uint64_t operations_in_open_frame;
  };
  // Five recorder requests each.
  const std::vector<Case> cases = {
      {0, 1, 0, 5}, {-4, 1, 0, 5}, {1, 5, 4, 1}, {2, 3, 2, 1}, {5, 1, 0, 5},
  };
  for (const Case& test : cases) {
    ScopedBridgeOptions options;
    FLAGS_qel_native_frame_operations_storage_() = test.limit;
    Bridge bridge;
    auto backend = std::make_shared<SceneTestBackend>();
    bridge.scene_backend = backend;
    // Submitting without an open frame must do nothing, not even begin a frame.
    SubmitSceneFrameLocked(bridge);
    EXPECT_EQ(backend->submitted, 0u) << "no frame is open yet";
    EXPECT_EQ(backend->begun, 0u);
    // With limit 2, requests 1 and 2 share a frame, request 3 submits it and opens another, and
    // request 5 opens a third: 3 begun, 2 splits, 1 operation in the open frame. The split comes
    // before the request that would exceed the limit, so limit 5 gives none, and 0 or a negative
    // limit means no splitting.
    for (int request = 0; request < 5; ++request) SceneRecorderLocked(bridge).Draw(3, 0);
    EXPECT_EQ(backend->begun, test.begun) << test.limit;
    EXPECT_EQ(bridge.frames_begun, test.begun);
    EXPECT_EQ(bridge.frame_splits, test.splits);
    EXPECT_EQ(backend->submitted, test.splits);
    EXPECT_EQ(bridge.frame_operations, test.operations_in_open_frame);
    EXPECT_EQ(backend->recorder.draws, 5u);
    EXPECT_TRUE(bridge.frame_open);
    // A submission raises the epoch by one, so state bound during the old frame can be recognised
    // as stale in the next.
    const std::uint64_t epoch = bridge.bound_state_epoch;
    SubmitSceneFrameLocked(bridge);
    EXPECT_FALSE(bridge.frame_open);
    EXPECT_EQ(bridge.bound_state_epoch, epoch + 1);
    EXPECT_EQ(backend->submitted, test.splits + 1);
  }
}

TEST(SceneFrame, HandsOutTheTapPointedAtRecorderZero) {
  ScopedBridgeOptions options;
  Bridge bridge;
  auto backend = std::make_shared<SceneTestBackend>();
  bridge.scene_backend = backend;
  testing::ForwardingTap tap;
  backend->recorder_tap = &tap;
  NativeBackendRecorder& recorder = SceneRecorderLocked(bridge);
  // Callers must get the tap and not the recorder behind it, or their calls would bypass it. Its
  // target has to be set by then, since that is where it forwards to.
  EXPECT_EQ(&recorder, &tap);
  EXPECT_EQ(tap.target, &backend->recorder);
}

TEST(SceneFrame, ReleasesRetainedObjectsAfterSubmission) {
  ScopedBridgeOptions options;
  Bridge bridge;
  bridge.scene_backend = std::make_shared<SceneTestBackend>();
  SceneRecorderLocked(bridge);
  auto retained = std::make_shared<int>(7);
  bridge.frame_retained.push_back(retained);
  std::weak_ptr<int> watch = retained;
  // Drops the test's own reference, which leaves frame_retained as the last owner. The weak
  // pointer then expires exactly when the submission lets go of the object.
  retained.reset();
  SubmitSceneFrameLocked(bridge);
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(bridge.frame_retained.empty());
}

TEST(SceneFrame, WritesStatisticsForTheFirstFrames) {
  ScopedBridgeOptions options;
  Bridge bridge;
  bridge.scene_backend = std::make_shared<SceneTestBackend>();
  for (std::uint64_t frame = 1; frame <= 4; ++frame) {
    qel::test::LogCapture capture;
    SceneRecorderLocked(bridge);
    SubmitSceneFrameLocked(bridge);
    // The statistics appear for frames 1 to 3, and frame 4 must be silent. A new capture per
    // iteration keeps the earlier lines out of the check.
    const bool expected = frame < 4;
    EXPECT_EQ(capture.Contains("Native scene backend spend: frames=" + std::to_string(frame) +
                               ", splits=0, "
                               "operations_last_frame=1,"),
              expected)
        << capture.Text();
    EXPECT_EQ(capture.Contains("Native first-use caches: pipelines prebuilt=0 (0.0 ms)"), expected);
    EXPECT_EQ(capture.Contains("Native geometry workers: draws=0"), expected);
  }
}

// One open bridge with an 8x4 RGBA8 output ready to publish. The output keeps a plain pointer to
// the target member, so a test that swaps the target has to keep the new one alive for as long as
// it publishes.
class ScenePublication : public ::testing::Test {
 protected:
  ScenePublication() {
    bridge.scene_backend = backend;
    output.target = &target;
    output.format = kNativeFormatRgba8Unorm;
    output.width = 8;
    output.height = 4;
  }

  ScopedBridgeOptions options;
  Bridge bridge;
  std::shared_ptr<SceneTestBackend> backend = std::make_shared<SceneTestBackend>("d3d12");
  SceneTestTarget target{8, 4};
  NativeSceneOutput output;
};

TEST_F(ScenePublication, PublishSignalsAndQueuesAtSubmission) {
  NativeDisplayGamma gamma;
  gamma.mode = 1;
  // A value in the last entry of the last ramp: a copy that is cut short anywhere on the way to
  // the consumer would lose it.
  gamma.ramp[2][255] = 0xFFC0;
  bridge.captured_gamma = gamma;
  qel::test::LogCapture capture;
  PublishSceneSharedLocked(bridge, output, NativeFrameKind::Scene);
  ASSERT_TRUE(bridge.acquired_slot.has_value());
  // Remembered now, because the submission clears acquired_slot while the slot itself moves on to
  // Queued.
  const std::size_t slot = *bridge.acquired_slot;
  EXPECT_EQ(bridge.presentation_queue.StateOf(slot), NativePresentationFrameQueue::SlotState::Acquired);
  EXPECT_TRUE(bridge.publish_pending);
  ASSERT_EQ(backend->recorder.copies.size(), 1u);
  EXPECT_EQ(backend->recorder.copies[0].source_target, &target);
  EXPECT_EQ(backend->recorder.copies[0].destination, bridge.slot_textures[slot].get());
  EXPECT_TRUE(capture.Contains("Native scene frame sharing: 8x4 format=28 on the d3d12 backend"));
  EXPECT_EQ(backend->signals, 0u) << "the hand-over waits for the submission";

  SubmitSceneFrameLocked(bridge);
  EXPECT_EQ(backend->signals, 1u);
  EXPECT_FALSE(bridge.publish_pending);
  EXPECT_FALSE(bridge.acquired_slot.has_value());
  EXPECT_EQ(bridge.published_frames, 1u);
  EXPECT_EQ(bridge.presentation_queue.StateOf(slot), NativePresentationFrameQueue::SlotState::Queued);

  std::optional<NativeBackendPublishedFrame> seen;
  // Plays the consumer: the callback receives the frame as the window side would and answers with
  // a finished copy.
  ASSERT_TRUE(bridge.presentation_queue.CopyNext(
      0,
      [&](const NativeBackendPublishedFrame& frame) {
        seen = frame;
        return NativeBackendFrameCopied{nullptr, 0, std::make_shared<DoneCompletion>()};
      },
      nullptr, true));
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->texture_handle, bridge.slot_surfaces[slot]->TextureHandle());
  EXPECT_EQ(seen->fence_handle, bridge.slot_surfaces[slot]->FenceHandle());
  // The fence was signalled once, so the consumer has to wait for 1. Sequence and generation are 1
  // as well, for the first frame on the first surface of this slot.
  EXPECT_EQ(seen->fence_value, 1u);
  EXPECT_EQ(seen->sequence, 1u);
  EXPECT_EQ(seen->generation, 1u);
  EXPECT_EQ(seen->width, 8u);
  EXPECT_EQ(seen->height, 4u);
  // The numeric value of the RGBA8 format in DXGI, which the consumer needs to open the shared
  // texture.
  EXPECT_EQ(seen->format, 28u);
  ASSERT_TRUE(seen->gamma.has_value());
  EXPECT_EQ(seen->gamma->mode, 1u);
  EXPECT_EQ(seen->gamma->ramp[2][255], 0xFFC0);
}

// The frame hand-off of a scene back end other than "d3d12": the submitted
// frame goes to the hand-off, and the back end waits on its snapshot fence.
struct HandoffLog {
  int publications = 0;
  NativeSharedSceneFrame frame;
  NativeFrameKind kind = NativeFrameKind::Scene;
  std::optional<NativeDisplayGamma> gamma;
  // When false, the hook behaves as if there were no hand-off: it returns nothing and does not
  // count the call.
  bool has_handoff = true;
};

NativeBridgeDevices HandoffDevices(HandoffLog& log) {
  NativeBridgeDevices devices;
  devices.publish_shared_frame = [&log](Bridge&, const NativeSharedSceneFrame& frame, NativeFrameKind kind,
                                        const NativeDisplayGamma* gamma) -> std::optional<NativeSharedFenceWait> {
    if (!log.has_handoff) return std::nullopt;
    ++log.publications;
    log.frame = frame;
    log.kind = kind;
    // Copied by value, so that the test does not depend on the pointer after the hook has
    // returned.
    if (gamma != nullptr) log.gamma = *gamma;
    // Arbitrary marks, never used as a real handle. They let the test recognise the same pair in
    // the back end's list of imported fences.
    return NativeSharedFenceWait{reinterpret_cast<NativeSharedHandle>(0x5E5E), 77};
  };
  return devices;
}

TEST_F(ScenePublication, AnotherSceneBackendHandsTheFrameToTheHandoffAndWaitsOnItsCopy) {
  // The fixture's back end still calls itself "d3d12"; it is the option that selects the route
  // through the hand-off.
  FLAGS_qel_native_scene_backend_storage_().Set("d3d12-warp");
  HandoffLog log;
  ScopedBridgeDevices devices(HandoffDevices(log));
  NativeDisplayGamma gamma;
  gamma.mode = 1;
  gamma.ramp[0][3] = 0x1234;
  bridge.captured_gamma = gamma;
  PublishSceneSharedLocked(bridge, output, NativeFrameKind::Movie);
  // Read before the submission, which empties acquired_slot. The surface stays with the slot, so
  // its handles can still be compared afterwards.
  const std::size_t slot = bridge.acquired_slot.value();
  SubmitSceneFrameLocked(bridge);
  ASSERT_EQ(log.publications, 1);
  EXPECT_EQ(log.frame.texture_handle, bridge.slot_surfaces[slot]->TextureHandle());
  EXPECT_EQ(log.frame.fence_handle, bridge.slot_surfaces[slot]->FenceHandle());
  EXPECT_EQ(log.frame.fence_value, 1u);
  EXPECT_EQ(log.frame.width, 8u);
  EXPECT_EQ(log.frame.height, 4u);
  EXPECT_EQ(log.frame.format, 28u);
  EXPECT_EQ(log.kind, NativeFrameKind::Movie);
  ASSERT_TRUE(log.gamma.has_value());
  EXPECT_EQ(log.gamma->ramp[0][3], 0x1234);
  ASSERT_EQ(backend->imported_fences.size(), 1u);
  EXPECT_EQ(backend->imported_fences[0].first, reinterpret_cast<NativeSharedHandle>(0x5E5E));
  EXPECT_EQ(backend->imported_fences[0].second, 77u);
}

TEST_F(ScenePublication, ABackendThatCannotWaitForTheSnapshotCopyFailsTheFrame) {
  FLAGS_qel_native_scene_backend_storage_().Set("d3d11-warp");
  HandoffLog log;
  ScopedBridgeDevices devices(HandoffDevices(log));
  // The hand-off still returns a fence to wait on, but the back end refuses to import it. Going on
  // without the wait could let the next frame draw over a texture that is still being copied, so
  // the submission throws.
  backend->imports_fences = false;
  PublishSceneSharedLocked(bridge, output, NativeFrameKind::Scene);
  qel::test::LogCapture capture;
  EXPECT_EQ(ErrorOf([&] { SubmitSceneFrameLocked(bridge); }),
            "scene backend cannot wait for presentation snapshot copy");
  EXPECT_TRUE(capture.Contains("Native scene frame sharing: scene backend cannot wait for presentation snapshot copy"));
}

// The option is read at submission: "d3d12" consumers take the frame from
// the presentation queue, and without a hand-off nothing is waited on.
TEST_F(ScenePublication, NoHandoffForD3D12OrWithoutOne) {
  HandoffLog log;
  ScopedBridgeDevices devices(HandoffDevices(log));
  for (const bool d3d12 : {true, false}) {
    FLAGS_qel_native_scene_backend_storage_().Set(d3d12 ? "d3d12" : "d3d12-warp");
    // Chosen so that both rounds mean something: with "d3d12" the hook would count a call, so 0
    // proves it was not used, and in the other round it returns no fence, so nothing may be
    // imported.
    log.has_handoff = d3d12;
    PublishSceneSharedLocked(bridge, output, NativeFrameKind::Scene);
    SubmitSceneFrameLocked(bridge);
  }
  EXPECT_EQ(log.publications, 0);
  EXPECT_TRUE(backend->imported_fences.empty());
}

TEST_F(ScenePublication, CopiesFromTheResolveTextureWhenThereIsOne) {
  SceneTestTexture resolved(8, 4);
  // Not RGBA8, and refused when there is no resolve texture. Here the resolve format is the one
  // that has to match.
  output.format = 10;
  output.resolve_texture = &resolved;
  output.resolve_format = kNativeFormatRgba8Unorm;
  PublishSceneSharedLocked(bridge, output, NativeFrameKind::Movie);
  ASSERT_EQ(backend->recorder.copies.size(), 1u);
  EXPECT_EQ(backend->recorder.copies[0].source_texture, &resolved);
  EXPECT_EQ(bridge.publish_kind, NativeFrameKind::Movie);
}

TEST_F(ScenePublication, ReusesTheSlotSurfaceWhileTheSizeHolds) {
  qel::test::LogCapture capture;
  PublishSceneSharedLocked(bridge, output, NativeFrameKind::Scene);
  const std::size_t slot = *bridge.acquired_slot;
  // Publishing again before the submission stays in the acquired slot.
  PublishSceneSharedLocked(bridge, output, NativeFrameKind::Scene);
  EXPECT_EQ(*bridge.acquired_slot, slot);
  EXPECT_EQ(backend->surfaces_created, 1u);
  const std::string text = capture.Text();
  // The first and the last occurrence coincide, so the line was not logged a second time for the
  // repeated publication.
  EXPECT_EQ(text.find("Native scene frame sharing: 8x4"), text.rfind("Native scene frame sharing: 8x4"));

  // A new width makes the slot's surface unusable. It is replaced, and the generation goes from 1
  // to 2, which tells the consumer that the handles it may have opened belong to an older surface.
  output.width = 16;
  SceneTestTarget larger(16, 4);
  output.target = &larger;
  PublishSceneSharedLocked(bridge, output, NativeFrameKind::Scene);
  EXPECT_EQ(backend->surfaces_created, 2u);
  EXPECT_EQ(bridge.slot_generations[slot], 2u);
  EXPECT_EQ(bridge.published_generation, 2u);
}

TEST_F(ScenePublication, DoesNothingForEmptyOutputsOrTheD3D11Backend) {
  struct Case {
    std::string backend_name;
    std::uint32_t width;
    std::uint32_t height;
    bool has_target;
  };
  const std::vector<Case> cases = {
      {"d3d12", 0, 4, true},
      {"d3d12", 8, 0, true},
      {"d3d12", 8, 4, false},
      {"d3d11", 8, 4, true},
  };
  for (const Case& test : cases) {
    // A bridge per case, so that a slot or surface left by one case cannot hide in the next. The
    // last case has a valid size and target, and is skipped purely because of the back end's name.
    Bridge local;
    auto named = std::make_shared<SceneTestBackend>(test.backend_name);
    local.scene_backend = named;
    NativeSceneOutput empty = output;
    empty.width = test.width;
    empty.height = test.height;
    if (!test.has_target) empty.target = nullptr;
    PublishSceneSharedLocked(local, empty, NativeFrameKind::Scene);
    EXPECT_FALSE(local.acquired_slot.has_value()) << test.backend_name << " " << test.width << "x" << test.height;
    EXPECT_FALSE(local.publish_pending);
    EXPECT_EQ(named->surfaces_created, 0u);
  }
}

TEST_F(ScenePublication, RefusesAnOutputThatIsNotRgba8BeforeTakingASlot) {
  output.format = 10;
  EXPECT_EQ(ErrorOf([&] { PublishSceneSharedLocked(bridge, output, NativeFrameKind::Scene); }),
            "native scene publication requires resolved RGBA8 output");
  EXPECT_FALSE(bridge.acquired_slot.has_value());
  // Going over every slot catches one that was acquired and then forgotten when the exception
  // left; it would be lost to later frames.
  for (std::size_t slot = 0; slot < NativePresentationFrameQueue::kSlotCount; ++slot) {
    EXPECT_EQ(bridge.presentation_queue.StateOf(slot), NativePresentationFrameQueue::SlotState::Free);
  }
}

TEST_F(ScenePublication, ABackendThatCannotShareLatchesPublicationOff) {
  backend->shares = false;
  qel::test::LogCapture capture;
  PublishSceneSharedLocked(bridge, output, NativeFrameKind::Scene);
  EXPECT_TRUE(bridge.sharing_unavailable);
  EXPECT_FALSE(bridge.publish_pending);
  EXPECT_TRUE(capture.Contains("Native scene frame sharing: the d3d12 backend cannot create a shared surface"));
  PublishSceneSharedLocked(bridge, output, NativeFrameKind::Scene);
  // The failed attempt is counted as well, so 1 after two publications means that the second
  // stopped at the sharing_unavailable latch.
  EXPECT_EQ(backend->surfaces_created, 1u) << "no later frame tries again";
}

TEST_F(ScenePublication, ASplitBeforeTheCopyQueuesTheEarlierPublicationFirst) {
  // With one operation per frame, the first copy fills its frame and the second request for a
  // recorder submits it. The slot for the second copy must be picked after that request, or it
  // would be the one just queued for the consumer.
  FLAGS_qel_native_frame_operations_storage_() = 1;
  bridge.presentation_queue.SetActive(true);
  PublishSceneSharedLocked(bridge, output, NativeFrameKind::Scene);
  const std::size_t first = *bridge.acquired_slot;
  // This request splits the frame: the first publication is queued, and
  // the second copy goes to a fresh slot.
  PublishSceneSharedLocked(bridge, output, NativeFrameKind::Scene);
  ASSERT_TRUE(bridge.acquired_slot.has_value());
  EXPECT_NE(*bridge.acquired_slot, first);
  EXPECT_EQ(bridge.presentation_queue.StateOf(first), NativePresentationFrameQueue::SlotState::Queued);
  EXPECT_EQ(backend->recorder.copies.back().destination, bridge.slot_textures[*bridge.acquired_slot].get());
  SubmitSceneFrameLocked(bridge);
  EXPECT_EQ(bridge.presentation_queue.QueuedCount(), 2u);
}

TEST_F(ScenePublication, ASubmitFailureReachesThePresentSide) {
  // Publishing first leaves a hand-over pending, so the failure has something to cancel: the slot
  // must not be queued with a fence value that will never be signalled.
  PublishSceneSharedLocked(bridge, output, NativeFrameKind::Scene);
  backend->submit_failure = "device removed";
  qel::test::LogCapture capture;
  EXPECT_EQ(ErrorOf([&] { SubmitSceneFrameLocked(bridge); }), "device removed");
  EXPECT_TRUE(capture.Contains("Native scene frame submit: device removed (frame 1)"));
  EXPECT_FALSE(bridge.publish_pending);
  EXPECT_FALSE(bridge.frame_open);
  bridge.presentation_queue.SetActive(true);
  // The error is stored in the queue and thrown again on the consumer's next copy, so the window
  // side learns the real cause instead of waiting for a frame that never comes.
  EXPECT_EQ(ErrorOf([&] {
              bridge.presentation_queue.CopyNext(
                  0, [](const NativeBackendPublishedFrame&) { return NativeBackendFrameCopied{}; }, nullptr, false);
            }),
            "device removed");
}

TEST(DrawBackend, IsNoneWithoutANameOrADevice) {
  ScopedBridgeOptions options;
  CreationLog log;
  ScopedBridgeDevices devices(CountingDevices(log));
  Bridge bridge;
  FLAGS_qel_native_backend_storage_().Set("d3d12");
  EXPECT_EQ(EnsureBackendLocked(bridge), nullptr) << "no device yet";
  bridge.device_ready = true;
  FLAGS_qel_native_backend_storage_().Set("");
  EXPECT_EQ(EnsureBackendLocked(bridge), nullptr);
  // The list also records registrations, so an empty one shows that both early returns come before
  // any back end is registered.
  EXPECT_TRUE(log.calls.empty());
}

TEST(DrawBackend, IsBuiltOnceAndLogged) {
  RegisterTestBackendOnce();
  ScopedBridgeOptions options;
  CreationLog log;
  ScopedBridgeDevices devices(CountingDevices(log));
  Bridge bridge;
  bridge.device_ready = true;
  // This name comes from the qel_native_backend option, independent of the scene's. No scene name
  // is set here, and the draw back end is still built.
  FLAGS_qel_native_backend_storage_().Set("d3d11-warp");
  qel::test::LogCapture capture;
  NativeRenderBackend* backend = EnsureBackendLocked(bridge);
  ASSERT_NE(backend, nullptr);
  EXPECT_EQ(EnsureBackendLocked(bridge), backend);
  EXPECT_EQ(backend->Name(), "d3d11-warp");
  EXPECT_TRUE(
      capture.Contains("Native render backend ready: name=d3d11-warp, recorders=1, parallel_recording=false; "
                       "selected by --qel_native_backend=d3d11-warp. On its own device"))
      << capture.Text();
}

TEST(DrawBackend, ARefusedNameIsLoggedAndRethrown) {
  ScopedBridgeOptions options;
  CreationLog log;
  ScopedBridgeDevices devices(CountingDevices(log));
  Bridge bridge;
  bridge.device_ready = true;
  FLAGS_qel_native_backend_storage_().Set("vulkan");
  qel::test::LogCapture capture;
  const std::string error = ErrorOf([&] { EnsureBackendLocked(bridge); });
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
  // message is left open, but the log check below needs the full text that was thrown.
  EXPECT_EQ(error.rfind("unknown native render backend 'vulkan'", 0), 0u) << error;
  EXPECT_TRUE(capture.Contains("Native render backend: --qel_native_backend=vulkan was refused: " + error +
                               ". Available: " + JoinNativeBackendNames(RegisteredNativeRenderBackends())))
      << capture.Text();
  // The refused attempt leaves nothing half-built behind in the bridge.
  EXPECT_EQ(bridge.draw_backend, nullptr);
}

}  // namespace
}  // namespace qel::native
