/*
 * Runs the presentation side of the D3D12 back end on a real window and swap chain, and then the
 * raw access through which a caller records commands of its own into a frame. The usual path is to
 * attach a window, wait for a slot, open a frame, clear the back buffer, submit and present. Tests
 * depart from it by calling out of order, attaching again, closing the waitable object or waiting
 * on a second thread. The raw access tests check that a refusal comes before any transition and
 * that the back end carries on from the state a pass leaves. Refusals are recognised by their
 * message text.
 */
#include "d3d12/d3d12_presentation_test_recorders.h"

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/d3d12/native_d3d12_raw_access.h"
#include "native_graphics/backend/d3d12/native_d3d12_resources.h"
#include "native_graphics/backend/d3d12/native_d3d12_sharing.h"
#include "native_graphics/backend/d3d12/native_d3d12_swap_chain.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace qel::native {
namespace {

using test::ClearingRecorder;
using test::ForeignRecorder;
using test::MakePresentationBackend;
using test::WrappingRecorder;

// Turns a refusal into text that one EXPECT_EQ can compare. A call that goes through yields "no
// error", which then shows in the failure output. Exceptions not derived from std::exception pass
// through to the test.
template <typename Call>
std::string ErrorOf(Call&& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// One window for the whole process: Wine takes about two seconds to destroy
// a window that had a swap chain, and each back end releases its own.
NativeWindowHandle TestWindow() {
  // The static is initialised on the first call only, so later calls return the same window.
  static const HWND window = [] {
    WNDCLASSEXW description{};
    description.cbSize = sizeof(description);
    description.lpfnWndProc = DefWindowProcW;
    description.hInstance = GetModuleHandleW(nullptr);
    description.lpszClassName = L"QelvanePresentationTest";
    RegisterClassExW(&description);
    const HWND created = CreateWindowExW(0, L"QelvanePresentationTest", L"presentation test", WS_OVERLAPPEDWINDOW, 0, 0,
                                         128, 96, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    // Shown without being activated, so the tests do not take the focus.
    ShowWindow(created, SW_SHOWNOACTIVATE);
    return created;
  }();
  // Outside the initialiser, so that each test using the window reports a failed creation, not
  // only the first.
  EXPECT_NE(window, nullptr);
  return window;
}

constexpr std::array<float, 4> kClearColour{1.0f, 0.0f, 1.0f, 1.0f};
// The clear colour as it is read back, one byte per channel. With only 0.0 and 1.0 in use, the
// conversion to 0 and 255 is exact and needs no tolerance.
constexpr std::array<std::uint8_t, 4> kClearBytes{255, 0, 255, 255};

bool AllPixelsAre(const std::vector<std::uint8_t>& bytes, const std::array<std::uint8_t, 4>& pixel) {
  // An empty read-back would pass the loop without a single comparison, so it is refused here, as
  // is a size that is not a whole number of pixels.
  if (bytes.empty() || bytes.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The remainder picks the channel: byte 6 is compared with pixel[2].
    if (bytes[i] != pixel[i % 4]) return false;
  }
  return true;
}

NativeBackendTextureDesc ColourDesc(std::uint32_t width, std::uint32_t height) {
  NativeBackendTextureDesc desc;
  desc.width = width;
  desc.height = height;
  desc.format = 28;
  desc.render_target = true;
  return desc;
}

TEST(D3D12SwapChainDescription, FlipModelWithLatencyObjectAndTearingWhenSupported) {
  struct Case {
    bool tearing;
    UINT flags;
  };
  // Both cases carry 0x40; tearing adds one more bit, 0x40 | 0x800 = 0x840.
  for (const Case& c : {Case{false, 0x40}, Case{true, 0x840}}) {
    const DXGI_SWAP_CHAIN_DESC1 desc = D3D12SwapChainDescription(640, 360, c.tearing);
    EXPECT_EQ(desc.Width, 640u);
    EXPECT_EQ(desc.Height, 360u);
    EXPECT_EQ(desc.Format, 28);
    EXPECT_EQ(desc.Stereo, FALSE);
    EXPECT_EQ(desc.SampleDesc.Count, 1u);
    EXPECT_EQ(desc.BufferUsage, 0x20u);
    EXPECT_EQ(desc.BufferCount, 3u);
    EXPECT_EQ(desc.Scaling, 0);
    EXPECT_EQ(desc.SwapEffect, 4);
    EXPECT_EQ(desc.AlphaMode, 0);
    EXPECT_EQ(desc.Flags, c.flags);
  }
}

TEST(D3D12PresentFlags, AllowTearingOnlyForImmediatePresentsWhereSupported) {
  struct Case {
    bool tearing;
    std::uint8_t interval;
    UINT flags;
  };
  // DXGI accepts the tearing flag only with a sync interval of 0, so the second case must drop it
  // although tearing is supported.
  const Case cases[] = {{true, 0, 0x200}, {true, 1, 0}, {false, 0, 0}, {false, 2, 0}};
  for (const Case& c : cases) {
    // The interval is a byte and would print as a character; the conversion to int shows the
    // number.
    EXPECT_EQ(D3D12PresentFlags(c.tearing, c.interval), c.flags) << c.tearing << " " << int{c.interval};
  }
}

TEST(D3D12Presentation, RefusesWithoutAWindowAndInsideAFrame) {
  auto backend = MakePresentationBackend();
  // With no window, the queries answer null, false or unavailable and do not throw.
  EXPECT_EQ(backend->BackBuffer(), nullptr);
  EXPECT_FALSE(backend->WaitForPresentSlot(10));
  EXPECT_FALSE(backend->DisplayStatistics().available);

  // `attached` and `in_frame` give the state the back end must be in when `call` runs.
  struct Case {
    const char* name;
    bool attached;
    bool in_frame;
    std::function<void(D3D12Backend&)> call;
    std::string message;
  };
  const NativeWindowHandle hwnd = TestWindow();
  // The cases share one back end and nothing here detaches a window, so the only attached case has
  // to come last. Two cases break two rules at once and thereby fix the order of the checks:
  // AttachWindow looks at the open frame before the window, while Present looks for a window
  // before the frame.
  const Case cases[] = {
      {"null window", false, false, [](D3D12Backend& b) { b.AttachWindow(nullptr, 64, 48); },
       "AttachWindow needs a window"},
      {"attach in a frame", false, true, [hwnd](D3D12Backend& b) { b.AttachWindow(hwnd, 64, 48); },
       "a window cannot be attached inside an open frame"},
      {"null window in a frame", false, true, [](D3D12Backend& b) { b.AttachWindow(nullptr, 64, 48); },
       "a window cannot be attached inside an open frame"},
      {"present without a window", false, false, [](D3D12Backend& b) { b.Present(0); },
       "Present with no window attached"},
      {"present without a window in a frame", false, true, [](D3D12Backend& b) { b.Present(0); },
       "Present with no window attached"},
      {"present in a frame", true, true, [](D3D12Backend& b) { b.Present(0); },
       "Present inside an open frame; submit it first"},
  };
  for (const Case& c : cases) {
    if (c.attached && backend->BackBuffer() == nullptr) backend->AttachWindow(hwnd, 64, 48);
    if (c.in_frame) backend->BeginFrame();
    EXPECT_EQ(ErrorOf([&] { c.call(*backend); }), c.message) << c.name;
    // The refused call must leave the frame open, or there would be nothing to submit.
    if (c.in_frame) backend->Submit();
    EXPECT_EQ(backend->BackBuffer() != nullptr, c.attached) << c.name;
  }
}

TEST(D3D12Presentation, ClearsAndPresentsTheBackBuffersOfAWindow) {
  auto backend = MakePresentationBackend();
  backend->AttachWindow(TestWindow(), 80, 48);
  D3D12SwapChain& swap_chain = backend->SwapChain();
  // Support differs between machines, so the expected value is asked of the factory and not
  // written down.
  EXPECT_EQ(swap_chain.Tearing(), D3D12FactorySupportsTearing(backend->DeviceObject().Factory()));

  const std::vector<D3D12RenderTarget*> targets = swap_chain.BackBufferTargets();
  ASSERT_EQ(targets.size(), 3u);
  // A set, so that targets sharing one resource would count as fewer than three.
  std::set<ID3D12Resource*> resources;
  for (D3D12RenderTarget* target : targets) {
    EXPECT_EQ(target->Width(), 80u);
    EXPECT_EQ(target->Height(), 48u);
    EXPECT_EQ(target->Texture(), nullptr);
    EXPECT_EQ(*target->Tracked().state, 0u) << "back buffers start in the present state";
    resources.insert(target->Resource());
  }
  EXPECT_EQ(resources.size(), 3u);

  EXPECT_TRUE(backend->WaitForPresentSlot(1000));
  EXPECT_TRUE(backend->WaitForPresentSlot(0)) << "a slot already obtained is kept until Present";

  std::set<NativeBackendRenderTarget*> seen;
  // Six frames go twice round the three buffers.
  for (int frame = 0; frame < 6; ++frame) {
    // The usual frame: a slot first, as the presentation host's ticker does.
    EXPECT_TRUE(backend->WaitForPresentSlot(1000)) << frame;
    backend->BeginFrame();
    NativeBackendRenderTarget* back_buffer = backend->BackBuffer();
    ASSERT_NE(back_buffer, nullptr);
    seen.insert(back_buffer);
    backend->Recorder(0).ClearColor(*back_buffer, kClearColour);
    backend->Submit();
    EXPECT_EQ(*AsD3D12RenderTarget(*back_buffer).Tracked().state, 0u) << "Submit returns it to present";
    if (frame == 0) {
      // Read before Present, which hands the buffer over; its content cannot be relied on
      // afterwards.
      EXPECT_TRUE(AllPixelsAre(backend->ReadRenderTarget(*back_buffer), kClearBytes));
    }
    // Alternates between intervals 0 and 1, so immediate and synchronised presents both run.
    backend->Present(static_cast<std::uint8_t>(frame % 2));
  }
  EXPECT_EQ(seen.size(), 3u) << "presenting moves through all three buffers";

  const NativeBackendDisplayStatistics statistics = backend->DisplayStatistics();
  EXPECT_TRUE(statistics.available);
  // Whether statistics can be had depends on the system. A negative status is a failed HRESULT, so
  // the count is checked only when the query worked.
  if (statistics.last_present_status >= 0) {
    EXPECT_GE(statistics.last_present_count, 6u);
  }
  // A failed query must leave zeros, not numbers from an earlier one.
  if (statistics.statistics_status < 0) {
    EXPECT_EQ(statistics.present_count, 0u);
    EXPECT_EQ(statistics.sync_qpc, 0);
  }
  // Both statuses go into the test report, because no expectation above demands that they succeed.
  RecordProperty("statistics_status", std::to_string(statistics.statistics_status));
  RecordProperty("last_present_status", std::to_string(statistics.last_present_status));
}

TEST(D3D12Presentation, SecondAttachReplacesTheBuffersAndTheWaitableObject) {
  auto backend = MakePresentationBackend();
  backend->AttachWindow(TestWindow(), 32, 16);
  D3D12SwapChain& swap_chain = backend->SwapChain();
  ASSERT_TRUE(backend->WaitForPresentSlot(1000));
  // The handle itself would prove little, since a new object may get the number of the old one;
  // the generation has to rise with each attach.
  const std::uint64_t generation = swap_chain.PresentSlot().Generation();

  backend->AttachWindow(TestWindow(), 48, 24);
  EXPECT_GT(swap_chain.PresentSlot().Generation(), generation);
  EXPECT_NE(swap_chain.PresentSlot().Published(), nullptr);
  for (D3D12RenderTarget* target : swap_chain.BackBufferTargets()) {
    EXPECT_EQ(target->Width(), 48u);
    EXPECT_EQ(target->Height(), 24u);
  }
  ASSERT_EQ(swap_chain.BackBufferTargets().size(), 3u);
  EXPECT_EQ(backend->BackBuffer()->Width(), 48u);

  // The new buffers must also carry a whole frame, not merely report the new size.
  backend->BeginFrame();
  backend->Recorder(0).ClearColor(*backend->BackBuffer(), kClearColour);
  backend->Submit();
  EXPECT_NO_THROW(backend->Present(1));
}

TEST(D3D12Presentation, ZeroSizeTakesTheClientArea) {
  auto backend = MakePresentationBackend();
  RECT client{};
  ASSERT_TRUE(GetClientRect(static_cast<HWND>(TestWindow()), &client));
  backend->AttachWindow(TestWindow(), 0, 0);
  ASSERT_NE(backend->BackBuffer(), nullptr);
  EXPECT_EQ(backend->BackBuffer()->Width(), static_cast<std::uint32_t>(client.right - client.left));
  EXPECT_EQ(backend->BackBuffer()->Height(), static_cast<std::uint32_t>(client.bottom - client.top));
  // If the window had no client area, the comparisons above would hold with 0 on both sides and
  // show nothing.
  EXPECT_NE(backend->BackBuffer()->Width(), 0u);
}

TEST(D3D12Presentation, AFailedAttachLeavesNoSwapChain) {
  auto backend = MakePresentationBackend();
  // Attached first, so that the failing attach has a working swap chain to lose.
  backend->AttachWindow(TestWindow(), 64, 48);
  const NativeWindowHandle not_a_window = reinterpret_cast<NativeWindowHandle>(static_cast<std::uintptr_t>(0x5a5a0));
  const std::string message = ErrorOf([&] { backend->AttachWindow(not_a_window, 64, 48); });
  // Only the start is compared, because the error code after 0x is left open.
  EXPECT_EQ(message.rfind("D3D12 swap chain creation failed: 0x", 0), 0u) << message;
  // The earlier chain is gone as well: a failed attach does not fall back to the window that was
  // attached before.
  EXPECT_EQ(backend->BackBuffer(), nullptr);
  EXPECT_FALSE(backend->WaitForPresentSlot(10));
  EXPECT_FALSE(backend->DisplayStatistics().available);
  EXPECT_EQ(ErrorOf([&] { backend->Present(0); }), "Present with no window attached");

  backend->AttachWindow(TestWindow(), 64, 48);
  EXPECT_NE(backend->BackBuffer(), nullptr) << "the window can be attached again";
}

// The presentation host's ticker waits for slots while the user-interface
// thread presents and re-attaches.
TEST(D3D12Presentation, SlotWaitsRunBesideAttachAndPresent) {
  auto backend = MakePresentationBackend();
  backend->AttachWindow(TestWindow(), 64, 48);
  // Atomic because the ticker thread adds to it while this thread runs the frames.
  std::atomic<int> slots{0};
  {
    // Joined on every way out, so a failing call is reported, not a
    // terminate for a joinable thread.
    std::jthread ticker([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        // The timeout bounds each wait, so the loop notices a stop request even when no slot
        // comes.
        if (backend->WaitForPresentSlot(100)) ++slots;
      }
    });
    for (int frame = 0; frame < 12; ++frame) {
      // Attaches again in frames 3, 7 and 11, with widths 67, 71 and 75. It has to happen before
      // BeginFrame, as an open frame refuses it.
      if (frame % 4 == 3) backend->AttachWindow(TestWindow(), 64 + frame, 48);
      backend->BeginFrame();
      backend->Recorder(0).ClearColor(*backend->BackBuffer(), kClearColour);
      backend->Submit();
      backend->Present(0);
    }
  }
  // Read after the block has joined the ticker, so the count is final.
  EXPECT_GT(slots.load(), 0);
}

// Wine's DXGI hands out the swap chain's own waitable object and closes it
// with the chain. The back end must not close it as well: the handle that
// took its number in between (here the event, elsewhere the waiter's lock)
// would be closed under its owner.
TEST(D3D12Presentation, ReleasingTheSwapChainClosesNoHandleOfAnotherOwner) {
  enum class Release { kAttachAgain, kDestroyBackend };
  for (const Release release : {Release::kAttachAgain, Release::kDestroyBackend}) {
    SCOPED_TRACE(release == Release::kAttachAgain ? "attached again" : "back end destroyed");
    auto backend = MakePresentationBackend();
    backend->AttachWindow(TestWindow(), 64, 48);
    // Closed early, so that a second close during the release would hit whichever handle carries
    // that number by then.
    backend->SwapChain().CloseWaitHandle();
    // A new handle takes the lowest free number, the one just closed.
    const HANDLE other = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(other, nullptr);
    if (release == Release::kAttachAgain) {
      backend->AttachWindow(TestWindow(), 64, 48);
      EXPECT_NE(backend->SwapChain().PresentSlot().Published(), nullptr);
      EXPECT_TRUE(backend->WaitForPresentSlot(1000)) << "the new chain's waitable object works";
    } else {
      backend.reset();
    }
    // Nothing sets this event, so a wait of 0 ms times out as long as the handle is open; on a
    // closed handle the wait would fail instead.
    EXPECT_EQ(WaitForSingleObject(other, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the event was closed";
    // Already empty in the second case. In the first, this releases the newly attached chain,
    // which must spare the event too, hence the second check.
    backend.reset();
    EXPECT_EQ(WaitForSingleObject(other, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the event was closed";
    CloseHandle(other);
  }
}

TEST(D3D12Presentation, NoSlotOnceTheWaitableObjectIsClosed) {
  auto backend = MakePresentationBackend();
  backend->AttachWindow(TestWindow(), 64, 48);
  backend->SwapChain().CloseWaitHandle();
  // Closing also withdraws the published handle, so a waiter finds null and gives up instead of
  // waiting on a dead handle.
  EXPECT_EQ(backend->SwapChain().PresentSlot().Published(), nullptr);
  EXPECT_FALSE(backend->WaitForPresentSlot(100));
  backend->BeginFrame();
  backend->Recorder(0).ClearColor(*backend->BackBuffer(), kClearColour);
  backend->Submit();
  // The waitable object only paces the frames, so a full frame and its present must still go
  // through without it.
  EXPECT_NO_THROW(backend->Present(0)) << "presents without a waitable object";
}

TEST(D3D12RawAccess, RefusesBeforeRecordingAnything) {
  auto backend = MakePresentationBackend();
  auto target = backend->CreateRenderTarget(ColourDesc(4, 4));
  NativeD3D12RawAccess& raw = *backend->RawAccess();
  int calls = 0;
  // Counts how often a pass body runs; through all the refusals below it must stay at 0.
  const auto count = [&calls](NativeD3D12RawPass&) { ++calls; };

  EXPECT_EQ(ErrorOf([&] { raw.RecordRaw(backend->DeviceRecorder(0), {}, count); }),
            "a raw pass needs an open frame; call BeginFrame first");

  backend->BeginFrame();
  // The reference cast throws if the back end's recorder is of another type, so the test cannot go
  // on with a wrong object.
  auto& device_recorder = dynamic_cast<ClearingRecorder&>(backend->DeviceRecorder(0));
  NativeBackendTexture* texture = nullptr;
  auto sampled = backend->CreateTexture(ColourDesc(4, 4), {});
  texture = sampled.get();
  const NativeD3D12RawUse both[] = {{texture, target.get(), D3D12_RESOURCE_STATE_COPY_SOURCE}};
  // The first use is valid and the second names nothing. If the uses were checked one at a time
  // while being recorded, the texture would already have been moved when the bad one turned up;
  // the empty tracking below shows that the whole list is checked first.
  const NativeD3D12RawUse neither[] = {{texture, nullptr, D3D12_RESOURCE_STATE_COPY_SOURCE},
                                       {nullptr, nullptr, D3D12_RESOURCE_STATE_COPY_SOURCE}};
  for (std::span<const NativeD3D12RawUse> uses :
       {std::span<const NativeD3D12RawUse>(both), std::span<const NativeD3D12RawUse>(neither)}) {
    EXPECT_EQ(ErrorOf([&] { raw.RecordRaw(device_recorder, uses, count); }),
              "a raw pass use names exactly one of texture or target");
    EXPECT_EQ(device_recorder.Tracking().Size(), 0u) << "no transition before the refusal";
  }

  ForeignRecorder foreign;
  const NativeD3D12RawUse use[] = {{nullptr, target.get(), D3D12_RESOURCE_STATE_RENDER_TARGET}};
  EXPECT_EQ(ErrorOf([&] { raw.RecordRaw(foreign, use, count); }),
            "a raw pass was given a recorder this D3D12 backend does not own");
  // Even a recorder that is turned away gets its restore call, exactly once.
  EXPECT_EQ(foreign.restores, 1);
  EXPECT_EQ(device_recorder.Tracking().Size(), 0u);
  EXPECT_EQ(calls, 0);
  backend->Submit();
}

TEST(D3D12RawAccess, RefusesObjectsOfAnotherBackend) {
  auto backend = MakePresentationBackend();
  auto other = MakePresentationBackend();
  auto target = backend->CreateRenderTarget(ColourDesc(4, 4));
  auto texture = backend->CreateTexture(ColourDesc(4, 4), {});
  NativeD3D12RawAccess& raw = *backend->RawAccess();
  EXPECT_EQ(raw.RenderTargetResource(*target), AsD3D12RenderTarget(*target).Resource());
  EXPECT_EQ(raw.TextureResource(*texture), AsD3D12Texture(*texture).Resource());
  EXPECT_EQ(raw.Device(), backend->DeviceObject().Device());
  EXPECT_EQ(raw.Queue(), backend->DeviceObject().Queue());

  // These implement the interfaces but belong to no D3D12 back end, so raw access must find out
  // the real type before it uses one as its own.
  struct ForeignTarget final : NativeBackendRenderTarget {
    std::uint32_t Width() const override { return 1; }
    std::uint32_t Height() const override { return 1; }
    NativeBackendTexture* Texture() override { return nullptr; }
  } foreign_target;
  struct ForeignTexture final : NativeBackendTexture {
    std::uint32_t Width() const override { return 1; }
    std::uint32_t Height() const override { return 1; }
  } foreign_texture;
  EXPECT_EQ(ErrorOf([&] { raw.RenderTargetResource(foreign_target); }),
            "raw access was given a render target from another backend");
  EXPECT_EQ(ErrorOf([&] { raw.TextureResource(foreign_texture); }),
            "raw access was given a texture from another backend");

  backend->BeginFrame();
  // The same refusal, this time reached through a use list, shows that RecordRaw checks its
  // targets as the direct query does.
  const NativeD3D12RawUse use[] = {{nullptr, &foreign_target, 4}};
  EXPECT_EQ(ErrorOf([&] { raw.RecordRaw(backend->DeviceRecorder(0), use, [](NativeD3D12RawPass&) {}); }),
            "raw access was given a render target from another backend");
  backend->Submit();
}

TEST(D3D12RawAccess, RawClearLeavesTheStateTheBackendKnows) {
  auto backend = MakePresentationBackend();
  auto target = backend->CreateRenderTarget(ColourDesc(8, 4));
  D3D12RenderTarget& d3d12 = AsD3D12RenderTarget(*target);
  NativeD3D12RawAccess& raw = *backend->RawAccess();

  backend->BeginFrame();
  auto& device_recorder = dynamic_cast<ClearingRecorder&>(backend->DeviceRecorder(0));
  // The pass is recorded through a wrapper, while its transitions are looked up on the inner
  // recorder. RecordRaw therefore has to find the back end's own recorder underneath.
  WrappingRecorder wrapper(device_recorder);
  // Raw commands need the target copyable first: the use asks for one state,
  // the pass moves it on itself.
  const NativeD3D12RawUse uses[] = {{nullptr, target.get(), D3D12_RESOURCE_STATE_COPY_SOURCE}};
  bool called = false;
  raw.RecordRaw(wrapper, uses, [&](NativeD3D12RawPass& pass) {
    called = true;
    EXPECT_EQ(pass.Device(), backend->DeviceObject().Device());
    EXPECT_EQ(pass.Queue(), backend->DeviceObject().Queue());
    // The state asked for in the use is already recorded when the body starts.
    EXPECT_EQ(device_recorder.Tracking().LastState(d3d12.Tracked().state.get()),
              std::optional<std::uint32_t>(D3D12_RESOURCE_STATE_COPY_SOURCE));
    // Clearing a render target view needs the render target state, which the use did not ask for.
    pass.TransitionTarget(*target, D3D12_RESOURCE_STATE_RENDER_TARGET);
    pass.CommandList()->ClearRenderTargetView(d3d12.View(), kClearColour.data(), 0, nullptr);
    // Ends in a state that differs from the one in the use list, so the checks below can tell
    // whether the tracking followed the body or merely kept the request.
    pass.TransitionTarget(*target, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  });
  EXPECT_TRUE(called);
  EXPECT_EQ(wrapper.restores, 1);
  EXPECT_EQ(device_recorder.restores, 1) << "the wrapper passes the restore on";
  EXPECT_EQ(device_recorder.Tracking().LastState(d3d12.Tracked().state.get()),
            std::optional<std::uint32_t>(D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE));
  backend->Submit();
  // Submit carries the last tracked state over into the target's own state, from which later
  // transitions start.
  EXPECT_EQ(*d3d12.Tracked().state, static_cast<std::uint32_t>(D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE));
  // The read-back shows that the clear was executed and that the back end can work on from the
  // state the pass left.
  EXPECT_TRUE(AllPixelsAre(backend->ReadRenderTarget(*target), kClearBytes));
}

TEST(D3D12RawAccess, AFailingPassIsRestoredAndPropagatesUnchanged) {
  auto backend = MakePresentationBackend();
  NativeD3D12RawAccess& raw = *backend->RawAccess();
  backend->BeginFrame();
  auto& device_recorder = dynamic_cast<ClearingRecorder&>(backend->DeviceRecorder(0));
  // Not derived from std::exception, so a RecordRaw that caught only that type, or wrapped what it
  // caught, would be noticed.
  struct PassFailure {
    int code;
  };
  try {
    raw.RecordRaw(device_recorder, {}, [](NativeD3D12RawPass&) { throw PassFailure{7}; });
    ADD_FAILURE() << "the pass's exception must propagate";
  } catch (const PassFailure& failure) {
    EXPECT_EQ(failure.code, 7);
  }
  // The restore has to run on the way out of a throwing pass too, and only once.
  EXPECT_EQ(device_recorder.restores, 1);
  // The failed pass leaves the frame open, and it can still be submitted.
  backend->Submit();
}

}  // namespace
}  // namespace qel::native
