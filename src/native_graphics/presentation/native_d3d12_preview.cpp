/*
 * Runs a second window on its own thread and shows the renderer's latest frame through a back end
 * created by name. Run owns the window and calls Tick until Stop or a close; Tick pumps messages,
 * attaches the back end at the client size, then tries three routes in turn: a GPU copy into an
 * owned texture (for "d3d12" alone), drawing from the shared surface, and a read-back through CPU
 * memory. The first two are given up for good once an import fails. The routes share
 * last_sequence_ and end in DrawTexture, which presents.
 */
#include "native_graphics/presentation/native_d3d12_preview.h"

#include <d3d11.h>
#include <wrl/client.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/backend/native_backend_registry.h"
#include "native_graphics/presentation/native_presented_frames.h"
#include "native_graphics/presentation/native_shared_d3d11_surface.h"
#include "native_graphics/presentation/native_window_compositor.h"

namespace qel::native {
namespace {

constexpr wchar_t kClassName[] = L"QELVANENativeD3D12Preview";
constexpr wchar_t kTitle[] = L"QELVANE - drawn and presented by the D3D12 backend";

spdlog::logger& Core() { return *kuv::GetLogger("core"); }

NativeBackendTextureDesc FrameDesc(std::uint32_t width, std::uint32_t height, std::uint32_t format) {
  NativeBackendTextureDesc desc;
  desc.width = width;
  desc.height = height;
  desc.format = format;
  desc.sampled = true;
  return desc;
}

}  // namespace

NativePreviewFrameSource BridgePreviewFrameSource() {
  return {&VisitLatestPublishedFrame, &PublishedSharedFrameLocked, &ConsumePresentedFrameLocked};
}

NativeD3D12Preview::NativeD3D12Preview(const std::string& backend_name, NativePreviewFrameSource source)
    : name_(backend_name), source_(std::move(source)) {
  if (backend_name == "d3d11") {
    throw std::runtime_error(
        "the backend preview cannot use the adopted d3d11 backend: it shares the renderer's immediate context, "
        "which only one thread may drive");
  }
  backend_ = CreateNativeRenderBackend(backend_name);
  // Registered first: a refusal (the bridge has shut down) must come before
  // there is a thread to join.
  user_ = NativeBridgeUser("backend preview", [this] { Stop(); });
  // Set before the thread starts: Run clears it on the way out, and a later store here could
  // overwrite that with true.
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

NativeD3D12Preview::~NativeD3D12Preview() {
  // The registration's callback captures this, so it goes first. The thread is then joined before
  // anything it draws with is freed, and backend_ goes last because the other objects were made
  // from it.
  user_.Release();
  Stop();
  compositor_.reset();
  copy_fence_.reset();
  opened_texture_.reset();
  frame_texture_.reset();
  fit_.reset();
  backend_.reset();
}

void NativeD3D12Preview::Stop() {
  stop_requested_ = true;
  // A thread cannot join itself, so a call on the preview thread only leaves the flag, which Run's
  // loop reads after the current tick.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

LRESULT CALLBACK NativeD3D12Preview::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* preview = reinterpret_cast<NativeD3D12Preview*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_CLOSE) {
    // The close only raises a flag. DefWindowProcW would destroy the window in the middle of
    // Tick's message loop, which goes on using the handle; Run destroys it after its own loop
    // instead. Messages sent during CreateWindowExW arrive before the user data is set, hence the
    // null check.
    if (preview) preview->close_requested_ = true;
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Creates the window here because Windows queues a window's messages to the thread that created
// it, and only that thread can destroy it.
void NativeD3D12Preview::Run() {
  try {
    WNDCLASSEXW description{};
    description.cbSize = sizeof(description);
    description.lpfnWndProc = &NativeD3D12Preview::WindowProcedure;
    description.hInstance = GetModuleHandleW(nullptr);
    description.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    description.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    description.lpszClassName = kClassName;
    if (!RegisterClassExW(&description) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      throw std::runtime_error("D3D12 preview window class registration failed");
    }
    HWND window = CreateWindowExW(WS_EX_NOACTIVATE, kClassName, kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 960, 580, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window) throw std::runtime_error("D3D12 preview window creation failed");
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window_ = window;
    ShowWindow(window, SW_SHOWNOACTIVATE);
    fit_ = std::make_unique<NativeFitBlit>(backend_.get());
    fit_->EnsureResources();
    while (!stop_requested_) {
      if (!Tick()) break;
      // With the 8 ms pause the loop runs at most about 125 times a second; DrawTexture presents
      // with interval 0, so vertical sync does not pace it.
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
  } catch (const std::exception& error) {
    // An exception leaving a thread function would terminate the program, so it is logged and only
    // the preview ends.
    Core().error("D3D12 preview stopped: {}", error.what());
  }
  // The handle is taken out first, so Window() returns null before the window is gone. It is also
  // null here if creation failed.
  if (HWND window = window_.exchange(nullptr)) DestroyWindow(window);
  running_ = false;
}

// Returns false only for a close. Having nothing to draw, as with a minimized window, still counts
// as a good tick, so the thread goes on.
bool NativeD3D12Preview::Tick() {
  const HWND window = window_.load();
  MSG message;
  while (PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (close_requested_) return false;
  RECT client{};
  if (!GetClientRect(window, &client) || client.right - client.left <= 0 || client.bottom - client.top <= 0) {
    return true;
  }
  const auto width = static_cast<std::uint32_t>(client.right - client.left);
  const auto height = static_cast<std::uint32_t>(client.bottom - client.top);
  if (!attached_ || width != window_width_ || height != window_height_) {
    backend_->AttachWindow(window, width, height);
    window_width_ = width;
    window_height_ = height;
    attached_ = true;
  }
  if (DrawShared()) return true;

  std::vector<std::uint8_t> pixels;
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  std::uint32_t format = 0;
  const auto read_back = [&](ID3D11Device& device, ID3D11DeviceContext& context, ID3D11ShaderResourceView& view,
                             std::uint64_t sequence, NativeFrameKind, const NativeDisplayGamma*) {
    // A frame already seen leaves pixels empty, and the code after consume then draws nothing.
    if (sequence == last_sequence_) return;
    Microsoft::WRL::ComPtr<ID3D11Resource> resource;
    view.GetResource(&resource);
    Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
    if (!resource || FAILED(resource.As(&texture))) return;
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    D3D11_TEXTURE2D_DESC staging_desc = desc;
    staging_desc.Usage = D3D11_USAGE_STAGING;
    // Staging textures allow no bind flags, and sharing flags copied from the source would make
    // the creation fail.
    staging_desc.BindFlags = 0;
    staging_desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    staging_desc.MiscFlags = 0;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> staging;
    if (FAILED(device.CreateTexture2D(&staging_desc, nullptr, &staging))) return;
    context.CopyResource(staging.Get(), texture.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(context.Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) return;
    const std::size_t row = static_cast<std::size_t>(desc.Width) * 4;
    pixels.resize(row * desc.Height);
    // RowPitch may be larger than the packed row: at a width of 100 a row is 400 bytes while the
    // driver may space rows 512 apart. Copying row by row drops the padding.
    for (std::uint32_t y = 0; y < desc.Height; ++y) {
      std::memcpy(pixels.data() + row * y, static_cast<const std::uint8_t*>(mapped.pData) + mapped.RowPitch * y, row);
    }
    context.Unmap(staging.Get(), 0);
    frame_width = desc.Width;
    frame_height = desc.Height;
    format = static_cast<std::uint32_t>(desc.Format);
    // Recorded only once the pixels are in memory, so a failed step above is tried again on a
    // later tick.
    last_sequence_ = sequence;
  };
  if (source_.consume && source_.consume(read_back) && !pixels.empty()) {
    std::uint64_t sampled = 0;
    std::uint64_t non_black = 0;
    // Looks at one pixel in 64, so a 1920x1080 frame gives 32400 samples. A pixel counts as
    // non-black when one of its first three bytes exceeds 8.
    for (std::size_t at = 0; at + 4 <= pixels.size(); at += 64 * 4) {
      ++sampled;
      if (pixels[at] > 8 || pixels[at + 1] > 8 || pixels[at + 2] > 8) ++non_black;
    }
    DrawCopied(pixels, frame_width, frame_height, format);
    const std::uint64_t presented = presented_.load();
    if (presented == 1 || presented % 120 == 0) {
      Core().info(
          "D3D12 preview: presented={}, frame={}x{} format={}, window={}x{}, sequence={}, non_black={}/{} sampled "
          "source pixels; every pixel in this window was drawn and presented by the {} backend",
          presented, frame_width, frame_height, format, window_width_, window_height_, last_sequence_, non_black,
          sampled, name_);
    }
  }
  return true;
}

// Callers ask for it after BeginFrame. When a tap is installed it is pointed at the current
// recorder and returned in its place, so recorded calls go through it.
NativeBackendRecorder& NativeD3D12Preview::FrameRecorder() {
  NativeBackendRecorder& recorder = backend_->Recorder(0);
  if (NativeBackendRecorderTap* tap = backend_->recorder_tap) {
    tap->SetTarget(&recorder);
    return *tap;
  }
  return recorder;
}

// True means the tick is settled, either drawn or without a new frame; false sends Tick on to the
// read-back.
bool NativeD3D12Preview::DrawShared() {
  if (name_ == "d3d12" && !snapshot_given_up_) {
    if (source_.visit_latest) {
      source_.visit_latest(last_sequence_,
                           [this](const NativeBackendPublishedFrame& frame) { return CopyPublishedFrame(frame); });
    }
    // A snapshot once taken is drawn again on later ticks, even when visit_latest brought nothing
    // new, so a resized window is filled again. Generation 0 means there is none.
    if (surface_generation_ != 0 && frame_texture_) {
      DrawTexture(*frame_texture_, frame_width_, frame_height_);
      if (presented_.load() % 120 == 1) {
        Core().info("D3D12 preview: owned GPU snapshot, gamma applied; frame={}x{}, sequence={}", frame_width_,
                    frame_height_, last_sequence_);
      }
      return true;
    }
  }
  if (shared_disabled_ || !source_.published_shared) return false;
  NativeCrossDeviceFrame frame;
  std::uint64_t count = 0;
  if (!source_.published_shared(frame, count) || !frame.texture_handle || !frame.fence_handle) return false;
  // Nothing new: the last presented image stays, and true keeps Tick from starting a read-back of
  // the same frame.
  if (count == last_sequence_) return true;
  if (!opened_texture_ || opened_handle_ != frame.texture_handle) {
    opened_texture_ = backend_->OpenSharedTexture(frame.texture_handle, FrameDesc(frame.width, frame.height,
                                                                                  frame.format));
    if (!opened_texture_) {
      Core().info("D3D12 preview: the {} backend cannot open a shared surface; using the copy path", name_);
      shared_disabled_ = true;
      return false;
    }
    opened_handle_ = frame.texture_handle;
    frame_width_ = frame.width;
    frame_height_ = frame.height;
  }
  // The import must precede the draw: it makes the back end wait for frame.fence_value, before
  // which the surface may still be being written.
  if (!backend_->ImportSharedFence(frame.fence_handle, frame.fence_value)) {
    Core().info("D3D12 preview: the {} backend cannot wait on the shared fence; using the copy path",
                name_);
    shared_disabled_ = true;
    opened_texture_.reset();
    return false;
  }
  DrawTexture(*opened_texture_, frame.width, frame.height);
  last_sequence_ = count;
  if (presented_.load() % 120 == 1) {
    Core().info(
        "D3D12 preview: shared surface, no copy; frame={}x{} format={}, window={}x{}, sequence={}; drawn and "
        "presented by the {} backend",
        frame.width, frame.height, frame.format, window_width_, window_height_, count, name_);
  }
  return true;
}

NativeBackendFrameCopied NativeD3D12Preview::CopyPublishedFrame(const NativeBackendPublishedFrame& frame) {
  // Until something is recorded a failure is this preview's alone: route 1
  // ends and the renderer's queue stays usable. Past the submission it is
  // the queue's to report.
  try {
    // Textures are reopened only when the generation changes; otherwise frames reuse both, and
    // just the fence import is repeated.
    if (frame.generation != surface_generation_) {
      std::unique_ptr<NativeBackendTexture> opened =
          backend_->OpenSharedTexture(frame.texture_handle, FrameDesc(frame.width, frame.height, frame.format));
      if (!opened) throw std::runtime_error("D3D12 preview scene import failed");
      frame_texture_ = backend_->CreateTexture(FrameDesc(frame.width, frame.height, frame.format), {});
      opened_texture_ = std::move(opened);
      surface_generation_ = frame.generation;
      frame_width_ = frame.width;
      frame_height_ = frame.height;
    }
    if (!copy_fence_) {
      NativeBackendTextureDesc fence_desc = FrameDesc(1, 1, 28);
      copy_fence_ = backend_->CreateSharedSurface(fence_desc);
      if (!copy_fence_) throw std::runtime_error("D3D12 preview copy fence creation failed");
    }
    if (!backend_->ImportSharedFence(frame.fence_handle, frame.fence_value)) {
      throw std::runtime_error("D3D12 preview scene fence import failed");
    }
  } catch (const std::exception& error) {
    Core().info("D3D12 preview: no owned snapshot ({}); using the shared and copy routes", error.what());
    snapshot_given_up_ = true;
    surface_generation_ = 0;
    opened_texture_.reset();
    frame_texture_.reset();
    NativeBackendFrameCopied nothing;
    nothing.nothing_recorded = true;
    return nothing;
  }
  backend_->BeginFrame();
  NativeBackendRecorder& recorder = FrameRecorder();
  recorder.CopyTexture(*frame_texture_, *opened_texture_);
  recorder.ReleaseTexture(*opened_texture_);
  backend_->Submit();
  // Signalled after the submission, so reaching the value means the copy is finished and the
  // shared surface is no longer being read by it.
  backend_->SignalSharedSurface(*copy_fence_);
  last_sequence_ = frame.sequence;
  // Kept with the snapshot, because later ticks redraw it with no frame at hand.
  gamma_ = frame.gamma;
  return {copy_fence_->FenceHandle(), copy_fence_->FenceValue(), backend_->CreateCompletion()};
}

void NativeD3D12Preview::DrawCopied(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                                    std::uint32_t height, std::uint32_t format) {
  if (!frame_texture_ || frame_width_ != width || frame_height_ != height || frame_format_ != format) {
    frame_texture_ = backend_->CreateTexture(FrameDesc(width, height, format), {});
    frame_width_ = width;
    frame_height_ = height;
    frame_format_ = format;
  }
  backend_->BeginFrame();
  FrameRecorder().UpdateTexture(*frame_texture_, pixels);
  backend_->Submit();
  DrawTexture(*frame_texture_, width, height);
}

void NativeD3D12Preview::DrawTexture(NativeBackendTexture& texture, std::uint32_t width, std::uint32_t height) {
  NativeBackendRenderTarget* back_buffer = backend_->BackBuffer();
  if (!back_buffer) return;
  // A non-zero generation means the texture is the owned snapshot, which still needs its gamma;
  // the other two routes run with it at 0 and are only fitted to the window.
  if (surface_generation_ != 0) {
    if (!compositor_) compositor_ = std::make_unique<NativeBackendCompositor>(*backend_);
    backend_->BeginFrame();
    compositor_->Draw(FrameRecorder(), texture, *back_buffer, true, gamma_ ? &*gamma_ : nullptr, false);
    backend_->Submit();
  } else {
    fit_->DrawFitted(*back_buffer, window_width_, window_height_, texture, width, height);
  }
  if (source_.inspect_back_buffer) source_.inspect_back_buffer(*backend_, *back_buffer, window_width_, window_height_);
  backend_->Present(0);
  presented_.fetch_add(1);
}

std::shared_ptr<NativeD3D12Preview> StartNativeBackendPreview(const std::string& backend_name) {
  return std::make_shared<NativeD3D12Preview>(backend_name);
}

}  // namespace qel::native
