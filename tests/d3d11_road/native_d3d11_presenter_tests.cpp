/*
 * Drives the window presenter through resize, draw and present against a real window and device,
 * and through the cases it must refuse. The tests share one window but get a fresh device each. A
 * presenter shows nothing until a Resize succeeds, and a failed Resize takes it back to that
 * state. Conditions that can pass, such as a zero size or a minimised window, come back as false,
 * while misuse, such as the wrong thread or a kept buffer reference, throws.
 */
#include "native_graphics/presentation/native_d3d11_presenter.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "d3d11_road/host_surface_test_support.h"

namespace qel::native {
namespace {

using test::ErrorOf;

// The top bit is clear, so SUCCEEDED is true for this value. A check for FAILED alone would take
// an occluded present for a shown one.
constexpr HRESULT kOccluded = static_cast<HRESULT>(0x087A0001);

class NativeD3D11PresenterTest : public ::testing::Test {
 protected:
  // The window belongs to the thread that runs the tests, as the presenter demands of its caller.
  static void SetUpTestSuite() { window_ = test::MakeWindow(320, 200); }
  void SetUp() override {
    // A test that minimised the shared window would otherwise leave the next one with nothing to
    // size. Pumping delivers the messages the restore has queued.
    ShowWindow(window_, SW_RESTORE);
    test::PumpMessages();
  }

  static HWND window_;
  // A new fixture object is built for each test, so this device is new too. Presenters are locals
  // of the test bodies and are destroyed before it.
  test::TestDevice gpu_ = test::MakeDevice();
};
HWND NativeD3D11PresenterTest::window_ = nullptr;

TEST_F(NativeD3D11PresenterTest, ResizesClearsPresentsAndDescribes) {
  NativeD3D11Presenter presenter(window_, gpu_.device.Get(), gpu_.context.Get());
  EXPECT_FALSE(presenter.Present(1)) << "nothing to show before the first resize";
  ASSERT_TRUE(presenter.Resize(320, 200));
  ASSERT_NE(presenter.back_buffer_view(), nullptr);
  ID3D11RenderTargetView* const first_view = presenter.back_buffer_view();
  EXPECT_TRUE(presenter.Resize(320, 200));
  EXPECT_EQ(presenter.back_buffer_view(), first_view) << "the same size recreates nothing";

  const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  gpu_.context->ClearRenderTargetView(presenter.back_buffer_view(), green);
  {
    // Both pointers hold references to the back buffer. The block ends their lives here, as a
    // later resize to another size would fail while they exist.
    test::Com<ID3D11Resource> resource;
    presenter.back_buffer_view()->GetResource(&resource);
    test::Com<ID3D11Texture2D> buffer;
    ASSERT_TRUE(SUCCEEDED(resource.As(&buffer)));
    const auto texels = test::ReadTexture(*gpu_.device.Get(), *gpu_.context.Get(), *buffer.Get());
    EXPECT_TRUE(test::Near(test::PixelAt(texels, 320, 160, 100), {0, 255, 0}));
  }

  EXPECT_TRUE(presenter.TestVisibility());
  EXPECT_TRUE(presenter.Present(0));
  EXPECT_EQ(presenter.last_present_result(), S_OK);
  const NativePresenterDescription description = presenter.Describe();
  EXPECT_EQ(description.last_present_result, S_OK);
  EXPECT_EQ(description.last_sync_interval, 0u);
  EXPECT_EQ(description.swap_chain.BufferCount, 2u);
  EXPECT_EQ(description.swap_chain.SwapEffect, DXGI_SWAP_EFFECT_FLIP_DISCARD);
  EXPECT_EQ(description.swap_chain.BufferDesc.Width, 320u);
  EXPECT_EQ(description.swap_chain.BufferDesc.Height, 200u);
  EXPECT_EQ(description.swap_chain.BufferDesc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);

  // Resizing needs every borrowed back-buffer reference returned.
  test::Com<ID3D11Resource> borrowed;
  // GetResource adds a reference, which stands for a caller that keeps the buffer across a resize.
  presenter.back_buffer_view()->GetResource(&borrowed);
  EXPECT_EQ(ErrorOf([&] { presenter.Resize(200, 120); }),
            "native presenter resize failed (release borrowed back-buffer references)");
  // The refused resize leaves nothing to present. Once the reference is dropped, the same Resize
  // call succeeds and the presenter works again.
  EXPECT_FALSE(presenter.Present(0));
  borrowed.Reset();
  ASSERT_TRUE(presenter.Resize(200, 120));
  EXPECT_EQ(presenter.Describe().swap_chain.BufferDesc.Width, 200u);
  EXPECT_TRUE(presenter.Present(1));
  EXPECT_EQ(presenter.Describe().last_sync_interval, 1u);
}

TEST_F(NativeD3D11PresenterTest, SizesOutsideTheLimitsAreRefusedOrNotReady) {
  NativeD3D11Presenter presenter(window_, gpu_.device.Get(), gpu_.context.Get());
  // A good size comes first, so the false from Present below is the work of the failed resize and
  // not of a presenter that was never sized.
  ASSERT_TRUE(presenter.Resize(64, 64));
  EXPECT_FALSE(presenter.Resize(0, 600));
  EXPECT_FALSE(presenter.Present(0)) << "a failed resize leaves the presenter not ready";
  // 16384 is the largest 2D texture edge in D3D11, so 16385 is the first width to throw, while a
  // zero width merely returns false.
  EXPECT_EQ(ErrorOf([&] { presenter.Resize(16385, 100); }), "native presenter client size exceeds D3D11 limits");
  // The largest edge is accepted (a 16384 by 16384 chain would need 2 GiB here).
  EXPECT_TRUE(presenter.Resize(16384, 1));
  EXPECT_TRUE(presenter.Resize(64, 64));
}

TEST_F(NativeD3D11PresenterTest, AMinimisedWindowIsOccluded) {
  NativeD3D11Presenter presenter(window_, gpu_.device.Get(), gpu_.context.Get());
  ASSERT_TRUE(presenter.Resize(320, 200));
  // The presenter was ready before this, so the false results below come from the window's state.
  ShowWindow(window_, SW_MINIMIZE);
  test::PumpMessages();
  EXPECT_FALSE(presenter.TestVisibility());
  EXPECT_FALSE(presenter.Present(1));
  EXPECT_EQ(presenter.last_present_result(), kOccluded);
  EXPECT_FALSE(presenter.Resize(320, 200)) << "a minimised window cannot be sized";
}

TEST_F(NativeD3D11PresenterTest, RefusesForeignWindowsAndDeferredContexts) {
  std::promise<HWND> made;
  std::promise<void> done;
  // A window belongs to the thread that created it and is destroyed when that thread ends. The
  // owner therefore waits until the refusal has been checked, and the handle stays valid
  // meanwhile.
  std::thread owner([&] {
    made.set_value(test::MakeWindow(64, 64));
    done.get_future().wait();
  });
  HWND foreign = made.get_future().get();
  EXPECT_EQ(ErrorOf([&] { NativeD3D11Presenter(foreign, gpu_.device.Get(), gpu_.context.Get()); }),
            "native presenter requires an owned window on the calling thread");
  done.set_value();
  owner.join();

  test::Com<ID3D11DeviceContext> deferred;
  // A device may be unable to create deferred contexts, and then this check is passed over.
  if (SUCCEEDED(gpu_.device->CreateDeferredContext(0, &deferred))) {
    EXPECT_EQ(ErrorOf([&] { NativeD3D11Presenter(window_, gpu_.device.Get(), deferred.Get()); }),
              "native presenter requires the device's immediate context");
  }
  // This context is an immediate one, but of another device, so being immediate is not enough to
  // be accepted.
  test::TestDevice other = test::MakeDevice();
  EXPECT_EQ(ErrorOf([&] { NativeD3D11Presenter(window_, gpu_.device.Get(), other.context.Get()); }),
            "native presenter requires the device's immediate context");
}

TEST_F(NativeD3D11PresenterTest, EveryCallAfterTheWindowIsGoneThrows) {
  HWND doomed = test::MakeWindow(64, 64);
  NativeD3D11Presenter presenter(doomed, gpu_.device.Get(), gpu_.context.Get());
  // The presenter is sized and usable before the window goes, so the errors below are due to the
  // lost window.
  ASSERT_TRUE(presenter.Resize(64, 64));
  DestroyWindow(doomed);
  const char* const expected = "native presenter window/thread lifetime violation";
  EXPECT_EQ(ErrorOf([&] { presenter.Resize(64, 64); }), expected);
  EXPECT_EQ(ErrorOf([&] { presenter.Present(0); }), expected);
  EXPECT_EQ(ErrorOf([&] { presenter.TestVisibility(); }), expected);
  EXPECT_EQ(ErrorOf([&] { presenter.Describe(); }), expected);
}

TEST_F(NativeD3D11PresenterTest, OtherThreadsMayNotUseIt) {
  NativeD3D11Presenter presenter(window_, gpu_.device.Get(), gpu_.context.Get());
  std::string error;
  // The error is caught inside the thread, because an exception leaving a thread function ends the
  // process. The join orders the write of the string before the read below.
  std::thread([&] { error = ErrorOf([&] { presenter.Resize(64, 64); }); }).join();
  EXPECT_EQ(error, "native presenter window/thread lifetime violation");
}

}  // namespace
}  // namespace qel::native
