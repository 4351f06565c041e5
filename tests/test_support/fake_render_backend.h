/*
 * Answers the back-end interface as if nothing were available: creation returns null, reads come
 * back empty or false, and frame calls do nothing. Recorder is the exception and throws. Other
 * fakes can derive from it and override just the calls they need, as FakeGpuSyncBackend does for
 * completions, queries and timestamps.
 */
#pragma once

// A back end that records nothing: for tests of code that only needs a
// NativeRenderBackend to exist (the registry, callers' error paths).

#include <stdexcept>
#include <string>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native::testing {

class FakeRenderBackend : public NativeRenderBackend {
 public:
  explicit FakeRenderBackend(std::string name = "fake") : name_(std::move(name)) {}

  // The view points into name_, so it is valid only as long as this back end lives.
  std::string_view Name() const override { return name_; }
  std::unique_ptr<NativeBackendBuffer> CreateBuffer(const NativeBackendBufferDesc&, NativeByteSpan) override {
    return nullptr;
  }
  std::unique_ptr<NativeBackendTexture> CreateTexture(const NativeBackendTextureDesc&, NativeByteSpan) override {
    return nullptr;
  }
  std::unique_ptr<NativeBackendRenderTarget> CreateRenderTarget(const NativeBackendTextureDesc&) override {
    return nullptr;
  }
  // Accepts a single sample for whatever format is asked, and refuses multisampling.
  bool SupportsSampleCount(std::uint32_t, std::uint32_t count) override { return count == 1; }
  std::unique_ptr<NativeBackendQuery> CreateQuery(NativeBackendQueryKind) override { return nullptr; }
  // Leaves the result bytes unwritten, so a caller must check the return value before using them.
  bool ReadQuery(NativeBackendQuery&, NativeWritableByteSpan) override { return false; }
  NativeBackendPipeline* CreatePipeline(const NativeBackendPipelineDesc&) override { return nullptr; }
  NativeBackendSampler* CreateSampler(const NativeSamplerDesc&) override { return nullptr; }
  // A reference cannot be null, so throwing is the way to say there is none. It agrees with
  // RecorderCount returning 0: code that loops over the count never gets here.
  NativeBackendRecorder& Recorder(std::uint32_t) override { throw std::runtime_error("no recorder"); }
  std::uint32_t RecorderCount() const override { return 0; }
  bool HasParallelRecorders() const override { return false; }
  void BeginFrame() override {}
  void Submit() override {}
  std::vector<std::uint8_t> ReadRenderTarget(const NativeBackendRenderTarget&) override { return {}; }
  std::vector<std::uint8_t> ReadTexture(const NativeBackendTexture&) override { return {}; }
  std::vector<std::string> ValidationMessages() override { return {}; }
  void AttachWindow(NativeWindowHandle, std::uint32_t, std::uint32_t) override {}
  NativeBackendRenderTarget* BackBuffer() override { return nullptr; }
  void Present(std::uint8_t) override {}
  std::unique_ptr<NativeBackendTexture> OpenSharedTexture(NativeSharedHandle,
                                                          const NativeBackendTextureDesc&) override {
    return nullptr;
  }
  bool ImportSharedFence(NativeSharedHandle, std::uint64_t) override { return false; }
  std::unique_ptr<NativeBackendSharedSurface> CreateSharedSurface(const NativeBackendTextureDesc&) override {
    return nullptr;
  }
  std::uint64_t SignalSharedSurface(NativeBackendSharedSurface&) override { return 0; }

 private:
  std::string name_;
};

}  // namespace qel::native::testing
