/*
 * Runs NativeBackendHost against a real Direct3D 12 device and a real window, with only
 * cross-device sharing simulated. Publisher puts coloured frames into the bridge's process-wide
 * presentation queue, and a paint, called directly or posted by the ticker to TestDispatcher,
 * takes them out, copies them and draws the overlay on top. Tests then check the host's counters,
 * the copied image, the captured BMP file or the stop reasons gathered by the fixture. Window,
 * back end, queue and sequence counter outlive each test, so the fixture and the tests must undo
 * what they change in them. The test thread plays the UI thread: it owns the window, paints and
 * runs the posted jobs.
 */
#include "native_graphics/presentation/native_backend_host.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backend_host/host_test_backend.h"
#include "kuv/cvar.h"
#include "kuv/cvar_define.h"
#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/native_bridge.h"
#include "test_support/sampled_draws.h"

namespace qel::native {
namespace {

using test::PseudoSharingBackend;
using test::SharedTestFrame;
using test::TestSharedSurface;
using Pixel = std::array<int, 3>;

constexpr std::uint32_t kFrameWidth = 64;
constexpr std::uint32_t kFrameHeight = 48;

// R, G, B, A bytes in memory order.
constexpr std::uint32_t Rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | g << 8 | b << 16 | 0xFFu << 24; }

// A composed image shows as black where sampled draws cannot be checked;
// the copy itself is checked on every system.
bool SampledDrawsWork() { return testing::SampledDrawsCanBeChecked(); }

// One window for the whole process: Wine takes seconds to destroy a window
// that had a swap chain.
HWND TestWindow() {
  // The static initialiser runs once, on the first caller's thread, which then owns the window.
  // Messages reach it only when that same thread pumps them.
  static const HWND window = [] {
    WNDCLASSEXW description{};
    description.cbSize = sizeof(description);
    description.lpfnWndProc = DefWindowProcW;
    description.hInstance = GetModuleHandleW(nullptr);
    description.lpszClassName = L"QelvaneBackendHostTest";
    RegisterClassExW(&description);
    const HWND created = CreateWindowExW(0, L"QelvaneBackendHostTest", L"backend host test", WS_OVERLAPPEDWINDOW, 0, 0,
                                         200, 150, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    // Shows the window without activating it, so a test run does not take the keyboard focus.
    ShowWindow(created, SW_SHOWNOACTIVATE);
    return created;
  }();
  return window;
}

// One back end too: each host attaches its swap chain to the same window.
std::shared_ptr<PseudoSharingBackend> TestBackend() {
  // This static reference keeps the device alive until the process ends, however many hosts and
  // fixtures release theirs.
  static const std::shared_ptr<PseudoSharingBackend> backend =
      std::make_shared<PseudoSharingBackend>(CreateNativeD3D12Backend(false, 0));
  return backend;
}

// The UI thread's queue: the ticker posts here, the test runs the jobs.
class TestDispatcher {
 public:
  NativeBackendHost::Dispatch Function() {
    // The closure shares ownership of the state and does not refer to the dispatcher, so a job
    // posted after the dispatcher is gone still finds a live mutex and queue.
    return [state = state_](std::function<void()> job) {
      std::lock_guard lock(state->mutex);
      state->jobs.push_back(std::move(job));
      return true;
    };
  }
  // Runs what is queued and the window's messages; returns the jobs run.
  int Pump() {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(state_->mutex);
      // Swapping under the lock and running the jobs outside it lets a job post another one
      // without deadlocking on the mutex. That new job waits for the next Pump.
      jobs.swap(state_->jobs);
    }
    for (auto& job : jobs) job();
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    // Window messages are not counted. MeasureLatency takes 0 as its cue to sleep.
    return static_cast<int>(jobs.size());
  }

 private:
  struct State {
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Frame sequences must rise across the process: the queue is the bridge's.
std::uint64_t NextSequence() {
  // Plain and unlocked, so only one thread may publish at a time. The first sequence handed out is
  // 1.
  static std::uint64_t sequence = 0;
  return ++sequence;
}

// Texture handles point into this object's frames_ array, so the host and the queue must be
// finished with them before it is destroyed. The fixture's TearDown sees to that while its members
// are still alive.
class Publisher {
 public:
  // Blocks until a slot is free; returns the frame's sequence.
  std::uint64_t Publish(std::uint32_t rgba, std::uint64_t generation) {
    NativePresentationFrameQueue& queue = BridgeInstance().presentation_queue;
    // An absolute time on the steady clock in nanoseconds, five seconds from now, not a duration.
    const std::int64_t deadline =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count() +
        5'000'000'000;
    const std::size_t slot = queue.AcquireSlot(deadline);
    SharedTestFrame& frame = frames_[slot];
    // The colour is read when the handle is opened, and a generation that is already imported is
    // not opened again. A new colour under an old generation therefore does not show, so tests
    // that check colours keep one colour per generation.
    frame.rgba = rgba;
    NativeBackendPublishedFrame published;
    published.texture_handle = &frame;
    // ImportSharedFence only compares this with null, so any non-null address will do.
    published.fence_handle = &frame;
    published.fence_value = 1;
    published.sequence = NextSequence();
    published.generation = generation;
    published.width = kFrameWidth;
    published.height = kFrameHeight;
    published.format = 28;
    queue.Queue(slot, published, std::make_shared<TestSharedSurface>());
    return published.sequence;
  }

 private:
  std::array<SharedTestFrame, NativePresentationFrameQueue::kSlotCount> frames_{};
};

// Puts both capture options back and deletes the file when the test's scope ends, also when an
// ASSERT or a skip returns early. Tests delete the file beforehand as well, because a capture path
// that already exists stops the host.
struct CaptureOptions {
  std::filesystem::path path;
  bool require_image = false;
  ~CaptureOptions() {
    kuv::cvar::ResetToDefault("qel_native_host_capture");
    kuv::cvar::ResetToDefault("qel_native_host_capture_require_image");
    // The overload with an error code does not throw. An exception leaving this destructor would
    // end the process.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  void Apply() const {
    kuv::cvar::SetFlagByName("qel_native_host_capture", path.string());
    kuv::cvar::SetFlagByName("qel_native_host_capture_require_image", require_image ? "true" : "false");
  }
};

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Blue, green, red of a 24-bit top-down BMP.
Pixel BmpPixel(const std::vector<std::uint8_t>& bmp, std::uint32_t x, std::uint32_t y) {
  // The width sits at byte 18, and the pixels begin at 54, after a 14-byte and a 40-byte header.
  // Rows are padded to a multiple of four: a width of 5 gives 15 bytes, rounded up to 16, so pixel
  // (1, 2) starts at 54 + 2 * 16 + 3 = 89. The result is turned round to red, green, blue, to
  // compare with Pixel values.
  std::uint32_t width = 0;
  std::memcpy(&width, bmp.data() + 18, 4);
  const std::size_t row = (std::size_t{width} * 3 + 3) & ~std::size_t{3};
  const std::size_t at = 54 + y * row + x * 3;
  return {bmp.at(at + 2), bmp.at(at + 1), bmp.at(at)};
}

// GoogleTest builds a new fixture for each test, so counters and reasons start empty, while
// backend_ refers to the one shared back end. SetUp resets only its open count: a test that sets
// refuse_open must clear it again.
class BackendHostTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The callback is global and captures this fixture, so TearDown has to replace it before the
    // fixture dies.
    SetNativeBackendHostStopCallback([this](const std::string& reason) { stop_reasons_.push_back(reason); });
    // The back end serves the whole process: each test counts its own opens.
    backend_->opens = 0;
    // Oldest-first presentation unless a case asks for low latency.
    kuv::cvar::SetFlagByName("qel_low_latency", "false");
  }
  void TearDown() override {
    // The host goes first, because its overlay callback and the stop callback both use this
    // fixture.
    host_.reset();
    kuv::cvar::ResetToDefault("qel_low_latency");
    SetNativeBackendHostStopCallback({});
    // Whatever a test left queued must not reach the next host.
    BridgeInstance().presentation_queue.SetActive(false);
  }

  void CreateHost() {
    // The wrapper looks up overlay_ at each paint, so a test may set it before or after creating
    // the host. It counts and records the size first, so an overlay that throws is counted too.
    host_ = NativeBackendHost::Create(
        TestWindow(), backend_,
        [this](NativeBackendRenderTarget& target) {
          ++overlays_;
          overlay_size_ = {target.Width(), target.Height()};
          if (overlay_) overlay_(target);
        },
        dispatcher_.Function());
  }
  void SetOverlay(std::function<void(NativeBackendRenderTarget&)> overlay) { overlay_ = std::move(overlay); }
  void Paints(int count) {
    for (int i = 0; i < count; ++i) host_->Paint();
  }

  std::shared_ptr<PseudoSharingBackend> backend_ = TestBackend();
  TestDispatcher dispatcher_;
  std::shared_ptr<NativeBackendHost> host_;
  std::function<void(NativeBackendRenderTarget&)> overlay_;
  int overlays_ = 0;
  std::array<std::uint32_t, 2> overlay_size_{};
  std::vector<std::string> stop_reasons_;
  Publisher publisher_;
};

TEST_F(BackendHostTest, CreateRefusesWhatItCannotPaint) {
  HWND foreign = nullptr;
  std::thread([&] {
    foreign = CreateWindowExW(0, L"STATIC", L"foreign", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }).join();
  struct Case {
    const char* name;
    HWND window;
    bool overlay;
    const char* capture_delay;
    const char* expected;
  };
  const char* kOwned = "backend host requires an owned UI-thread window and overlay callback";
  // Each case breaks one condition and keeps the others valid. Three of them share a message, so
  // only the case name tells them apart in a failure.
  const Case cases[] = {
      {"no window", nullptr, true, "0", kOwned},
      {"another thread's window", foreign, true, "0", kOwned},
      {"no overlay", TestWindow(), false, "0", kOwned},
      {"negative capture delay", TestWindow(), true, "-1", "native host capture delay must be nonnegative"},
  };
  for (const Case& c : cases) {
    kuv::cvar::SetFlagByName("qel_native_host_capture_after_ms", c.capture_delay);
    NativeBackendHost::Overlay overlay;
    if (c.overlay) overlay = [](NativeBackendRenderTarget&) {};
    // Stays in place when Create does not throw, so a missing refusal fails the comparison below.
    std::string message = "no error";
    try {
      NativeBackendHost::Create(c.window, backend_, overlay, dispatcher_.Function());
    } catch (const std::runtime_error& error) {
      message = error.what();
    }
    EXPECT_EQ(message, c.expected) << c.name;
  }
  kuv::cvar::ResetToDefault("qel_native_host_capture_after_ms");
}

TEST_F(BackendHostTest, BeforeAnyFrameItPresentsBlackWithTheOverlayAndCapturesOnce) {
  CaptureOptions capture{std::filesystem::temp_directory_path() / "qel_host_black.bmp"};
  std::filesystem::remove(capture.path);
  capture.Apply();
  CreateHost();
  Paints(2);
  EXPECT_FALSE(std::filesystem::exists(capture.path)) << "captures wait for the third paint";
  Paints(2);
  ASSERT_TRUE(std::filesystem::exists(capture.path));
  EXPECT_EQ(host_->paint_count(), 4u);
  EXPECT_EQ(overlays_, 4);
  EXPECT_FALSE(host_->has_image());

  RECT client{};
  GetClientRect(TestWindow(), &client);
  // A client rectangle starts at 0, 0, so its right and bottom are its width and height.
  EXPECT_EQ(overlay_size_[0], static_cast<std::uint32_t>(client.right));
  EXPECT_EQ(overlay_size_[1], static_cast<std::uint32_t>(client.bottom));
  const std::vector<std::uint8_t> bmp = ReadFile(capture.path);
  // Header plus padded rows: a target 183 wide has 549 bytes of pixels in a row, stored as 552.
  ASSERT_EQ(bmp.size(), 54 + ((std::size_t{overlay_size_[0]} * 3 + 3) & ~std::size_t{3}) * overlay_size_[1]);
  // overlay_ is empty in this test, so nothing is drawn over the host's own background.
  EXPECT_EQ(BmpPixel(bmp, overlay_size_[0] / 2, overlay_size_[1] / 2), (Pixel{0, 0, 0}));
  EXPECT_TRUE(stop_reasons_.empty());
}

TEST_F(BackendHostTest, APublishedFrameIsCopiedAndTheOverlayDrawsOverIt) {
  // The second member sets require_image, which holds the capture back until the host has an
  // image.
  CaptureOptions capture{std::filesystem::temp_directory_path() / "qel_host_overlay.bmp", true};
  std::filesystem::remove(capture.path);
  capture.Apply();
  // The overlay clears the whole target: what the capture shows came last.
  overlay_ = [this](NativeBackendRenderTarget& target) {
    backend_->Recorder(0).ClearColor(target, {0.0f, 1.0f, 0.0f, 1.0f});
  };
  CreateHost();
  // Three paints would be enough for a capture without require_image, so the missing file shows
  // that option at work. They also make the queue active before the frames below arrive.
  Paints(3);
  EXPECT_FALSE(std::filesystem::exists(capture.path)) << "the capture waits for an image";

  // Two frames wait before the queue hands out the first.
  publisher_.Publish(Rgba(200, 10, 30), 1);
  const std::uint64_t second = publisher_.Publish(Rgba(200, 10, 30), 1);
  Paints(2);
  EXPECT_TRUE(host_->has_image());
  // Two paints take the two frames in order, so the second is the one on show.
  EXPECT_EQ(host_->sequence(), second);
  EXPECT_EQ(backend_->opens.load(), 1) << "one generation, one open";

  // This reads the host's own copy of the frame, not the composed target, so it holds even where
  // sampled draws do not work. The expected size is 64 * 48 * 4 = 12288 bytes, without row
  // padding.
  const std::vector<std::uint8_t> texels = backend_->ReadTexture(*host_->image());
  ASSERT_EQ(texels.size(), std::size_t{kFrameWidth} * kFrameHeight * 4);
  EXPECT_EQ((Pixel{texels[0], texels[1], texels[2]}), (Pixel{200, 10, 30}));
  ASSERT_TRUE(std::filesystem::exists(capture.path));
  // Any pixel would do, since the overlay cleared all of them to green. The frame's 200, 10, 30
  // here would mean that it was drawn after the overlay.
  EXPECT_EQ(BmpPixel(ReadFile(capture.path), 5, 5), (Pixel{0, 255, 0}));
}

TEST_F(BackendHostTest, TheComposedFrameFillsTheWindow) {
  if (!SampledDrawsWork()) GTEST_SKIP() << testing::SampledDrawsSkipReason();
  CaptureOptions capture{std::filesystem::temp_directory_path() / "qel_host_frame.bmp", true};
  std::filesystem::remove(capture.path);
  capture.Apply();
  kuv::cvar::SetFlagByName("present_letterbox", "false");
  CreateHost();
  // The first paint makes the queue active: before it only the newest frame
  // waits, and the queue hands out the first frame with two waiting.
  Paints(1);
  publisher_.Publish(Rgba(40, 120, 220), 7);
  publisher_.Publish(Rgba(40, 120, 220), 7);
  Paints(3);
  // Reset ahead of the ASSERT, which returns from the test when it fails and would leave the
  // option changed.
  kuv::cvar::ResetToDefault("present_letterbox");
  ASSERT_TRUE(std::filesystem::exists(capture.path));
  EXPECT_EQ(BmpPixel(ReadFile(capture.path), overlay_size_[0] / 2, overlay_size_[1] / 2), (Pixel{40, 120, 220}));
}

TEST_F(BackendHostTest, AFourthSurfaceGenerationEvictsTheSmallest) {
  CreateHost();
  publisher_.Publish(Rgba(1, 2, 3), 10);
  for (std::uint64_t generation : {10, 11, 12, 13, 13, 11}) {
    publisher_.Publish(Rgba(1, 2, 3), generation);
    Paints(1);
  }
  // 10, 11, 12 opened; 13 evicts 10; 11 is still held.
  EXPECT_EQ(backend_->opens.load(), 4);
  // The host keeps three generations at a time, so opening the fourth leaves the count where it
  // was.
  EXPECT_EQ(host_->imported_count(), 3u);
}

TEST_F(BackendHostTest, FailuresStopTheHostAndReportTheirReason) {
  struct Case {
    const char* name;
    std::function<void(BackendHostTest&)> arrange;
    const char* reason;
  };
  const std::filesystem::path existing = std::filesystem::temp_directory_path() / "qel_host_existing.bmp";
  // The temporary stream closes at the end of this statement, so the file is on disk before a host
  // looks for it.
  std::ofstream(existing) << "taken";
  const Case cases[] = {
      {"capture path exists",
       [&](BackendHostTest&) { kuv::cvar::SetFlagByName("qel_native_host_capture", existing.string()); },
       "native host capture path exists"},
      {"overlay throws",
       [](BackendHostTest& t) { t.SetOverlay([](NativeBackendRenderTarget&) { throw std::runtime_error("ui broke"); }); },
       "ui broke"},
  };
  for (const Case& c : cases) {
    stop_reasons_.clear();
    // Clears the previous case's overlay before arrange may set a new one. The other way round it
    // would wipe out what the case had arranged.
    overlay_ = nullptr;
    c.arrange(*this);
    CreateHost();
    Paints(4);
    EXPECT_TRUE(host_->stopped()) << c.name;
    // Comparing the whole list also checks that the paints after the failure report no second
    // reason.
    EXPECT_EQ(stop_reasons_, std::vector<std::string>{c.reason}) << c.name;
    // Stopped for good, and the back end's frame was closed on the way out.
    const std::uint64_t painted = host_->paint_count();
    Paints(1);
    EXPECT_EQ(host_->paint_count(), painted) << c.name;
    EXPECT_NO_THROW({
      backend_->BeginFrame();
      backend_->Submit();
    }) << c.name;
    host_.reset();
    // Left set, the path would stop the next case with this case's reason.
    kuv::cvar::ResetToDefault("qel_native_host_capture");
    BridgeInstance().presentation_queue.SetActive(false);
  }
  std::filesystem::remove(existing);
}

TEST_F(BackendHostTest, TheTickerPaintsAndStopDetachesTheHost) {
  CreateHost();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  // The ticker only posts jobs, so nothing is painted unless this loop pumps them.
  while (std::chrono::steady_clock::now() < until) {
    dispatcher_.Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // At 60 a second, 500 ms has room for about 30 paints. Asking for 10 leaves slack for a slow
  // machine.
  EXPECT_GE(host_->paint_count(), 10u) << "about 60 paints a second";
  // After Stop a call to Paint does nothing, as after a failure, but stopped() stays false: it
  // tells failures only.
  host_->Stop();
  const std::uint64_t painted = host_->paint_count();
  host_->Paint();
  EXPECT_EQ(host_->paint_count(), painted);
  EXPECT_FALSE(host_->stopped()) << "a detach is not a failure";
}

TEST_F(BackendHostTest, AMinimisedWindowIsNotPaintedAndDropsQueuedFrames) {
  CreateHost();
  Paints(1);
  ShowWindow(TestWindow(), SW_MINIMIZE);
  if (!IsIconic(TestWindow())) GTEST_SKIP() << "this display cannot minimise windows";
  // Two frames, because the queue hands out its first only with two waiting. With a single one, a
  // missing image would prove nothing.
  publisher_.Publish(Rgba(5, 5, 5), 3);
  publisher_.Publish(Rgba(5, 5, 5), 3);
  Paints(3);
  EXPECT_EQ(host_->paint_count(), 1u);
  EXPECT_EQ(BridgeInstance().presentation_queue.QueuedCount(), 0u) << "queued frames are dropped";
  // The window is shared by the tests of a process, so it must not stay minimised.
  ShowWindow(TestWindow(), SW_RESTORE);
  Paints(1);
  EXPECT_EQ(host_->paint_count(), 2u);
  EXPECT_FALSE(host_->has_image());
}

// Here frames counts latency samples, that is, frames seen on show, not frames published.
struct LatencyFigures {
  std::size_t frames = 0;
  double median_ms = 0.0;
  double p99_ms = 0.0;
};

// Publish-to-present latency over 240 frames at 60 a second: the time from
// queueing a frame to the return of the first Present that shows it.
LatencyFigures MeasureLatency(BackendHostTest& test) {
  using Clock = std::chrono::steady_clock;
  constexpr int kFrames = 240;
  std::mutex mutex;
  // Ordered by sequence, so the last entry is the newest frame published. Both threads use the
  // map, and only under the mutex.
  std::map<std::uint64_t, Clock::time_point> published;
  std::atomic<bool> done{false};
  test.CreateHost();
  std::thread producer([&] {
    auto next = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
      // The next time is counted from the previous target, not from now, so a slow Publish does
      // not shift the later frames. All 240 take about four seconds.
      next += std::chrono::microseconds(16'667);
      std::this_thread::sleep_until(next);
      // Taken before Publish, so time spent waiting for a free slot counts as latency.
      const Clock::time_point now = Clock::now();
      const std::uint64_t sequence = test.publisher_.Publish(Rgba(i & 0xFF, 0, 0), 500);
      std::lock_guard lock(mutex);
      // The sequence is known only once Publish returns. A frame seen on show before this entry
      // exists gets no sample.
      published.emplace(sequence, now);
    }
    // Set after the last entry is stored, so a reader that sees it true finds the map complete and
    // not empty.
    done = true;
  });
  std::vector<double> latencies_ms;
  std::uint64_t shown = 0;
  // Ends the loop if the last frame never shows. Publishing itself needs only about four seconds.
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < give_up) {
    if (test.dispatcher_.Pump() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Checked after Pump returns, so the paint that showed the frame has finished. If one Pump
    // shows several frames, only the last gives a sample.
    if (test.host_->sequence() != shown) {
      shown = test.host_->sequence();
      std::lock_guard lock(mutex);
      if (const auto found = published.find(shown); found != published.end()) {
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - found->second).count());
      }
    }
    if (done) {
      std::lock_guard lock(mutex);
      if (test.host_->sequence() == published.rbegin()->first) break;
    }
  }
  // The producer uses this function's locals by reference, so it must end before they go.
  producer.join();
  LatencyFigures figures;
  figures.frames = latencies_ms.size();
  if (latencies_ms.empty()) return figures;
  std::sort(latencies_ms.begin(), latencies_ms.end());
  // With 240 samples these are indices 120 and 237. Integer division keeps both below the size for
  // any list that is not empty.
  figures.median_ms = latencies_ms[latencies_ms.size() / 2];
  figures.p99_ms = latencies_ms[latencies_ms.size() * 99 / 100];
  return figures;
}

TEST_F(BackendHostTest, PublishToPresentLatency) {
  struct Case {
    const char* name;
    const char* option;
    std::size_t min_frames;  // frames shown at least once
  };
  // Each published frame wakes the ticker, so the queue does not stay full
  // and every mode shows nearly every frame. The latency figures depend on
  // the machine (on a software GPU, on its load); they are printed, not
  // held to a number.
  const Case cases[] = {
      {"oldest first", nullptr, 216},
      {"low latency", "qel_low_latency", 120},
      {"unlocked frame rate", "qel_native_unlock_framerate", 216},
  };
  for (const Case& c : cases) {
    if (c.option) kuv::cvar::SetFlagByName(c.option, "true");
    const LatencyFigures figures = MeasureLatency(*this);
    if (c.option) kuv::cvar::SetFlagByName(c.option, "false");
    // CreateHost builds the new host before its assignment releases the old one, so without this
    // reset two hosts would hold the same window at once.
    host_.reset();
    std::printf("publish-to-present, %s: %zu frames shown, median %.2f ms, p99 %.2f ms\n", c.name, figures.frames,
                figures.median_ms, figures.p99_ms);
    EXPECT_GE(figures.frames, c.min_frames) << c.name;
  }
  EXPECT_TRUE(stop_reasons_.empty());
}

// A failed copy poisons the process's frame queue for good; ctest runs each
// case in a process of its own.
TEST_F(BackendHostTest, AFrameThatCannotBeOpenedStopsTheHost) {
  backend_->refuse_open = true;
  CreateHost();
  // The first paint activates the queue; until then only the newest waits.
  Paints(1);
  publisher_.Publish(Rgba(9, 9, 9), 99);
  publisher_.Publish(Rgba(9, 9, 9), 99);
  Paints(2);
  // The flag lives on the shared back end, so it is cleared as soon as the paints are done.
  backend_->refuse_open = false;
  EXPECT_TRUE(host_->stopped());
  EXPECT_EQ(stop_reasons_, std::vector<std::string>{"backend host cannot import the scene image"});
  // Only the first paint counts. The one that failed to open the frame is not added.
  EXPECT_EQ(host_->paint_count(), 1u);
}

}  // namespace
}  // namespace qel::native
