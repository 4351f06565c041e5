/*
 * Binds one window to a two-buffer flip-model swap chain and keeps a render target view on its
 * back buffer. The constructor checks its arguments before it builds the chain at a placeholder
 * size; Resize must then succeed before Present or TestVisibility do anything but return false. A
 * present first waits for the event query issued after the one before it, then issues that query
 * anew.
 */
#include "native_graphics/presentation/native_d3d11_presenter.h"

#include <stdexcept>

namespace qel::native {
namespace {

constexpr std::uint32_t kMaxClientSize = 16384;
// A success code, since its high bit is clear: FAILED lets it through, so results have to be
// compared with it explicitly.
constexpr HRESULT kOccluded = static_cast<HRESULT>(0x087A0001);
// A wait that long means the queue is stuck; the present then waits its own way.
constexpr ULONGLONG kPresentRoomWaitMs = 1000;

void Check(HRESULT result, const char* message) {
  if (FAILED(result)) throw std::runtime_error(message);
}

}  // namespace

NativeD3D11Presenter::NativeD3D11Presenter(HWND window, ID3D11Device* device, ID3D11DeviceContext* context)
    : window_(window), owner_thread_(GetCurrentThreadId()), device_(device), context_(context) {
  if (window == nullptr || IsWindow(window) == FALSE ||
      GetWindowThreadProcessId(window, nullptr) != owner_thread_) {
    throw std::runtime_error("native presenter requires an owned window on the calling thread");
  }
  Microsoft::WRL::ComPtr<ID3D11Device> context_device;
  if (device == nullptr || context == nullptr) {
    throw std::runtime_error("native presenter requires the device's immediate context");
  }
  context->GetDevice(&context_device);
  // Event query results can be read only through an immediate context, and views made on the
  // device can be bound only through a context of that same device.
  if (context_device.Get() != device || context->GetType() != D3D11_DEVICE_CONTEXT_IMMEDIATE) {
    throw std::runtime_error("native presenter requires the device's immediate context");
  }
  Microsoft::WRL::ComPtr<IDXGIDevice> dxgi_device;
  Check(device_.As(&dxgi_device), "native presenter DXGI device");
  Microsoft::WRL::ComPtr<IDXGIAdapter> adapter;
  Check(dxgi_device->GetAdapter(&adapter), "native presenter DXGI adapter");
  Microsoft::WRL::ComPtr<IDXGIFactory2> factory;
  Check(adapter->GetParent(IID_PPV_ARGS(&factory)), "native presenter DXGI factory");

  DXGI_SWAP_CHAIN_DESC1 desc{};
  // Zero would make DXGI take the window's size; 1x1 is replaced by the first Resize, which
  // rebuilds at whatever size because view_ is still null.
  desc.Width = 1;
  desc.Height = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.Stereo = FALSE;
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 2;
  desc.Scaling = DXGI_SCALING_STRETCH;
  desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  desc.AlphaMode = DXGI_ALPHA_MODE_IGNORE;
  Check(factory->CreateSwapChainForHwnd(device, window, &desc, nullptr, nullptr, &swap_chain_),
        "native presenter swap chain creation");
  Check(factory->MakeWindowAssociation(window, DXGI_MWA_NO_ALT_ENTER), "native presenter window association");
}

NativeD3D11Presenter::~NativeD3D11Presenter() {
  context_->OMSetRenderTargets(0, nullptr, nullptr);
  view_.Reset();
  swap_chain_.Reset();
  // Destruction of a flip-model chain is deferred until the context is flushed, and until then the
  // window cannot take another one.
  context_->Flush();
}

void NativeD3D11Presenter::CheckThread() const {
  if (GetCurrentThreadId() != owner_thread_ || IsWindow(window_) == FALSE) {
    throw std::runtime_error("native presenter window/thread lifetime violation");
  }
}

bool NativeD3D11Presenter::Resize(std::uint32_t width, std::uint32_t height) {
  CheckThread();
  // Set before anything below can return or throw, so a minimized window or a failed resize leaves
  // Present refusing.
  not_ready_ = true;
  if (width == 0 || height == 0 || IsIconic(window_) != FALSE) return false;
  if (width > kMaxClientSize || height > kMaxClientSize) {
    throw std::runtime_error("native presenter client size exceeds D3D11 limits");
  }
  if (!view_ || width != width_ || height != height_) {
    // The swap chain refuses to resize while anything holds a buffer.
    context_->OMSetRenderTargets(0, nullptr, nullptr);
    view_.Reset();
    // Zero buffers and an unknown format keep the current values. If this throws, view_ stays
    // null, so a retry at the same size still rebuilds.
    Check(swap_chain_->ResizeBuffers(0, width, height, DXGI_FORMAT_UNKNOWN, 0),
          "native presenter resize failed (release borrowed back-buffer references)");
    Microsoft::WRL::ComPtr<ID3D11Texture2D> buffer;
    Check(swap_chain_->GetBuffer(0, IID_PPV_ARGS(&buffer)), "native presenter back buffer");
    Check(device_->CreateRenderTargetView(buffer.Get(), nullptr, &view_), "native presenter target view");
    width_ = width;
    height_ = height;
  }
  not_ready_ = false;
  return true;
}

bool NativeD3D11Presenter::Present(std::uint32_t sync_interval) {
  CheckThread();
  if (not_ready_) return false;
  // DXGI accepts intervals 0 to 4; the mask keeps the low byte, so 257 becomes 1, while 5 stays 5
  // and the present fails.
  last_sync_interval_ = sync_interval & 0xFF;
  WaitForPresentRoom();
  last_present_result_ = swap_chain_->Present(last_sync_interval_, 0);
  if (FAILED(last_present_result_)) throw std::runtime_error("native presenter present failed");
  MarkPresented();
  return last_present_result_ != kOccluded;
}

bool NativeD3D11Presenter::TestVisibility() {
  CheckThread();
  if (not_ready_) return false;
  const HRESULT result = swap_chain_->Present(0, DXGI_PRESENT_TEST);
  if (FAILED(result)) throw std::runtime_error("native presenter visibility test failed");
  return result != kOccluded;
}

NativePresenterDescription NativeD3D11Presenter::Describe() {
  CheckThread();
  NativePresenterDescription description;
  description.last_present_result = last_present_result_;
  description.last_sync_interval = last_sync_interval_;
  Check(swap_chain_->GetDesc(&description.swap_chain), "native presenter description failed");
  Microsoft::WRL::ComPtr<IDXGIOutput> output;
  description.output_result = swap_chain_->GetContainingOutput(&output);
  // Having no containing output is reported in output_result rather than thrown, and output then
  // stays zeroed.
  if (SUCCEEDED(description.output_result)) description.output_result = output->GetDesc(&description.output);
  return description;
}

// Polled with 1 ms sleeps: a query has no object to wait on. A failed read
// (a removed device) ends the wait; the present reports the failure.
void NativeD3D11Presenter::WaitForPresentRoom() {
  if (!last_present_) return;
  const ULONGLONG start = GetTickCount64();
  BOOL done = FALSE;
  while (context_->GetData(last_present_.Get(), &done, sizeof(done), 0) == S_FALSE) {
    if (GetTickCount64() - start >= kPresentRoomWaitMs) return;
    Sleep(1);
  }
}

void NativeD3D11Presenter::MarkPresented() {
  if (!last_present_) {
    D3D11_QUERY_DESC desc{};
    desc.Query = D3D11_QUERY_EVENT;
    // Without the query the next present simply does not wait, and the creation is tried again
    // after it.
    if (FAILED(device_->CreateQuery(&desc, &last_present_))) return;
  }
  // An event query has no Begin; ending it again discards the earlier result, so one object serves
  // all presents.
  context_->End(last_present_.Get());
}

}  // namespace qel::native
