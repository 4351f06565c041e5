/*
 * Gives a test its own GPU device and a way to see what was drawn with it: textures are made and
 * filled on the device, then copied back to the CPU as four-byte pixels. A failure to create or
 * map something throws std::runtime_error, so a test ends at the step that broke. BridgeDevice
 * lends the test's device to the bridge under the bridge lock, sets up the frame hand-off, and
 * takes both away again when it is destroyed.
 */
#pragma once

// What the hand-off and compositor tests share: a hardware device, RGBA8
// textures with content, and pixel read-back through a staging copy.

#include <d3d11.h>
#include <wrl/client.h>

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/native_bridge_handoff.h"

namespace qel::native::test {

struct TestDevice {
  Microsoft::WRL::ComPtr<ID3D11Device> device;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> context;
};

inline TestDevice MakeTestDevice() {
  TestDevice result;
  // This is the one level in the list, so a machine that offers less fails here rather than
  // running the tests on a lower level.
  const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                               &result.device, nullptr, &result.context))) {
    throw std::runtime_error("no D3D11 hardware device");
  }
  return result;
}

using Rgba = std::array<std::uint8_t, 4>;

// When texels are given they must hold width * height entries for a four-byte format, with mips
// left at 1: a single D3D11_SUBRESOURCE_DATA is filled in, while CreateTexture2D reads one per mip
// level.
inline Microsoft::WRL::ComPtr<ID3D11Texture2D> MakeTexture(ID3D11Device* device, UINT width, UINT height,
                                                           UINT bind = D3D11_BIND_RENDER_TARGET |
                                                                       D3D11_BIND_SHADER_RESOURCE,
                                                           DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM,
                                                           UINT mips = 1, const std::vector<Rgba>* texels = nullptr) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = mips;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = bind;
  D3D11_SUBRESOURCE_DATA data{};
  if (texels) {
    data.pSysMem = texels->data();
    data.SysMemPitch = width * 4;
  }
  Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
  if (FAILED(device->CreateTexture2D(&desc, texels ? &data : nullptr, &texture))) {
    throw std::runtime_error("test texture creation failed");
  }
  return texture;
}

// The null description gives a view of mip 0 in the texture's own format, so the texture needs the
// render-target bind flag and a typed format.
inline Microsoft::WRL::ComPtr<ID3D11RenderTargetView> TargetView(ID3D11Device* device, ID3D11Texture2D* texture) {
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> view;
  if (FAILED(device->CreateRenderTargetView(texture, nullptr, &view))) throw std::runtime_error("test RTV failed");
  return view;
}

inline void Clear(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture, const Rgba& colour) {
  // Bytes are scaled to the 0 to 1 range of a UNORM target: 128 becomes about 0.502 and is stored
  // as 128 again.
  const float value[4] = {colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, colour[3] / 255.0f};
  context->ClearRenderTargetView(TargetView(device, texture).Get(), value);
}

// Every pixel of mip 0, row by row.
inline std::vector<Rgba> ReadPixels(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Resource* resource) {
  Microsoft::WRL::ComPtr<ID3D11Texture2D> source;
  resource->QueryInterface(IID_PPV_ARGS(&source));
  D3D11_TEXTURE2D_DESC desc{};
  source->GetDesc(&desc);
  desc.MipLevels = 1;
  desc.Usage = D3D11_USAGE_STAGING;
  // D3D11 refuses a staging texture with bind flags, so those copied from the source description
  // are cleared.
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> staging;
  if (FAILED(device->CreateTexture2D(&desc, nullptr, &staging))) throw std::runtime_error("staging failed");
  context->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, source.Get(), 0, nullptr);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Without the do-not-wait flag this blocks until the GPU has finished the copy, so no extra
  // flush or query is needed.
  if (FAILED(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) throw std::runtime_error("map failed");
  std::vector<Rgba> pixels(desc.Width * desc.Height);
  for (UINT y = 0; y < desc.Height; ++y) {
    // The driver may pad rows, so the step is RowPitch and not width * 4; the returned vector has
    // no padding.
    const auto* row = static_cast<const std::uint8_t*>(mapped.pData) + y * mapped.RowPitch;
    for (UINT x = 0; x < desc.Width; ++x) {
      // Four bytes are copied per pixel in memory order, so the source must have a four-byte
      // format, and a BGRA texture comes out as blue, green, red, alpha.
      for (int c = 0; c < 4; ++c) pixels[y * desc.Width + x][c] = row[x * 4 + c];
    }
  }
  context->Unmap(staging.Get(), 0);
  return pixels;
}

// Turns a thrown std::exception into its message, for comparison with the expected text. Other
// exception types pass through to the caller.
inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// Shares the bridge's device with the test for the length of one test.
class BridgeDevice {
 public:
  explicit BridgeDevice(const test::TestDevice& d) : bridge_(BridgeInstance()) {
    BridgeLock lock(bridge_);
    // The test's ComPtr keeps its own reference; this extra one belongs to the shared_ptr below,
    // whose deleter gives it back.
    d.device->AddRef();
    d.context->AddRef();
    bridge_.d3d11_device = std::shared_ptr<ID3D11Device>(d.device.Get(), [](ID3D11Device* p) { p->Release(); });
    bridge_.d3d11_context =
        std::shared_ptr<ID3D11DeviceContext>(d.context.Get(), [](ID3D11DeviceContext* p) { p->Release(); });
    EnsureBridgeFrameHandoffLocked(bridge_);
  }
  ~BridgeDevice() {
    BridgeLock lock(bridge_);
    // The hand-off goes first, while the device and context it was set up on are still held by the
    // bridge.
    ResetBridgeFrameHandoffLocked(bridge_);
    bridge_.d3d11_context.reset();
    bridge_.d3d11_device.reset();
  }
  BridgeDevice(const BridgeDevice&) = delete;
  BridgeDevice& operator=(const BridgeDevice&) = delete;

 private:
  Bridge& bridge_;
};

}  // namespace qel::native::test
