/*
 * Drives a NativeHostSurface on a real window and checks what it paints, counts, logs and
 * captures. A test installs the bridge hand-off if it needs one, sets cvars, makes the surface and
 * then sends paint messages by hand, lets the window timer run, or runs jobs queued by a
 * dispatcher. The results are read from the overlay's call count, the surface's counters, log
 * lines kept in a ring buffer, and a BMP written by the surface. Window, bridge, cvars, backend
 * factory and logger outlive a single test, so the fixture puts them back in order between tests.
 */
#include "native_graphics/presentation/native_host_surface.h"

#include <gtest/gtest.h>

#include <d3dcompiler.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "d3d11_road/host_surface_test_support.h"
#include "kuv/cvar.h"
#include "kuv/logging.h"
#include "native_graphics/backend/d3d11/native_d3d11_backend.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_handoff.h"
#include "native_graphics/presentation/native_frame_handoff.h"

namespace qel::native {
namespace {

using test::Com;
using test::ErrorOf;
using test::Rgb;

constexpr Rgb kRed = {255, 0, 0};
constexpr Rgb kBlue = {0, 0, 255};
constexpr Rgb kYellow = {255, 255, 0};
constexpr Rgb kBlack = {0, 0, 0};
// The overlay's rectangle at the window's top left.
constexpr UINT kOverlayWidth = 40;
constexpr UINT kOverlayHeight = 30;
// Not a multiple of 4 bytes in 24-bit rows, so the BMP rows are padded.
constexpr int kClientWidth = 322;
// Together with the width this is the size the overlay callback and the captured BMP are expected
// to report.
constexpr int kClientHeight = 242;

Com<ID3DBlob> Compile(const char* source, const char* entry, const char* profile) {
  Com<ID3DBlob> code;
  Com<ID3DBlob> errors;
  if (FAILED(
          D3DCompile(source, std::strlen(source), nullptr, nullptr, nullptr, entry, profile, 0, 0, &code, &errors))) {
    // The compiler's own message is preferred; the fallback covers a failure that leaves no error
    // blob.
    throw std::runtime_error(errors ? static_cast<const char*>(errors->GetBufferPointer()) : "compile failed");
  }
  return code;
}

// Draws a yellow rectangle into whatever target the surface bound, setting
// every state it needs (the triangle is counter-clockwise, so culling is off).
class TestOverlay {
 public:
  explicit TestOverlay(ID3D11Device& device) {
    const char* vertex = "float4 VS(float2 p : POSITION) : SV_POSITION { return float4(p, 0.0, 1.0); }";
    const char* pixel = "float4 PS() : SV_TARGET { return float4(1.0, 1.0, 0.0, 1.0); }";
    Com<ID3DBlob> vs = Compile(vertex, "VS", "vs_4_0");
    Com<ID3DBlob> ps = Compile(pixel, "PS", "ps_4_0");
    device.CreateVertexShader(vs->GetBufferPointer(), vs->GetBufferSize(), nullptr, &vertex_shader_);
    device.CreatePixelShader(ps->GetBufferPointer(), ps->GetBufferSize(), nullptr, &pixel_shader_);
    const D3D11_INPUT_ELEMENT_DESC element = {
        "POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
    device.CreateInputLayout(&element, 1, vs->GetBufferPointer(), vs->GetBufferSize(), &layout_);
    // One oversized triangle covers the whole clip square from -1 to 1, so the viewport alone sets
    // the size of the yellow rectangle.
    const std::array<float, 6> triangle = {-1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f};
    const D3D11_BUFFER_DESC desc = {sizeof(triangle), D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA data = {triangle.data(), 0, 0};
    device.CreateBuffer(&desc, &data, &vertices_);
    D3D11_RASTERIZER_DESC raster{};
    raster.FillMode = D3D11_FILL_SOLID;
    raster.CullMode = D3D11_CULL_NONE;
    raster.DepthClipEnable = TRUE;
    device.CreateRasterizerState(&raster, &raster_);
  }

  // The render target is left alone, since the surface binds it before calling the overlay. The
  // size passed in is recorded for the tests and does not affect the drawing.
  void Draw(ID3D11DeviceContext& context, unsigned width, unsigned height) {
    ++calls;
    last_width = width;
    last_height = height;
    // Clip space maps onto 40 by 30 pixels at the top left, and what lies outside is clipped; the
    // pixels beyond show what was drawn under the overlay.
    const D3D11_VIEWPORT viewport = {0.0f, 0.0f, kOverlayWidth, kOverlayHeight, 0.0f, 1.0f};
    context.RSSetViewports(1, &viewport);
    context.RSSetState(raster_.Get());
    context.IASetInputLayout(layout_.Get());
    context.IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    // One vertex is two 4-byte floats, matching the R32G32_FLOAT input element.
    const UINT stride = 8;
    const UINT offset = 0;
    ID3D11Buffer* buffer = vertices_.Get();
    context.IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
    context.VSSetShader(vertex_shader_.Get(), nullptr, 0);
    context.PSSetShader(pixel_shader_.Get(), nullptr, 0);
    context.Draw(3, 0);
  }

  int calls = 0;
  unsigned last_width = 0;
  unsigned last_height = 0;

 private:
  Com<ID3D11VertexShader> vertex_shader_;
  Com<ID3D11PixelShader> pixel_shader_;
  Com<ID3D11InputLayout> layout_;
  Com<ID3D11Buffer> vertices_;
  Com<ID3D11RasterizerState> raster_;
};

// A 24-bit BMP with the header fields the tests check. The bytes are the whole file, headers
// included, so offset counts from the start of the file.
struct Bmp {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t bits = 0;
  std::uint32_t offset = 0;
  std::vector<std::uint8_t> bytes;

  // Takes y as the row's position in the file, which is the distance from the top for the top-down
  // files expected here. The caller must keep x and y inside the image, as there is no range
  // check.
  Rgb At(int x, int y) const {
    // BMP rows are padded to a multiple of 4 bytes: 322 pixels take 966 bytes, and (966 + 3) / 4 *
    // 4 gives 968.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    const std::uint8_t* pixel = bytes.data() + offset + stride * static_cast<std::size_t>(y) + x * 3;
    // BMP stores blue, green, red; the order is turned round to match Rgb.
    return {pixel[2], pixel[1], pixel[0]};
  }
};

// A missing file, or one shorter than the 54 bytes of the two headers, returns with width, height
// and bits still 0, so the test's own expectations report it. The fields are copied with memcpy
// because they need not be aligned in the byte vector.
Bmp ReadBmp(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  Bmp bmp;
  bmp.bytes.assign(std::istreambuf_iterator<char>(file), {});
  if (bmp.bytes.size() < 54) return bmp;
  std::memcpy(&bmp.offset, bmp.bytes.data() + 10, 4);
  std::memcpy(&bmp.width, bmp.bytes.data() + 18, 4);
  std::memcpy(&bmp.height, bmp.bytes.data() + 22, 4);
  std::memcpy(&bmp.bits, bmp.bytes.data() + 28, 2);
  return bmp;
}

class NativeHostSurfaceTest : public ::testing::Test {
 protected:
  // The window is made once and shared by the suite's tests, on the thread that runs them; the
  // surface accepts only a window of the calling thread.
  static void SetUpTestSuite() { window_ = test::MakeWindow(kClientWidth, kClientHeight); }

  void SetUp() override {
    // The minimised-window test leaves the shared window minimised, and a surface does not paint
    // in that state.
    ShowWindow(window_, SW_RESTORE);
    test::PumpMessages();
    // The sink keeps the newest 256 lines, and a new one per test means Logged cannot match a line
    // from an earlier test.
    log_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    kuv::GetLogger("core")->sinks().push_back(log_);
    capture_ =
        std::filesystem::temp_directory_path() /
        ("qel_host_surface_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".bmp");
    // A file left over from an aborted run would stop the surface as soon as a capture is due.
    std::filesystem::remove(capture_);
  }

  void TearDown() override {
    // The surface goes first, while the hand-off, the device and the overlay its callback draws
    // with still exist.
    surface_.reset();
    UninstallHandoff();
    // Factories set by the tests capture locals of the test body by reference, so none may stay
    // installed after it.
    SetNativeHostSurfaceBackendFactory(nullptr);
    auto& sinks = kuv::GetLogger("core")->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), log_), sinks.end());
    for (const char* name : {"qel_native_host_capture", "qel_native_host_capture_after_ms",
                             "qel_native_host_capture_require_image", "qel_native_host_timings"}) {
      kuv::cvar::ResetToDefault(name);
    }
    std::filesystem::remove(capture_);
  }

  // The bridge's hand-off on the test device.
  void InstallHandoff() {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    // The bridge's shared_ptr gets a reference of its own, which its deleter releases; gpu_ keeps
    // the one it already has.
    gpu_.device->AddRef();
    gpu_.context->AddRef();
    bridge.d3d11_device.reset(gpu_.device.Get(), [](ID3D11Device* device) { device->Release(); });
    bridge.d3d11_context.reset(gpu_.context.Get(), [](ID3D11DeviceContext* context) { context->Release(); });
    EnsureBridgeFrameHandoffLocked(bridge);
  }

  static void UninstallHandoff() {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ResetBridgeFrameHandoffLocked(bridge);
    bridge.d3d11_context.reset();
    bridge.d3d11_device.reset();
  }

  // Left half red, right half blue.
  void PublishFrame(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint32_t> texels(static_cast<std::size_t>(width) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
      // On a little-endian machine 0xFF0000FF lies in memory as FF 00 00 FF, opaque red in RGBA8,
      // and 0xFFFF0000 as 00 00 FF FF, opaque blue. At width 64 the columns 0 to 31 are red.
      for (std::uint32_t x = 0; x < width; ++x) texels[y * width + x] = x < width / 2 ? 0xFF0000FFu : 0xFFFF0000u;
    }
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    const D3D11_SUBRESOURCE_DATA data = {texels.data(), width * 4, 0};
    Com<ID3D11Texture2D> texture;
    ASSERT_TRUE(SUCCEEDED(gpu_.device->CreateTexture2D(&desc, &data, &texture)));
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    BridgeFrameHandoffLocked(bridge)->Publish(texture.Get(), NativeFrameKind::Scene, nullptr);
  }

  void MakeSurface(NativeHostSurface::Dispatcher dispatcher = nullptr) {
    // The overlay is made before the surface because the callback reads overlay_ on each paint.
    overlay_ = std::make_unique<TestOverlay>(*gpu_.device.Get());
    surface_ = NativeHostSurface::Create(
        window_, [this](unsigned width, unsigned height) { overlay_->Draw(*gpu_.context.Get(), width, height); },
        std::move(dispatcher));
  }

  // One paint, as the window timer would ask for it.
  void Paint() { SendMessageW(window_, WM_TIMER, reinterpret_cast<WPARAM>(surface_.get()), 0); }

  // Looks for the text anywhere in a line, so logger name and time in front of it do not matter.
  bool Logged(const std::string& text) const {
    for (const std::string& line : log_->last_formatted()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Static because it must outlive the fixture object, which is new for each test; gpu_ is a fresh
  // device each time.
  static HWND window_;
  test::TestDevice gpu_ = test::MakeDevice();
  std::unique_ptr<TestOverlay> overlay_;
  std::shared_ptr<NativeHostSurface> surface_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_;
  std::filesystem::path capture_;
};
HWND NativeHostSurfaceTest::window_ = nullptr;

TEST_F(NativeHostSurfaceTest, RefusesWhatItCannotServe) {
  const auto overlay = [](unsigned, unsigned) {};
  const char* const owned = "native host surface requires owned UI-thread window and overlay callback";
  EXPECT_EQ(ErrorOf([&] { NativeHostSurface::Create(window_, nullptr, nullptr); }), owned);
  EXPECT_EQ(ErrorOf([&] { NativeHostSurface::Create(nullptr, overlay, nullptr); }), owned);
  std::promise<HWND> made;
  std::promise<void> done;
  // A window dies with the thread that made it, so this thread waits until the check is over.
  // Otherwise the handle could already be invalid, and the refusal would not show that ownership
  // is tested.
  std::thread owner([&] {
    made.set_value(test::MakeWindow(64, 64));
    done.get_future().wait();
  });
  const HWND foreign = made.get_future().get();
  EXPECT_EQ(ErrorOf([&] { NativeHostSurface::Create(foreign, overlay, nullptr); }), owned);
  done.set_value();
  owner.join();
  // Set last, since the earlier calls must fail on their arguments; this one has a valid window
  // and overlay and gets as far as the delay check.
  kuv::cvar::SetFlagByName("qel_native_host_capture_after_ms", "-1");
  EXPECT_EQ(ErrorOf([&] { NativeHostSurface::Create(window_, overlay, nullptr); }),
            "native host capture delay must be nonnegative");
}

TEST_F(NativeHostSurfaceTest, WithoutAHandoffNothingIsPresentedAndPaintsSlowDown) {
  MakeSurface();
  SendMessageW(window_, WM_TIMER, 12345, 0);
  EXPECT_EQ(surface_->paint_interval_ms(), 16u) << "another timer's message is not a paint";
  Paint();
  // With no hand-off the paint ends before the overlay is called, and the interval grows from 16
  // to 250 ms.
  EXPECT_EQ(overlay_->calls, 0);
  EXPECT_EQ(surface_->paint_interval_ms(), 250u);
}

TEST_F(NativeHostSurfaceTest, BeforeTheFirstFrameTheWindowShowsBlackUnderTheOverlay) {
  InstallHandoff();
  kuv::cvar::SetFlagByName("qel_native_host_capture", capture_.string());
  MakeSurface();
  Paint();
  Paint();
  EXPECT_FALSE(std::filesystem::exists(capture_)) << "not before the third composed frame";
  Paint();
  EXPECT_EQ(overlay_->calls, 3);
  EXPECT_EQ(overlay_->last_width, static_cast<unsigned>(kClientWidth));
  EXPECT_EQ(overlay_->last_height, static_cast<unsigned>(kClientHeight));
  EXPECT_EQ(surface_->composed_frames(), 3u);
  EXPECT_EQ(surface_->paint_interval_ms(), 16u);
  EXPECT_TRUE(Logged("Native host frame: count=1, image=false, presented=true"));

  const Bmp bmp = ReadBmp(capture_);
  // 54 header bytes plus 242 rows of 968 bytes, 234310 in all; the row length includes 2 bytes of
  // padding.
  ASSERT_EQ(bmp.bytes.size(), 54u + static_cast<std::size_t>(968) * kClientHeight);
  EXPECT_EQ(bmp.bytes[0], 'B');
  EXPECT_EQ(bmp.bytes[1], 'M');
  EXPECT_EQ(bmp.offset, 54u);
  EXPECT_EQ(bmp.bits, 24);
  EXPECT_EQ(bmp.width, kClientWidth);
  EXPECT_EQ(bmp.height, -kClientHeight) << "top-down rows";
  EXPECT_TRUE(test::Near(bmp.At(5, 5), kYellow));
  // Column 45 lies just past the 40-pixel overlay, which shows that the overlay did not spread
  // over the window.
  EXPECT_TRUE(test::Near(bmp.At(kOverlayWidth + 5, 5), kBlack));
  EXPECT_TRUE(test::Near(bmp.At(kClientWidth / 2, kClientHeight / 2), kBlack));
  EXPECT_TRUE(Logged("Native host GPU capture: "));
}

TEST_F(NativeHostSurfaceTest, PaintsThePublishedFrameUnderTheOverlayAndCapturesIt) {
  InstallHandoff();
  PublishFrame(64, 48);
  kuv::cvar::SetFlagByName("qel_native_host_capture", capture_.string());
  kuv::cvar::SetFlagByName("qel_native_host_capture_require_image", "true");
  kuv::cvar::SetFlagByName("qel_native_host_timings", "true");
  MakeSurface();
  for (int paint = 0; paint < 3; ++paint) Paint();
  // The first paint shows a new image and the next two show it again, which makes two repeats.
  EXPECT_EQ(surface_->repeated_images(), 2u) << "the same frame presented three times";
  EXPECT_TRUE(Logged("Native host frame: count=1, image=true, presented=true"));

  const Bmp bmp = ReadBmp(capture_);
  ASSERT_EQ(bmp.width, kClientWidth);
  // The frame's colours come through the compositor's sampling.
  EXPECT_TRUE(test::Near(bmp.At(kClientWidth / 4, kClientHeight / 2), kRed, 8));
  EXPECT_TRUE(test::Near(bmp.At(kClientWidth * 3 / 4, kClientHeight / 2), kBlue, 8));
  EXPECT_TRUE(test::Near(bmp.At(5, 5), kYellow));
  EXPECT_TRUE(test::Near(bmp.At(kClientWidth / 4, kClientHeight - 20), kRed, 8));

  // Publications 2, 3 and 4 arrive between two paints, so the next paint sees only the last, and 2
  // and 3 count as skipped.
  for (int publication = 0; publication < 3; ++publication) PublishFrame(64, 48);
  Paint();
  EXPECT_EQ(surface_->skipped_sequences(), 2u) << "from sequence 1 to 4";
}

TEST_F(NativeHostSurfaceTest, TheFirstFramesAndTheFirstImageAreLogged) {
  InstallHandoff();
  MakeSurface();
  for (int paint = 0; paint < 5; ++paint) Paint();
  EXPECT_TRUE(Logged("Native host frame: count=3, image=false"));
  // The comma ends the number, so the text cannot match a longer count such as 40.
  EXPECT_FALSE(Logged("Native host frame: count=4,"));
  PublishFrame(64, 48);
  Paint();
  Paint();
  // Five paints without an image come first, so the first paint with one is frame 6. It is logged
  // although the first three frames are past, and frame 7 is not.
  EXPECT_TRUE(Logged("Native host frame: count=6, image=true, presented=true"));
  EXPECT_FALSE(Logged("Native host frame: count=7,"));
}

TEST_F(NativeHostSurfaceTest, WithoutADispatcherTheWindowTimerPaints) {
  InstallHandoff();
  MakeSurface();
  EXPECT_FALSE(surface_->ticker_driven());
  // Waits for two paints rather than a fixed time: a quick machine leaves early, and a slow one
  // gets 100 rounds with a pause of at least 10 ms each.
  for (int round = 0; round < 100 && overlay_->calls < 2; ++round) {
    test::PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(overlay_->calls, 2);
}

TEST_F(NativeHostSurfaceTest, AMinimisedWindowIsNotPainted) {
  InstallHandoff();
  MakeSurface();
  ShowWindow(window_, SW_MINIMIZE);
  // Lets the window handle the messages that minimising put in its queue before the paint is asked
  // for.
  test::PumpMessages();
  Paint();
  EXPECT_EQ(overlay_->calls, 0);
}

TEST_F(NativeHostSurfaceTest, TheFactoryIsAskedUntilItAnswersAndNullMeansD3D11) {
  InstallHandoff();
  MakeSurface();
  // This paint runs with no factory installed and does not settle the choice: a factory set
  // afterwards is still asked.
  Paint();
  int asked = 0;
  SetNativeHostSurfaceBackendFactory([&]() -> std::unique_ptr<NativeRenderBackend> {
    ++asked;
    return nullptr;
  });
  Paint();
  Paint();
  EXPECT_EQ(asked, 1) << "a null answer is final";
  // The paint before the factory was set and the two after it all reached the overlay.
  EXPECT_EQ(overlay_->calls, 3);
  EXPECT_EQ(surface_->paint_interval_ms(), 16u) << "the D3D11 presenter presents";
}

TEST_F(NativeHostSurfaceTest, AFailingFactoryIsLoggedOnceAndTheD3D11PresenterServes) {
  InstallHandoff();
  int asked = 0;
  SetNativeHostSurfaceBackendFactory([&]() -> std::unique_ptr<NativeRenderBackend> {
    ++asked;
    throw std::runtime_error("no device here");
  });
  MakeSurface();
  Paint();
  Paint();
  EXPECT_EQ(asked, 1);
  // The exception's text appears in the brackets of the log line, and the paint that met the
  // failure still goes on to call the overlay.
  EXPECT_TRUE(Logged("Native host surface: no presenting backend (no device here); using the D3D11 presenter"));
  EXPECT_EQ(overlay_->calls, 2);
}

// Without NT-handle sharing (Wine 8's D3D11) the shared surface cannot be
// made, so a presenting back end is kept but the D3D11 presenter presents.
TEST_F(NativeHostSurfaceTest, APresentingBackendIsMadeOnceAndTheSharedSurfaceDecidesThePath) {
  InstallHandoff();
  PublishFrame(64, 48);
  int asked = 0;
  // A borrowed pointer: the backend belongs to the surface, which must still hold it when the
  // counters are read below.
  test::PresentCapturingBackend* made = nullptr;
  SetNativeHostSurfaceBackendFactory([&]() -> std::unique_ptr<NativeRenderBackend> {
    ++asked;
    auto backend = std::make_unique<test::PresentCapturingBackend>(CreateNativeD3D11Backend({0, 0}));
    made = backend.get();
    return backend;
  });
  MakeSurface();
  Paint();
  Paint();
  EXPECT_EQ(asked, 1);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(overlay_->calls, 2);
  EXPECT_EQ(surface_->paint_interval_ms(), 16u);
  NativeSharedD3D11Surface probe;
  // Asks the device itself whether a shared surface can be made, so the test expects the right
  // path on either kind of machine.
  if (!probe.Ensure(*gpu_.device.Get(), 8, 8)) {
    EXPECT_EQ(made->attaches, 0) << "the back end never saw the window";
  } else {
    // Two paints attach the window once, so the attachment is kept from one paint to the next.
    EXPECT_EQ(made->attaches, 1);
    EXPECT_EQ(made->presented_width, static_cast<std::uint32_t>(kClientWidth));
  }
}

TEST_F(NativeHostSurfaceTest, AnExistingCapturePathStopsTheSurface) {
  InstallHandoff();
  { std::ofstream(capture_) << "taken"; }
  kuv::cvar::SetFlagByName("qel_native_host_capture", capture_.string());
  MakeSurface();
  for (int paint = 0; paint < 5; ++paint) Paint();
  EXPECT_TRUE(surface_->stopped());
  // The capture falls due on the third composed frame, finds the path taken and stops the surface,
  // so paints four and five do nothing.
  EXPECT_EQ(overlay_->calls, 3) << "no paint after the stop";
  EXPECT_TRUE(
      Logged("Native host surface stopped: native host capture path exists (the producing device has "
             "signalled 0 of 0 asked for)"));
}

TEST_F(NativeHostSurfaceTest, RequiringAnImageTakesNoCaptureWithoutOne) {
  InstallHandoff();
  kuv::cvar::SetFlagByName("qel_native_host_capture", capture_.string());
  kuv::cvar::SetFlagByName("qel_native_host_capture_require_image", "true");
  MakeSurface();
  // One paint more than the three after which a capture would otherwise be taken.
  for (int paint = 0; paint < 4; ++paint) Paint();
  EXPECT_EQ(overlay_->calls, 4);
  EXPECT_FALSE(std::filesystem::exists(capture_));
}

TEST_F(NativeHostSurfaceTest, StopFromInsideTheOverlayEndsPaintingCleanly) {
  InstallHandoff();
  overlay_ = std::make_unique<TestOverlay>(*gpu_.device.Get());
  int calls = 0;
  surface_ = NativeHostSurface::Create(
      window_,
      [&](unsigned, unsigned) {
        ++calls;
        // Stopping in the middle of a paint must let that paint unwind, and a second Stop must do
        // no harm. The fixture's shared_ptr keeps the object alive meanwhile.
        surface_->Stop();
        surface_->Stop();
      },
      nullptr);
  Paint();
  EXPECT_EQ(calls, 1);
  // The overlay ran once, but the frame was never completed, so it is not counted.
  EXPECT_EQ(surface_->composed_frames(), 0u) << "a detached surface counts nothing";
  Paint();
  EXPECT_EQ(calls, 1);
  surface_->Stop();
}

TEST_F(NativeHostSurfaceTest, ATickerDrivesTheSurfaceThroughTheDispatcher) {
  InstallHandoff();
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  MakeSurface([&](std::function<void()> job) {
    // The lock guards the queue in case the dispatcher is called from another thread while the
    // test empties it.
    std::lock_guard lock(mutex);
    jobs.push_back(std::move(job));
    return true;
  });
  EXPECT_TRUE(surface_->ticker_driven());
  // The window timer is gone: pumping messages alone paints nothing.
  for (int round = 0; round < 10; ++round) {
    test::PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(overlay_->calls, 0);
  for (int round = 0; round < 200 && overlay_->calls < 2; ++round) {
    std::deque<std::function<void()>> ready;
    {
      std::lock_guard lock(mutex);
      // The queue is swapped out under the lock and run after it is released, so a job that
      // dispatches again does not block on the same mutex.
      ready.swap(jobs);
    }
    for (auto& job : ready) job();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(overlay_->calls, 2);
  // The dispatcher refers to mutex and jobs, which are locals of this test, so the surface is
  // stopped before they go out of scope.
  surface_->Stop();
}

}  // namespace
}  // namespace qel::native
