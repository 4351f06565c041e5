#pragma once

// Recorders for the presentation and raw-pass tests: a device recorder that
// clears and counts raw-pass restores, a wrapper that forwards to it, and a
// recorder of no back end at all.

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "d3d12/d3d12_unused_recorder_slots.h"

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace qel::native::test {

class ClearingRecorder final : public UnusedSlots<D3D12RecorderBase> {
 public:
  using UnusedSlots<D3D12RecorderBase>::UnusedSlots;

  void ClearColor(NativeBackendRenderTarget& target, const std::array<float, 4>& color) override {
    D3D12RenderTarget& d3d12 = AsD3D12RenderTarget(target);
    RequireState(d3d12.Tracked(), D3D12_RESOURCE_STATE_RENDER_TARGET);
    OpenCommandList()->ClearRenderTargetView(d3d12.View(), color.data(), 0, nullptr);
  }

 protected:
  void ResetBoundState() override {}
};

// A forwarding wrapper, as the draw-list tap is one.
class WrappingRecorder final : public UnusedSlots<NativeBackendRecorder> {
 public:
  explicit WrappingRecorder(NativeBackendRecorder& inner) : inner_(inner) {}
  NativeBackendRecorder& Underlying() override { return inner_.Underlying(); }
  void RestoreAfterRawPass() override {
    ++restores;
    inner_.RestoreAfterRawPass();
  }

 private:
  NativeBackendRecorder& inner_;
};

using ForeignRecorder = UnusedSlots<NativeBackendRecorder>;

inline D3D12BackendParts ClearingParts() {
  D3D12BackendParts parts;
  parts.recorder = [](D3D12Backend& backend, std::uint32_t index) -> std::unique_ptr<D3D12RecorderBase> {
    return std::make_unique<ClearingRecorder>(backend.DeviceObject(), backend.RootSignature(), index);
  };
  return parts;
}

inline NativeD3D12Options SmallPresentationOptions() {
  NativeD3D12Options options = NativeD3D12RegistryOptions(false);
  options.upload_bytes = 1024 * 1024;
  options.view_descriptors = 1024;
  options.sampler_tables = 16;
  options.buffer_pool_heap_bytes = 0;
  return options;
}

inline std::unique_ptr<D3D12Backend> MakePresentationBackend() {
  return std::make_unique<D3D12Backend>(SmallPresentationOptions(), ClearingParts());
}

}  // namespace qel::native::test
