/*
 * Owns a real back end and passes calls on to it with arguments and results unchanged. A derived
 * double sees only the calls made through the wrapper: the real back end does not know it is
 * wrapped, so calls it makes on itself skip the overrides. Objects it returns are the real ones,
 * not wrapped in turn.
 */
#pragma once

// A back end that hands every call to a real one; test doubles derive from
// it and override only what they change.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native::test {

class ForwardingBackend : public NativeRenderBackend {
 public:
  // Takes ownership. The pointer must not be null, since the forwarding methods dereference it
  // without a check.
  explicit ForwardingBackend(std::unique_ptr<NativeRenderBackend> real) : real_(std::move(real)) {}

  // Calls made on this reference go straight to the real back end and bypass a derived class's
  // overrides.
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
  // The raw pointer is passed on as it came; the wrapper neither stores nor frees it.
  NativeBackendPipeline* CreatePipeline(const NativeBackendPipelineDesc& desc) override {
    return real_->CreatePipeline(desc);
  }
  NativeBackendSampler* CreateSampler(const NativeSamplerDesc& desc) override { return real_->CreateSampler(desc); }
  // Commands recorded through this reference do not pass through the wrapper. A double that wants
  // to watch or alter them must override this and return a recorder of its own.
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
  // The base class has its own answer for this, which FakeGpuSyncBackend relies on. Were the
  // forward dropped, the code would still compile, but callers would get that answer instead of
  // the real back end's.
  bool WaitForPresentSlot(std::uint32_t timeout_ms) override { return real_->WaitForPresentSlot(timeout_ms); }
  NativeBackendDisplayStatistics DisplayStatistics() override { return real_->DisplayStatistics(); }
  std::unique_ptr<NativeBackendTexture> OpenSharedTexture(NativeSharedHandle handle,
                                                          const NativeBackendTextureDesc& desc) override {
    return real_->OpenSharedTexture(handle, desc);
  }
  bool ImportSharedFence(NativeSharedHandle handle, std::uint64_t value) override {
    return real_->ImportSharedFence(handle, value);
  }
  std::unique_ptr<NativeBackendSharedSurface> CreateSharedSurface(const NativeBackendTextureDesc& desc) override {
    return real_->CreateSharedSurface(desc);
  }
  std::uint64_t SignalSharedSurface(NativeBackendSharedSurface& surface) override {
    return real_->SignalSharedSurface(surface);
  }
  // Work done through this pointer also goes past the wrapper's overrides.
  NativeD3D12RawAccess* RawAccess() override { return real_->RawAccess(); }
  bool WaitForSubmittedWork(std::uint32_t timeout_ms) override { return real_->WaitForSubmittedWork(timeout_ms); }

 protected:
  // Protected so that a double can call the real back end from its overrides. As a base-class
  // member it is destroyed after the derived class's own members, so those may hold objects the
  // real back end created.
  std::unique_ptr<NativeRenderBackend> real_;
};

}  // namespace qel::native::test
