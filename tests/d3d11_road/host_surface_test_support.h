#pragma once

// What the window-side tests share: real windows, a D3D11 device, texture
// read-back and error capture.

#include <d3d11.h>
#include <windows.h>
#include <wrl/client.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "test_support/forwarding_backend.h"

namespace qel::native::test {

template <typename T>
using Com = Microsoft::WRL::ComPtr<T>;

// A visible top-level window of this thread with that client size.
HWND MakeWindow(int client_width, int client_height);

struct TestDevice {
  Com<ID3D11Device> device;
  Com<ID3D11DeviceContext> context;
};
TestDevice MakeDevice();

// Tightly packed RGBA8 texels of a single-level RGBA8 texture.
std::vector<std::uint8_t> ReadTexture(ID3D11Device& device, ID3D11DeviceContext& context, ID3D11Texture2D& texture);

using Rgb = std::array<int, 3>;
Rgb PixelAt(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t x, std::uint32_t y);
// Each channel within the tolerance.
bool Near(const Rgb& actual, const Rgb& expected, int tolerance = 3);

std::string ErrorOf(const std::function<void()>& action);

// Drains this thread's message queue.
void PumpMessages();

// A back end that forwards everything to a real one and reads the back
// buffer back just before each present (afterwards a flip-model buffer's
// contents are gone).
class PresentCapturingBackend final : public ForwardingBackend {
 public:
  using ForwardingBackend::ForwardingBackend;

  void AttachWindow(NativeWindowHandle window, std::uint32_t width, std::uint32_t height) override {
    ++attaches;
    real_->AttachWindow(window, width, height);
  }
  void Present(std::uint8_t sync_interval) override {
    NativeBackendRenderTarget* target = real_->BackBuffer();
    presented_width = target->Width();
    presented = real_->ReadRenderTarget(*target);
    real_->Present(sync_interval);
  }
  // Wine 8's D3D11 cannot share through NT handles, so a test "handle" may
  // name texels that open as a texture of the real back end.
  std::unique_ptr<NativeBackendTexture> OpenSharedTexture(NativeSharedHandle handle,
                                                          const NativeBackendTextureDesc& desc) override {
    ++opens;
    const auto image = images.find(handle);
    if (image == images.end()) return real_->OpenSharedTexture(handle, desc);
    NativeBackendTextureDesc sampled = desc;
    sampled.sampled = true;
    return real_->CreateTexture(sampled, image->second);
  }
  bool ImportSharedFence(NativeSharedHandle handle, std::uint64_t value) override {
    waited_for = value;
    if (handle == kTestFence) return true;
    return real_->ImportSharedFence(handle, value);
  }

  static inline NativeSharedHandle const kTestFence = reinterpret_cast<NativeSharedHandle>(0x7E57F00D);
  std::map<NativeSharedHandle, std::vector<std::uint8_t>> images;
  // Tightly packed RGBA8 rows of the last presented back buffer.
  std::vector<std::uint8_t> presented;
  std::uint32_t presented_width = 0;
  int attaches = 0;
  int opens = 0;
  std::uint64_t waited_for = 0;
};

}  // namespace qel::native::test
