// Debug-layer messages, the swap chain and presentation of the Direct3D 11
// back end.

#include <dxgi1_2.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/backend/d3d11/native_d3d11_backend.h"
#include "native_graphics/backend/d3d11/native_d3d11_check.h"

namespace qel::native {

std::vector<std::string> D3D11Backend::ValidationMessages() {
  std::vector<std::string> messages;
  // This line is repeated on each call while the flag stays set, ahead of whatever the queue
  // holds.
  if (debug_layer_missing_) {
    messages.emplace_back("the D3D11 debug layer was asked for and is not installed, so nothing is validated");
  }
  // The queue is fetched on the first call that succeeds and then kept, so the filter is pushed on
  // the queue's stack only once. A device that does not offer the interface is asked again next
  // time.
  if (!info_queue_) {
    if (FAILED(device_.As(&info_queue_))) {
      info_queue_.Reset();
      return messages;
    }
    std::array<D3D11_MESSAGE_SEVERITY, 2> severities = {D3D11_MESSAGE_SEVERITY_CORRUPTION,
                                                        D3D11_MESSAGE_SEVERITY_ERROR};
    D3D11_INFO_QUEUE_FILTER filter{};
    filter.AllowList.NumSeverities = static_cast<UINT>(severities.size());
    filter.AllowList.pSeverityList = severities.data();
    info_queue_->PushRetrievalFilter(&filter);
  }
  const UINT64 count = info_queue_->GetNumStoredMessagesAllowedByRetrievalFilter();
  for (UINT64 index = 0; index < count; ++index) {
    // Each message is read in two steps: a call with no buffer yields the length, which covers the
    // struct and the text it points into, then a second call fills storage of that length. A
    // message that fails either step is skipped.
    SIZE_T length = 0;
    if (FAILED(info_queue_->GetMessage(index, nullptr, &length)) || length == 0) continue;
    std::vector<std::uint8_t> storage(length);
    auto* message = reinterpret_cast<D3D11_MESSAGE*>(storage.data());
    if (FAILED(info_queue_->GetMessage(index, message, &length))) continue;
    // The reported length counts the terminating zero, which is trimmed off below.
    std::string text(message->pDescription, message->DescriptionByteLength);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    messages.push_back(std::move(text));
  }
  // Clearing after the loop means the next call reports only newer messages. It empties the whole
  // queue, including the severities that the filter held back.
  info_queue_->ClearStoredMessages();
  return messages;
}

void D3D11Backend::AttachWindow(NativeWindowHandle window, std::uint32_t width, std::uint32_t height) {
  if (frame_open_) throw std::runtime_error("a window cannot be attached inside an open frame");
  if (window == nullptr) throw std::runtime_error("AttachWindow needs a window");
  // Bindings on the context hold references to the old back buffer, so they are dropped before the
  // members that own it and its swap chain.
  context_->ClearState();
  back_buffer_.reset();
  swap_chain_.Reset();
  D3D11Ref<IDXGIDevice> dxgi_device;
  CheckD3D11Result(device_.As(&dxgi_device), "DXGI device");
  D3D11Ref<IDXGIAdapter> adapter;
  CheckD3D11Result(dxgi_device->GetAdapter(&adapter), "DXGI adapter");
  D3D11Ref<IDXGIFactory2> factory;
  CheckD3D11Result(adapter->GetParent(IID_PPV_ARGS(&factory)), "DXGI factory");
  DXGI_SWAP_CHAIN_DESC1 desc{};
  desc.Width = width;
  desc.Height = height;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  // The flip model needs at least two buffers and a sample count of 1, so multisampled content has
  // to be resolved before it reaches the back buffer.
  desc.BufferCount = 3;
  desc.Scaling = DXGI_SCALING_STRETCH;
  desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
  const HWND hwnd = static_cast<HWND>(window);
  // The new objects are built in locals and moved into the members at the end. If a step throws,
  // both members stay empty and Present reports that no window is attached.
  D3D11Ref<IDXGISwapChain1> swap_chain;
  CheckD3D11Result(factory->CreateSwapChainForHwnd(device_.Get(), hwnd, &desc, nullptr, nullptr, &swap_chain),
                   "swap chain creation");
  factory->MakeWindowAssociation(hwnd, DXGI_MWA_NO_ALT_ENTER);
  auto back_buffer = std::make_unique<D3D11RenderTarget>();
  back_buffer->width = width;
  back_buffer->height = height;
  // Under Direct3D 11 buffer 0 stands for the current back buffer after each flip too, so one view
  // serves the life of the swap chain.
  CheckD3D11Result(swap_chain->GetBuffer(0, IID_PPV_ARGS(&back_buffer->resource)), "swap chain buffer");
  CheckD3D11Result(
      device_->CreateRenderTargetView(back_buffer->resource.Get(), nullptr, &back_buffer->render_target_view),
      "back buffer view creation");
  swap_chain_ = std::move(swap_chain);
  back_buffer_ = std::move(back_buffer);
}

void D3D11Backend::Present(std::uint8_t sync_interval) {
  if (!swap_chain_) throw std::runtime_error("Present with no window attached");
  if (frame_open_) throw std::runtime_error("Present inside an open frame; submit it first");
  // A flip-model present unbinds the back buffer from the output stage, so render targets must be
  // set again before the next draw to it. An interval of 0 does not wait for vertical sync.
  CheckD3D11Result(swap_chain_->Present(sync_interval, 0), "present");
}

}  // namespace qel::native
