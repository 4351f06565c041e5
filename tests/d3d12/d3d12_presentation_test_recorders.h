#pragma once

// Recorders for the presentation and raw-pass tests: a device recorder that
// clears and counts raw-pass restores, a wrapper that forwards to it, and a
// recorder of no back end at all.

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace qel::native::test {

// Every slot the tests do not use throws.
template <typename Base>
class UnusedSlots : public Base {
 public:
  using Base::Base;

  void SetPipeline(NativeBackendPipeline&) override { Unused(); }
  void SetConstantPatching(bool, std::uint32_t) override {}
  void SetPatchHint(bool) override {}
  void SetVertexBuffer(std::uint32_t, NativeBackendBuffer&, std::uint32_t, std::uint32_t) override { Unused(); }
  void SetIndexBuffer(NativeBackendBuffer&, bool, std::uint32_t) override { Unused(); }
  void SetTransientVertices(std::uint32_t, NativeByteSpan, std::uint32_t) override { Unused(); }
  void SetTopology(NativeBackendTopology) override { Unused(); }
  void SetBlendFactor(float, float, float, float) override { Unused(); }
  void SetConstants(NativeShaderStage, std::uint32_t, NativeByteSpan) override { Unused(); }
  void SetTextures(NativeShaderStage, std::uint32_t, NativeBackendTexture*) override { Unused(); }
  void SetSamplers(NativeShaderStage, std::uint32_t, NativeBackendSampler*) override { Unused(); }
  void SetRenderTargets(std::span<NativeBackendRenderTarget* const>, NativeBackendRenderTarget*) override { Unused(); }
  void SetViewport(const NativeBackendViewport&) override { Unused(); }
  void SetScissor(const NativeBackendScissor&, bool) override { Unused(); }
  void ClearColor(NativeBackendRenderTarget&, const std::array<float, 4>&) override { Unused(); }
  void ClearDepthStencil(NativeBackendRenderTarget&, bool, bool, float, std::uint8_t) override { Unused(); }
  void Draw(std::uint32_t, std::uint32_t) override { Unused(); }
  void DrawIndexed(std::uint32_t, std::uint32_t, std::int32_t) override { Unused(); }
  void DrawIndexedInstanced(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t) override {
    Unused();
  }
  void CopyTexture(NativeBackendTexture&, NativeBackendTexture&) override { Unused(); }
  void ReleaseTexture(NativeBackendTexture&) override { Unused(); }
  void ResolveTarget(NativeBackendTexture&, NativeBackendRenderTarget&) override { Unused(); }
  void ResolveTexture(NativeBackendTexture&, NativeBackendRenderTarget&) override { Unused(); }
  void UpdateBuffer(NativeBackendBuffer&, std::uint32_t, NativeByteSpan) override { Unused(); }
  void UpdateTexture(NativeBackendTexture&, NativeByteSpan) override { Unused(); }
  void BeginQuery(NativeBackendQuery&) override { Unused(); }
  void EndQuery(NativeBackendQuery&) override { Unused(); }
  void WriteTimestamp(NativeBackendTimestamps&, std::uint32_t) override { Unused(); }
  void ResolveTimestamps(NativeBackendTimestamps&, std::uint32_t, std::uint32_t) override { Unused(); }
  void PushState() override { Unused(); }
  void PopState() override { Unused(); }
  void RestoreAfterRawPass() override { ++restores; }

  int restores = 0;

 private:
  [[noreturn]] static void Unused() { throw std::logic_error("not used by the presentation tests"); }
};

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
