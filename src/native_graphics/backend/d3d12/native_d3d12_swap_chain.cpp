/*
 * Gives a window its flip-model swap chain, wraps the chain's buffers as render targets and paces
 * presents on the frame-latency waitable object. AttachWindow idles the GPU, drops the old chain
 * and builds the new one; BackBuffer, Present and DisplayStatistics then work on it until the next
 * attach or the destructor. The waitable object is held through two handles: the one DXGI handed
 * out, closed only after the chain is released, and a duplicate published to the present slot.
 * Creating, presenting and resetting the chain happen under the shared display mutex.
 */
#include "native_graphics/backend/d3d12/native_d3d12_swap_chain.h"

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/d3d12/native_d3d12_check.h"
#include "native_graphics/backend/d3d12/native_d3d12_frame_cycle.h"
#include "native_graphics/backend/d3d12/native_d3d12_resources.h"
#include "native_graphics/backend/d3d12/native_d3d12_sharing.h"
#include "native_graphics/backend/native_display_lock.h"

#include <d3d12.h>
#include <dxgi1_5.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace qel::native {

using Microsoft::WRL::ComPtr;

namespace {

// At most one present may be queued before the waitable object holds back the next one.
constexpr UINT kMaximumFrameLatency = 1;

// A duplicate with synchronise access only, not inheritable; null on failure.
HANDLE DuplicateForWaiting(HANDLE handle) {
  HANDLE duplicate = nullptr;
  const HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, handle, process, &duplicate, SYNCHRONIZE, FALSE, 0)) return nullptr;
  return duplicate;
}

}  // namespace

DXGI_SWAP_CHAIN_DESC1 D3D12SwapChainDescription(std::uint32_t width, std::uint32_t height, bool tearing) {
  DXGI_SWAP_CHAIN_DESC1 desc{};
  desc.Width = width;
  desc.Height = height;
  desc.Format = static_cast<DXGI_FORMAT>(kD3D12SwapChainFormat);
  desc.Stereo = FALSE;
  // Flip-model swap chains do not accept multisampled buffers, so the count stays at 1.
  desc.SampleDesc.Count = 1;
  desc.SampleDesc.Quality = 0;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = kD3D12SwapChainBuffers;
  desc.Scaling = DXGI_SCALING_STRETCH;
  desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
  // Without this flag DXGI hands out no waitable object and refuses a per-chain frame latency,
  // both of which AttachWindow relies on.
  desc.Flags = DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT;
  // DXGI rejects a tearing present on a chain created without this flag, so AttachWindow stores
  // the same answer in tearing_ for Present to use.
  if (tearing) desc.Flags |= DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING;
  return desc;
}

UINT D3D12PresentFlags(bool tearing, std::uint8_t sync_interval) {
  // DXGI refuses the tearing flag with a non-zero interval: tearing with interval 0 gives the
  // flag, tearing with interval 1 gives 0.
  return tearing && sync_interval == 0 ? DXGI_PRESENT_ALLOW_TEARING : 0;
}

bool D3D12FactorySupportsTearing(IDXGIFactory* factory) {
  if (factory == nullptr) return false;
  ComPtr<IDXGIFactory5> factory5;
  // A DXGI too old for this interface cannot report tearing, which counts as no support.
  if (FAILED(factory->QueryInterface(IID_PPV_ARGS(&factory5)))) return false;
  BOOL allowed = FALSE;
  if (FAILED(factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &allowed, sizeof(allowed)))) {
    return false;
  }
  return allowed != FALSE;
}

NativePresentSlotFunctions NativeWin32PresentSlotFunctions() {
  NativePresentSlotFunctions functions;
  functions.duplicate = [](NativeWaitHandle handle) -> NativeWaitHandle { return DuplicateForWaiting(handle); };
  functions.wait = [](NativeWaitHandle handle, std::uint32_t timeout_ms) {
    // A timeout and a failed wait both come back as false.
    return WaitForSingleObject(handle, timeout_ms) == WAIT_OBJECT_0;
  };
  functions.close = [](NativeWaitHandle handle) { CloseHandle(handle); };
  return functions;
}

D3D12SwapChain::D3D12SwapChain(D3D12Backend& backend) : D3D12SwapChain(backend, NativeWin32PresentSlotFunctions()) {}

D3D12SwapChain::D3D12SwapChain(D3D12Backend& backend, NativePresentSlotFunctions functions)
    : backend_(backend), present_slot_(std::move(functions)) {}

D3D12SwapChain::~D3D12SwapChain() {
  // Nothing here waits for the GPU, and the back buffers are released at once, so the GPU must
  // already be done with them.
  CloseWaitHandle();
  DestroyBackBuffers();
  ReleaseSwapChain();
}

void D3D12SwapChain::AttachWindow(NativeWindowHandle window, std::uint32_t width, std::uint32_t height) {
  if (backend_.FrameOpen()) throw std::runtime_error("a window cannot be attached inside an open frame");
  if (window == nullptr) throw std::runtime_error("AttachWindow needs a window");
  NativeD3D12Device& device = backend_.DeviceObject();
  const HWND hwnd = static_cast<HWND>(window);

  // The back buffers have no deferred release, so the GPU must finish with them before they are
  // destroyed.
  device.WaitIdle();
  // DXGI allows one flip-model swap chain per window. The old buffers and chain must be gone
  // before creation, or attaching to the same window again would fail.
  DestroyBackBuffers();
  CloseWaitHandle();
  ReleaseSwapChain();

  // DXGI takes a zero width or height from the client area; Wine's DXGI
  // aborts the process on one, so the client area is read here.
  RECT client{};
  if ((width == 0 || height == 0) && GetClientRect(hwnd, &client)) {
    // Just the zero dimension is replaced: a request of 0 x 720 on a client area of 1280 x 700
    // becomes 1280 x 720.
    if (width == 0 && client.right > client.left) width = static_cast<std::uint32_t>(client.right - client.left);
    if (height == 0 && client.bottom > client.top) height = static_cast<std::uint32_t>(client.bottom - client.top);
  }

  tearing_ = D3D12FactorySupportsTearing(device.Factory());
  const DXGI_SWAP_CHAIN_DESC1 desc = D3D12SwapChainDescription(width, height, tearing_);
  ComPtr<IDXGISwapChain1> created;
  {
    std::lock_guard display(NativeDisplayMutex());
    CheckD3D12Result(device.Factory()->CreateSwapChainForHwnd(device.Queue(), hwnd, &desc, nullptr, nullptr, &created),
                     "swap chain creation");
    // Keeps DXGI from switching to full screen on Alt+Enter. The result is ignored because a
    // failure merely leaves that shortcut active.
    device.Factory()->MakeWindowAssociation(hwnd, DXGI_MWA_NO_ALT_ENTER);
  }
  ComPtr<IDXGISwapChain3> chain;
  // Version 3 of the interface supplies GetCurrentBackBufferIndex. swap_chain_ is still null here,
  // so a throw leaves the object detached.
  CheckD3D12Result(created.As(&chain), "swap chain interface");

  // The back-buffer objects report what DXGI really made.
  DXGI_SWAP_CHAIN_DESC1 made{};
  if (SUCCEEDED(chain->GetDesc1(&made))) {
    width = made.Width;
    height = made.Height;
  }

  chain->SetMaximumFrameLatency(kMaximumFrameLatency);
  TakeWaitObject(*chain.Get());

  // Without all three buffers there is no swap chain: BackBuffer must not
  // hand out a buffer that was never fetched.
  try {
    back_buffers_ = FetchBackBuffers(*chain.Get(), width, height);
  } catch (...) {
    CloseWaitHandle();
    swap_chain_ = std::move(chain);
    ReleaseSwapChain();
    throw;
  }
  // Set last, so an attached chain has its full set of back buffers.
  swap_chain_ = std::move(chain);
}

// Both close calls do nothing when no handle is held, so this also works on the first attach.
void D3D12SwapChain::TakeWaitObject(IDXGISwapChain3& chain) {
  CloseWaitHandle();
  CloseChainWaitObject();
  chain_wait_object_ = chain.GetFrameLatencyWaitableObject();
  // With no waitable object wait_object_ stays null and Present skips its wait.
  if (chain_wait_object_ == nullptr) return;
  // While the flag is set, CloseHandle on this value fails. A DXGI that closes the handle along
  // with its chain therefore cannot free the number for reuse before CloseChainWaitObject runs.
  chain_wait_object_protected_ =
      SetHandleInformation(chain_wait_object_, HANDLE_FLAG_PROTECT_FROM_CLOSE, HANDLE_FLAG_PROTECT_FROM_CLOSE) != FALSE;
  // If duplication fails, nothing is published and presents go unpaced, but the chain's own handle
  // is still tracked for closing.
  wait_object_ = DuplicateForWaiting(chain_wait_object_);
  if (wait_object_ != nullptr) present_slot_.Publish(wait_object_);
}

void D3D12SwapChain::ReleaseSwapChain() {
  {
    std::lock_guard display(NativeDisplayMutex());
    // The chain goes while its handle is still protected; the protection is lifted and the handle
    // closed only afterwards.
    swap_chain_.Reset();
  }
  CloseChainWaitObject();
}

void D3D12SwapChain::CloseChainWaitObject() {
  if (chain_wait_object_ == nullptr) return;
  // One that could not be protected may be closed by its chain already:
  // leaked rather than closed twice.
  if (chain_wait_object_protected_ && SetHandleInformation(chain_wait_object_, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0)) {
    CloseHandle(chain_wait_object_);
  }
  chain_wait_object_ = nullptr;
  chain_wait_object_protected_ = false;
}

// Builds the targets in a local vector and returns them together, so a failure part way never
// leaves back_buffers_ partly filled.
std::vector<std::unique_ptr<D3D12RenderTarget>> D3D12SwapChain::FetchBackBuffers(IDXGISwapChain3& chain,
                                                                                 std::uint32_t width,
                                                                                 std::uint32_t height) {
  ID3D12Device* device = backend_.DeviceObject().Device();
  D3D12SharedDescriptorHeap& heap = backend_.RenderTargetHeap();
  D3D12_RENDER_TARGET_VIEW_DESC view_desc{};
  view_desc.Format = static_cast<DXGI_FORMAT>(kD3D12SwapChainFormat);
  view_desc.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;

  std::vector<std::unique_ptr<D3D12RenderTarget>> targets;
  for (UINT i = 0; i < kD3D12SwapChainBuffers; ++i) {
    ComPtr<ID3D12Resource> buffer;
    CheckD3D12Result(chain.GetBuffer(i, IID_PPV_ARGS(&buffer)), "swap chain buffer");
    const D3D12_CPU_DESCRIPTOR_HANDLE view = heap.Allocate();
    device->CreateRenderTargetView(buffer.Get(), &view_desc, view);
    try {
      // No device: the buffer reference goes at once, after the idle wait
      // of AttachWindow or teardown, so the window is free for the next
      // swap chain.
      auto tracked = std::make_shared<TrackedResource>(std::move(buffer), D3D12_RESOURCE_STATE_PRESENT, nullptr);
      targets.push_back(
          std::make_unique<D3D12RenderTarget>(std::move(tracked), nullptr, width, height, false, view, &heap));
    } catch (...) {
      // The slot was taken before the target existed, so a failed construction has to give it back
      // here.
      heap.Free(view);
      throw;
    }
  }
  return targets;
}

void D3D12SwapChain::DestroyBackBuffers() {
  // The draw-packet recorder forgets them as it forgets any destroyed target.
  for (const auto& target : back_buffers_) backend_.DeviceObject().NotifyResourceDestroyed(target.get());
  // Cleared after the notifications, so each pointer passed on still names a live target.
  back_buffers_.clear();
}

void D3D12SwapChain::CloseWaitHandle() {
  if (wait_object_ == nullptr) return;
  // The slot forgets the handle before it is closed; otherwise a wait from another thread could
  // pick up a closed or reused handle number.
  present_slot_.Clear();
  CloseHandle(wait_object_);
  wait_object_ = nullptr;
}

NativeBackendRenderTarget* D3D12SwapChain::BackBuffer() {
  if (!swap_chain_) return nullptr;
  // DXGI moves this index on with each present, so callers must ask for the back buffer again
  // after Present.
  const UINT index = swap_chain_->GetCurrentBackBufferIndex();
  if (index >= back_buffers_.size()) return nullptr;
  return back_buffers_[index].get();
}

void D3D12SwapChain::Present(std::uint8_t sync_interval) {
  if (!swap_chain_) throw std::runtime_error("Present with no window attached");
  if (backend_.FrameOpen()) throw std::runtime_error("Present inside an open frame; submit it first");
  // A timed-out wait does not fail the present.
  if (wait_object_ != nullptr) present_slot_.TakeOrWait(wait_object_, kD3D12PresentWaitMilliseconds);
  HRESULT result;
  {
    // Taken only after the slot wait, whose limit is 1000 ms, so other users of the display mutex
    // are not held up by it.
    std::lock_guard display(NativeDisplayMutex());
    result = swap_chain_->Present(sync_interval, D3D12PresentFlags(tearing_, sync_interval));
  }
  // Handled before the general check because the present result alone does not tell why the device
  // was lost; the removal reason and fence text go into the message.
  if (IsD3D12DeviceRemovedResult(result)) {
    ID3D12Device* device = backend_.DeviceObject().Device();
    throw std::runtime_error("D3D12 present failed: the device was removed - " +
                             D3D12RemovalReasonText(device->GetDeviceRemovedReason()) +
                             backend_.Sharing().SharedFenceWaitText());
  }
  CheckD3D12Result(result, "present");
}

bool D3D12SwapChain::WaitForPresentSlot(std::uint32_t timeout_ms) { return present_slot_.WaitForSlot(timeout_ms); }

NativeBackendDisplayStatistics D3D12SwapChain::DisplayStatistics() {
  NativeBackendDisplayStatistics result;
  if (!swap_chain_) return result;
  DXGI_FRAME_STATISTICS statistics{};
  const HRESULT statistics_status = swap_chain_->GetFrameStatistics(&statistics);
  UINT last_present_count = 0;
  const HRESULT last_present_status = swap_chain_->GetLastPresentCount(&last_present_count);
  result.statistics_status = static_cast<std::int32_t>(statistics_status);
  result.last_present_status = static_cast<std::int32_t>(last_present_status);
  // The counters are copied only on success; otherwise they keep their defaults and
  // statistics_status tells the reader why.
  if (SUCCEEDED(statistics_status)) {
    result.present_count = statistics.PresentCount;
    result.present_refresh_count = statistics.PresentRefreshCount;
    result.sync_refresh_count = statistics.SyncRefreshCount;
    result.sync_qpc = statistics.SyncQPCTime.QuadPart;
  }
  result.last_present_count = last_present_count;
  // Means that a chain was attached and asked, not that either query succeeded; the two status
  // fields tell that.
  result.available = true;
  return result;
}

// The pointers are not owned and follow buffer index order. They become invalid at the next
// AttachWindow or on destruction.
std::vector<D3D12RenderTarget*> D3D12SwapChain::BackBufferTargets() const {
  std::vector<D3D12RenderTarget*> targets;
  targets.reserve(back_buffers_.size());
  for (const auto& target : back_buffers_) targets.push_back(target.get());
  return targets;
}

}  // namespace qel::native
