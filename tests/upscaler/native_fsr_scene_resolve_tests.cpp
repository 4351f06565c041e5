/*
 * Drives the scene resolve through its two steps with fakes. Arm chooses a render size and
 * prepares the upscaler for a frame; Resolve then dispatches the upscaler if the frame was armed
 * for that owner, or uses the plain resolve, and registers the resulting texture under the guest
 * destination address. An armed frame that is armed again or disarmed before its resolve counts as
 * dropped. The fakes record their calls, while a captured log and a clock set by the test make log
 * lines and frame times exact.
 */
#include "native_graphics/upscaler/native_fsr_scene_resolve.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/presentation/native_fidelityfx.h"
#include "test_support/fake_render_backend.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

struct FakeTexture final : NativeBackendTexture {
  std::uint32_t Width() const override { return 1280; }
  std::uint32_t Height() const override { return 720; }
};

struct FakeDepth final : NativeBackendRenderTarget {
  explicit FakeDepth(NativeBackendTexture* texture) : texture(texture) {}
  std::uint32_t Width() const override { return 1280; }
  std::uint32_t Height() const override { return 720; }
  NativeBackendTexture* Texture() override { return texture; }
  // Not owned. Null makes the scene's depth count as unsampled, which one of the refusal rows
  // relies on.
  NativeBackendTexture* texture;
};

// Upscaler whose two steps fail on demand, each in its own way: Prepare returns false with a text,
// Dispatch throws. Either happens while the matching error string is not empty.
class FakeUpscaler final : public NativeFsrUpscaling {
 public:
  bool Prepare(NativeRenderBackend&, std::uint32_t rw, std::uint32_t rh, std::uint32_t dw, std::uint32_t dh,
               std::uint32_t, std::string* error) override {
    // Recorded before the error check, so failed attempts are listed too and an empty list proves
    // that Prepare was not reached.
    prepared.push_back({rw, rh});
    if (!prepare_error.empty()) {
      *error = prepare_error;
      return false;
    }
    // Has to be compared before the sizes below are replaced. The stored size starts as 0x0, so
    // the first successful Prepare counts as fresh.
    fresh = render_width != rw || render_height != rh;
    render_width = rw;
    render_height = rh;
    display_width = dw;
    display_height = dh;
    return true;
  }
  // Uses 18 phases whatever the mode, which is the count for a ratio of 1.5: 8 * 1.5 * 1.5.
  NativeFsrPixelJitter JitterOffset(std::int32_t index) const override { return NativeFsrJitter(index, 18); }
  void Dispatch(NativeRenderBackend&, NativeBackendRecorder&, const NativeFsrDispatchInputs& inputs) override {
    // Throws before recording, so the dispatched list holds successful dispatches alone.
    if (!dispatch_error.empty()) throw std::runtime_error(dispatch_error);
    dispatched.push_back(inputs);
  }
  std::shared_ptr<NativeBackendTexture> Output() const override { return output; }
  std::int32_t JitterPhaseCount() const override { return 18; }
  bool PhasesFromProvider() const override { return false; }
  bool Fresh() const override { return fresh; }
  std::uint64_t GpuMemory() const override { return 3 * 1048576; }
  std::string ProviderName() const override { return "fake"; }
  std::uint64_t ContextsCreated() const override { return 1; }
  std::size_t RetiredCount() const override { return 0; }
  std::uint32_t RenderWidth() const override { return render_width; }
  std::uint32_t RenderHeight() const override { return render_height; }
  std::uint32_t DisplayWidth() const override { return display_width; }
  std::uint32_t DisplayHeight() const override { return display_height; }

  std::string prepare_error;
  std::string dispatch_error;
  bool fresh = false;
  std::uint32_t render_width = 0, render_height = 0, display_width = 0, display_height = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> prepared;
  std::vector<NativeFsrDispatchInputs> dispatched;
  std::shared_ptr<NativeBackendTexture> output = std::make_shared<FakeTexture>();
};

// Guest addresses made up for the tests. The word at owner + 104 holds the address of the
// destination texture.
constexpr std::uint32_t kOwner = 0x82000000;
constexpr std::uint32_t kDestination = 0x40100000;

// Scene data that starts out valid for a resolve; a test spoils one part of it to reach a certain
// refusal or error.
class FakeSources final : public NativeSceneResolveSources {
 public:
  FakeSources() {
    // The surface points at members of this same object, so a copy of a FakeSources would still
    // refer to the original.
    surface.texture = &colour;
    surface.width = 1280;
    surface.height = 720;
    surface.format = 10;
    surface.initialized = true;
    surface.depth = &depth;
    words[kOwner + 104] = kDestination;
    // The resolve demands this format and the full scene size of its destination; changing either
    // one makes it throw.
    textures[kDestination] = {kNativeGuestHdrTextureFormat, 1280, 720};
  }
  NativeSceneSurface* Surface(std::uint32_t owner) override { return surfaces_missing || owner == 0 ? nullptr : &surface; }
  // An address that was not set is added to the map and reads as 0, so an unknown owner yields
  // destination 0.
  std::uint32_t ReadGuestWord(std::uint32_t address) override { return words[address]; }
  std::optional<NativeGuestTextureFacts> GuestTexture(std::uint32_t address) override {
    const auto found = textures.find(address);
    if (found == textures.end()) return std::nullopt;
    return found->second;
  }
  void UnbindD3D11ShaderResources() override { ++unbinds; }
  void RecordSurfaceResolve(NativeSceneSurface&, NativeBackendRecorder&) override { ++resolves; }
  void ForgetRecorderState() override { ++forgets; }
  void RegisterNativeTexture(std::uint32_t guest, std::shared_ptr<NativeBackendTexture> shared,
                             NativeBackendTexture* plain) override {
    // Keeps one address whichever form was given, so a test can compare it with the upscaler's
    // output or with the scene colour.
    registered[guest] = shared ? shared.get() : plain;
  }

  FakeTexture colour;
  FakeTexture depth_texture;
  FakeDepth depth{&depth_texture};
  NativeSceneSurface surface;
  bool surfaces_missing = false;
  std::map<std::uint32_t, std::uint32_t> words;
  std::map<std::uint32_t, NativeGuestTextureFacts> textures;
  std::map<std::uint32_t, NativeBackendTexture*> registered;
  int unbinds = 0, resolves = 0, forgets = 0;
};

// Counts overlapping matches too, because the search goes on one character after each hit: "aa"
// occurs twice in "aaa".
std::size_t Occurrences(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

class NativeFsrSceneResolveTest : public ::testing::Test {
 protected:
  // The clock reads now_ on each call, so a test moves time forward by adding to that member.
  NativeFsrSceneResolveTest() : resolve_(upscaler_, [this] { return now_; }) {
    target_.width = 1280;
    target_.height = 720;
    target_.format = 10;
    target_.depth = &sources_.depth;
    options_.mode_text = "quality";
  }
  // The frame number rises before it is passed, so the first arm is frame 1, as the history reset
  // line in the log shows.
  bool Arm(std::uint32_t owner = kOwner) { return resolve_.Arm(&backend_, options_, owner, target_, ++frame_); }
  void Resolve(std::uint32_t owner = kOwner) { resolve_.Resolve(sources_, &backend_, Recorder(), options_, owner); }
  // The fakes for the upscaler and the sources ignore the recorder, so aligned bytes are enough to
  // give a non-null pointer. Calling a method through it would be undefined.
  NativeBackendRecorder* Recorder() { return reinterpret_cast<NativeBackendRecorder*>(&recorder_storage_); }

  // Declared first, so it is built before the other members and destroyed after them.
  test::LogCapture log_;
  FakeUpscaler upscaler_;
  FakeSources sources_;
  testing::FakeRenderBackend backend_{"d3d12"};
  // Nanoseconds: the start is one second, and adding 33'000'000 later makes a frame of 33 ms.
  std::int64_t now_ = 1'000'000'000;
  // Declared after upscaler_ and now_, which it uses, so both exist before it is built and until
  // after it is destroyed.
  NativeFsrSceneResolve resolve_;
  NativeFsrSceneTarget target_;
  NativeFsrFrameOptions options_;
  std::int64_t frame_ = 0;
  alignas(16) unsigned char recorder_storage_[64]{};
};

TEST_F(NativeFsrSceneResolveTest, ArmsQualityAtTheReducedSizeAndDispatchesInTheResolve) {
  ASSERT_TRUE(Arm());
  // 1280 / 1.5 is 853.33, cut to 853, and 720 / 1.5 is 480.
  EXPECT_EQ(upscaler_.prepared.back(), std::make_pair(853u, 480u));
  EXPECT_TRUE(log_.Contains("FSR context: mode=quality render=853x480 display=1280x720 (ratio 1.50) provider=fake "
                            "flags=HDR|DEPTH_INVERTED|AUTO_EXPOSURE jitter_phases=18 (local) mip_bias="))
      << log_.Text();
  Resolve();
  ASSERT_EQ(upscaler_.dispatched.size(), 1u);
  const NativeFsrDispatchInputs& sent = upscaler_.dispatched[0];
  EXPECT_EQ(sent.colour, &sources_.colour);
  EXPECT_EQ(sent.depth, &sources_.depth);
  EXPECT_EQ(sent.motion_vectors, nullptr);
  EXPECT_TRUE(sent.reset) << "the first frame and no motion vectors";
  // There is no earlier dispatch to measure from, so the time of one frame at 60 Hz is sent, in
  // milliseconds.
  EXPECT_EQ(sent.frame_time_delta, 16.6667f);
  // The scale follows the render width, 853, and not the display width.
  EXPECT_EQ(sent.motion_vector_scale_x, 853.0f);
  EXPECT_EQ(sent.sharpness, 0.2f);
  EXPECT_EQ(sources_.registered[kDestination], upscaler_.output.get()) << "later draws sample the upscaled image";
  EXPECT_EQ(sources_.resolves, 1);
  EXPECT_EQ(sources_.unbinds, 1);
  // Two reasons at once: no history exists yet, and the absence of motion vectors asks for a reset
  // by itself.
  EXPECT_TRUE(log_.Contains("FSR history reset: first+motion (frame=1 count=1)")) << log_.Text();
  EXPECT_TRUE(log_.Contains("FSR dispatch: count=1 mode=quality 853x480 -> 1280x720 jitter=(")) << log_.Text();
  EXPECT_TRUE(log_.Contains("motion=zero near=0.1 far=10000 fov_y=1.0000 (defaults) sharpness=0.20"));
  EXPECT_TRUE(log_.Contains("Native HDR scene resolve: count=1, texture=0x40100000, initialized=true, "
                            "frame_complete=false"));

  // From the second dispatch on, the frame time comes from the clock.
  now_ += 33'000'000;
  ASSERT_TRUE(Arm());
  Resolve();
  ASSERT_EQ(upscaler_.dispatched.size(), 2u);
  EXPECT_FLOAT_EQ(upscaler_.dispatched[1].frame_time_delta, 33.0f);
  EXPECT_EQ(resolve_.Counters().dispatched, 2u);

  // Turning the mode off refuses the frame and logs the totals: two frames armed and both
  // dispatched, so none dropped.
  options_.mode_text = "off";
  EXPECT_FALSE(Arm());
  EXPECT_TRUE(log_.Contains("FSR off (dispatched=2 dropped=0 failures=0)"));
}

TEST(NativeFsrSceneResolveRefusals, WarnOnce) {
  using Set = std::function<void(NativeFsrFrameOptions&, NativeFsrSceneTarget&, FakeSources&)>;
  const struct {
    const char* name;
    Set set;
    // Searched for as a fragment, so a row may give just the start of the logged line.
    const char* line;
  } cases[] = {
      {"not a mode", [](auto& options, auto&, auto&) { options.mode_text = "fast"; },
       "qel_native_fsr=fast is not a mode (off, native_aa, quality, balanced, performance, ultra_performance); FSR "
       "stays off"},
      {"alternate", [](auto& options, auto&, auto&) { options.ab_alternate = true; },
       "FSR disabled: qel_native_ab_alternate is set (validation runs compare unjittered frames)"},
      {"samples", [](auto&, auto& target, auto&) { target.sample_count = 4; },
       "FSR needs a restart: the scene has 4 sample(s) and sampled depth; qel_native_fsr on at startup makes them 1x "
       "and sampled"},
      {"unsampled depth", [](auto&, auto&, auto& sources) { sources.depth.texture = nullptr; },
       "FSR needs a restart: the scene has 1 sample(s) and unsampled depth"},
  };
  testing::FakeRenderBackend backend("d3d12");
  for (const auto& row : cases) {
    // New objects for each row, so a warning already given in one row cannot suppress the one
    // expected in the next.
    FakeUpscaler upscaler;
    FakeSources sources;
    NativeFsrSceneResolve resolve(upscaler);
    test::LogCapture log;
    NativeFsrFrameOptions options;
    options.mode_text = "quality";
    // In order: width, height, format, sample count and depth. One sample and sampled depth are
    // what FSR needs, so the target passes until a row changes it.
    NativeFsrSceneTarget target{1280, 720, 10, 1, &sources.depth};
    row.set(options, target, sources);
    // Three refused frames must leave one line in the log, and none of them may reach the
    // upscaler.
    for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(resolve.Arm(&backend, options, kOwner, target, frame));
    EXPECT_EQ(Occurrences(log.Text(), row.line), 1u) << row.name << ": " << log.Text();
    EXPECT_TRUE(upscaler.prepared.empty()) << row.name;
  }
}

TEST_F(NativeFsrSceneResolveTest, UnavailableLinesAtTheirCadenceWithTheStatus) {
  upscaler_.prepare_error = "not found: C:\\game\\amd_fidelityfx_dx12.dll";
  // A lasting failure must not fill the log: of nine refusals, numbers 1, 2, 3, 4 and 8 are
  // written.
  for (int frame = 0; frame < 9; ++frame) EXPECT_FALSE(Arm());
  for (int count : {1, 2, 3, 4, 8}) {
    EXPECT_TRUE(log_.Contains("FSR unavailable: not found: C:\\game\\amd_fidelityfx_dx12.dll; the scene is drawn at "
                              "the output size 1280x720 without FSR (count=" + std::to_string(count) + ")"))
        << count;
  }
  for (int count : {5, 6, 7, 9}) EXPECT_FALSE(log_.Contains("(count=" + std::to_string(count) + ")")) << count;
  EXPECT_EQ(resolve_.StatusText(), upscaler_.prepare_error);
  // The same text also goes to the process-wide status, the one the settings page reads.
  EXPECT_EQ(NativeFsrStatus(), upscaler_.prepare_error);
}

TEST_F(NativeFsrSceneResolveTest, DroppedFramesAndAnotherOwner) {
  ASSERT_TRUE(Arm());
  // The first frame was not resolved, so arming again gives it up and counts it as dropped.
  ASSERT_TRUE(Arm());
  EXPECT_EQ(resolve_.Counters().dropped, 1u) << "two arms drop one";
  // The other owner needs a valid destination word of its own; without it the address would read
  // as 0 and the resolve would throw.
  sources_.words[kOwner + 0x100 + 104] = kDestination;
  Resolve(kOwner + 0x100);
  EXPECT_TRUE(resolve_.Armed()) << "a resolve for another owner leaves the frame armed";
  EXPECT_TRUE(upscaler_.dispatched.empty());
  EXPECT_EQ(sources_.registered[kDestination], &sources_.colour) << "the plain resolve";
  // The frame left armed by the other owner's resolve is dropped here, which raises the count from
  // 1 to 2.
  resolve_.Disarm();
  EXPECT_EQ(resolve_.Counters().dropped, 2u);
  EXPECT_TRUE(log_.Contains("FSR frame not dispatched: nothing resolved the scene to owner+104 (direct frame or post "
                            "failure; dropped=2)"));
}

// The checks on the surface and destination have to come before the unbind, the recorded resolve
// and the registration, so that a throw leaves nothing half done.
TEST_F(NativeFsrSceneResolveTest, BadDestinationsThrowBeforeAnythingIsRecorded) {
  const struct {
    const char* name;
    std::function<void(FakeSources&)> spoil;
    // 0xFFFFFFA0 + 104 is 0x100000008, which does not fit in 32 bits. It has to be refused, as
    // wrapping would read the word at address 8.
    std::uint32_t owner;
    const char* error;
  } cases[] = {
      {"no surface", [](FakeSources& s) { s.surfaces_missing = true; }, kOwner, "invalid unordered_map<K, T> key"},
      {"+104 overflows", [](FakeSources&) {}, 0xFFFFFFA0u, "guest shader reference overflow"},
      {"destination 0", [](FakeSources& s) { s.words[kOwner + 104] = 0; }, kOwner,
       "scene resolve destination is not the expected full-frame HDR texture"},
      {"unknown", [](FakeSources& s) { s.textures.clear(); }, kOwner,
       "scene resolve destination is not the expected full-frame HDR texture"},
      {"wrong format", [](FakeSources& s) { s.textures[kDestination].format_word = 0x18280186; }, kOwner,
       "scene resolve destination is not the expected full-frame HDR texture"},
      {"wrong size", [](FakeSources& s) { s.textures[kDestination].height = 719; }, kOwner,
       "scene resolve destination is not the expected full-frame HDR texture"},
  };
  for (const auto& row : cases) {
    FakeSources sources;
    row.spoil(sources);
    // Stays "none" if nothing is thrown, so a check that fails to fire shows up as a mismatch of
    // texts.
    std::string error = "none";
    try {
      // No frame is armed in this test, so these checks are shown to guard the plain resolve too.
      resolve_.Resolve(sources, &backend_, Recorder(), options_, row.owner);
    } catch (const std::exception& failure) {
      error = failure.what();
    }
    EXPECT_EQ(error, row.error) << row.name;
    EXPECT_EQ(sources.resolves, 0) << row.name;
    EXPECT_EQ(sources.unbinds, 0) << row.name;
    EXPECT_TRUE(sources.registered.empty()) << row.name;
  }
}

TEST_F(NativeFsrSceneResolveTest, AFailedQualityDispatchLatchesUntilTheModeChanges) {
  ASSERT_TRUE(Arm());
  // Set after Arm, so the frame is prepared at the reduced size and fails in the dispatch alone.
  upscaler_.dispatch_error = "ffxDispatch(upscale) returned 5";
  Resolve();
  EXPECT_EQ(resolve_.Counters().failures, 1u);
  EXPECT_TRUE(resolve_.DisabledAfterFailure());
  EXPECT_FALSE(resolve_.Active());
  // The frame is not lost: the same Resolve call catches the error and registers the scene colour
  // in place of the upscaled image.
  EXPECT_EQ(sources_.registered[kDestination], &sources_.colour) << "the plain resolve stands in";
  EXPECT_TRUE(log_.Contains("FSR dispatch failed, the plain resolve is used: ffxDispatch(upscale) returned 5 "
                            "(failures=1)"));
  EXPECT_TRUE(log_.Contains("FSR upscaling (quality) disabled after a failed dispatch: the scene is drawn at the "
                            "output size 1280x720 until the mode changes"));
  EXPECT_EQ(resolve_.StatusText(), "upscaling failed (ffxDispatch(upscale) returned 5), drawn at full resolution");

  // With the error gone the upscaler would work again, so what follows shows the latch itself and
  // not a second failure.
  upscaler_.dispatch_error.clear();
  ASSERT_TRUE(Arm());
  // Arming still succeeds in quality mode, but at ratio 1, so even a frame that falls back to the
  // plain resolve has full resolution.
  EXPECT_EQ(upscaler_.prepared.back(), std::make_pair(1280u, 720u)) << "drawn at the display size";
  EXPECT_EQ(resolve_.StatusText(), "upscaling failed (ffxDispatch(upscale) returned 5), drawn at full resolution")
      << "the status stays while disabled";
  options_.mode_text = "balanced";
  ASSERT_TRUE(Arm());
  // The changed mode clears the latch: 1280 / 1.7 is 752.9 and 720 / 1.7 is 423.5, both cut to
  // whole pixels.
  EXPECT_EQ(upscaler_.prepared.back(), std::make_pair(752u, 423u)) << "a new mode arms reduced again";
  EXPECT_FALSE(resolve_.DisabledAfterFailure());
  EXPECT_EQ(resolve_.StatusText(), "");
}

}  // namespace
}  // namespace qel::native
