/*
 * Runs a Win32 window whose timer repeatedly asks a frame source for the current image and
 * presents it. The window procedure routes timer and paint messages to Paint, which measures the
 * client area and lets the source call PresentFrame with its device and context. The presenter and
 * compositor are created on the first frame and released during WM_DESTROY, again through the
 * source, while the window handle still exists. An exception while painting stops the preview for
 * good.
 */
#include "native_graphics/presentation/native_preview_window.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/presentation/native_d3d11_compositor.h"
#include "native_graphics/presentation/native_d3d11_presenter.h"
#include "native_graphics/presentation/native_presented_frames.h"

namespace qel::native {
namespace {

constexpr wchar_t kClassName[] = L"QELVANENativePreview";
constexpr wchar_t kTitle[] = L"QELVANE native D3D11 preview - incomplete graphics";
constexpr UINT_PTR kTimer = 1;

spdlog::logger& Core() { return *kuv::GetLogger("core"); }

}  // namespace

NativePreviewWindowSource BridgePreviewWindowSource() {
  return {&ConsumePresentedFrameLocked, &ConsumePresentedContextLocked};
}

NativePreviewWindow::NativePreviewWindow(NativePreviewWindowSource source) : source_(std::move(source)) {
  WNDCLASSEXW description{};
  description.cbSize = sizeof(description);
  description.lpfnWndProc = &NativePreviewWindow::WindowProcedure;
  description.hInstance = GetModuleHandleW(nullptr);
  description.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  description.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  description.lpszClassName = kClassName;
  // The class outlives a single window, so a second preview in the process finds it registered and
  // reuses it.
  if (!RegisterClassExW(&description) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw std::runtime_error("native preview window class registration failed");
  }
  // The this pointer reaches WM_NCCREATE through the creation parameters. That message is sent
  // before CreateWindowExW returns, so window_ is already set when it is tested here.
  if (!CreateWindowExW(WS_EX_NOACTIVATE, kClassName, kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 960,
                       580, nullptr, nullptr, GetModuleHandleW(nullptr), this) ||
      !window_) {
    throw std::runtime_error("native preview window creation failed");
  }
  if (!SetTimer(window_, kTimer, 16, nullptr)) {
    DestroyWindow(window_);
    window_ = nullptr;
    throw std::runtime_error("native preview timer creation failed");
  }
  ShowWindow(window_, SW_SHOWNOACTIVATE);
}

NativePreviewWindow::~NativePreviewWindow() {
  // DestroyWindow sends WM_DESTROY synchronously, which normally releases the graphics through the
  // source. The resets below handle whatever is still held.
  if (window_) DestroyWindow(window_);
  compositor_.reset();
  presenter_.reset();
}

LRESULT CALLBACK NativePreviewWindow::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* created = static_cast<NativePreviewWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    created->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    return DefWindowProcW(window, message, wparam, lparam);
  }
  auto* preview = reinterpret_cast<NativePreviewWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages can arrive before WM_NCCREATE has stored the pointer, or after WM_NCDESTROY has
  // cleared it.
  if (!preview) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_TIMER:
      if (wparam != kTimer) break;
      preview->Paint();
      return 0;
    case WM_DESTROY:
      KillTimer(window, kTimer);
      // Exceptions must not unwind through the system's window dispatch, so a failed cleanup is
      // only logged.
      try {
        preview->ReleaseGraphics();
      } catch (const std::exception& error) {
        Core().error("Native preview cleanup: {}", error.what());
      }
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // This pair validates the dirty region; without it Windows would keep sending WM_PAINT.
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      // Paint never passes a zero width, so this defeats the unchanged test and redraws even the
      // same sequence at the same size.
      preview->last_width_ = 0;
      preview->Paint();
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_NCDESTROY:
      // This is the last message for the window. Clearing both links keeps the destructor from
      // destroying it a second time.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      preview->window_ = nullptr;
      break;
    default: break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void NativePreviewWindow::Paint() {
  // A minimized window is skipped before the attempt count, and its timer keeps its current
  // interval.
  if (stopped_ || !window_ || IsIconic(window_)) return;
  RECT client{};
  if (!GetClientRect(window_, &client) || client.right - client.left <= 0 || client.bottom - client.top <= 0) return;
  const auto width = static_cast<std::uint32_t>(client.right - client.left);
  const auto height = static_cast<std::uint32_t>(client.bottom - client.top);
  try {
    bool unchanged = false;
    bool occluded = false;
    // The lambda captures locals by reference, so the source must call it before consume returns,
    // not store it.
    const bool available =
        source_.consume && source_.consume([&](ID3D11Device& device, ID3D11DeviceContext& context,
                                               ID3D11ShaderResourceView& image, std::uint64_t sequence,
                                               NativeFrameKind kind, const NativeDisplayGamma* gamma) {
          PresentFrame(device, context, image, sequence, kind, gamma, width, height, unchanged, occluded);
        });
    // Reusing the timer id replaces the running timer, so this only changes its interval.
    SetTimer(window_, kTimer, occluded ? 250 : 16, nullptr);
    ++attempts_;
    // Logs attempts 1, 2 and 3, then 120, 240 and so on.
    if (attempts_ < 4 || attempts_ % 120 == 0) {
      Core().info("Native preview tick: attempt={}, available={}, unchanged={}, occluded={}, last_presented={}",
                  attempts_, available, unchanged, occluded, last_presented_);
    }
  } catch (const std::exception& error) {
    // Nothing clears this flag, so later WM_PAINT messages return early as well.
    stopped_ = true;
    KillTimer(window_, kTimer);
    Core().error("Native preview stopped: {}", error.what());
  }
}

void NativePreviewWindow::PresentFrame(ID3D11Device& device, ID3D11DeviceContext& context,
                                       ID3D11ShaderResourceView& image, std::uint64_t sequence, NativeFrameKind kind,
                                       const NativeDisplayGamma* gamma, std::uint32_t width, std::uint32_t height,
                                       bool& unchanged, bool& occluded) {
  if (sequence == last_presented_ && width == last_width_ && height == last_height_) {
    unchanged = true;
    return;
  }
  if (!presenter_) {
    // Bound to the device and context of the first frame and kept for later ones.
    presenter_ = std::make_unique<NativeD3D11Presenter>(window_, &device, &context);
    compositor_ = std::make_unique<NativeFrameCompositor>(&device);
  }
  // A failed resize leaves the last-presented values alone, so the next tick tries the same frame
  // again.
  if (!presenter_->Resize(width, height)) return;
  if (!presenter_->TestVisibility()) {
    occluded = true;
    return;
  }
  compositor_->Draw(&context, &image, presenter_->back_buffer_view(), true, gamma);
  // A refused present is treated as occlusion. The frame is not recorded as shown, so it is
  // retried at the slower rate.
  if (!presenter_->Present(0)) {
    occluded = true;
    return;
  }
  ++presents_;
  if (last_presented_ == 0 || sequence % 120 == 0) {
    Core().info("Native host preview: presented sequence={}, kind={}, {}x{}; no Xenos pixels used", sequence,
                kind == NativeFrameKind::Movie ? "movie" : "partial scene", width, height);
  }
  // Recorded only after a successful present; together these three values decide whether the next
  // tick can skip drawing.
  last_presented_ = sequence;
  last_width_ = width;
  last_height_ = height;
}

void NativePreviewWindow::ReleaseGraphics() {
  if (!presenter_ && !compositor_) return;
  if (source_.consume_context) {
    // Going through the source gives the release the same access to the context that painting has.
    // If the source does not run the lambda, both objects stay until the destructor.
    source_.consume_context([this](ID3D11Device&, ID3D11DeviceContext&) {
      presenter_.reset();
      compositor_.reset();
    });
  }
}

}  // namespace qel::native
