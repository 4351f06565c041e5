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
#include "test_support/forwarding_backend.h"

namespace qel::native::test {

// What a test frame's texture handle points at.
struct SharedTestFrame {
  std::uint32_t rgba = 0;  // R, G, B, A bytes in memory order
};

class PseudoSharingBackend final : public ForwardingBackend {
 public:
  using ForwardingBackend::ForwardingBackend;

  std::atomic<int> opens{0};
  std::atomic<int> fence_imports{0};
  bool refuse_open = false;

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
