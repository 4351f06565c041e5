#pragma once

// A Direct3D 12 back end whose cross-device sharing is simulated: Wine 8
// cannot create shared NT handles, so a "handle" here points at a test
// frame and opening it makes a texture of that frame's colour on the same
// device. Everything else goes to the real back end.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native::test {

// What a test frame's texture handle points at.
struct SharedTestFrame {
  std::uint32_t rgba = 0;  // R, G, B, A bytes in memory order
};

class PseudoSharingBackend final : public NativeRenderBackend {
 public:
  explicit PseudoSharingBackend(std::unique_ptr<NativeRenderBackend> real) : real_(std::move(real)) {}

  std::atomic<int> opens{0};
  std::atomic<int> fence_imports{0};
  bool refuse_open = false;

  NativeRenderBackend& real() { return *real_; }

  std::string_view Name() const override { return real_->Name(); }
  std::unique_ptr<NativeBackendBuffer> CreateBuffer(const NativeBackendBufferDesc& desc,
                                                    NativeByteSpan initial) override {
    return real_->CreateBuffer(desc, initial);
  }
  std::unique_ptr<NativeBackendTexture> CreateTexture(const NativeBackendTextureDesc& desc,
                                                      NativeByteSpan initial) override {
    return real_->CreateTexture(desc, initial);
  }
  std::unique_ptr<NativeBackendRenderTarget> CreateRenderTarget(const NativeBackendTextureDesc& desc) override {
    return real_->CreateRenderTarget(desc);
  }
  bool SupportsSampleCount(std::uint32_t format, std::uint32_t sample_count) override {
    return real_->SupportsSampleCount(format, sample_count);
  }
  std::unique_ptr<NativeBackendQuery> CreateQuery(NativeBackendQueryKind kind) override {
    return real_->CreateQuery(kind);
  }
  bool ReadQuery(NativeBackendQuery& query, NativeWritableByteSpan result) override {
    return real_->ReadQuery(query, result);
  }
  NativeBackendPipeline* CreatePipeline(const NativeBackendPipelineDesc& desc) override {
    return real_->CreatePipeline(desc);
  }
  NativeBackendSampler* CreateSampler(const NativeSamplerDesc& desc) override { return real_->CreateSampler(desc); }
  NativeBackendRecorder& Recorder(std::uint32_t index) override { return real_->Recorder(index); }
  std::uint32_t RecorderCount() const override { return real_->RecorderCount(); }
  bool HasParallelRecorders() const override { return real_->HasParallelRecorders(); }
  void BeginFrame() override { real_->BeginFrame(); }
  void Submit() override { real_->Submit(); }
  std::shared_ptr<NativeBackendCompletion> CreateCompletion() override { return real_->CreateCompletion(); }
  std::vector<std::uint8_t> ReadRenderTarget(const NativeBackendRenderTarget& target) override {
    return real_->ReadRenderTarget(target);
  }
  std::vector<std::uint8_t> ReadTexture(const NativeBackendTexture& texture) override {
    return real_->ReadTexture(texture);
  }
  std::vector<std::string> ValidationMessages() override { return real_->ValidationMessages(); }
  void AttachWindow(NativeWindowHandle window, std::uint32_t width, std::uint32_t height) override {
    real_->AttachWindow(window, width, height);
  }
  NativeBackendRenderTarget* BackBuffer() override { return real_->BackBuffer(); }
  void Present(std::uint8_t sync_interval) override { real_->Present(sync_interval); }
  bool WaitForPresentSlot(std::uint32_t timeout_ms) override { return real_->WaitForPresentSlot(timeout_ms); }
  NativeBackendDisplayStatistics DisplayStatistics() override { return real_->DisplayStatistics(); }
  std::unique_ptr<NativeBackendTexture> OpenSharedTexture(NativeSharedHandle handle,
                                                          const NativeBackendTextureDesc& desc) override {
    if (refuse_open || handle == nullptr) return nullptr;
    ++opens;
    const auto* frame = static_cast<const SharedTestFrame*>(handle);
    std::vector<std::uint8_t> texels(std::size_t{desc.width} * desc.height * 4);
    for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<std::uint8_t>(frame->rgba >> (8 * (i % 4)));
    return real_->CreateTexture(desc, texels);
  }
  bool ImportSharedFence(NativeSharedHandle handle, std::uint64_t) override {
    ++fence_imports;
    return handle != nullptr;
  }
  std::unique_ptr<NativeBackendSharedSurface> CreateSharedSurface(const NativeBackendTextureDesc&) override {
    return nullptr;
  }
  std::uint64_t SignalSharedSurface(NativeBackendSharedSurface&) override { return 0; }
  NativeD3D12RawAccess* RawAccess() override { return real_->RawAccess(); }

 private:
  std::unique_ptr<NativeRenderBackend> real_;
};

// The queue holds a surface per frame; only its presence matters here.
class TestSharedSurface final : public NativeBackendSharedSurface {
 public:
  NativeSharedHandle TextureHandle() const override { return nullptr; }
  NativeSharedHandle FenceHandle() const override { return nullptr; }
  std::uint32_t Width() const override { return 0; }
  std::uint32_t Height() const override { return 0; }
  std::uint32_t Format() const override { return 28; }
  std::uint64_t FenceValue() const override { return 0; }
};

}  // namespace qel::native::test
